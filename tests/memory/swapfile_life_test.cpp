// "SWAPFILE" in a real process: present in the current directory while the
// program runs, gone after every kind of end; a file of that name that the
// program did not make (the user's, another program's swap file) is never
// touched.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/Programs.h"
#include "tests/memory/MemoryTestKit.h"

namespace {

namespace fs = std::filesystem;

using testfiles::Outcome;

class SwapFileLife : public ::testing::Test {
 protected:
  // The probe, started in the scratch directory.
  std::unique_ptr<testfiles::Program> Start(const char* mode) const {
    return std::make_unique<testfiles::Program>(MEMORY_PROBE, std::vector<std::string>{mode},
                                                testfiles::RunOptions{.cwd = dir_.path()});
  }
  bool Exists(const char* name) const { return fs::exists(dir_.path() / name); }
  std::string Contents(const char* name) const { return testfiles::ReadText(dir_.path() / name); }

  testfiles::ScratchDir dir_;
};

struct End {
  const char* mode;
  int exitCode;
  const char* statusLine;  // on standard output; "" for none
};
void PrintTo(const End& e, std::ostream* os) { *os << e.mode; }

class SwapFileEnds : public SwapFileLife, public ::testing::WithParamInterface<End> {};

TEST_P(SwapFileEnds, TheFileIsThereWhileRunningAndGoneAfter) {
  const Outcome o = Start(GetParam().mode)->Wait();
  EXPECT_EQ(o.code, GetParam().exitCode);
  EXPECT_TRUE(Exists("SEEN")) << "the probe found no SWAPFILE while running";
  EXPECT_FALSE(Exists("SWAPFILE"));
  if (*GetParam().statusLine != '\0') {
    EXPECT_NE(o.out.find(GetParam().statusLine), std::string::npos) << o.out;
  } else {
    EXPECT_EQ(o.out.find("===>"), std::string::npos) << o.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, SwapFileEnds,
                         ::testing::Values(End{"normal", 0, ""},
                                           End{"halt", 1, "===>  HALT called"},
                                           End{"fatal", 1, ""}),
                         [](const auto& info) { return std::string(info.param.mode); });

// Waits until the probe has made "READY".
bool Ready(const fs::path& dir) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(dir / "READY") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fs::exists(dir / "READY");
}

TEST_F(SwapFileLife, AUsersFileSurvivesASwapOutStopAndCtrlC) {
  const std::string mine(100000, 'z');
  testfiles::WriteText(dir_.path() / "SWAPFILE", mine);

  const Outcome swapped = Start("normal")->Wait();
  EXPECT_EQ(swapped.code, 1) << "a swap-out with nowhere to go stops";
  EXPECT_NE(swapped.out.find("===>  HALT called"), std::string::npos) << swapped.out;
  EXPECT_EQ(Contents("SWAPFILE"), mine);

  fs::remove(dir_.path() / "READY");
  const std::unique_ptr<testfiles::Program> probe = Start("wait");
  ASSERT_TRUE(Ready(dir_.path())) << "the probe did not start";
  probe->Signal(SIGINT);
  EXPECT_EQ(probe->Wait().code, 1);
  EXPECT_EQ(Contents("SWAPFILE"), mine);
}

TEST_F(SwapFileLife, TwoProgramsInOneFolderNeverShareOne) {
  const std::unique_ptr<testfiles::Program> first = Start("hold");
  ASSERT_TRUE(Ready(dir_.path())) << "the probe did not start";
  const std::string held = Contents("SWAPFILE");
  ASSERT_GT(held.size(), 16384u) << "the first probe swapped a block out";

  // The second has no swap file of its own: its swap-out stops it, and it
  // neither writes into nor deletes the first one's file.
  EXPECT_EQ(Start("normal")->Wait().code, 1);
  EXPECT_EQ(Contents("SWAPFILE"), held);

  first->Signal(SIGINT);
  EXPECT_EQ(first->Wait().code, 1);
  EXPECT_FALSE(Exists("SWAPFILE")) << "the first removes its own";
}

// The start-up joins from the header, so it is part of a program that
// includes the header even where the linker keeps none of the manager's
// code for the program's own calls.
TEST_F(SwapFileLife, StartsInAProgramThatOnlyIncludesTheHeader) {
  const testfiles::Outcome o = testfiles::RunProgram(STARTUP_PROBE, {}, {.cwd = dir_.path()});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "SWAPFILE\n");
  EXPECT_FALSE(Exists("SWAPFILE"));
}

}  // namespace
