// The bit-row routines of Fast against the stepping they are defined by,
// written here a bit at a time, on random rows, ratios and bin layouts.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "system/Fast.h"

namespace {

bool Bit(const std::vector<uint8_t>& s, int64_t i) { return (s[i >> 3] & (0x80 >> (i & 7))) != 0; }

// From the last bit backwards: while error <= 0 a destination bit takes the
// current source bit and error += den, otherwise the source moves one bit
// to the left and error -= num.
void ReferenceScale(uint16_t num, uint16_t den, const std::vector<uint8_t>& src, uint16_t n,
                    std::vector<uint8_t>& dst) {
  if (num == den) {
    for (size_t b = 0; b < (n + 7u) / 8; ++b) dst[b] = src[b];
    return;
  }
  const uint32_t m = static_cast<uint32_t>(num) * n / den;
  for (size_t b = 0; b < (m + 7) / 8; ++b) dst[b] = 0;
  int64_t j = static_cast<int64_t>(m) - 1, i = static_cast<int64_t>(n) - 1;
  int64_t error = -static_cast<int64_t>(den / 2);
  while (i >= 0 && j >= 0) {
    if (error <= 0) {
      if (Bit(src, i)) dst[j >> 3] |= static_cast<uint8_t>(0x80 >> (j & 7));
      error += den;
      --j;
    } else {
      --i;
      error -= num;
    }
  }
}

// Bit by bit: when the current bin has no bits left, the next one becomes
// current (its count of bits left is 16 bits and wraps).
void ReferenceTally(uint16_t count, const std::vector<uint8_t>& src, std::vector<Fast::Bin>& bins) {
  size_t current = 0;
  uint16_t remaining = bins[0].width;
  for (uint32_t i = 0; i < count; ++i) {
    if (remaining == 0) remaining = bins[++current].width;
    if (Bit(src, i)) ++bins[current].tally;
    --remaining;
  }
}

// Rows of a few kinds: empty, full, sparse strokes, noise, and one set bit.
std::vector<uint8_t> RandomRow(std::mt19937& rng, uint16_t n, int kind) {
  std::vector<uint8_t> row((n + 7u) / 8);  // exactly the row: reading past it is caught
  for (uint8_t& b : row) {
    switch (kind) {
      case 0:
        b = 0;
        break;
      case 1:
        b = 0xFF;
        break;
      case 2:
        b = rng() % 11 == 0 ? static_cast<uint8_t>(rng()) : 0;
        break;
      default:
        b = static_cast<uint8_t>(rng());
        break;
    }
  }
  if (kind == 4 && n > 0) {
    for (uint8_t& b : row) b = 0;
    const uint32_t i = rng() % n;
    row[i / 8] = static_cast<uint8_t>(0x80u >> (i % 8));
  }
  // Bits past the row's end in its last byte must not matter.
  if (n % 8 != 0 && rng() % 2 == 0) row.back() |= static_cast<uint8_t>(0xFFu >> (n % 8));
  return row;
}

struct ScaleCase {
  uint16_t num, den, n;
};

TEST(ScaleBitRowStepping, AgreesWithTheBitByBitStepping) {
  std::mt19937 rng(5);
  std::vector<ScaleCase> cases = {
      // The picture's ratios on level-1 rows, thumbnails, copies and widening.
      {2, 3, 816}, {6, 12, 816},      {2, 6, 816},   {18, 198, 816}, {54, 18, 32},
      {2, 1, 4},   {1, 2, 8},         {7, 7, 13},    {1, 1, 0},      {3, 5, 0},
      {0, 5, 100}, {1, 65535, 65535}, {65535, 1, 1}, {2, 3, 65535},  {65535, 65534, 65535},
      {1, 3, 2},   {5, 3, 1},         {9, 64, 100},  {8, 64, 100},   {7, 64, 100}};
  for (int k = 0; k < 400; ++k) {
    const uint16_t n = static_cast<uint16_t>(k % 3 == 0 ? rng() % 40 : rng() % 3000);
    const uint16_t small = static_cast<uint16_t>(1 + rng() % 20),
                   big = static_cast<uint16_t>(1 + rng() % 400);
    cases.push_back(k % 2 ? ScaleCase{small, big, n} : ScaleCase{big, small, n});
  }
  for (const ScaleCase& c : cases) {
    const uint32_t outBytes =
        c.num == c.den ? (c.n + 7u) / 8 : (static_cast<uint32_t>(c.num) * c.n / c.den + 7) / 8;
    for (int kind = 0; kind < 5; ++kind) {
      const std::vector<uint8_t> row = RandomRow(rng, c.n, kind);
      // Stale bytes in the destination, and one past what is written.
      std::vector<uint8_t> mine(outBytes + 1), theirs(outBytes + 1);
      for (size_t b = 0; b < mine.size(); ++b) mine[b] = theirs[b] = static_cast<uint8_t>(rng());
      Fast::ScaleBitRow(c.num, c.den, row.data(), c.n, mine.data());
      ReferenceScale(c.num, c.den, row, c.n, theirs);
      ASSERT_EQ(mine, theirs) << c.num << "/" << c.den << " of " << c.n << " bits, row kind "
                              << kind;
    }
  }
}

TEST(TallyBitsStepping, AgreesWithTheBitByBitStepping) {
  std::mt19937 rng(6);
  for (int k = 0; k < 600; ++k) {
    const uint16_t count = static_cast<uint16_t>(k < 500 ? rng() % 2600 : rng() % 65536);
    // Bins until the row is covered: widths of one bit, of cells, of many
    // bits; sometimes a first bin of width 0, or a later one, which takes
    // 65,536 bits and so the rest of the row.
    std::vector<Fast::Bin> bins;
    const uint32_t widest = k % 4 == 0 ? 1 : k % 4 == 1 ? 5 : k % 4 == 2 ? 70 : 3000;
    uint32_t covered = 0;
    if (k % 5 == 0) bins.push_back({0, static_cast<uint16_t>(rng())});
    while (covered < count || bins.empty()) {
      uint16_t w = static_cast<uint16_t>(1 + rng() % widest);
      if (!bins.empty() && k % 7 == 0 && rng() % 50 == 0) w = 0;
      // Tallies that are not cleared, some about to wrap.
      bins.push_back({w, static_cast<uint16_t>(rng() % 3 == 0 ? 65535 - rng() % 4 : rng() % 100)});
      covered = w == 0 && bins.size() > 1 ? 65536 : covered + w;
    }
    for (int kind = 0; kind < 5; ++kind) {
      const std::vector<uint8_t> row = RandomRow(rng, count, kind);
      std::vector<Fast::Bin> mine = bins, theirs = bins;
      Fast::TallyBits(count, row.data(), mine.data());
      ReferenceTally(count, row, theirs);
      for (size_t b = 0; b < bins.size(); ++b) {
        ASSERT_EQ(mine[b].width, theirs[b].width);
        ASSERT_EQ(mine[b].tally, theirs[b].tally)
            << "bin " << b << " of " << bins.size() << ", " << count << " bits, row kind " << kind;
      }
    }
  }
}

}  // namespace
