// The batch's output folders, as real processes on real file systems: a
// full disk (a small file system of its own in a mount namespace) or the
// file size limit stops the batch with one line and leaves only whole
// pictures and whole report lines, which --skip-existing then completes
// byte for byte; a read-only output folder refuses the batch before its
// first page, or stops it at the first page written there; a gallery
// folder of someone else's files is refused before the first page; and a
// dry run tells the pages, the pictures' size and the space free without
// making a file.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/vorconvert/VorconvertTestKit.h"

namespace {

namespace fs = std::filesystem;
using vorconvert_kit::ReadFile;
using vorconvert_kit::Tree;

constexpr int kPages = 12;
constexpr char kUnshare[] = "/usr/bin/unshare";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

testfiles::RunOptions In(const fs::path& cwd) {
  testfiles::RunOptions options;
  options.cwd = cwd;
  options.setEnv = {"ZV=" + vorconvert_kit::SharedProduct().zv()};
  return options;
}

// Whether this host lets a test make a mount namespace of its own.
bool MountsCanBeMade() {
  static const bool can = testfiles::RunProgram(kUnshare, {"-rm", "true"}).code == 0;
  return can;
}

// kPages copies of a G4 letter-sized page in work/in, and their pictures
// from a batch that had room, in work/whole.
class OutputFolders : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vorconvert_kit::SharedProduct().ok());
    if (const std::string why = vorconvert_kit::Missing({"tiffcp"}); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(vorconvert_kit::SamplePage(work_ / "page.tif", 1700, 2200, 5));
    fs::create_directory(work_ / "in");
    ASSERT_TRUE(vorconvert_kit::Tool({"tiffcp", "-c", "g4", "page.tif", "in/p01.tif"}, work_.path()));
    for (int i = 2; i <= kPages; ++i) {
      fs::copy_file(work_ / "in/p01.tif", work_ / "in" / ((i < 10 ? "p0" : "p") + std::to_string(i) + ".tif"));
    }
    ASSERT_EQ(Vorconvert({"-q", "-r", "-o", "whole", "in"}).code, 0);
  }

  testfiles::Outcome Vorconvert(const std::vector<std::string>& args, uint64_t sizeLimit = 0) {
    testfiles::RunOptions options = In(work_.path());
    options.fileSizeLimit = sizeLimit;
    return testfiles::RunProgram(vorconvert_kit::Vorconvert(), args, options);
  }

  // Every file of dir is a picture of the clean batch, byte for byte; how many.
  size_t WholePictures(const fs::path& dir) {
    for (const std::string& name : Tree(dir)) {
      EXPECT_TRUE(name.ends_with(".pic")) << "left behind: " << name;
      EXPECT_EQ(ReadFile(dir / name), ReadFile(work_ / "whole" / name)) << name;
    }
    return Tree(dir).size();
  }

  // Every line of the report is whole JSON: the pages it says converted,
  // and the lines.
  std::pair<size_t, size_t> ReportLines(const fs::path& report) {
    size_t converted = 0;
    const std::vector<std::string> lines = Lines(testfiles::ReadText(report));
    for (const std::string& line : lines) {
      const nlohmann::json page = nlohmann::json::parse(line, nullptr, false);
      EXPECT_FALSE(page.is_discarded()) << line;
      if (!page.is_discarded()) converted += page.value("status", "") == "converted";
    }
    return {converted, lines.size()};
  }

  // Stopped as it should be, by a batch of jobs at once: only whole
  // pictures in after, whole report lines, no page handed out after the
  // first failure but those running then, the summary and the one stop
  // line; the pictures it made.
  size_t ExpectStopped(const testfiles::Outcome& first, const std::string& stop,
                       const fs::path& after, const fs::path& report, size_t jobs) {
    EXPECT_EQ(first.code, 1) << first.err;
    const size_t done = WholePictures(after);
    EXPECT_LT(done, static_cast<size_t>(kPages));
    const auto [converted, ended] = ReportLines(report);
    EXPECT_EQ(converted, done);
    EXPECT_LE(ended, done + jobs) << "pages were handed out after the stop";
    const std::vector<std::string> lines = Lines(first.err);
    EXPECT_EQ(lines.size(), 2u) << first.err;
    if (lines.size() != 2) return done;
    EXPECT_TRUE(lines[0].starts_with("vorconvert: " + std::to_string(done) + " converted, ")) << lines[0];
    EXPECT_EQ(lines[1], "vorconvert: stopped: " + stop + "; " + std::to_string(kPages - done) +
                            " pages not converted; " +
                            (stop.starts_with("file too large") ? "raise the file size limit"
                                                                : "free space") +
                            " and run again with --skip-existing");
    EXPECT_EQ(Tree(vorconvert_kit::SharedProduct().temp()), std::vector<std::string>{});
    return done;
  }

  // --skip-existing finished the batch of which done pages were made, with
  // the pictures of a clean batch.
  void ExpectCompleted(const testfiles::Outcome& rest, size_t done, const fs::path& completed) {
    EXPECT_EQ(rest.code, 0) << rest.err;
    EXPECT_NE(rest.err.find(std::to_string(kPages - done) + " converted, " + std::to_string(done) +
                            " skipped, 0 refused, 0 failed"),
              std::string::npos)
        << rest.err;
    EXPECT_EQ(Tree(completed), Tree(work_ / "whole"));
    EXPECT_EQ(WholePictures(completed), static_cast<size_t>(kPages));
  }

  vorconvert_kit::TempDir work_;
};

TEST_F(OutputFolders, FullFileSystemStopsWithOneLineAndSkipExistingCompletes) {
  if (!MountsCanBeMade()) GTEST_SKIP() << "no mount namespace can be made here (unshare -rm)";
  // In the namespace: a file system of room for three pictures, a dry run
  // and a batch into it, a copy of what the batch left, then more room and
  // the rest of the batch.
  const std::string script =
      "V=$1; mkdir small && mount -t tmpfs -o size=2500k tmpfs small || exit 125\n"
      "\"$V\" -n -r -o small/out in >dry.out 2>dry.err; echo $? >dry.code\n"
      "\"$V\" -j 4 -r -o small/out --report first.jsonl in 2>first.err; echo $? >first.code\n"
      "mkdir after; cp small/out/* after/ 2>/dev/null\n"
      "mount -o remount,size=64m small || exit 125\n"
      "\"$V\" -j 4 --skip-existing -r -o small/out in 2>rest.err; echo $? >rest.code\n"
      "mkdir completed; cp small/out/* completed/\n";
  const testfiles::Outcome ran = testfiles::RunProgram(
      kUnshare, {"-rm", "sh", "-c", script, "sh", vorconvert_kit::Vorconvert()}, In(work_.path()));
  ASSERT_EQ(ran.code, 0) << ran.err;
  const auto outcome = [&](const std::string& name) {
    return testfiles::Outcome{std::stoi(testfiles::ReadText(work_ / (name + ".code"))), 0, "",
                              testfiles::ReadText(work_ / (name + ".err"))};
  };

  // The dry run saw the pictures would not fit.
  EXPECT_EQ(outcome("dry").code, 0);
  EXPECT_NE(outcome("dry").err.find("vorconvert: the pictures need about "), std::string::npos)
      << outcome("dry").err;
  EXPECT_NE(testfiles::ReadText(work_ / "dry.out").find("2.6 MB free for small/out"),
            std::string::npos)
      << testfiles::ReadText(work_ / "dry.out");

  const size_t done =
      ExpectStopped(outcome("first"), "no space left on device in " + (work_ / "small/out").string(),
                    work_ / "after", work_ / "first.jsonl", 4);
  ExpectCompleted(outcome("rest"), done, work_ / "completed");
}

TEST_F(OutputFolders, ReportOnAFullFileSystemKeepsWholeLinesAndTellsWhatItLacks) {
  if (!MountsCanBeMade()) GTEST_SKIP() << "no mount namespace can be made here (unshare -rm)";
  constexpr int kSmall = 30;  // lines of about 200 bytes: more than one page of 4 kB holds
  ASSERT_TRUE(vorconvert_kit::SamplePage(work_ / "small.tif", 200, 100, 3));
  fs::create_directory(work_ / "many");
  for (int i = 10; i < 10 + kSmall; ++i) {
    fs::copy_file(work_ / "small.tif", work_ / "many" / ("s" + std::to_string(i) + ".tif"));
  }
  const std::string script =
      "V=$1; mkdir tiny && mount -t tmpfs -o size=4k tmpfs tiny || exit 125\n"
      "\"$V\" -q -r -o out --report tiny/report.jsonl many 2>err; echo $? >code\n"
      "cp tiny/report.jsonl report.jsonl\n";
  const testfiles::Outcome ran = testfiles::RunProgram(
      kUnshare, {"-rm", "sh", "-c", script, "sh", vorconvert_kit::Vorconvert()}, In(work_.path()));
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(testfiles::ReadText(work_ / "code"), "1\n");
  EXPECT_EQ(Tree(work_ / "out").size(), static_cast<size_t>(kSmall)) << "the pictures go on";
  const std::string report = testfiles::ReadText(work_ / "report.jsonl");
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report.back(), '\n') << "a line was left cut";
  const auto [converted, lines] = ReportLines(work_ / "report.jsonl");
  EXPECT_EQ(converted, lines);
  const std::vector<std::string> err = Lines(testfiles::ReadText(work_ / "err"));
  ASSERT_EQ(err.size(), 2u);
  EXPECT_EQ(err[1], "vorconvert: cannot write the report tiny/report.jsonl: " +
                        std::string(std::strerror(ENOSPC)) + "; " + std::to_string(kSmall - lines) +
                        " pages are not in it");
}

TEST_F(OutputFolders, FileSizeLimitStopsWithOneLineAndSkipExistingCompletes) {
  // A picture of this page is about 750 kB: none fits under the limit, in
  // the working folder where it is written first.
  const testfiles::Outcome first =
      Vorconvert({"-j", "3", "-r", "-o", "out", "--report", "first.jsonl", "in"}, 500000);
  const fs::path temp = fs::canonical(vorconvert_kit::SharedProduct().temp());
  const size_t done =
      ExpectStopped(first, "file too large in " + temp.string(), work_ / "out", work_ / "first.jsonl", 3);
  EXPECT_EQ(done, 0u);
  ExpectCompleted(Vorconvert({"-j", "3", "--skip-existing", "-r", "-o", "out", "in"}), done,
                  work_ / "out");
}

TEST_F(OutputFolders, ReadOnlyOutputFolderIsRefusedBeforeTheFirstPage) {
  fs::create_directory(work_ / "out");
  // The -o folder, or without it the folder beside the inputs.
  const struct {
    std::vector<std::string> args;
    fs::path readOnly;
    std::string shown;
  } cases[] = {
      {{"-r", "-o", "out", "--report", "report.jsonl", "in"}, work_ / "out", "out"},
      {{"--report", "report.jsonl", "in/p01.tif"}, work_ / "in", (work_ / "in").string()},
  };
  for (const auto& c : cases) {
    const std::optional<testfiles::ReadOnlyOutcome> r = testfiles::RunWithReadOnly(
        vorconvert_kit::Vorconvert(), c.args, {c.readOnly}, In(work_.path()));
    if (!r) GTEST_SKIP() << "no folder can be made read-only here";
    EXPECT_EQ(r->outcome.code, 3) << c.shown;
    EXPECT_EQ(r->outcome.err, "vorconvert: cannot write in " + c.shown + ": " + r->reason + "\n");
    EXPECT_FALSE(fs::exists(work_ / "report.jsonl")) << c.shown;
  }
}

TEST_F(OutputFolders, ReadOnlyFolderMetWhileConvertingStopsTheBatch) {
  // Checked and writable at the start; the pictures of in/sub go to a
  // folder that is not.
  fs::create_directories(work_ / "out/sub");
  fs::create_directory(work_ / "in/sub");
  fs::copy_file(work_ / "in/p01.tif", work_ / "in/sub/q.tif");
  const std::optional<testfiles::ReadOnlyOutcome> r = testfiles::RunWithReadOnly(
      vorconvert_kit::Vorconvert(), {"-j", "2", "-r", "-o", "out", "in"}, {work_ / "out/sub"},
      In(work_.path()));
  if (!r) GTEST_SKIP() << "no folder can be made read-only here";
  EXPECT_EQ(r->outcome.code, 1);
  const std::vector<std::string> lines = Lines(r->outcome.err);
  ASSERT_FALSE(lines.empty());
  std::string reason = r->reason;
  reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  EXPECT_TRUE(lines.back().starts_with("vorconvert: stopped: " + reason + " in " +
                                       (work_ / "out/sub").string() + "; "))
      << r->outcome.err;
  EXPECT_EQ(lines.size(), 2u) << r->outcome.err;
  EXPECT_EQ(Tree(work_ / "out/sub"), std::vector<std::string>{});
}

struct GalleryCase {
  const char* name;
  const char* folder;  // given to --gallery
  int code;
};

void PrintTo(const GalleryCase& c, std::ostream* os) { *os << c.name; }

class GalleryFolder : public OutputFolders, public testing::WithParamInterface<GalleryCase> {};

TEST_P(GalleryFolder, IsRefusedBeforeTheFirstPageUnlessAGalleryMadeIt) {
  const GalleryCase& c = GetParam();
  fs::create_directory(work_ / "theirs");
  testfiles::WriteText(work_ / "theirs/notes.txt", "someone's\n");
  testfiles::WriteText(work_ / "file.txt", "a file\n");
  fs::create_directory(work_ / "empty");
  ASSERT_EQ(Vorconvert({"-q", "-o", "before", "--gallery", "ours", "in/p01.tif"}).code, 0);

  const testfiles::Outcome r =
      Vorconvert({"-q", "-o", "out", "--gallery", c.folder, "in/p01.tif", "in/p02.tif"});
  EXPECT_EQ(r.code, c.code) << r.err;
  if (c.code == 0) {
    EXPECT_TRUE(fs::exists(work_ / c.folder / "index.html"));
    EXPECT_EQ(Tree(work_ / "out"), (std::vector<std::string>{"p01.pic", "p02.pic"}));
    return;
  }
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("--gallery " + std::string(c.folder) + " "), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(work_ / "out"));
  EXPECT_EQ(Tree(work_ / "theirs"), std::vector<std::string>{"notes.txt"});
}

const GalleryCase kGalleryCases[] = {
    {"SomeoneElsesFiles", "theirs", 2},
    {"AFile", "file.txt", 2},
    {"Empty", "empty", 0},
    {"New", "new", 0},
    {"AGalleryOfOurs", "ours", 0},
};

INSTANTIATE_TEST_SUITE_P(Vorconvert, GalleryFolder, testing::ValuesIn(kGalleryCases),
                         [](const testing::TestParamInfo<GalleryCase>& i) { return i.param.name; });

TEST_F(OutputFolders, DryRunListsThePagesTheirPicturesAndTheSpaceAndMakesNothing) {
  // A page to convert, one to skip, one refused and a file of no format.
  vorconvert_kit::PageSpec gray;
  gray.bits = 8;
  gray.photometric = PHOTOMETRIC_MINISBLACK;
  ASSERT_TRUE(vorconvert_kit::WriteTiff(work_ / "gray.tif", {gray}));
  testfiles::WriteText(work_ / "notes.txt", "not a page\n");
  fs::create_directory(work_ / "out");
  fs::copy_file(work_ / "whole/p02.pic", work_ / "out/p02.pic");
  const std::vector<std::string> before = Tree(work_.path());

  const testfiles::Outcome r = Vorconvert(
      {"-n", "--skip-existing", "-o", "out", "in/p01.tif", "in/p02.tif", "gray.tif", "notes.txt"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_TRUE(lines[0].starts_with("refuse   gray.tif page 1: is 8-bit gray")) << lines[0];
  EXPECT_EQ(lines[1], "convert  in/p01.tif page 1 -> out/p01.pic");
  EXPECT_EQ(lines[2], "skip     in/p02.tif page 1 -> out/p02.pic: picture newer than its input");
  EXPECT_TRUE(lines[3].starts_with("refuse   notes.txt: not in a format vorconvert reads")) << lines[3];
  EXPECT_TRUE(lines[4].starts_with("1 page to convert, about ")) << lines[4];
  EXPECT_TRUE(lines[4].ends_with(" kB of pictures; 1 skipped, 2 refused, 0 failed")) << lines[4];
  EXPECT_TRUE(lines[5].ends_with(" free for out")) << lines[5];
  EXPECT_EQ(Tree(work_.path()), before) << "a dry run made or removed a file";
}

TEST_F(OutputFolders, DryRunEstimateIsNearThePicturesMade) {
  // An uncompressed bilevel page, a G4 one and a gray one given a
  // threshold: each picture's size follows from its pixels.
  vorconvert_kit::PageSpec gray;
  gray.width = 900;
  gray.length = 1200;
  gray.bits = 8;
  gray.photometric = PHOTOMETRIC_MINISBLACK;
  ASSERT_TRUE(vorconvert_kit::WriteTiff(work_ / "gray.tif", {gray}));
  const std::vector<std::string> args = {"--threshold", "128", "-o", "est", "page.tif", "gray.tif",
                                         "in/p01.tif"};
  std::vector<std::string> dry = args;
  dry.insert(dry.begin(), "-n");
  const testfiles::Outcome listed = Vorconvert(dry);
  ASSERT_EQ(listed.code, 0) << listed.err;
  const std::string out = listed.out;
  const size_t at = out.find("about ");
  ASSERT_NE(at, std::string::npos) << out;
  const double estimate = std::stod(out.substr(at + 6)) * 1e6;  // "N.N MB"
  ASSERT_NE(out.find(" MB of pictures"), std::string::npos) << out;

  ASSERT_EQ(Vorconvert(args).code, 0);
  double made = 0;
  for (const std::string& name : Tree(work_ / "est")) made += static_cast<double>(fs::file_size(work_ / "est" / name));
  EXPECT_NEAR(estimate / made, 1.0, 0.05) << estimate << " estimated, " << made << " made";
}

}  // namespace
