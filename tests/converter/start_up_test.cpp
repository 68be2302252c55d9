// What a conversion asks of the system, seen by strace: each name looked
// for once in a run, one listing (the current folder, where any spelling
// of the output's name counts), the screen a line per write, and the
// picture's stretches that lie side by side written together.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "tests/converter/ConverterTestKit.h"

namespace {

namespace fs = std::filesystem;

TEST(StartUp, EveryNameIsLookedForOnceAndTheScreenAndThePictureGoOutInFewWrites) {
  const std::string strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed";
  converter_kit::TempDir dir;
  // A product folder a few components deep, so that the upper-cased ZV
  // path has spellings to look for at every level.
  const fs::path product = dir.path() / "Opt" / "zv";
  fs::create_directories(product);
  ASSERT_TRUE(converter_kit::MakeProductDir(product));
  converter_kit::WriteLibtiff(dir.path() / "page.tif", {.width = 8, .length = 8});
  const fs::path log = dir.path() / "calls.txt";
  const converter_kit::RunResult run = testfiles::RunProgram(
      strace,
      {"-o", log.string(), "-e", "trace=newfstatat,openat,getdents64,write,pwrite64,close",
       TIFF2VOR_EXE, "page.tif", "page.pic"},
      // Leak checking cannot run under a tracer; a
      // sanitizer build's leaks are checked elsewhere.
      {.cwd = dir.path(), .setEnv = {"ZV=" + product.string(), "ASAN_OPTIONS=detect_leaks=0"}});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  ASSERT_TRUE(fs::exists(dir.path() / "page.pic"));

  std::ifstream calls(log);
  // Look-ups; the conversion's own opens and checks of names that are not
  // there yet (the output) are not counted.
  const std::regex missing(
      R"re(^newfstatat\(AT_FDCWD, "([^"]*)".*AT_SYMLINK_NOFOLLOW.*= -1 ENOENT)re");
  const std::regex listing(R"re(^openat\(.*O_DIRECTORY)re");
  const std::regex screen(R"re(^write\(2, )re");
  // The output is written under its temporary name.
  const std::regex outputOpen(R"re(^openat\(AT_FDCWD, "[^"]*page\.pic[^"]*\.tmp".* = (\d+)$)re");
  const std::regex closed(R"re(^close\((\d+)\))re");
  const std::regex written(R"re(^pwrite64\((\d+), )re");
  std::map<std::string, int> misses;
  std::set<std::string> outputs;  // descriptors open on the output
  int listings = 0, screenWrites = 0, outputWrites = 0;
  for (std::string line; std::getline(calls, line);) {
    std::smatch m;
    if (std::regex_search(line, m, missing)) ++misses[m[1]];
    if (std::regex_search(line, listing)) ++listings;
    if (std::regex_search(line, screen)) ++screenWrites;
    if (std::regex_search(line, m, outputOpen)) outputs.insert(m[1]);
    if (std::regex_search(line, m, closed)) outputs.erase(m[1]);
    if (std::regex_search(line, m, written) && outputs.count(m[1]) != 0) ++outputWrites;
  }
  EXPECT_GT(misses.size(), 0u);  // the upper-cased product folder was looked for
  for (const auto& [path, times] : misses) EXPECT_EQ(times, 1) << path;
  EXPECT_EQ(listings, 1);
  // Seven empty lines and the unfinished "Converting picture file...".
  const auto lines = std::count(run.err.begin(), run.err.end(), '\n');
  EXPECT_EQ(screenWrites, lines + (run.err.empty() || run.err.back() == '\n' ? 0 : 1)) << run.err;
  EXPECT_GE(lines, 1);
  // Level 0 with what precedes it, level 1, levels 2 to 5 with the
  // description (each ended by the handle's close), and the header
  // rewritten: one write each.
  EXPECT_EQ(outputWrites, 4);
}

}  // namespace
