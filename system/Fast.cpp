#include "system/Fast.h"

#include <cstring>

#include "platform/Platform.h"

namespace Fast {
namespace {

constexpr uint16_t kDivisionByZero = 16;

}  // namespace

void MoveBlock(const void* source, void* destination, uint16_t count) {
  if (count == 0 || source == destination) return;
  std::memmove(destination, source, count);  // copies in the safe direction
}

int16_t CompareBlock(const void* a, const void* b, uint16_t count) {
  if (count == 0) return 0;
  int r = std::memcmp(a, b, count);  // compares unsigned bytes
  return static_cast<int16_t>(r < 0 ? -1 : r > 0 ? 1 : 0);
}

void FillBlock(void* address, uint16_t count, uint8_t value) {
  if (count != 0) std::memset(address, value, count);
}

void SwapBlock(void* a, void* b, uint16_t count) {
  auto* p = static_cast<uint8_t*>(a);
  auto* q = static_cast<uint8_t*>(b);
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t t = p[i];
    p[i] = q[i];
    q[i] = t;
  }
}

int16_t MulDiv(int16_t a, int16_t b, int16_t c) {
  if (c == 0) platform::Stop(kDivisionByZero);
  int32_t quotient = (static_cast<int32_t>(a) * b) / c;  // truncates toward zero
  if (quotient < -32768 || quotient > 32767) platform::Stop(kDivisionByZero);
  return static_cast<int16_t>(quotient);
}

void GetBit(uint16_t index, const void* bits, bool& bit) {
  const auto* p = static_cast<const uint8_t*>(bits);
  bit = (p[index >> 3] & (0x80 >> (index & 7))) != 0;
}

void PutBit(uint16_t index, void* bits, bool value) {
  auto* p = static_cast<uint8_t*>(bits);
  uint8_t mask = static_cast<uint8_t>(0x80 >> (index & 7));
  if (value) {
    p[index >> 3] |= mask;
  } else {
    p[index >> 3] &= static_cast<uint8_t>(~mask);
  }
}

void ScaleBitRow(uint16_t num, uint16_t den, const void* source, uint16_t n, void* destination) {
  const auto* src = static_cast<const uint8_t*>(source);
  auto* dst = static_cast<uint8_t*>(destination);
  if (num == den) {
    MoveBlock(src, dst, static_cast<uint16_t>((static_cast<uint32_t>(n) + 7) / 8));
    return;
  }
  if (den == 0) platform::Stop(kDivisionByZero);
  uint32_t m = static_cast<uint32_t>(num) * n / den;
  std::memset(dst, 0, (m + 7) / 8);
  // From the last bit backwards, so the last destination bit takes the last
  // source bit; each written bit adds den to the error, each passed source
  // bit takes num from it.
  int64_t j = static_cast<int64_t>(m) - 1;
  int64_t i = static_cast<int64_t>(n) - 1;
  int64_t error = -static_cast<int64_t>(den / 2);
  while (i >= 0 && j >= 0) {
    if (error <= 0) {
      if (src[i >> 3] & (0x80 >> (i & 7))) dst[j >> 3] |= static_cast<uint8_t>(0x80 >> (j & 7));
      error += den;
      --j;
    } else {
      --i;
      error -= num;
    }
  }
}

void TallyBits(uint16_t count, const void* source, Bin* bins) {
  if (count == 0) return;
  const auto* src = static_cast<const uint8_t*>(source);
  Bin* current = bins;
  uint16_t remaining = current->width;
  for (uint32_t i = 0; i < count; ++i) {
    if (remaining == 0) {
      ++current;
      remaining = current->width;
    }
    if (src[i >> 3] & (0x80 >> (i & 7))) ++current->tally;
    --remaining;
  }
}

}  // namespace Fast
