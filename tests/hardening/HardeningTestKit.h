// Helpers of the hardening tests: sample pages made by the sample page tool,
// runs of a program body in this process through System::Run (so the file
// faults of platform/ reach them) with the screen and the status lines
// caught, and the plans of the fault sweeps.

#ifndef TIFF2VOR_TESTS_HARDENING_HARDENINGTESTKIT_H_
#define TIFF2VOR_TESTS_HARDENING_HARDENINGTESTKIT_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/common/Programs.h"
#include "tests/common/TestFiles.h"

namespace hardening_kit {

namespace fs = std::filesystem;
using testfiles::Bytes;

using testfiles::List;
using testfiles::MakeProductDir;
using testfiles::ReadFile;
using testfiles::TempDir;
using testfiles::WriteFile;
void EmptyFolder(const fs::path& dir);

// samplepage out [options...], e.g. {"--width", "64"}; true when it made
// the page.
bool MakeSamplePage(const fs::path& out, const std::vector<std::string>& options);

// out is standard output, the run time's status lines; err is standard
// error, the screen.
using RunResult = testfiles::Outcome;

// Runs body as the program with args (args[0] is the program's name) in
// folder cwd with ZV = productDir as its whole environment, in this process.
RunResult RunInProcess(const fs::path& cwd, const fs::path& productDir,
                       const std::vector<std::string>& args, const std::function<void()>& body);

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

}  // namespace hardening_kit

#endif  // TIFF2VOR_TESTS_HARDENING_HARDENINGTESTKIT_H_
