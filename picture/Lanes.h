// Eight 8-bit lanes of a 64-bit word, for the picture writer's byte-wise
// tally and scaler: lane i is byte i of the row it was loaded from, at bits
// 8 i to 8 i + 7, whatever the host's byte order.

#ifndef TIFF2VOR_PICTURE_LANES_H_
#define TIFF2VOR_PICTURE_LANES_H_

#include <bit>
#include <cstdint>
#include <cstring>

namespace CreatePICfile {

inline uint64_t LoadLanes(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline void StoreLanes(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// Bit 8 i set for each lane i of w that is not 0.
inline uint64_t NonzeroLanes(uint64_t w) {
  w |= w >> 4;
  w |= w >> 2;
  w |= w >> 1;
  return w & 0x0101010101010101u;
}

// The bytes of row[0 .. count) with a set bit, eight at a time: calls
// visit(b, value) for each, in order.
template <typename Visit>
void ForEachSetByte(const uint8_t* row, uint32_t count, Visit visit) {
  for (uint32_t b = 0; b < count; b += 8) {
    uint64_t word = 0;
    if (b + 8 <= count)
      word = LoadLanes(row + b);
    else
      for (uint32_t k = b; k < count; ++k) word |= static_cast<uint64_t>(row[k]) << (8 * (k - b));
    for (uint64_t lanes = NonzeroLanes(word); lanes != 0; lanes &= lanes - 1) {
      const uint32_t k = static_cast<uint32_t>(__builtin_ctzll(lanes)) / 8;
      visit(b + k, static_cast<uint8_t>(word >> (8 * k)));
    }
  }
}

}  // namespace CreatePICfile

#endif  // TIFF2VOR_PICTURE_LANES_H_
