// The batch report's lines: the exact bytes written, read back to the same
// page ends, and the lines a reader refuses.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "gallery/BatchReport.h"

namespace {

using BatchReport::PageEnd;
using BatchReport::Status;

// A field added to PageEnd has to be added here too, or the round trip below would not notice it
// being lost. The resolutions are compared exactly, so 299.72 must come back as the same double.
// The tests write EXPECT_TRUE(a == b) because gtest's templates do not find an operator from this
// unnamed namespace.
bool operator==(const PageEnd& a, const PageEnd& b) {
  return a.input == b.input && a.page == b.page && a.output == b.output && a.status == b.status &&
         a.message == b.message && a.width == b.width && a.length == b.length && a.xres == b.xres &&
         a.yres == b.yres && a.ms == b.ms;
}

// The line carries no line break; the whole-report test adds its own.
struct Written {
  PageEnd end;
  std::string line;
};

// The initializers give ms before xres and yres, while the line puts ms last. Entries that stop at
// ms leave both resolutions at their defaults, and their lines omit the two keys; cm.tif sets only
// xres above zero and still gets "yres":0. The fourth entry covers escaping and an ms value beyond
// 32 bits. Entries 0 and 2 are also used by index in the whole-report test.
const Written kWritten[] = {
    {{"in/a.tif", 1, "out/a.pic", Status::kConverted, "", 2550, 3300, 12},
     R"({"input":"in/a.tif","page":1,"output":"out/a.pic","status":"converted",)"
     R"("message":"","width":2550,"length":3300,"ms":12})"},
    {{"b.tif", 2, "b-002.pic", Status::kSkipped, "picture newer than its input", 1, 1, 0},
     R"({"input":"b.tif","page":2,"output":"b-002.pic","status":"skipped",)"
     R"("message":"picture newer than its input","width":1,"length":1,"ms":0})"},
    {{"notes.txt", 0, "", Status::kRefused, "not a TIFF file", 0, 0, 0},
     R"({"input":"notes.txt","page":0,"output":"","status":"refused",)"
     R"("message":"not a TIFF file","width":0,"length":0,"ms":0})"},
    {{"q\"uote\\.tif", 3, "x.pic", Status::kFailed, "line\nbreak", 65535, 65535, 123456789012},
     R"({"input":"q\"uote\\.tif","page":3,"output":"x.pic","status":"failed",)"
     R"("message":"line\nbreak","width":65535,"length":65535,"ms":123456789012})"},
    {{"fax.tif", 1, "fax-001.pic", Status::kConverted, "", 1728, 1146, 7, 204, 98},
     R"({"input":"fax.tif","page":1,"output":"fax-001.pic","status":"converted",)"
     R"("message":"","width":1728,"length":1146,"xres":204,"yres":98,"ms":7})"},
    {{"cm.tif", 1, "cm-001.pic", Status::kConverted, "", 8, 8, 0, 299.72, 0},
     R"({"input":"cm.tif","page":1,"output":"cm-001.pic","status":"converted",)"
     R"("message":"","width":8,"length":8,"xres":299.72,"yres":0,"ms":0})"},
};

TEST(BatchReport, LinesAreExactAndReadBackToTheSameEnds) {
  for (const Written& w : kWritten) {
    EXPECT_EQ(BatchReport::Line(w.end), w.line);
    PageEnd back;
    std::string error;
    ASSERT_TRUE(BatchReport::ParseLine(w.line, back, error)) << error;
    EXPECT_TRUE(back == w.end) << w.line;
    // Writing the parsed page end again checks the bytes without relying on operator== above.
    EXPECT_EQ(BatchReport::Line(back), w.line);
  }
}

TEST(BatchReport, BytesThatAreNotUtf8AreReplacedNotRefused) {
  PageEnd e;
  e.input = "caf\xe9.tif";
  // The lone byte E9 becomes the three bytes of U+FFFD. The 21 bytes compared are 10 up to the
  // opening quote of the value, 3 for caf, 3 for the replacement, 4 for .tif and the closing
  // quote.
  EXPECT_EQ(BatchReport::Line(e).substr(0, 21), "{\"input\":\"caf\xef\xbf\xbd.tif\"");
}

TEST(BatchReport, StatusNames) {
  for (Status s : {Status::kConverted, Status::kSkipped, Status::kRefused, Status::kFailed}) {
    Status back = Status::kFailed;
    ASSERT_TRUE(BatchReport::StatusNamed(BatchReport::StatusName(s), back));
    EXPECT_EQ(back, s);
  }
  Status none;
  // Names match by exact case: "converted" is a status, "Converted" is not.
  EXPECT_FALSE(BatchReport::StatusNamed("Converted", none));
}

TEST(BatchReport, ReaderTakesWhatAGalleryNeedsAndRefusesTheRest) {
  struct Case {
    const char* line;
    const char* error;  // nullptr: read
  };
  // Refused and failed lines are read without a usable output, even with a number or a word of the
  // wrong type in its fields. A converted line must have its output, and a page that is a number.
  const Case cases[] = {
      {R"({"status": "refused"})", nullptr},
      {R"({"status": "failed", "output": 7, "width": "wide"})", nullptr},
      {R"({"status": "skipped", "output": "a.pic"})", nullptr},
      {R"({"status": "done", "output": "a.pic"})", "unknown status \"done\""},
      {R"({"status": "converted"})", "not a report line ("},
      {R"({"status": 3})", "not a report line ("},
      {R"({"status": "converted", "output": "a.pic", "page": "one"})", "not a report line ("},
      {R"([1, 2])", "not a report line ("},
      {R"({"status": )", "not a report line ("},
  };
  for (const Case& c : cases) {
    PageEnd e;
    std::string error;
    const bool read = BatchReport::ParseLine(c.line, e, error);
    EXPECT_EQ(read, c.error == nullptr) << c.line << ": " << error;
    if (c.error != nullptr) {
      // Only the start of the message is compared, so the detail after "not a report line (" is
      // left open.
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
  }
}

TEST(BatchReport, ReadsAWholeReportAndNamesTheFirstBadLine) {
  // Four lines: a page end, an empty line, one of spaces and a carriage return, and another page
  // end. The blank ones are passed over, giving two ends.
  std::string text =
      BatchReport::Line(kWritten[0].end) + "\n\n  \r\n" + BatchReport::Line(kWritten[2].end) + "\n";
  std::vector<PageEnd> ends;
  size_t line = 99;
  std::string error;
  std::istringstream good(text);
  ASSERT_TRUE(BatchReport::Read(good, ends, line, error)) << error;
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_TRUE(ends[0] == kWritten[0].end);
  EXPECT_TRUE(ends[1] == kWritten[2].end);

  std::istringstream bad(text + "{\"status\": \"gone\"}\n");
  ends.clear();
  EXPECT_FALSE(BatchReport::Read(bad, ends, line, error));
  // Blank lines count towards the number, so the line added after the four is 5, not 3.
  EXPECT_EQ(line, 5u);
  EXPECT_EQ(error, "unknown status \"gone\"");
}

}  // namespace
