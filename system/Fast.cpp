#include "system/Fast.h"

#include <algorithm>
#include <bit>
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

namespace {

// 64 bits of a bit string from byte b on, the first bit in the most
// significant place; bytes at or past `bytes` read as 0.
inline uint64_t Window(const uint8_t* p, uint32_t bytes, uint32_t b) {
  uint64_t v = 0;
  if (b + 8 <= bytes) {
    std::memcpy(&v, p + b, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
  }
  for (uint32_t k = 0; k < 8 && b + k < bytes; ++k)
    v |= static_cast<uint64_t>(p[b + k]) << (56 - 8 * k);
  return v;
}

// Whether none of the first n bits is set; the bits of the last byte past
// n do not count.
inline bool NoBitSet(const uint8_t* p, uint32_t n) {
  const uint32_t whole = n / 8;
  uint64_t any = 0;
  uint32_t b = 0;
  for (; b + 8 <= whole; b += 8) {
    uint64_t w;
    std::memcpy(&w, p + b, 8);
    any |= w;
  }
  for (; b < whole; ++b) any |= p[b];
  if (n % 8 != 0) any |= p[whole] & (0xFF00u >> (n % 8));
  return any == 0;
}

inline bool BitAt(const uint8_t* p, uint32_t i) { return (p[i >> 3] & (0x80u >> (i & 7))) != 0; }

// The bits a bin takes. Only the first bin may take none: after it, the
// 16-bit count of bits left wraps, so a bin of width 0 takes 65,536.
inline uint32_t LaterWidth(const Bin& b) { return b.width != 0 ? b.width : 65536u; }

// Set bits of a word: the instruction where the build may use it, else
// sums of bit pairs, nibbles and bytes.
inline uint32_t CountBits(uint64_t w) {
#if defined(__POPCNT__) || defined(__ARM_NEON) || defined(__aarch64__)
  return static_cast<uint32_t>(__builtin_popcountll(w));
#else
  w -= (w >> 1) & 0x5555555555555555u;
  w = (w & 0x3333333333333333u) + ((w >> 2) & 0x3333333333333333u);
  w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<uint32_t>((w * 0x0101010101010101u) >> 56);
#endif
}

}  // namespace

// The stepping, from the last bit backwards: a written bit adds den to the
// error, a passed source bit takes num from it, and a bit is written when
// the error is at most 0. Before destination bit m - 1 - k is written,
// s(k) source bits have been passed, the least s with
// -(den / 2) + k * den - s * num <= 0; so it takes source bit n - 1 - s(k),
// and the stepping ends at the first k for which that would be below 0.
// Here s(k) is followed from the leftmost written bit to the right, one
// division step per bit, and eight bits go into each destination byte.
void ScaleBitRow(uint16_t num, uint16_t den, const void* source, uint16_t n, void* destination) {
  const auto* src = static_cast<const uint8_t*>(source);
  auto* dst = static_cast<uint8_t*>(destination);
  if (num == den) {
    MoveBlock(src, dst, static_cast<uint16_t>((static_cast<uint32_t>(n) + 7) / 8));
    return;
  }
  if (den == 0) platform::Stop(kDivisionByZero);
  const uint32_t m = static_cast<uint32_t>(num) * n / den;
  std::memset(dst, 0, (m + 7) / 8);
  if (m == 0 || NoBitSet(src, n)) return;  // num >= 1 and n >= 1 from here

  const uint32_t half = den / 2u;
  const uint32_t last = m - 1;
  // The largest k whose source bit exists: s(k) <= n - 1.
  const uint64_t reach = (static_cast<uint64_t>(n - 1) * num + half) / den;
  const uint32_t kMax = static_cast<uint32_t>(std::min<uint64_t>(last, reach));
  uint32_t j = last - kMax;  // destination bits left of it stay clear
  if (kMax > 0) {
    // s(kMax) = ceil((kMax * den - den / 2) / num), a positive numerator.
    const uint64_t t = static_cast<uint64_t>(kMax) * den - half;
    const uint64_t s = (t + num - 1) / num;
    uint32_t i = static_cast<uint32_t>(n - 1 - s);    // source bit of destination bit j
    uint32_t r = static_cast<uint32_t>(s * num - t);  // 0 <= r < num
    const uint32_t dq = den / num, dr = den % num;    // one bit to the right
    const uint32_t dq8 = 8 * dq + (8 * dr) / num, dr8 = (8 * dr) % num;  // eight bits
    const uint32_t srcBytes = (static_cast<uint32_t>(n) + 7) / 8;
    auto step = [&] {
      r += dr;
      i += dq;
      if (r >= num) {
        r -= num;
        ++i;
      }
    };
    auto single = [&] {
      if (BitAt(src, i)) dst[j >> 3] |= static_cast<uint8_t>(0x80u >> (j & 7));
      step();
      ++j;
    };
    while (j < last && (j & 7) != 0) single();
    // Whole destination bytes before the last bit. Eight bits advance the
    // source by at most 7 * (dq + 1) after the first.
    const bool inWindow = 7 + 7 * (static_cast<uint64_t>(dq) + 1) < 64;
    while (j + 8 <= last) {
      if (!inWindow) {
        for (int b = 0; b < 8; ++b) single();
        continue;
      }
      const uint32_t base = i >> 3;
      const uint64_t w = Window(src, srcBytes, base);
      if (w == 0) {
        r += dr8;
        i += dq8;
        if (r >= num) {
          r -= num;
          ++i;
        }
      } else {
        uint32_t byte = 0;
        for (int b = 7; b >= 0; --b) {
          byte |= static_cast<uint32_t>((w >> (63 - (i - 8 * base))) & 1u) << b;
          step();
        }
        dst[j >> 3] = static_cast<uint8_t>(byte);
      }
      j += 8;
    }
    while (j < last) single();
  }
  // The last destination bit always takes the last source bit.
  if (BitAt(src, n - 1u)) dst[last >> 3] |= static_cast<uint8_t>(0x80u >> (last & 7));
}

// A bin at a time: its bits are cut from a 64-bit window of the row and
// counted at once; stretches without set bits only move through the bins.
void TallyBits(uint16_t count, const void* source, Bin* bins) {
  const auto* src = static_cast<const uint8_t*>(source);
  const uint32_t n = count;
  if (n == 0 || NoBitSet(src, n)) return;  // no tally changes
  const uint32_t bytes = (n + 7) / 8;
  Bin* bin = bins;
  uint32_t rem = bin->width;  // bits the current bin still takes
  if (rem == 0) {
    ++bin;
    rem = LaterWidth(*bin);
  }
  uint32_t i = 0;  // the next bit to hand out
  for (;;) {
    // The next 57 to 64 bits, bit i on top; only `avail` of them are the
    // row's.
    const uint32_t skew = i & 7;
    uint64_t w = Window(src, bytes, i >> 3) << skew;
    uint32_t avail = std::min(64 - skew, n - i);
    while (w != 0 && rem <= avail) {
      bin->tally = static_cast<uint16_t>(bin->tally + CountBits(w >> (64 - rem)));
      w = (w << (rem - 1)) << 1;  // rem may be 64
      avail -= rem;
      i += rem;
      if (i == n) return;
      ++bin;
      rem = LaterWidth(*bin);
    }
    if (w == 0) {
      // Nothing set in the rest of the window: the bins are only passed.
      while (rem <= avail) {
        avail -= rem;
        i += rem;
        if (i == n) return;
        ++bin;
        rem = LaterWidth(*bin);
      }
    } else if (avail != 0) {
      bin->tally = static_cast<uint16_t>(bin->tally + CountBits(w >> (64 - avail)));
    }
    rem -= avail;
    i += avail;
    if (i == n) return;
  }
}

}  // namespace Fast
