// "SWAPFILE" in a real process: present in the current directory while the
// program runs, gone after every kind of end; a file of that name that the
// program did not make (the user's, another program's swap file) is never
// touched.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/common/Programs.h"
#include "tests/memory/TestSupport.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exitCode = -1;
  std::string out;
};

class SwapFileLife : public ::testing::Test {
 protected:
  // Starts the probe in the scratch directory with its output in files.
  pid_t Start(const char* mode) {
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string out = (dir_.path() / "out.txt").string();
      const std::string err = (dir_.path() / "err.txt").string();
      if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(97);
      if (chdir(dir_.path().c_str()) != 0) _exit(98);
      execl(MEMORY_PROBE, MEMORY_PROBE, mode, static_cast<char*>(nullptr));
      _exit(99);
    }
    return pid;
  }
  Outcome Wait(pid_t pid) {
    Outcome o;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.exitCode = WEXITSTATUS(status);
    std::ifstream in(dir_.path() / "out.txt");
    o.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return o;
  }
  bool Exists(const char* name) const { return fs::exists(dir_.path() / name); }
  std::string Contents(const char* name) const {
    std::ifstream in(dir_.path() / name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  memtest::ScratchDir dir_;
};

struct End {
  const char* mode;
  int exitCode;
  const char* statusLine;  // on standard output; "" for none
};
void PrintTo(const End& e, std::ostream* os) { *os << e.mode; }

class SwapFileEnds : public SwapFileLife, public ::testing::WithParamInterface<End> {};

TEST_P(SwapFileEnds, TheFileIsThereWhileRunningAndGoneAfter) {
  const Outcome o = Wait(Start(GetParam().mode));
  EXPECT_EQ(o.exitCode, GetParam().exitCode);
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
  { std::ofstream(dir_.path() / "SWAPFILE") << mine; }

  const Outcome swapped = Wait(Start("normal"));
  EXPECT_EQ(swapped.exitCode, 1) << "a swap-out with nowhere to go stops";
  EXPECT_NE(swapped.out.find("===>  HALT called"), std::string::npos) << swapped.out;
  EXPECT_EQ(Contents("SWAPFILE"), mine);

  fs::remove(dir_.path() / "READY");
  const pid_t pid = Start("wait");
  ASSERT_TRUE(Ready(dir_.path())) << "the probe did not start";
  kill(pid, SIGINT);
  EXPECT_EQ(Wait(pid).exitCode, 1);
  EXPECT_EQ(Contents("SWAPFILE"), mine);
}

TEST_F(SwapFileLife, TwoProgramsInOneFolderNeverShareOne) {
  const pid_t first = Start("hold");
  ASSERT_TRUE(Ready(dir_.path())) << "the probe did not start";
  const std::string held = Contents("SWAPFILE");
  ASSERT_GT(held.size(), 16384u) << "the first probe swapped a block out";

  // The second has no swap file of its own: its swap-out stops it, and it
  // neither writes into nor deletes the first one's file.
  const pid_t second = fork();
  if (second == 0) {
    if (!freopen("/dev/null", "w", stdout) || chdir(dir_.path().c_str()) != 0) _exit(98);
    execl(MEMORY_PROBE, MEMORY_PROBE, "normal", static_cast<char*>(nullptr));
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(Contents("SWAPFILE"), held);

  kill(first, SIGINT);
  EXPECT_EQ(Wait(first).exitCode, 1);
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
