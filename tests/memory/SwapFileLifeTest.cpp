// "SWAPFILE" in a real process: present in the current directory while the
// program runs, emptied at start-up, gone after every kind of end.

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

TEST_F(SwapFileLife, AnOldFileIsEmptiedAndCtrlCStillRemovesIt) {
  { std::ofstream(dir_.path() / "SWAPFILE") << std::string(100000, 'z'); }
  const pid_t pid = Start("wait");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Exists("READY") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(Exists("READY")) << "the probe did not start";
  EXPECT_TRUE(Exists("SWAPFILE"));
  EXPECT_EQ(Contents("SEEN"), "EMPTY") << "emptied at start-up";
  kill(pid, SIGINT);
  const Outcome o = Wait(pid);
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_FALSE(Exists("SWAPFILE"));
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
