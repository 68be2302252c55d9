/*
 * Runs programs for the hardening tests in two ways: companion tools through the shell, judged
 * only by their exit code, and a program body inside this process with its output captured. The
 * in-process run changes the current folder, the environment block and the standard streams, which
 * belong to the whole process, so runs must not overlap.
 */
#include "tests/hardening/HardeningKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "system/System.h"

namespace hard {

void EmptyFolder(const fs::path& dir) {
  std::error_code ec;
  // A missing folder gives an empty loop through ec.
  for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
}

namespace {
std::string Quote(const std::string& s) {
  // Single quotes keep everything literal but a quote itself, so a'b becomes 'a'\''b'.
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}
}  // namespace

bool RunTool(const std::string& command) {
  // The shell parses command, so callers must quote paths and options first.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool MakeProductDir(const fs::path& dir) {
  return RunTool(Quote(VORSETUP_EXE) + " create " + Quote(dir.string()));
}

bool MakeSamplePage(const fs::path& out, const std::vector<std::string>& options) {
  std::string command = Quote(SAMPLEPAGE_EXE) + " " + Quote(out.string());
  for (const std::string& o : options) command += " " + Quote(o);
  return RunTool(command);
}

RunResult RunInProcess(const fs::path& cwd, const fs::path& productDir,
                       const std::vector<std::string>& args, void (*body)()) {
  const std::string zv = "ZV=" + productDir.string();
  // These pointers, like those in argv, borrow from strings that outlive the run.
  const char* environment[] = {zv.c_str(), nullptr};
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());

  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  platform::SetEnvironmentBlock(environment);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  RunResult r;
  r.code = System::Run(static_cast<int>(argv.size()), argv.data(), body);
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  platform::SetEnvironmentBlock(nullptr);
  fs::current_path(before);
  return r;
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
  return "?";
}

std::string PlanName(const FaultPlan& plan) {
  // For example, a sticky short write gives "disk full (short write from then on)".
  return plan.sticky ? std::string("disk full (") + KindName(plan.kind) + " from then on)"
                     : std::string(KindName(plan.kind));
}

}  // namespace hard
