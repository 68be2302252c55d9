// Helpers of the hardening tests: folders, whole files, product folders made
// by the setup tool, sample pages made by the sample page tool, and runs of
// a program body in this process through System::Run (so the file faults of
// platform/ reach them) with the screen and the status lines caught.

#ifndef TIFF2VOR_TESTS_HARDENING_HARDENINGKIT_H_
#define TIFF2VOR_TESTS_HARDENING_HARDENINGKIT_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/common/TestFiles.h"

namespace hard {

namespace fs = std::filesystem;
using testfiles::Bytes;

using testfiles::List;
using testfiles::ReadFile;
using testfiles::TempDir;
using testfiles::WriteFile;
void EmptyFolder(const fs::path& dir);

// Runs a companion program of the tree; true when it exits with 0.
bool RunTool(const std::string& command);
// vorsetup create dir: Install.DB and TEMP.
bool MakeProductDir(const fs::path& dir);
// samplepage out [options...], e.g. {"--width", "64"}.
bool MakeSamplePage(const fs::path& out, const std::vector<std::string>& options);

struct RunResult {
  int code = -1;
  std::string out;  // standard output: the run time's status lines
  std::string err;  // standard error: the screen
};

// Runs body as the program with args (args[0] is the program's name) in
// folder cwd with ZV = productDir, in this process. The current folder and
// the environment are given back afterwards.
RunResult RunInProcess(const fs::path& cwd, const fs::path& productDir,
                       const std::vector<std::string>& args, void (*body)());

// The operations of a kind that one run makes: runs it once with a fault of
// that kind armed beyond reach.
template <typename F>
uint32_t CountOperations(platform::faults::Kind kind, F run) {
  platform::faults::Arm(kind, 0xFFFFFFFFu);
  run();
  const uint32_t n = platform::faults::OperationCount();
  platform::faults::Disarm();
  return n;
}

// How the sweeps fail the Nth operation: every kind once, and a full disk
// (every write from the Nth on comes up short).
struct FaultPlan {
  platform::faults::Kind kind;
  bool sticky;
};
inline constexpr FaultPlan kFaultPlans[] = {
    {platform::faults::Kind::kAny, false},         {platform::faults::Kind::kShortWrite, false},
    {platform::faults::Kind::kFailedWrite, false}, {platform::faults::Kind::kFailedRead, false},
    {platform::faults::Kind::kFailedOpen, false},  {platform::faults::Kind::kShortWrite, true},
};
const char* KindName(platform::faults::Kind kind);
std::string PlanName(const FaultPlan& plan);

}  // namespace hard

#endif  // TIFF2VOR_TESTS_HARDENING_HARDENINGKIT_H_
