// The raster decoders on an arbitrary file: the magic bytes pick the
// format's decoder, which reads the header and then every row, as a page
// source and a worker do.
//
// Properties: a file that opens names a format and a kind, an orientation
// of 1 to 8; each row comes whole, a 1-bit image's padding bits clear;
// every failure is one non-empty line; and a file the magic bytes give no
// format is refused at once.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "tools/vorconvert/RasterDecoders.h"

namespace {

fuzz::fs::path folder;

// Images beyond this many pixels are opened but not decoded: a header may
// declare a size that takes seconds to fill, which is no fault.
constexpr uint64_t kLargestDecoded = 1u << 22;

bool OneLine(const char* text) { return text[0] != '\0' && std::strchr(text, '\n') == nullptr; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = fuzz::EnterWorkFolder("fuzz_raster");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::fs::path path = folder / "input";
  fuzz::WriteFile(path, data, size);
  const VorRasterDecoders& decoders = *VorRasterEntry();
  VorRasterInfo info;
  char error[512] = "";
  void* image = decoders.open(path.c_str(), &info, error, sizeof error);
  const bool known = vorconvert::RasterFormatOf(data, size) != vorconvert::RasterFormat::kNone;
  if (image == nullptr) {
    fuzz::Require(OneLine(error), "a refusal that is not one line");
    return 0;
  }
  fuzz::Require(known, "a file of no known format opened");
  fuzz::Require(info.format[0] != '\0' && info.kind[0] != '\0', "an image without format or kind");
  fuzz::Require(info.orientation >= 1 && info.orientation <= 8, "an orientation out of range");
  if (static_cast<uint64_t>(info.width) * info.length <= kLargestDecoded && info.width > 0) {
    const size_t bytes = info.bilevel ? (info.width + 7) / 8 : info.width;
    std::vector<uint8_t> row(bytes + 1);
    for (uint32_t y = 0; y < info.length; ++y) {
      row[bytes] = 0xA5;  // beyond the row: must stay
      if (!decoders.next(image, row.data(), error, sizeof error)) {
        fuzz::Require(OneLine(error), "a decoding failure that is not one line");
        break;
      }
      fuzz::Require(row[bytes] == 0xA5, "a row longer than its width");
      if (info.bilevel && info.width % 8 != 0) {
        fuzz::Require((row[bytes - 1] & (0xFF >> (info.width % 8))) == 0, "padding bits set");
      }
    }
  }
  decoders.close(image);
  return 0;
}
