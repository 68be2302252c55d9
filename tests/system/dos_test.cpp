// DOS services: the argument cursor, the environment, date and time, paths,
// directory scans and the host's one drive.

#include "system/DOS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "system/Startup.h"
#include "tests/common/Programs.h"
#include "tests/common/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testfiles::TempDir;
using testfiles::WriteText;

// Every argument NextArg gives until the first empty one, and one more call
// to show that the end stays the end.
std::vector<std::string> Arguments(size_t capacity = 128) {
  std::vector<std::string> result;
  std::vector<char> buffer(capacity);
  // The guard ends the loop after 50 arguments, so a cursor that never came to the end would fail
  // the check below instead of hanging the test.
  for (int guard = 0; guard < 50; ++guard) {
    DOS::NextArg(buffer);
    if (buffer[0] == '\0') break;
    result.emplace_back(buffer.data());
  }
  DOS::NextArg(buffer);
  EXPECT_EQ(buffer[0], '\0') << "after the last argument";
  return result;
}

// The tail has to be set before RunStartup, which takes up whatever tail is there at that moment.
// Each call starts the cursor afresh, so one case leaves nothing over for the next.
void UseTail(const char* tail) {
  platform::SetRawCommandTail(tail);
  Startup::RunStartup();  // places the cursor on the tail's first character
}

struct TailCase {
  const char* tail;
  std::vector<std::string> arguments;
};

// Only blanks separate, and a quote counts only where an argument begins. In ab"c d the quote
// comes after ab, so it is kept and the blank still splits; in 'say "hi"' the outer single quotes
// make the double ones plain characters.
TEST(NextArg, SplitsTheTailAtBlanksAndQuotes) {
  const TailCase cases[] = {
      {" in.tif  out.pic\r", {"in.tif", "out.pic"}},
      {"\"my file.tif\" x\r", {"my file.tif", "x"}},
      {"ab\"c d\r", {"ab\"c", "d"}},   // a quote inside a word is a character
      {"\"abc\r", {"abc"}},            // the end of the line closes the quote
      {"'abc'def\r", {"abc", "def"}},  // right after a closing quote: a new argument
      {"a\tb c\r", {"a\tb", "c"}},     // a tab separates nothing
      {"'say \"hi\"' x\r", {"say \"hi\"", "x"}},
      {"\r", {}},
      {"   \r", {}},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(c.tail);
    UseTail(c.tail);
    EXPECT_EQ(Arguments(), c.arguments);
  }
  // Empty quotes give an empty argument, which the loop above cannot tell
  // from the end: look at each call.
  UseTail("\"\" x '\r");
  // For the tail "" x ' the first call gives the empty pair and the second gives x. The third
  // opens at the lone quote, which the end of the line closes at once, and the fourth is the end
  // itself.
  char a[16];
  for (const char* expected : {"", "x", "", ""}) {
    DOS::NextArg(a);
    EXPECT_STREQ(a, expected);
  }
}

// A round trip: SetCommandLine turns the list into a tail, and NextArg must split that tail back
// into the same strings. Arguments() cannot serve here, as it would stop at the empty third
// argument.
TEST(NextArg, GivesBackExactlyTheArgumentsOfTheCommandLine) {
  std::vector<std::string> args = {
      "plain",     "with blank", "",      "\"starts", "'single",        "mid\"quote",
      "it's here", "a\"b c",     " lead", "trail ",   "C:\\DIR\\F.TIF", std::string(300, 'L')};
  std::vector<const char*> argv = {"program"};
  // The pointers lead into the strings of args, so args must not change while argv is in use.
  for (const std::string& a : args) argv.push_back(a.c_str());
  platform::SetCommandLine(static_cast<int>(argv.size()), argv.data());
  Startup::RunStartup();
  // Large enough for the argument of 300 characters with its NUL; a smaller buffer would cut it
  // and the comparison would fail.
  std::vector<char> buffer(512);
  for (const std::string& expected : args) {
    DOS::NextArg(buffer);
    EXPECT_EQ(std::string(buffer.data()), expected);
  }
  DOS::NextArg(buffer);
  EXPECT_EQ(buffer[0], '\0');
}

// With room for four characters, abcdef becomes abc and a NUL. The dropped def must not turn up as
// the next argument, and the # filler shows whether a byte past the span was touched.
TEST(NextArg, CopiesAsAssignAndConsumesTheWholeArgument) {
  UseTail("abcdef ghi\r");
  char buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), '#');
  DOS::NextArg(std::span<char>(buffer, 4));
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(std::string(buffer + 4, 4), "####");
  DOS::NextArg(std::span<char>(buffer, 0));  // nothing written, "ghi" consumed
  EXPECT_STREQ(buffer, "abc");
  DOS::NextArg(buffer);
  EXPECT_STREQ(buffer, "");
}

class Environment : public testing::Test {
 protected:
  // The blocks are local arrays of the tests and are gone once a test returns, so the platform
  // must not keep pointing at one.
  void TearDown() override { platform::SetEnvironmentBlock(nullptr); }
};

TEST_F(Environment, FindsTheNameInAnyCaseAndGivesTheValueInUpperCase) {
  // Kept in a named string because the block holds only a pointer to its characters, which must
  // stay valid through the last GetEnv.
  std::string longValue = "LONG=" + std::string(300, 'v');
  const char* block[] = {
      "PATH=/bin", "zv=c:\\prog", "ZVX=1", "EMPTY=", "Mixed=Va1ue", longValue.c_str(), nullptr};
  platform::SetEnvironmentBlock(block);
  struct Case {
    const char* name;
    bool found;
    const char* value;
  };
  // A variable with nothing after the equals sign counts as not found, just like a missing one. ZV
  // must pick zv and not ZVX, so the whole name up to the equals sign has to match.
  const Case cases[] = {
      {"ZV", true, "C:\\PROG"},
      {"zV", true, "C:\\PROG"},
      {"ZVX", true, "1"},
      {"mixed", true, "VA1UE"},
      {"EMPTY", false, "untouched"},
      {"Z", false, "untouched"},     // only a beginning of zv
      {"ZVXY", false, "untouched"},  // longer than every name
      {"", false, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled anew for each case, so that a failed search is seen to leave the caller's array
    // alone.
    char value[32] = "untouched";
    EXPECT_EQ(DOS::GetEnv(std::span<const char>(c.name, std::strlen(c.name)), value), c.found);
    EXPECT_STREQ(value, c.value);
  }
  std::vector<char> big(400);
  // The literal brings its NUL into the span, while the names above are passed without one; both
  // forms must find their variable.
  EXPECT_TRUE(DOS::GetEnv("LONG", big));
  EXPECT_EQ(std::string(big.data()), std::string(300, 'V'));
}

TEST_F(Environment, NeverWritesPastTheValueArray) {
  const char* block[] = {"ZV=c:\\prog", nullptr};
  platform::SetEnvironmentBlock(block);
  char buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), '#');
  EXPECT_TRUE(DOS::GetEnv("ZV", std::span<char>(buffer, 4)));
  EXPECT_STREQ(buffer, "C:\\");
  EXPECT_EQ(std::string(buffer + 4, 4), "####");
  const char* only[] = {"ZVX=1", nullptr};
  platform::SetEnvironmentBlock(only);
  EXPECT_FALSE(DOS::GetEnv("ZV", buffer));
}

TEST(DateAndTime, PackedAsInDirectoryEntries) {
  // The clock can pass into a new minute between the calls. Such a round proves nothing and is
  // tried again, at most three times.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::time_t before = std::time(nullptr);
    uint16_t date = DOS::GetPackedDate();
    uint16_t time = DOS::GetPackedTime();
    std::time_t after = std::time(nullptr);
    // Whole minutes are compared, since the expected time has no seconds. If both readings fall in
    // one minute, the day cannot have changed between them either.
    if (before / 60 != after / 60) continue;  // a minute turned meanwhile
    std::tm local = *std::localtime(&before);
    // Years count from 1980 and months from 1, while tm_year counts from 1900 and tm_mon from 0.
    // 15 March 2024 gives 44 * 512 + 3 * 32 + 15 = 22639.
    EXPECT_EQ(date, (local.tm_year + 1900 - 1980) * 512 + (local.tm_mon + 1) * 32 + local.tm_mday);
    // The low five bits, the place of the seconds, are expected to be zero: 13:45 gives 13 * 2048
    // + 45 * 32 = 28064.
    EXPECT_EQ(time, local.tm_hour * 2048 + local.tm_min * 32);
    return;
  }
  FAIL() << "the clock kept turning minutes";
}

struct SplitCase {
  const char* path;
  std::vector<std::string> parts;
};

TEST(Paths, SplitAtEitherSeparator) {
  const SplitCase cases[] = {
      {"C:\\TMP\\A.DAT", {"C:", "TMP", "A.DAT"}},
      {"\\DIR\\", {"", "DIR"}},
      {"", {""}},
      {"a/b\\c", {"a", "b", "c"}},
      {"abcdefghijklmnopq\\x", {"abcdefghijklm", "x"}},  // 13 characters kept
      {"1\\2\\3\\4\\5\\6", {"1", "2", "3", "4"}},        // only four fit
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.path);
    DOS::PathPart parts[4];
    // A value no case expects, so a call that failed to set the count would be noticed.
    uint16_t count = 99;
    DOS::SplitPath(std::span<const char>(c.path, std::strlen(c.path)), count, parts);
    ASSERT_EQ(count, c.parts.size());
    for (size_t k = 0; k < c.parts.size(); ++k) EXPECT_EQ(std::string(parts[k]), c.parts[k]);
  }
}

TEST(Paths, JoinAddsASeparatorAfterEachPart) {
  DOS::PathPart parts[3] = {"C:", "TMP", "A.DAT"};
  char path[32];
  DOS::JoinPath(2, parts, path);
  EXPECT_STREQ(path, "C:\\TMP\\");
  DOS::JoinPath(0, parts, path);
  EXPECT_STREQ(path, "");
  DOS::JoinPath(9, parts, path);  // no more parts than the array holds
  EXPECT_STREQ(path, "C:\\TMP\\A.DAT\\");
  char small[6];
  DOS::JoinPath(3, parts, small);
  EXPECT_STREQ(small, "C:\\TM");
}

class DirectoryScan : public testing::Test {
 protected:
  // The contents of five, zero and one bytes give the sizes the scan must report. The dot name and
  // the name of 20 characters, too long for a name array of 13, must not appear in any result.
  void SetUp() override {
    WriteText(dir.path() / "a.txt", "12345");
    WriteText(dir.path() / "B.TXT", "");
    WriteText(dir.path() / "readonly.dat", "r");
    fs::permissions(dir.path() / "readonly.dat", fs::perms::owner_write, fs::perm_options::remove);
    WriteText(dir.path() / ".hidden", "");
    WriteText(dir.path() / "verylongfilename.txt", "");
    fs::create_directory(dir.path() / "sub");
  }

  // Compared as a whole, so a wrong flag or size fails as surely as a wrong name. The time is left
  // out, because the minute may turn while the files are made.
  struct Entry {
    std::string name;
    bool isDirectory, readOnly;
    uint16_t date;
    uint32_t size;
    bool operator==(const Entry&) const = default;
  };

  // NextDirEntry takes no handle: it goes on with the scan that StartDirScan began last. Two scans
  // therefore cannot be interleaved, and this one is read to its end before the entries are
  // returned.
  std::vector<Entry> Scan(const std::string& directory, const char* pattern) {
    DOS::StartDirScan(directory, std::span<const char>(pattern, std::strlen(pattern)));
    std::vector<Entry> entries;
    // Eight characters, a dot, three more and the NUL.
    char name[13];
    bool isDirectory, readOnly;
    uint16_t date, time;
    uint32_t size;
    while (DOS::NextDirEntry(name, isDirectory, readOnly, date, time, size)) {
      entries.push_back({name, isDirectory, readOnly, date, size});
    }
    EXPECT_FALSE(DOS::NextDirEntry(name, isDirectory, readOnly, date, time, size));
    return entries;
  }

  TempDir dir;
};

TEST_F(DirectoryScan, MatchesWithoutRegardToCaseAndPassesOverDotNames) {
  uint16_t today = DOS::GetPackedDate();
  // The order is part of what is expected: by byte value, so the capital B (0x42) comes before the
  // small a (0x61).
  std::vector<Entry> all = {{"B.TXT", false, false, today, 0},
                            {"a.txt", false, false, today, 5},
                            {"readonly.dat", false, true, today, 1},
                            {"sub", true, false, today, 0}};
  std::vector<Entry> all2 = Scan(dir.path().string(), "*.*");
  for (Entry& e : all2) {
    if (e.isDirectory) e.size = 0;  // a directory's size is the host's business
  }
  EXPECT_EQ(all2, all);
  std::vector<Entry> texts = {all[0], all[1]};
  EXPECT_EQ(Scan(dir.path().string() + "/", "*.TXT"), texts);
  EXPECT_EQ(Scan(dir.path().string(), "\\?.txt"), texts);
  EXPECT_TRUE(Scan(dir.path().string(), "*.none").empty());
  EXPECT_TRUE(Scan(dir.File("missing"), "*.*").empty());
  // A search pattern longer than a name can be is refused, not cut short.
  EXPECT_TRUE(Scan(dir.path().string() + "/" + std::string(130, 'x') + "/..", "*.*").empty());
}

// The three services count drives differently. DriveExists starts at 0 for A, so C is 2;
// GetDiskFree has 0 for the current drive, 1 for A and 3 for C; DriveReady takes the letter in
// either case.
TEST(Drives, TheHostHasOneDriveC) {
  EXPECT_EQ(DOS::GetCurrentDrive(), 'C');
  EXPECT_TRUE(DOS::DriveExists(2));
  EXPECT_FALSE(DOS::DriveExists(0));
  EXPECT_FALSE(DOS::DriveExists(3));
  EXPECT_TRUE(DOS::DriveReady('c'));
  EXPECT_FALSE(DOS::DriveReady('A'));
  // Both start at 1, so the zeros expected for the absent drive must have been written by the
  // call.
  uint32_t freeBytes = 1;
  uint16_t cluster = 1;
  DOS::GetDiskFree(1, freeBytes, cluster);
  EXPECT_EQ(freeBytes, 0u);
  EXPECT_EQ(cluster, 0u);
  DOS::GetDiskFree(0, freeBytes, cluster);
  EXPECT_GT(cluster, 0u);
  // Only the cluster size is compared between drive 0 and drive 3, as the free space may change
  // between the two calls.
  uint16_t clusterC = 0;
  DOS::GetDiskFree(3, freeBytes, clusterC);
  EXPECT_EQ(clusterC, cluster);
}

TEST(Drives, CurrentDirectoryInDosForm) {
  TempDir dir;
  // The current directory belongs to the whole process. All results are collected first and the
  // old directory is set again before they are checked, so later tests do not start in this one's
  // directory.
  fs::path previous = fs::current_path();
  fs::create_directory(dir.path() / "Sub");
  fs::current_path(dir.path() / "Sub");
  // A host path /tmp/t becomes \tmp\t\Sub here. GetCurrentDir puts C: before it and a backslash
  // after it, while GetDriveDir gives it bare.
  std::string expected = dir.path().string() + "/Sub";
  std::replace(expected.begin(), expected.end(), '/', '\\');
  char path[128];
  DOS::GetCurrentDir(path);
  char drive[128];
  DOS::GetDriveDir('c', drive);
  char other[128];
  DOS::GetDriveDir('A', other);
  fs::current_path("/");
  char root[8];
  DOS::GetCurrentDir(root);
  fs::current_path(previous);
  EXPECT_EQ(std::string(path), "C:" + expected + "\\");
  EXPECT_EQ(std::string(drive), expected);
  EXPECT_STREQ(other, "\\");
  EXPECT_STREQ(root, "C:\\");
}

TEST(Delay, WaitsForTheAlarmTick) {
  auto start = std::chrono::steady_clock::now();
  DOS::Delay(10);  // 100 ms: one whole 55 ms tick, then the next tick
  auto waited = std::chrono::steady_clock::now() - start;
  // Only a lower bound can be checked, since a busy machine may stretch the wait. The first tick
  // can come at any moment of the second interval, so no more than one whole tick is certain.
  EXPECT_GE(waited, std::chrono::milliseconds(55));
}

// The calls use the standard streams of their process, so they run in a helper program whose input
// is given and whose output is caught.
TEST(Keyboard, ReadKeyTakesStandardInput) {
  TempDir dir;
  testfiles::Outcome o =
      testfiles::RunProgram(STOP_HELPER, {"key"}, {.cwd = dir.path(), .input = "k"});
  EXPECT_EQ(o.err, "107 0");  // 'k', then 0 at the end of the input
  o = testfiles::RunProgram(STOP_HELPER, {"beep"}, {.cwd = dir.path()});
  EXPECT_EQ(o.out, "\aT2\nT1\n");
}

}  // namespace
