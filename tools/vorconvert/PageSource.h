// A page source: one input format's way to list the pages of a file and to
// hand out each page's rows one by one. The batch knows formats only
// through this interface; TIFF, PDF and the raster formats each implement
// it in a file of their own (TiffPages.h, ...).
//
// A source hands out rows in one of two forms:
//   RowForm::kBits  (width + 7) / 8 bytes, the leftmost pixel in the top
//                   bit, padding bits 0; a set bit is black when the page's
//                   photometric is 0 and white when it is 1 (the TIFF
//                   source keeps a bilevel page's own photometric, so that
//                   its picture is the converter's, byte for byte; every
//                   other source gives photometric 0);
//   RowForm::kGray  width bytes of luminance, 0 black to 255 white, for a
//                   page that a threshold binarizes (Threshold.h).
// Rows come top to bottom as a viewer shows the page: a source that knows
// the page's orientation (TIFF Orientation, EXIF, PDF /Rotate) either
// applies it or says in PageTexts::orientation that the batch must.

#ifndef TIFF2VOR_TOOLS_VORCONVERT_PAGESOURCE_H_
#define TIFF2VOR_TOOLS_VORCONVERT_PAGESOURCE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vorconvert {

// The largest width and length the picture writer takes.
constexpr uint32_t kLargestSide = 65535;

// Why a page of this size, as it will stand, cannot be a picture; "" when
// it can.
inline std::string SizeRefusal(uint32_t width, uint32_t length) {
  const std::string size = std::to_string(width) + " x " + std::to_string(length);
  if (width == 0 || length == 0) return "has no pixels (" + size + ")";
  if (width > kLargestSide || length > kLargestSide) {
    return "is " + size + " pixels; a picture holds at most 65535 x 65535";
  }
  return {};
}

// What a source is asked for besides the file.
struct SourceOptions {
  uint32_t dpi = 300;  // the resolution a page without pixels of its own is rendered at
};

// What a source tells of a page before it is decoded.
struct PageInfo {
  uint64_t locator = 0;  // the source's own way of finding the page again
                         // (TIFF: its directory's offset; PDF: its index)
  uint32_t width = 0;    // as the picture will stand
  uint32_t length = 0;
  bool bilevel = false;      // converts without a threshold
  bool binarizable = false;  // a threshold turns it bilevel
  uint8_t defaultLevel = 0;  // 1 to 255: the fixed threshold a page without a
                             // --threshold gets (a rendered PDF page: 128); 0: none
  std::string kind;          // "8-bit gray", "RGB colour, 8 bits per sample", ...
  std::string refusal;       // set when the page is converted in no case
  double xres = 0;           // dots per inch as the input gives them; 0: not given
  double yres = 0;
};

struct FileScan {
  std::vector<PageInfo> pages;
  std::string error;  // when there are no pages: why
};

// What the picture writer needs besides the rows.
struct PageTexts {
  uint32_t width = 0;
  uint32_t length = 0;
  std::string description;   // at most 511 characters, as the converter keeps them
  std::string make;          // at most 127
  std::string model;         // at most 127
  uint16_t photometric = 0;  // kBits rows: 1 when a set bit is white
  bool halftoned = false;    // Threshholding present and not 1
  uint16_t orientation = 1;  // TIFF/EXIF 1 to 8 still to be applied; 1: rows stand as shown
};

enum class RowForm { kBits, kGray };

// The rows of one opened page.
class PageRows {
 public:
  virtual ~PageRows() = default;
  virtual RowForm Form() const = 0;
  // Fills row with the next row in Form(); false with error set (one line,
  // for users) when the page cannot be decoded further.
  virtual bool Next(uint8_t* row, std::string& error) = 0;
};

class PageSource {
 public:
  virtual ~PageSource() = default;
  // "TIFF", "PDF", "PNG", ...: for messages and the report.
  virtual const char* Format() const = 0;
  // Extensions that -r looks for, lower case without the dot ("tif", "tiff").
  virtual std::vector<std::string> Extensions() const = 0;
  // Whether a file beginning with head (its first bytes, at most 64) is of
  // this source's format.
  virtual bool Recognizes(std::span<const uint8_t> head) const = 0;
  // Every page of the file, in the file's order.
  virtual FileScan Scan(const std::string& path, const SourceOptions& options) const = 0;
  // Opens page (as Scan gave it) for decoding; fills texts. Nothing, with
  // error set, when it cannot be decoded.
  virtual std::unique_ptr<PageRows> Open(const std::string& path, const PageInfo& page,
                                         const SourceOptions& options, PageTexts& texts,
                                         std::string& error) const = 0;
};

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_PAGESOURCE_H_
