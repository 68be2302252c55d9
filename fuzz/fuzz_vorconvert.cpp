// vorconvert's decoding road on an arbitrary input file: the TIFF source
// reading the directory chain (which directories are pages, what each is),
// then every page decoded into 1-bit rows as a worker decodes it, through
// the binarizing stage: bilevel pages as they are and the others binarized
// at a fixed level and by Otsu's method.
//
// Properties: the scan never reports a page larger than a picture holds
// without refusing it; a page that decodes gives exactly its length in rows
// of (width + 7) / 8 bytes, with the texts cut as the converter cuts them;
// a page the scan refused is refused by the decoder too.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "tools/vorconvert/Binarize.h"
#include "tools/vorconvert/TiffPages.h"

namespace {

fuzz::fs::path folder;
const vorconvert::TiffPages tiff;

// Pages beyond this many pixels are scanned but not decoded: a hostile
// directory may declare 65535 x 65535 pixels that decode from a few bytes,
// which takes seconds, not a fault.
constexpr uint64_t kLargestDecoded = 1u << 22;
constexpr size_t kPagesDecoded = 4;

void Decode(const std::string& path, const vorconvert::PageInfo& page,
            const std::optional<vorconvert::ThresholdSpec>& threshold) {
  uint32_t rows = 0;
  // A page of pixels that are not square is stretched to square ones.
  const vorconvert::Stretch stretch = vorconvert::StretchOf(page.xres, page.yres);
  const uint64_t width = static_cast<uint64_t>(page.width) * stretch.columns;
  const uint64_t length = static_cast<uint64_t>(page.length) * stretch.rows;
  if (width * length > kLargestDecoded) return;
  const size_t rowBytes = (width + 7) / 8;
  std::string error;
  const std::optional<vorconvert::PageTexts> texts = vorconvert::DecodePage(
      tiff, path, page, {}, threshold, false,
      [&](const uint8_t* row, size_t bytes) {
        fuzz::Require(row != nullptr && bytes == rowBytes, "a row of the wrong size");
        ++rows;
        fuzz::Require(rows <= length, "more rows than the page is long");
      },
      error);
  if (!texts) {
    fuzz::Require(!error.empty(), "a page not decoded without a reason");
    return;
  }
  fuzz::Require(page.refusal.empty(), "a refused page decoded");
  fuzz::Require(page.bilevel || threshold.has_value(), "a page that is not bilevel decoded");
  fuzz::Require(rows == length, "fewer rows than the page is long");
  fuzz::Require(texts->width == width && texts->length == length,
                "the decoder and the scan disagree on the size");
  fuzz::Require(
      texts->description.size() <= 511 && texts->make.size() <= 127 && texts->model.size() <= 127,
      "a text longer than the converter keeps");
  fuzz::Require(texts->photometric <= 1, "photometric other than 0 or 1");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = fuzz::EnterWorkFolder("vorconvert");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = (folder / "in.tif").string();
  fuzz::WriteFile(path, data, size);
  const vorconvert::FileScan scan = tiff.Scan(path, {});
  fuzz::Require(!scan.pages.empty() || !scan.error.empty(), "no pages and no reason");
  size_t decoded = 0;
  for (const vorconvert::PageInfo& page : scan.pages) {
    if (page.refusal.empty()) {
      fuzz::Require(page.width >= 1 && page.width <= vorconvert::kLargestSide && page.length >= 1 &&
                        page.length <= vorconvert::kLargestSide,
                    "a page beyond a picture's size not refused");
    }
    if (decoded == kPagesDecoded) continue;
    if (static_cast<uint64_t>(page.width) * page.length > kLargestDecoded) continue;
    ++decoded;
    if (page.bilevel || !page.refusal.empty()) {
      Decode(path, page, std::nullopt);
    } else {
      using vorconvert::ThresholdMethod;
      for (const vorconvert::ThresholdSpec& spec :
           {vorconvert::ThresholdSpec{ThresholdMethod::kLevel, 128},
            vorconvert::ThresholdSpec{ThresholdMethod::kOtsu},
            vorconvert::ThresholdSpec{ThresholdMethod::kSauvola, 0, 15, 0.45},
            vorconvert::ThresholdSpec{ThresholdMethod::kWolf, 0, 15, 0.5},
            vorconvert::ThresholdSpec{ThresholdMethod::kPaper, 0, 21, 0.6}}) {
        Decode(path, page, spec);
      }
    }
  }
  return 0;
}
