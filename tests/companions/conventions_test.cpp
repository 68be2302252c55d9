// What every companion program does with --help, --version and a usage
// error: help and version on standard output with exit code 0, a usage
// error on standard error with exit code 2, and no file written either way.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Version.h"
#include "tests/common/Programs.h"
#include "tests/common/TestFiles.h"

namespace {

// One run of a program and what it must give. Because out and err are looked for as parts of the
// output, a case can hold just the telling piece of a long help text.
struct Case {
  const char* name;
  const char* program;
  // The arguments after the program's name; {} runs the program bare.
  std::vector<std::string> args;
  int code;
  std::string out;  // standard output holds this ("" for nothing at all)
  std::string err;  // standard error holds this ("" for nothing at all)
};
// GoogleTest finds this by the argument's type and prints the case's name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Must stay above kCases, whose version cases join it into their texts: objects of one file are
// initialized in the order they are defined.
const std::string kVersion = TIFF2VOR_VERSION;

// Each name becomes part of a test name, so it must be unique and hold only letters, digits or
// '_'. The range cases sit just outside the limits, 0 below 1 and 65536 above 65535. Where err is
// only a program's name and a colon, the wording after it is left open.
const Case kCases[] = {
    {"SamplepageHelp", SAMPLEPAGE_EXE, {"--help"}, 0, "Usage: samplepage [OPTIONS] OUT.tif", ""},
    {"SamplepageShortHelp", SAMPLEPAGE_EXE, {"-h"}, 0, "Usage: samplepage", ""},
    {"SamplepageVersion", SAMPLEPAGE_EXE, {"--version"}, 0, "samplepage " + kVersion + "\n", ""},
    {"SamplepageNoFile", SAMPLEPAGE_EXE, {}, 2, "", "samplepage: OUT.tif is required\n"},
    {"SamplepageWidthRange",
     SAMPLEPAGE_EXE,
     {"--width", "0", "x.tif"},
     2,
     "",
     "samplepage: --width: Value 0 not in range 1 to 65535\n"},
    {"SamplepageLengthRange",
     SAMPLEPAGE_EXE,
     {"--length", "65536", "x.tif"},
     2,
     "",
     "samplepage: --length: Value 65536 not in range 1 to 65535\n"},
    {"SamplepageRowsRange",
     SAMPLEPAGE_EXE,
     {"--rows-per-strip", "0", "x.tif"},
     2,
     "",
     "samplepage: --rows-per-strip: Value 0 not in range 1 to 65535\n"},
    {"SamplepageBothPhotometrics",
     SAMPLEPAGE_EXE,
     {"--min-is-black", "--min-is-white", "x.tif"},
     2,
     "",
     "samplepage: --min-is-white excludes --min-is-black\n"},
    {"SamplepageUnknownOption",
     SAMPLEPAGE_EXE,
     {"--colour", "x.tif"},
     2,
     "",
     "samplepage: The following argument was not expected: --colour\n"},
    {"PicinspectHelp", PICINSPECT_EXE, {"--help"}, 0, "Usage: picinspect", ""},
    {"PicinspectVersion", PICINSPECT_EXE, {"--version"}, 0, "picinspect " + kVersion + "\n", ""},
    {"PicinspectNoCommand", PICINSPECT_EXE, {}, 2, "", "picinspect: "},
    {"PicinspectUnknownOption", PICINSPECT_EXE, {"--colour"}, 2, "", "picinspect: "},
    {"VorsetupHelp", VORSETUP_EXE, {"--help"}, 0, "Usage: vorsetup [OPTIONS] SUBCOMMAND", ""},
    {"VorsetupShortHelp", VORSETUP_EXE, {"-h"}, 0, "check", ""},
    {"VorsetupCommandHelp",
     VORSETUP_EXE,
     {"create", "--help"},
     0,
     "Usage: vorsetup create [OPTIONS] DIR",
     ""},
    {"VorsetupVersion", VORSETUP_EXE, {"--version"}, 0, "vorsetup " + kVersion + "\n", ""},
    {"VorsetupNoCommand", VORSETUP_EXE, {}, 2, "", "Usage: vorsetup create DIR"},
    {"VorsetupUnknownCommand", VORSETUP_EXE, {"frob"}, 2, "", "vorsetup: unknown command frob\n"},
    {"VorsetupUnknownOption", VORSETUP_EXE, {"--frob"}, 2, "", "vorsetup: "},
    {"VorsetupNoFolder", VORSETUP_EXE, {"create"}, 2, "", "vorsetup: DIR is required\n"},
    {"VorsetupNoName", VORSETUP_EXE, {"set-temp", "a"}, 2, "", "vorsetup: NAME is required\n"},
    {"VorsetupTooManyArguments",
     VORSETUP_EXE,
     {"show", "a", "b"},
     2,
     "",
     "vorsetup: The following argument was not expected: b\n"},
    {"VorsetupCheckTooManyArguments",
     VORSETUP_EXE,
     {"check", "a", "b"},
     2,
     "",
     "vorsetup: The following argument was not expected: b\n"},
    {"VorconvertHelp", VORCONVERT_EXE, {"--help"}, 0, "Usage: vorconvert [OPTIONS] INPUT...", ""},
    {"VorconvertShortHelp", VORCONVERT_EXE, {"-h"}, 0, "Usage: vorconvert", ""},
    {"VorconvertVersion", VORCONVERT_EXE, {"--version"}, 0, "vorconvert " + kVersion + "\n", ""},
    {"VorconvertNoInput",
     VORCONVERT_EXE,
     {},
     2,
     "",
     "vorconvert: INPUT is required\nRun 'vorconvert --help' for more information.\n"},
    {"VorconvertUnknownOption",
     VORCONVERT_EXE,
     {"--colour", "x.tif"},
     2,
     "",
     "vorconvert: The following argument was not expected: --colour\n"},
};

// Holds no state; it only hands each test its Case through GetParam.
class Conventions : public testing::TestWithParam<Case> {};

TEST_P(Conventions, OfTheCommandLine) {
  const Case& c = GetParam();
  testfiles::TempDir dir;
  // The program starts in a new, empty folder, so a relative name such as x.tif would be created
  // there and be seen by the last check.
  const testfiles::Outcome o = testfiles::RunProgram(c.program, c.args, {.cwd = dir.path()});
  // A program ended by a signal has code -1 in its Outcome, so a crash cannot pass for 0 or 2.
  EXPECT_EQ(o.code, c.code);
  // Empty needs its own branch: find("") succeeds at position 0 in every string, so the search
  // below would accept unwanted output.
  if (c.out.empty()) {
    EXPECT_EQ(o.out, "");
  } else {
    EXPECT_NE(o.out.find(c.out), std::string::npos) << o.out;
  }
  // The same rule for standard error, so a help case also fails on a stray warning.
  if (c.err.empty()) {
    EXPECT_EQ(o.err, "");
  } else {
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
  }
  EXPECT_TRUE(testfiles::List(dir.path()).empty()) << "no file is written";
}

// The generator names each test after its case, as in
// Programs/Conventions.OfTheCommandLine/SamplepageHelp, so that one case can be picked with a
// filter and keeps its name when rows are added above it.
INSTANTIATE_TEST_SUITE_P(Programs, Conventions, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
