// Module BatchReport: the one owner of the batch report, JSON Lines with
// one object per page of a batch, in the order the pages ended:
//
//   {"input":"in.tif","page":2,"output":"out/in-002.pic","status":"converted",
//    "message":"","width":2550,"length":3300,"ms":12}
//
//   input    the input file as given or found
//   page     from 1; 0 stands for a file with no page to convert (not of a
//            format the batch reads, or unreadable)
//   output   the picture; "" for page 0
//   status   converted, skipped, refused or failed
//   message  why a page was skipped, refused or failed; "" when converted
//   width, length  the page's size in pixels as the input gives it
//   xres, yres     its dots per inch along the width and the length as the
//            input gives them; both left out when the input gives none
//   ms       how long its conversion took (0 when none ran)
//
// on one line, without blanks between. The keys are written in that order,
// and bytes that are not UTF-8 replaced (U+FFFD) rather than refused. A reader
// needs "status", and "output" for a converted or skipped page; a missing
// input, page, message, width, length, xres, yres or ms reads as "" or 0.
// A resolution is written as a whole number when it is one.

#ifndef TIFF2VOR_GALLERY_BATCHREPORT_H_
#define TIFF2VOR_GALLERY_BATCHREPORT_H_

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace BatchReport {

enum class Status { kConverted, kSkipped, kRefused, kFailed };
constexpr size_t kStatusCount = 4;

// "converted", "skipped", "refused", "failed".
const char* StatusName(Status status);
// The status named name; false when none is.
bool StatusNamed(const std::string& name, Status& status);
// Converted or skipped: the page has its picture.
constexpr bool HasPicture(Status s) { return s == Status::kConverted || s == Status::kSkipped; }

struct PageEnd {
  std::string input;
  uint32_t page = 0;
  std::string output;
  Status status = Status::kConverted;
  std::string message;
  uint32_t width = 0;
  uint32_t length = 0;
  uint64_t ms = 0;
  double xres = 0;  // 0: not given
  double yres = 0;
};

// The report line of end, without its line end.
std::string Line(const PageEnd& end);

// Reads one line. False with error set when it is no report object
// ("not a report line (...)", the parser's reason in the brackets) or its
// status is unknown ("unknown status \"done\"").
bool ParseLine(const std::string& line, PageEnd& end, std::string& error);

// Reads a whole report, skipping blank lines. False at the first line that
// is not a page end, with lineNumber its number (from 1) and error as
// ParseLine gives it; or with lineNumber 0 when the stream failed to read.
bool Read(std::istream& in, std::vector<PageEnd>& ends, size_t& lineNumber, std::string& error);

}  // namespace BatchReport

#endif  // TIFF2VOR_GALLERY_BATCHREPORT_H_
