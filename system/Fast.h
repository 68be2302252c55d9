// Module Fast: block move, fill, compare and swap, single bits, and the two
// bit-row routines of the picture writer.
//
// Bit string: bit i lies in byte i / 8 at mask 80h >> (i % 8), so the first
// bit of every byte is its most significant bit.
// Bin: {width, tally}, 16 bits unsigned each.

#ifndef TIFF2VOR_SYSTEM_FAST_H_
#define TIFF2VOR_SYSTEM_FAST_H_

#include <cstdint>

namespace Fast {

struct Bin {
  uint16_t width;
  uint16_t tally;
};

// Overlap-safe: the destination ends up holding what the source held.
void MoveBlock(const void* source, void* destination, uint16_t count);
int16_t CompareBlock(const void* a, const void* b, uint16_t count);  // unsigned bytes
void FillBlock(void* address, uint16_t count, uint8_t value);
void SwapBlock(void* a, void* b, uint16_t count);
// a * b / c with a 32-bit product, truncated toward zero. c = 0, or a
// quotient outside -32768..32767, stops with status 16 ("division by zero").
int16_t MulDiv(int16_t a, int16_t b, int16_t c);
void GetBit(uint16_t index, const void* bits, bool& bit);
void PutBit(uint16_t index, void* bits, bool value);
// Writes num * n / den bits resampled from the source (num = den copies the
// (n + 7) / 8 bytes). The 32-bit bit count is exact for rows of up to
// 65,535 bits.
void ScaleBitRow(uint16_t num, uint16_t den, const void* source, uint16_t n, void* destination);
// Adds each set bit of the first count bits to its bin's tally; bins are
// filled left to right by their widths. The tallies are not cleared.
void TallyBits(uint16_t count, const void* source, Bin* bins);

}  // namespace Fast

#endif  // TIFF2VOR_SYSTEM_FAST_H_
