/*
 * Brings scanlines of several sample layouts down to black and white. LuminanceRow turns a
 * scanline into one luminance byte per pixel, OtsuLevel picks a level from a histogram of such
 * values, and PackRow sets a bit for each pixel darker than the level. The level is thus the first
 * value that counts as white, a meaning OtsuLevel and PackRow must share.
 */
#include "tools/vorconvert/Threshold.h"

#include <cstring>

namespace vorconvert {

uint8_t OtsuLevel(const Histogram& histogram) {
  uint64_t total = 0;
  double sumAll = 0;
  for (uint32_t i = 0; i < 256; ++i) {
    total += histogram[i];
    sumAll += static_cast<double>(i) * static_cast<double>(histogram[i]);
  }
  uint64_t below = 0;
  double sumBelow = 0;
  double best = 0;
  int bestT = -1;
  for (uint32_t t = 0; t < 255; ++t) {
    below += histogram[t];
    sumBelow += static_cast<double>(t) * static_cast<double>(histogram[t]);
    // No pixel lies at or below t yet, so the lower mean would be 0 / 0.
    if (below == 0) continue;
    const uint64_t above = total - below;
    // No pixel lies above t, and none will for a higher t either.
    if (above == 0) break;
    const double meanBelow = sumBelow / static_cast<double>(below);
    const double meanAbove = (sumAll - sumBelow) / static_cast<double>(above);
    const double d = meanBelow - meanAbove;
    const double between = static_cast<double>(below) * static_cast<double>(above) * d * d;
    // The strict comparison keeps the lowest of equal splits.
    if (between > best) {
      best = between;
      bestT = static_cast<int>(t);
    }
  }
  // With half the pixels at 10 and half at 200, each t from 10 to 199 splits alike, so 10 wins and
  // the level is 11. An empty histogram, or one with a single value, has no split and gets 128.
  return bestT < 0 ? 128 : static_cast<uint8_t>(bestT + 1);
}

void PackRow(const uint8_t* luminance, uint32_t width, uint8_t level, uint8_t* row) {
  const uint32_t bytes = (width + 7) / 8;
  // Clears the padding bits of the last byte too, as the loop only sets bits.
  std::memset(row, 0, bytes);
  for (uint32_t x = 0; x < width; ++x) {
    // The leftmost pixel is the highest bit: x = 10 sets 0x20 in row[1].
    if (luminance[x] < level) row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
  }
}

LuminanceRow::LuminanceRow(Model model, uint16_t bits, uint16_t samples, const uint16_t* red,
                           const uint16_t* green, const uint16_t* blue)
    : model_(model), bits_(bits), samples_(samples) {
  // The colour tables are read for this model only, and must then hold 2^bits entries. Their
  // 16-bit values count by the high byte.
  if (model_ == Model::kPalette) {
    const uint32_t entries = 1u << bits_;
    palette_.resize(entries);
    for (uint32_t i = 0; i < entries; ++i) {
      palette_[i] = Luminance(red[i] >> 8, green[i] >> 8, blue[i] >> 8);
    }
  }
}

uint32_t LuminanceRow::Sample(const uint8_t* scanline, uint32_t index) const {
  switch (bits_) {
    case 8:
      return scanline[index];
    case 16: {
      uint16_t v;
      // Copied because a scanline need not be aligned for uint16_t; the bytes are taken in the
      // machine's own order.
      std::memcpy(&v, scanline + 2 * static_cast<size_t>(index), 2);
      return v;
    }
    default: {
      const uint64_t bit = static_cast<uint64_t>(index) * bits_;
      // Samples are packed from the high bit down: at 4 bits, index 3 starts at bit 12, so it is
      // the low half of byte 1 with a shift of 0. A sample must lie within one byte, as it does at
      // 1, 2 and 4 bits.
      const uint32_t shift = 8 - bits_ - static_cast<uint32_t>(bit & 7);
      return (scanline[bit >> 3] >> shift) & ((1u << bits_) - 1);
    }
  }
}

void LuminanceRow::Convert(const uint8_t* scanline, uint32_t width, uint8_t* luminance) const {
  const uint32_t top = (1u << bits_) - 1;
  // A value of the page's depth as 0..255: 16 bits by the high byte, fewer
  // than 8 bits scaled so that the largest value is 255.
  auto eight = [&](uint32_t v) -> uint32_t {
    if (bits_ == 8) return v;
    if (bits_ == 16) return v >> 8;
    return (v * 255 + top / 2) / top;
  };
  for (uint32_t x = 0; x < width; ++x) {
    // Samples are interleaved by pixel; those beyond the ones a model reads are passed over.
    const uint32_t first = x * samples_;
    switch (model_) {
      case Model::kGray:
        luminance[x] = static_cast<uint8_t>(eight(Sample(scanline, first)));
        break;
      case Model::kGrayInverted:
        luminance[x] = static_cast<uint8_t>(255 - eight(Sample(scanline, first)));
        break;
      case Model::kPalette:
        // The sample is an index, so it is not scaled by eight.
        luminance[x] = palette_[Sample(scanline, first)];
        break;
      case Model::kRgb:
        luminance[x] = Luminance(eight(Sample(scanline, first)), eight(Sample(scanline, first + 1)),
                                 eight(Sample(scanline, first + 2)));
        break;
    }
  }
}

}  // namespace vorconvert
