// Bilevel images for tests, and input pages made of them, written by libtiff
// as the picture writer takes them: uncompressed, one row per strip,
// FillOrder 1, in the host's byte order.

#ifndef TIFF2VOR_TESTS_COMMON_BILEVELTIFF_H_
#define TIFF2VOR_TESTS_COMMON_BILEVELTIFF_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace testfiles {

// A bilevel image as rows of (width + 7) / 8 bytes, most significant bit
// leftmost; a set bit is a stored 1 (its meaning depends on photometric).
struct Bitmap {
  uint32_t width = 0, length = 0;
  std::vector<uint8_t> bytes;
  uint32_t RowBytes() const { return (width + 7) / 8; }
  uint8_t* Row(uint32_t y) { return bytes.data() + static_cast<size_t>(y) * RowBytes(); }
  const uint8_t* Row(uint32_t y) const {
    return bytes.data() + static_cast<size_t>(y) * RowBytes();
  }
  bool Get(uint32_t x, uint32_t y) const { return Row(y)[x / 8] & (0x80 >> (x % 8)); }
  void Set(uint32_t x, uint32_t y) { Row(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
  static Bitmap Filled(uint32_t w, uint32_t h, uint8_t byte);
  // Pixels set at random (a generator seeded with seed, row by row), in
  // patches of patchWidth x patchHeight pixels: patch (i, j) has
  // (i * xStep + j * yStep) % 101 percent of its pixels set.
  static Bitmap Patches(uint32_t w, uint32_t h, uint32_t seed, uint32_t patchWidth,
                        uint32_t patchHeight, uint32_t xStep, uint32_t yStep);
};

// Where libtiff put each strip (each row) of the page.
struct Strips {
  std::vector<uint64_t> offsets, byteCounts;
};

// Writes the image as a page with the photometric interpretation given, and
// reads its strips back; nullopt when the file cannot be written or opened
// again.
std::optional<Strips> WriteBilevelTiff(const std::filesystem::path& path, const Bitmap& image,
                                       uint16_t photometric);

}  // namespace testfiles

#endif  // TIFF2VOR_TESTS_COMMON_BILEVELTIFF_H_
