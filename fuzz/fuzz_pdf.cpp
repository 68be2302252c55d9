// The PDF page source on an arbitrary file: qpdf reading the structure, the
// check of each page's content (one image alone, or rendered), the image's
// data through qpdf's filters, libtiff's fax decoder, jbig2dec or openjpeg,
// and poppler rendering the other pages at a low resolution.
//
// Properties: a file gives pages or a reason; a page not refused fits a
// picture; a page that opens gives rows up to its length or a reason, never
// writing past a row or setting padding bits, its texts' size the scan's
// and an orientation from 1 to 8; a refused page does not open.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "tools/vorconvert/PdfPages.h"

namespace {

fuzz::fs::path folder;

// Pages beyond this many pixels are scanned but not decoded (a few bytes of
// a stream may claim a large image, which takes seconds, not a fault).
constexpr uint64_t kLargestDecoded = 1u << 20;
constexpr size_t kPagesDecoded = 4;

void Decode(const std::string& path, const vorconvert::PageInfo& page,
            const vorconvert::SourceOptions& options) {
  vorconvert::PageTexts texts;
  std::string error;
  std::unique_ptr<vorconvert::PageRows> rows =
      vorconvert::PdfSource().Open(path, page, options, texts, error);
  if (rows == nullptr) {
    fuzz::Require(!error.empty(), "a page not opened without a reason");
    return;
  }
  fuzz::Require(page.refusal.empty(), "a refused page opened");
  fuzz::Require(texts.orientation >= 1 && texts.orientation <= 8, "an orientation beyond 1 to 8");
  fuzz::Require(texts.width == page.width && texts.length == page.length,
                "the opened page and the scan disagree on the size");
  // Rows come as stored: an orientation of 5 to 8 swaps the sides.
  const bool across = texts.orientation >= 5;
  const uint32_t width = across ? texts.length : texts.width;
  const uint32_t length = across ? texts.width : texts.length;
  fuzz::Require((rows->Form() == vorconvert::RowForm::kBits) == page.bilevel,
                "bits for a page that is not bilevel, or gray for one that is");
  fuzz::Require(texts.description.size() <= 511, "a description longer than the converter keeps");
  const size_t bytes = rows->Form() == vorconvert::RowForm::kBits ? (width + 7) / 8 : width;
  // Room beyond the row, to catch a source writing past it.
  std::vector<uint8_t> row(bytes + 16, 0xA5);
  for (uint32_t y = 0; y < length; ++y) {
    if (!rows->Next(row.data(), error)) {
      fuzz::Require(!error.empty(), "rows ended without a reason");
      return;
    }
    for (size_t i = bytes; i < row.size(); ++i) fuzz::Require(row[i] == 0xA5, "a row overran");
    if (rows->Form() == vorconvert::RowForm::kBits && width % 8 != 0) {
      fuzz::Require((row[bytes - 1] & (0xFF >> (width % 8))) == 0, "padding bits set");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = fuzz::EnterWorkFolder("pdf");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = (folder / "in.pdf").string();
  fuzz::WriteFile(path, data, size);
  vorconvert::SourceOptions options;
  options.dpi = 18;  // rendered pages stay small
  const vorconvert::FileScan scan = vorconvert::PdfSource().Scan(path, options);
  fuzz::Require(!scan.pages.empty() || !scan.error.empty(), "no pages and no reason");
  size_t decoded = 0;
  for (const vorconvert::PageInfo& page : scan.pages) {
    if (page.refusal.empty()) {
      fuzz::Require(page.width >= 1 && page.width <= vorconvert::kLargestSide && page.length >= 1 &&
                        page.length <= vorconvert::kLargestSide,
                    "a page beyond a picture's size not refused");
      fuzz::Require(page.bilevel != page.binarizable, "a page both bilevel and binarizable");
    }
    if (decoded == kPagesDecoded) break;
    if (static_cast<uint64_t>(page.width) * page.length > kLargestDecoded) continue;
    ++decoded;
    Decode(path, page, options);
  }
  return 0;
}
