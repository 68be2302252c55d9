/*
 * Does signed 32-bit arithmetic on unsigned copies: U converts the operands and S the result,
 * because signed overflow is undefined in C++ while unsigned values wrap.
 */
#include "system/LongMath.h"

namespace LongMath {
namespace {

uint32_t U(int32_t a) { return static_cast<uint32_t>(a); }
int32_t S(uint32_t a) { return static_cast<int32_t>(a); }

}  // namespace

int32_t LongAdd(int32_t a, int32_t b) { return S(U(a) + U(b)); }
int32_t LongSub(int32_t a, int32_t b) { return S(U(a) - U(b)); }
int32_t LongAddCard(int32_t a, uint16_t b) { return S(U(a) + b); }
int32_t LongSubCard(int32_t a, uint16_t b) { return S(U(a) - b); }
int32_t LongMulCard(int32_t a, uint16_t b) { return S(U(a) * b); }
// A negative dividend counts as its unsigned value: -6 divided by 2 gives 2147483645, not -3.
int32_t LongDivCard(int32_t a, uint16_t b) { return b == 0 ? 0 : S(U(a) / b); }
int32_t LongModCard(int32_t a, uint16_t b) { return b == 0 ? 0 : S(U(a) % b); }
uint16_t LongToCard(int32_t a) { return static_cast<uint16_t>(U(a) & 0xFFFF); }
int16_t LongToInt(int32_t a) { return static_cast<int16_t>(U(a) & 0xFFFF); }
int32_t CardToLong(uint16_t c) { return c; }
int32_t IntToLong(int16_t i) { return i; }

// The sign bit counts as magnitude, so -1 compares greater than 0.
int16_t LongCompare(int32_t a, int32_t b) {
  if (U(a) < U(b)) return -1;
  if (U(a) > U(b)) return 1;
  return 0;
}

int32_t LongSquare(int16_t i) { return S(U(i) * U(i)); }

}  // namespace LongMath
