// Module LittleEndian: numbers as every file of the system stores them, low
// byte first. A word is 16 bits, a long 32 bits; the pointer names the
// number's first byte and need not be aligned.

#ifndef TIFF2VOR_SYSTEM_LITTLEENDIAN_H_
#define TIFF2VOR_SYSTEM_LITTLEENDIAN_H_

#include <cstdint>

namespace LittleEndian {

constexpr uint16_t Get16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }

constexpr uint32_t Get32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

constexpr void Put16(uint8_t* b, uint16_t v) {
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}

constexpr void Put32(uint8_t* b, uint32_t v) {
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
  b[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace LittleEndian

#endif  // TIFF2VOR_SYSTEM_LITTLEENDIAN_H_
