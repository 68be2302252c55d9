// Binarizing a page that is not bilevel: each pixel's luminance
//
//   Y = (299 R + 587 G + 114 B + 500) DIV 1000
//
// for colour (a palette entry through the colour map), the gray value as it
// is for gray (inverted where the page stores white as 0), 16-bit values by
// their high byte and gray of fewer than 8 bits scaled to 0..255. A pixel is
// black when Y < level; Otsu's method picks the level from the page's
// histogram when asked to.

#ifndef TIFF2VOR_TOOLS_VORCONVERT_THRESHOLD_H_
#define TIFF2VOR_TOOLS_VORCONVERT_THRESHOLD_H_

#include <array>
#include <cstdint>
#include <vector>

namespace vorconvert {

constexpr uint8_t Luminance(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

using Histogram = std::array<uint64_t, 256>;

// The level Otsu's method gives: the t that best splits Y <= t from Y > t,
// plus one, so that the darker class is black. A page of one luminance has
// no split; it gets 128, so that it stays white or black as it is.
uint8_t OtsuLevel(const Histogram& histogram);

// Packs width luminances into a row of (width + 7) / 8 bytes, the leftmost
// pixel in the top bit, a set bit black (Y < level); padding bits are 0.
void PackRow(const uint8_t* luminance, uint32_t width, uint8_t level, uint8_t* row);

// Turns decoded rows of one sample layout into luminances.
class LuminanceRow {
 public:
  enum class Model { kGray, kGrayInverted, kPalette, kRgb };
  // bits: 1, 2, 4, 8 or 16 per sample (16-bit samples in host order, as
  // libtiff hands them out); samples per pixel, of which a colour page uses
  // the first three. The palette's maps hold 1 << bits 16-bit entries each.
  LuminanceRow(Model model, uint16_t bits, uint16_t samples, const uint16_t* red = nullptr,
               const uint16_t* green = nullptr, const uint16_t* blue = nullptr);
  void Convert(const uint8_t* scanline, uint32_t width, uint8_t* luminance) const;

 private:
  uint32_t Sample(const uint8_t* scanline, uint32_t index) const;
  Model model_;
  uint16_t bits_;
  uint16_t samples_;
  std::vector<uint8_t> palette_;  // the luminance of each palette entry
};

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_THRESHOLD_H_
