/*
 * Empties folders, makes sample pages, runs a program body and words the fault plans for the
 * sweeps' messages, keeping no state between calls.
 */
#include "tests/hardening/HardeningTestKit.h"

namespace hardening_kit {

void EmptyFolder(const fs::path& dir) {
  std::error_code ec;
  // With ec given, a folder that is missing or can't be opened yields no entries, and an entry
  // that can't be removed is passed over without a throw.
  for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
}

bool MakeSamplePage(const fs::path& out, const std::vector<std::string>& options) {
  std::vector<std::string> args = {out.string()};
  args.insert(args.end(), options.begin(), options.end());
  return testfiles::RunProgram(SAMPLEPAGE_EXE, args).code == 0;
}

RunResult RunInProcess(const fs::path& cwd, const fs::path& productDir,
                       const std::vector<std::string>& args, const std::function<void()>& body) {
  return testfiles::RunInProcess(
      args, body, {.cwd = cwd, .env = std::vector<std::string>{"ZV=" + productDir.string()}});
}

const char* KindName(platform::faults::Kind kind) {
  switch (kind) {
    case platform::faults::Kind::kAny:
      return "any operation fails";
    case platform::faults::Kind::kShortWrite:
      return "short write";
    case platform::faults::Kind::kFailedWrite:
      return "failed write";
    case platform::faults::Kind::kFailedRead:
      return "failed read";
    case platform::faults::Kind::kFailedOpen:
      return "failed open or create";
  }
  // Reached only by a value that no case above lists.
  return "?";
}

std::string PlanName(const FaultPlan& plan) {
  // For example, {kShortWrite, true} gives "disk full (short write from then on)", and
  // {kShortWrite, false} just "short write".
  return plan.sticky ? std::string("disk full (") + KindName(plan.kind) + " from then on)"
                     : std::string(KindName(plan.kind));
}

}  // namespace hardening_kit
