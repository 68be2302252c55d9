// The stop rules, end to end in a separate process (exit code, status line,
// screen text, termination order) and in this process through System::Run.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "system/Startup.h"
#include "system/Storage.h"
#include "system/System.h"
#include "tests/common/Programs.h"
#include "tests/common/TestFiles.h"

namespace {

using testfiles::Outcome;
using testfiles::Program;
using testfiles::RunProgram;
using testfiles::StatusLine;
using testfiles::TempDir;

const std::string kTermProcs = "T2\nT1\n";

// The helper run in dir with the blank-separated words of arguments.
Outcome RunHelper(const TempDir& dir, const std::string& arguments) {
  std::vector<std::string> words;
  for (size_t at = 0; at < arguments.size();) {
    const size_t end = std::min(arguments.find(' ', at), arguments.size());
    words.push_back(arguments.substr(at, end - at));
    at = end + 1;
  }
  return RunProgram(STOP_HELPER, words, {.cwd = dir.path()});
}

struct EndCase {
  const char* name;
  const char* arguments;
  int exitCode;
  std::string out;
  std::string err;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.arguments; }

class StopRules : public testing::TestWithParam<EndCase> {};

TEST_P(StopRules, ExitCodeStatusLineAndTerminationOrder) {
  const EndCase& c = GetParam();
  TempDir dir;
  Outcome o = RunHelper(dir, c.arguments);
  EXPECT_EQ(o.code, c.exitCode);
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, StopRules,
    testing::Values(
        EndCase{"Normal", "normal", 0, kTermProcs, ""},
        EndCase{"TerminateZero", "terminate 0", 0, kTermProcs, ""},
        EndCase{"TerminateOne", "terminate 1", 1, StatusLine("warning") + kTermProcs, ""},
        EndCase{"TerminateUnknownStatus", "terminate 40", 1, StatusLine("") + kTermProcs, ""},
        EndCase{"Halt", "halt", 1, StatusLine("HALT called") + kTermProcs, ""},
        EndCase{"FatalErrorShowsOnlyItsMessage", "fatal", 1, kTermProcs,
                "\r\nInvalid version of Install database\r\n"},
        EndCase{"MulDivByZero", "muldiv 0", 1, StatusLine("division by zero") + kTermProcs, ""},
        EndCase{"MulDivOutOfRange", "overflow", 1, StatusLine("division by zero") + kTermProcs, ""},
        EndCase{"HeapOverflow", "heap", 1, StatusLine("heap overflow") + kTermProcs, ""},
        EndCase{"TwentySlotsFit", "termprocs 18", 0, kTermProcs, ""},
        EndCase{"TwentyFirstTermProcHalts", "termprocs 19", 1,
                StatusLine("HALT called") + kTermProcs, ""},
        // A stop inside a termination procedure is reported and the
        // earlier-installed ones still run.
        EndCase{"StopInsideTermProc", "termstop", 1, "T2\nH\n" + StatusLine("HALT called") + "T1\n",
                ""},
        // The signal only sets a flag; the stop comes on the way out of the
        // next platform call, after its character reached the screen.
        EndCase{"SigInt", "raise INT", 1, StatusLine("warning") + kTermProcs, "x"},
        EndCase{"SigTerm", "raise TERM", 1, StatusLine("warning") + kTermProcs, "x"},
        EndCase{"SigHup", "raise HUP", 1, StatusLine("warning") + kTermProcs, "x"}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// A real Ctrl-C from outside while the program waits in Delay.
TEST(StopRulesFromOutside, SignalDuringDelayStopsWithStatusOne) {
  for (const char* signal : {"INT", "TERM"}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    Program helper(STOP_HELPER, {"wait"}, {.cwd = dir.path()});
    EXPECT_TRUE(helper.WaitForOut("ready"));
    helper.Signal(std::string(signal) == "INT" ? SIGINT : SIGTERM);
    const Outcome o = helper.Wait();
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "ready\n" + StatusLine("warning") + kTermProcs);
  }
}

TEST(ConsoleOutput, BiosWritesExactTextToTheScreenAndConsoleNothing) {
  TempDir dir;
  Outcome o = RunHelper(dir, "bios");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "a\rb\ncxyz\r\n-32768 65535 TRUEFALSE(1, 2, 3, 4)(5,6)(1/2)0");
  EXPECT_EQ(o.out, kTermProcs);  // the screen text never goes to standard output
}

// ------------------------------------------------------------ in process

std::vector<std::string> trail;

int RunBody(void (*body)()) {
  trail.clear();
  const char* argv[] = {"test"};
  return System::Run(1, argv, body);
}

TEST(Run, CanRunRepeatedlyWithAFreshTerminationList) {
  auto install = [] {
    System::InstallTermProc([] { trail.push_back("A"); });
    System::InstallTermProc([] { trail.push_back("B"); });
  };
  EXPECT_EQ(RunBody(install), 0);
  EXPECT_EQ(trail, (std::vector<std::string>{"B", "A"}));
  // Nothing of the first run is left over.
  EXPECT_EQ(RunBody([] {}), 0);
  EXPECT_TRUE(trail.empty());
  // Twenty slots each run; a fresh run has all twenty free again.
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(RunBody([] {
                for (int k = 0; k < 20; ++k) System::InstallTermProc([] { trail.push_back("t"); });
              }),
              0);
    EXPECT_EQ(trail.size(), 20u);
  }
}

TEST(Run, StartupChainRunsInPlaceOrderBeforeTheBody) {
  // Places this program's modules leave free; joined in the wrong order.
  static std::vector<std::string> order;
  order.clear();
  Startup::Join(Startup::kPlaces, [] { order.push_back("last"); });
  Startup::Join(25, [] { order.push_back("25"); });
  Startup::Join(2, [] { order.push_back("2"); });
  EXPECT_EQ(RunBody([] { order.push_back("body"); }), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"2", "25", "last", "body"}));
  // Every run starts the chain again.
  order.clear();
  EXPECT_EQ(RunBody([] { order.push_back("body"); }), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"2", "25", "last", "body"}));
  for (int place : {2, 25, Startup::kPlaces}) Startup::Join(place, nullptr);
}

// A clash is a fault of the build: whatever the build type, the program
// says which place and aborts rather than start one module and not another.
TEST(StartupDeathTest, AClashOrAPlaceOutsideTheOrderAborts) {
  const Startup::Proc one = [] {};
  const Startup::Proc other = [] {};
  EXPECT_DEATH(
      {
        Startup::Join(40, one);
        Startup::Join(40, other);
      },
      "start-up chain: two modules join at place 40");
  EXPECT_DEATH(Startup::Join(0, one), "start-up chain: place 0 is outside 1 to 64");
  EXPECT_DEATH(Startup::Join(Startup::kPlaces + 1, one), "place 65 is outside 1 to 64");
  // The same procedure again is no clash.
  Startup::Join(40, one);
  Startup::Join(40, one);
  Startup::Join(40, nullptr);
}

TEST(Run, ExitCodes) {
  EXPECT_EQ(RunBody([] { System::Terminate(0); }), 0);
  EXPECT_EQ(RunBody([] { HALT(); }), 1);
  EXPECT_EQ(RunBody([] { throw std::bad_alloc(); }), 1);
}

TEST(Stops, CarryTheirStatus) {
  struct Case {
    void (*stop)();
    uint16_t status;
  };
  const Case cases[] = {
      {[] { HALT(); }, 4},
      {[] { System::Terminate(16); }, 16},
      {[] {
         void* a = nullptr;
         Storage::Allocate(a, 65521);
       },
       7},
  };
  for (const Case& c : cases) {
    try {
      c.stop();
      ADD_FAILURE() << "no stop";
    } catch (const platform::StopRequest& stop) {
      EXPECT_EQ(stop.status, c.status);
      EXPECT_FALSE(stop.quiet);
    }
  }
}

TEST(Storage, AllocatesUpToTheLimitAndClearsOnDeallocate) {
  void* a = reinterpret_cast<void*>(1);
  Storage::Allocate(a, 0);
  EXPECT_EQ(a, nullptr);
  Storage::Allocate(a, 65520);
  ASSERT_NE(a, nullptr);
  static_cast<char*>(a)[65519] = 1;  // the whole block is usable
  Storage::Deallocate(a, 65520);
  EXPECT_EQ(a, nullptr);
}

TEST(StatusText, NumbersToTexts) {
  EXPECT_STREQ(System::StatusText(0), "normal termination");
  EXPECT_STREQ(System::StatusText(16), "division by zero");
  EXPECT_STREQ(System::StatusText(19), "unsuccessfull program call");
  EXPECT_STREQ(System::StatusText(26), "too many concurrent IO-Processes");
  EXPECT_STREQ(System::StatusText(27), "");
}

}  // namespace
