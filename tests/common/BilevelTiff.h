// Bilevel input pages for tests, written by libtiff as the picture writer
// takes them: uncompressed, one row per strip, FillOrder 1, in the host's
// byte order.

#ifndef TIFF2VOR_TESTS_COMMON_BILEVELTIFF_H_
#define TIFF2VOR_TESTS_COMMON_BILEVELTIFF_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace testfiles {

// Where libtiff put each strip (each row) of the page.
struct Strips {
  std::vector<uint64_t> offsets, byteCounts;
};

// Writes the page of length rows of (width + 7) / 8 bytes, given one after
// another in rows, with the photometric interpretation given, and reads its
// strips back; nullopt when the file cannot be written or opened again.
std::optional<Strips> WriteBilevelTiff(const std::filesystem::path& path, uint32_t width,
                                       uint32_t length, const std::vector<uint8_t>& rows,
                                       uint16_t photometric);

}  // namespace testfiles

#endif  // TIFF2VOR_TESTS_COMMON_BILEVELTIFF_H_
