// Module LongMath: 32-bit arithmetic as the 16-bit machine did it. All
// results wrap around modulo 2^32; nothing is checked.

#ifndef TIFF2VOR_SYSTEM_LONGMATH_H_
#define TIFF2VOR_SYSTEM_LONGMATH_H_

#include <cstdint>

namespace LongMath {

int32_t LongAdd(int32_t a, int32_t b);
int32_t LongSub(int32_t a, int32_t b);
int32_t LongAddCard(int32_t a, uint16_t b);
int32_t LongSubCard(int32_t a, uint16_t b);
int32_t LongMulCard(int32_t a, uint16_t b);  // both unsigned; low 32 bits
int32_t LongDivCard(int32_t a, uint16_t b);  // unsigned; 0 when b = 0
int32_t LongModCard(int32_t a, uint16_t b);  // unsigned; 0 when b = 0
uint16_t LongToCard(int32_t a);
int16_t LongToInt(int32_t a);
int32_t CardToLong(uint16_t c);
int32_t IntToLong(int16_t i);
int16_t LongCompare(int32_t a, int32_t b);  // as unsigned 32-bit values
int32_t LongSquare(int16_t i);

}  // namespace LongMath

#endif  // TIFF2VOR_SYSTEM_LONGMATH_H_
