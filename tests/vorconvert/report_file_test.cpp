// Where the report goes: never over a file of the user's that is not a
// report (a scan taken for the report's name, a picture, any other file),
// to standard output for "-", and added to with --report-append.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "gallery/BatchReport.h"
#include "tests/vorconvert/VorconvertTestKit.h"

namespace {

namespace fs = std::filesystem;
namespace kit = vorconvert_kit;

std::vector<BatchReport::PageEnd> Ends(const std::string& text) {
  std::istringstream in(text);
  std::vector<BatchReport::PageEnd> ends;
  size_t line = 0;
  std::string error;
  EXPECT_TRUE(BatchReport::Read(in, ends, line, error)) << error << " in line " << line;
  return ends;
}

class ReportFileTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kit::SharedProduct().ok());
    ASSERT_TRUE(kit::SamplePage(work_ / "scan1.tif", 120, 80, 1));
    ASSERT_TRUE(kit::SamplePage(work_ / "scan 2 é.tif", 96, 64, 2));
  }
  kit::RunResult Vorconvert(const std::vector<std::string>& args) {
    return kit::Run(kit::Vorconvert(), args, work_.path(), kit::SharedProduct().zv());
  }
  kit::TempDir work_;
};

TEST_F(ReportFileTest, AFileOfTheUsersIsNeverTakenForTheReport) {
  // A picture to name as the report.
  ASSERT_EQ(Vorconvert({"-q", "-o", "made", "scan1.tif"}).code, 0);
  testfiles::WriteText(work_ / "notes.txt", "minutes of the meeting\n");
  testfiles::WriteText(work_ / "half.jsonl", "{\"input\":\"a.tif\",\n");
  fs::create_directories(work_ / "folder");
  struct Case {
    std::vector<std::string> args;
    const char* file;  // the file named as the report, unchanged after
    const char* why;
  };
  const Case cases[] = {
      // The scan after --report is its file name: the habit that lost a scan.
      {{"-q", "--report", "scan1.tif", "scan 2 é.tif"},
       "scan1.tif",
       "--report scan1.tif is a TIFF file, not a report; it is left as it is"},
      {{"-q", "--report", "scan 2 é.tif", "scan 2 é.tif"},
       "scan 2 é.tif",
       "--report scan 2 é.tif is one of the inputs; a report needs a name of its own"},
      {{"-q", "--report-append", "made/scan1.pic", "scan1.tif"},
       "made/scan1.pic",
       "--report-append made/scan1.pic is a picture file, not a report; it is left as it is"},
      {{"-q", "--report", "notes.txt", "scan1.tif"},
       "notes.txt",
       "--report notes.txt exists and is not a report; it is left as it is"},
      {{"-q", "--report-append", "half.jsonl", "scan1.tif"},
       "half.jsonl",
       "--report-append half.jsonl exists and is not a report; it is left as it is"},
      {{"-q", "--report", "folder", "scan1.tif"}, "folder", "--report folder is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const bool folder = fs::is_directory(work_ / c.file);
    const kit::Bytes before = folder ? kit::Bytes{} : kit::ReadFile(work_ / c.file);
    const kit::RunResult r = Vorconvert(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, std::string("vorconvert: ") + c.why + "\n");
    if (!folder) {
      EXPECT_EQ(kit::ReadFile(work_ / c.file), before);
    }
    EXPECT_FALSE(fs::exists(work_ / "scan 2 é.pic"));
  }
  EXPECT_EQ(kit::Tree(kit::SharedProduct().temp()), std::vector<std::string>{});
}

TEST_F(ReportFileTest, AReportIsReplacedOrAddedToAndDashIsStandardOutput) {
  const kit::RunResult first = Vorconvert({"-q", "--report", "r.jsonl", "-o", "p", "scan1.tif"});
  ASSERT_EQ(first.code, 0) << first.err;
  ASSERT_EQ(Ends(testfiles::ReadText(work_ / "r.jsonl")).size(), 1u);

  // Added to, twice: the earlier lines stay as they were.
  for (const char* input : {"scan 2 é.tif", "scan1.tif"}) {
    const kit::RunResult r = Vorconvert({"-q", "--report-append", "r.jsonl", "-o", "p", input});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  const std::vector<BatchReport::PageEnd> added = Ends(testfiles::ReadText(work_ / "r.jsonl"));
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(added[0].input, "scan1.tif");
  EXPECT_EQ(added[1].input, "scan 2 é.tif");
  EXPECT_EQ(added[2].input, "scan1.tif");

  // A last line cut short (a full disk) is dropped before the lines added.
  {
    std::string text = testfiles::ReadText(work_ / "r.jsonl");
    testfiles::WriteText(work_ / "r.jsonl", text + text.substr(0, text.find('\n') / 2));
    ASSERT_EQ(Vorconvert({"-q", "--report-append", "r.jsonl", "-o", "p", "scan1.tif"}).code, 0);
    EXPECT_EQ(Ends(testfiles::ReadText(work_ / "r.jsonl")).size(), 4u);
  }

  // --report starts the report again; an empty file is a report too.
  ASSERT_EQ(Vorconvert({"-q", "--report", "r.jsonl", "-o", "p", "scan 2 é.tif"}).code, 0);
  EXPECT_EQ(Ends(testfiles::ReadText(work_ / "r.jsonl")).size(), 1u);
  testfiles::WriteText(work_ / "empty.jsonl", "");
  ASSERT_EQ(Vorconvert({"-q", "--report-append", "empty.jsonl", "-o", "p", "scan1.tif"}).code, 0);
  EXPECT_EQ(Ends(testfiles::ReadText(work_ / "empty.jsonl")).size(), 1u);

  // "-": the lines on standard output, and no file of that name.
  const kit::RunResult out =
      Vorconvert({"-q", "--report", "-", "-o", "p", "scan1.tif", "scan 2 é.tif"});
  ASSERT_EQ(out.code, 0) << out.err;
  const std::vector<BatchReport::PageEnd> shown = Ends(out.out);
  ASSERT_EQ(shown.size(), 2u) << out.out;
  for (const BatchReport::PageEnd& e : shown) EXPECT_EQ(e.status, BatchReport::Status::kConverted);
  EXPECT_FALSE(fs::exists(work_ / "-"));
}

TEST_F(ReportFileTest, ReportAndReportAppendTogetherAreAUsageError) {
  const kit::RunResult r =
      Vorconvert({"-q", "--report", "a.jsonl", "--report-append", "b.jsonl", "scan1.tif"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("excludes"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(work_ / "a.jsonl"));
  EXPECT_FALSE(fs::exists(work_ / "b.jsonl"));
}

}  // namespace

namespace {

// Inputs named as Linux allows ('\', blanks, a line break) convert under
// their own names; a message quotes a name with a control character, the
// report keeps it whole as a JSON escape.
TEST_F(ReportFileTest, NamesAsLinuxGivesThemConvertAndAreShownQuoted) {
  fs::copy_file(work_ / "scan1.tif", work_ / "share\\scan 1.tif");
  fs::copy_file(work_ / "scan1.tif", work_ / "line\nbreak.tif");
  testfiles::WriteText(work_ / "bad\nname.tif", "not a scan\n");
  const kit::RunResult r = Vorconvert({"-q", "-o", "out", "--report", "r.jsonl",
                                       "share\\scan 1.tif", "line\nbreak.tif", "bad\nname.tif"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("vorconvert: 'bad\\nname.tif': "), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(work_ / "out" / "share\\scan 1.pic"));
  EXPECT_TRUE(fs::exists(work_ / "out" / "line\nbreak.pic"));
  const std::string text = testfiles::ReadText(work_ / "r.jsonl");
  EXPECT_NE(text.find(R"("input":"line\nbreak.tif")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("input":"share\\scan 1.tif")"), std::string::npos) << text;
  std::vector<std::string> inputs;
  for (const BatchReport::PageEnd& e : Ends(text)) inputs.push_back(e.input);
  std::sort(inputs.begin(), inputs.end());
  EXPECT_EQ(inputs, (std::vector<std::string>{"bad\nname.tif", "line\nbreak.tif", "share\\scan 1.tif"}));
}

}  // namespace

namespace {

// Every other name a message holds (a picture, a folder, a report) is
// shown as the input's name is: quoted with escapes when it holds a line
// break, so that the message stays one line.
TEST_F(ReportFileTest, OtherNamesInMessagesAreShownQuotedToo) {
  const std::string w = work_.path().string();
  fs::copy_file(work_ / "scan1.tif", work_ / "l\nb.tif");
  fs::copy_file(work_ / "scan1.tif", work_ / "l\nb.tiff");
  fs::copy_file(work_ / "scan1.tif", work_ / "l\nb.pic");  // a scan, named as its picture
  fs::create_directories(work_ / "d\nir");
  fs::create_directories(work_ / "taken" / "l\nb.pic");  // a folder where the picture goes
  testfiles::WriteText(work_ / "f\nile", "a file, not a folder\n");
  testfiles::WriteText(work_ / "n\notes.txt", "minutes of the meeting\n");
  testfiles::WriteText(work_ / "r\nbad.jsonl", "{\n");
  ASSERT_EQ(Vorconvert({"-q", "-o", "made", "--report", "r\n1.jsonl", "l\nb.tif"}).code, 0);
  fs::copy_file(work_ / "r\n1.jsonl", work_ / "r\n2.jsonl");
  const struct {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::string line;
  } cases[] = {
      {"same picture",
       {"-q", "-o", "out", "l\nb.tif", "l\nb.tiff"},
       1,
       "vorconvert: 'l\\nb.tif' page 1: would write the same picture '" + w +
           "/out/l\\nb.pic' as 'l\\nb.tiff' page 1\n"},
      {"picture over an input",
       {"-q", "l\nb.pic"},
       1,
       "vorconvert: 'l\\nb.pic' page 1: its picture '" + w +
           "/l\\nb.pic' would replace an input file\n"},
      {"picture that cannot be put in place",
       {"-q", "-o", "taken", "l\nb.tif"},
       1,
       "vorconvert: 'l\\nb.tif' page 1: cannot create '" + w +
           "/taken/l\\nb.pic': Is a directory\n"},
      {"folder without -r",
       {"-q", "d\nir"},
       2,
       "vorconvert: 'd\\nir' is a folder; -r converts the files in it\n"},
      {"output folder", {"-q", "-o", "f\nile/sub", "scan1.tif"}, 3,
       "vorconvert: cannot create 'f\\nile/sub': "},
      {"report that is not one",
       {"-q", "--report", "n\notes.txt", "scan1.tif"},
       2,
       "vorconvert: --report 'n\\notes.txt' exists and is not a report; it is left as it is\n"},
      {"report that cannot be made",
       {"-q", "--report", "no\ndir/r.jsonl", "scan1.tif"},
       3,
       "vorconvert: cannot create 'no\\ndir/r.jsonl': No such file or directory\n"},
      {"missing share report",
       {"--merge-reports", "all.jsonl", "r\n9.jsonl"},
       1,
       "vorconvert: cannot read 'r\\n9.jsonl': No such file or directory\n"},
      {"share report that is not one",
       {"--merge-reports", "all.jsonl", "r\nbad.jsonl"},
       1,
       "vorconvert: 'r\\nbad.jsonl' line 1: not a report line ("},
      {"page in two share reports",
       {"--merge-reports", "all.jsonl", "r\n1.jsonl", "r\n2.jsonl"},
       1,
       "vorconvert: 'l\\nb.tif' page 1 is in both 'r\\n1.jsonl' and 'r\\n2.jsonl'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const kit::RunResult r = Vorconvert(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
  }
}

}  // namespace
