// The pages of a TIFF file, read with libtiff: which directories are pages,
// what each page is, and its rows as 1-bit rows, decoded strip by strip or
// tile row by tile row so that a page of any length takes little memory.
//
// A page is a directory whose NewSubfileType has neither bit 0 (reduced
// resolution) nor bit 2 (transparency mask) set. A bilevel page has one
// sample of one bit and photometric 0 or 1; its rows come out as libtiff
// decodes them (FillOrder 1, the page's own photometric). Any other page
// is binarized only when a threshold is given (Threshold.h).

#ifndef TIFF2VOR_TOOLS_VORCONVERT_TIFFPAGES_H_
#define TIFF2VOR_TOOLS_VORCONVERT_TIFFPAGES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorconvert {

// The largest width and length the picture writer takes.
constexpr uint32_t kLargestSide = 65535;

struct PageInfo {
  uint64_t offset = 0;  // of its directory, to find it again
  uint32_t width = 0;
  uint32_t length = 0;
  bool bilevel = false;
  bool binarizable = false;  // gray, palette or RGB that a threshold turns bilevel
  std::string kind;          // "8-bit gray", "RGB, 8 bits per sample", ...
  std::string refusal;       // set when the page is converted in no case
};

struct FileScan {
  std::vector<PageInfo> pages;
  std::string error;     // when there are no pages: why
  bool notTiff = false;  // the file is no TIFF file at all
};

// Every page of the file, in the order of its directory chain.
FileScan ScanFile(const std::string& path);

// How a page that is not bilevel becomes bilevel: black where the
// luminance is below level; automatic picks the level per page (Otsu).
struct Threshold {
  bool automatic = false;
  uint8_t level = 128;
};

// What the picture writer needs besides the rows.
struct PageTexts {
  uint32_t width = 0;
  uint32_t length = 0;
  std::string description;   // at most 511 characters, as the converter keeps them
  std::string make;          // at most 127
  std::string model;         // at most 127
  uint16_t photometric = 0;  // 1: the rows' set bits are white
  bool halftoned = false;    // Threshholding present and not 1
};

using RowSink = std::function<void(const uint8_t* row, size_t bytes)>;

// Decodes the page whose directory is at offset into (width + 7) / 8 byte
// rows, top to bottom, each handed to sink as soon as it is made. A page
// that is not bilevel is binarized with threshold (photometric 0 then, not
// halftoned); without one it is an error. Returns the texts, or nothing
// with error set when the file cannot be decoded.
std::optional<PageTexts> DecodePage(const std::string& path, uint64_t offset,
                                    const std::optional<Threshold>& threshold, const RowSink& sink,
                                    std::string& error);

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_TIFFPAGES_H_
