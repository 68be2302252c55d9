// LongMath, Fast, Math and Rects: wrap-around, the block overlap rule, bit
// order, and the exact stepping of the bit-row and ratio routines.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "system/Fast.h"
#include "system/LongMath.h"
#include "system/Math.h"
#include "system/Rects.h"

namespace {

// The arguments are signed, but comparison, division and remainder take their bits as unsigned, so
// -1 counts as the largest value and compares above 1. Sums, differences and products keep the low
// 32 bits instead of trapping. Dividing by zero is defined here: quotient and remainder are both
// 0.
TEST(LongMath, WrapsAndComparesUnsigned) {
  using namespace LongMath;
  EXPECT_EQ(LongCompare(-1, 1), 1);
  EXPECT_EQ(LongCompare(1, -1), -1);
  EXPECT_EQ(LongCompare(0x10000, 0xFFFF), 1);  // high words first
  EXPECT_EQ(LongCompare(7, 7), 0);
  EXPECT_EQ(LongDivCard(100000, 7), 14285);
  EXPECT_EQ(LongModCard(100000, 7), 5);
  EXPECT_EQ(LongDivCard(100000, 0), 0);
  EXPECT_EQ(LongModCard(100000, 0), 0);
  EXPECT_EQ(LongDivCard(-1, 2), 0x7FFFFFFF);  // -1 taken as FFFFFFFFh
  // The product 4294901760 fits 32 bits only as an unsigned number; the cast keeps the signed
  // result from being compared as negative.
  EXPECT_EQ(static_cast<uint32_t>(LongMulCard(65536, 65535)), 0xFFFF0000u);
  EXPECT_EQ(LongMulCard(-1, 2), -2);  // low 32 bits
  EXPECT_EQ(LongAdd(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(LongSub(INT32_MIN, 1), INT32_MAX);
  // The 16-bit operand is widened without its sign: -1 + 65535 = 65534. Extending the sign would
  // turn 65535 into -1 and give -2.
  EXPECT_EQ(LongAddCard(-1, 65535), 65534);
  EXPECT_EQ(LongSubCard(0, 1), -1);
  EXPECT_EQ(LongToCard(0x12345678), 0x5678);
  // Only the low 16 bits count, and FFFFh read as a signed 16-bit number is -1.
  EXPECT_EQ(LongToInt(0x0000FFFF), -1);
  EXPECT_EQ(CardToLong(65535), 65535);
  EXPECT_EQ(IntToLong(-1), -1);
  EXPECT_EQ(LongSquare(-32768), 0x40000000);
  EXPECT_EQ(LongSquare(-3), 9);
}

// Shifts of 1 and 3 make the destination overlap the source from above, -1 and -3 from below, so
// neither copying direction alone passes. The ten bytes start at index 4 and land within 1 to 16,
// and comparing the whole array also catches a write outside the block.
TEST(Blocks, MoveIsOverlapSafe) {
  for (int shift : {1, -1, 3, -3, 0}) {
    SCOPED_TRACE(shift);
    std::array<uint8_t, 20> buffer{};
    for (size_t k = 0; k < buffer.size(); ++k) buffer[k] = static_cast<uint8_t>(k + 1);
    std::array<uint8_t, 20> expected = buffer;
    std::memmove(expected.data() + 4 + shift, expected.data() + 4, 10);
    // MoveBlock takes the source first and the destination second, the reverse of memmove.
    Fast::MoveBlock(buffer.data() + 4, buffer.data() + 4 + shift, 10);
    EXPECT_EQ(buffer, expected);
  }
}

TEST(Blocks, CompareFillSwap) {
  const uint8_t a[] = {1, 2, 0x80};
  const uint8_t b[] = {1, 2, 0x7F};
  // The last bytes decide: 0x80 is 128 against 127, while signed bytes would make it -128 and turn
  // the result around.
  EXPECT_EQ(Fast::CompareBlock(a, b, 3), 1);  // unsigned bytes
  EXPECT_EQ(Fast::CompareBlock(b, a, 3), -1);
  EXPECT_EQ(Fast::CompareBlock(a, b, 2), 0);
  EXPECT_EQ(Fast::CompareBlock(a, b, 0), 0);

  // The 9 at each end is a guard that shows a fill starting too early or running too long.
  uint8_t fill[5] = {9, 9, 9, 9, 9};
  Fast::FillBlock(fill + 1, 3, 0xAB);
  EXPECT_EQ(std::vector<uint8_t>(fill, fill + 5), (std::vector<uint8_t>{9, 0xAB, 0xAB, 0xAB, 9}));
  Fast::FillBlock(fill, 0, 0);
  EXPECT_EQ(fill[0], 9);

  char x[] = "abcde";
  char y[] = "VWXYZ";
  Fast::SwapBlock(x, y, 1);
  EXPECT_STREQ(x, "Vbcde");
  EXPECT_STREQ(y, "aWXYZ");
  Fast::SwapBlock(x, y, 5);
  EXPECT_STREQ(x, "aWXYZ");
  EXPECT_STREQ(y, "Vbcde");
}

TEST(MulDiv, TruncatesTowardZeroAndStopsOnDivisionFaults) {
  EXPECT_EQ(Fast::MulDiv(7, 5, 2), 17);
  // The product -35 divided by 2 gives -17; rounding down would give -18.
  EXPECT_EQ(Fast::MulDiv(-7, 5, 2), -17);
  EXPECT_EQ(Fast::MulDiv(32767, 32767, 32767), 32767);  // the product needs 32 bits
  EXPECT_EQ(Fast::MulDiv(-32768, 1, 1), -32768);
  struct Case {
    int16_t a, b, c;
  };
  // Two zero divisors, then two quotients that do not fit 16 bits: -32768 / -1 = 32768 and 32767 *
  // 2 / 1 = 65534. Each must raise a StopRequest with status 16 rather than return a wrapped
  // value.
  for (Case c : {Case{1, 1, 0}, Case{0, 0, 0}, Case{-32768, 1, -1}, Case{32767, 2, 1}}) {
    try {
      Fast::MulDiv(c.a, c.b, c.c);
      ADD_FAILURE() << c.a << " " << c.b << " " << c.c;
    } catch (const platform::StopRequest& stop) {
      EXPECT_EQ(stop.status, 16);
    }
  }
}

TEST(Bits, MostSignificantBitFirst) {
  uint8_t bits[2] = {0, 0};
  Fast::PutBit(0, bits, true);
  // Bit 9 lies in byte 9 / 8 = 1 under the mask 0x80 >> 1 = 0x40.
  Fast::PutBit(9, bits, true);
  EXPECT_EQ(bits[0], 0x80);
  EXPECT_EQ(bits[1], 0x40);
  bool bit = false;
  Fast::GetBit(9, bits, bit);
  EXPECT_TRUE(bit);
  Fast::GetBit(8, bits, bit);
  EXPECT_FALSE(bit);
  Fast::PutBit(0, bits, false);
  EXPECT_EQ(bits[0], 0);
}

// Bits as text, "1" for set, bit 0 first.
std::string BitText(const uint8_t* bits, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (bits[i / 8] & (0x80 >> (i % 8))) ? '1' : '0';
  return s;
}

TEST(ScaleBitRow, ResamplesFromTheLastBitBackwards) {
  const uint8_t halve[] = {0b10110010};
  uint8_t out[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  Fast::ScaleBitRow(1, 2, halve, 8, out);  // source bits 2, 4, 6, 7
  EXPECT_EQ(out[0], 0b10100000);
  EXPECT_EQ(out[1], 0xFF);  // only (4 + 7) / 8 bytes are touched

  const uint8_t twice[] = {0b10110000};
  // Seven bits are filled from the right: the last source bit once, the three before it twice
  // each. The source then runs out, so destination bit 0 stays clear.
  Fast::ScaleBitRow(2, 1, twice, 4, out);
  EXPECT_EQ(out[0], 0b01100111);

  const uint8_t same[] = {0xA5, 0x5A, 0xFF};
  uint8_t copy[3] = {0, 0, 0x11};
  Fast::ScaleBitRow(3, 3, same, 12, copy);  // whole bytes copied
  // At equal ratios 12 bits take two bytes, so the low four bits of the second byte are copied too
  // although they lie past the row.
  EXPECT_EQ(copy[0], 0xA5);
  EXPECT_EQ(copy[1], 0x5A);
  EXPECT_EQ(copy[2], 0x11);

  // 2/3 of 9 bits: 6 bits, the last one from the last source bit.
  const uint8_t nine[] = {0b11001010, 0b10000000};
  uint8_t six[1] = {0xFF};
  Fast::ScaleBitRow(2, 3, nine, 9, six);
  // The row byte began as 0xFF, so the two trailing zeros show that the unused bits of the last
  // byte are cleared.
  EXPECT_EQ(BitText(six, 8),
            "101001"
            "00");  // source bits 1, 2, 4, 5, 7, 8
}

TEST(TallyBits, FillsBinsLeftToRightByWidth) {
  const uint8_t ones[] = {0xFF};
  // A bin is a width in bits followed by its tally; the widths 3 + 3 + 2 cover the eight bits of
  // the row exactly.
  Fast::Bin bins[3] = {{3, 0}, {3, 0}, {2, 0}};
  Fast::TallyBits(8, ones, bins);
  EXPECT_EQ(bins[0].tally, 3);
  EXPECT_EQ(bins[1].tally, 3);
  EXPECT_EQ(bins[2].tally, 2);
  // Tallies are not cleared; a first bin of width 0 is passed over.
  const uint8_t some[] = {0b10100000};
  Fast::Bin more[2] = {{0, 7}, {3, 1}};
  Fast::TallyBits(3, some, more);
  EXPECT_EQ(more[0].tally, 7);
  // The bits 101 add 2 to the starting tally of 1.
  EXPECT_EQ(more[1].tally, 3);
}

TEST(MathTest, MinMaxRoundOut8) {
  EXPECT_EQ(Math::Min(-3, 2), -3);
  EXPECT_EQ(Math::Max(-3, 2), 2);
  struct Case {
    int16_t x, rounded;
  };
  // Rounding goes away from zero to a multiple of 8, so -1 becomes -8 and not 0, while exact
  // multiples stay.
  for (Case c : {Case{0, 0}, Case{1, 8}, Case{8, 8}, Case{9, 16}, Case{-1, -8}, Case{-8, -8},
                 Case{-9, -16}}) {
    EXPECT_EQ(Math::RoundOut8(c.x), c.rounded) << c.x;
  }
}

struct RatioCase {
  int32_t num, den, limit;
  int32_t expectedNum, expectedDen;
};

// Cancelling comes before halving and is not repeated after it, which is why 27/40 ends as 14/20
// and not 7/10. A ratio already within the limit is left alone: 30/36 does not become 5/6.
TEST(ReduceRatio, CancelsPrimesThenHalvesRoundingUpAndDownInTurn) {
  const RatioCase cases[] = {
      {1350, 2000, 36, 14, 20},  // 27/40 after 2, 5, 5; then halved once
      {1, 5000, 36, 1, 5000},    // a numerator of 1 stops at once
      {30, 36, 36, 30, 36},      // already small enough
      {77, 121, 36, 7, 11},      // 11 cancels
      {1000, 1, 36, 31, 1},      // halving up, down, up...: 500, 250, 125, 62, 31
      {5, 7, 0, 0, 1},           // a limit below 1 still ends
  };
  for (const RatioCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den));
    // Each row runs through both the 16-bit and the 32-bit overload, which must agree, so the
    // table may hold only values that fit 16 bits.
    int16_t n16 = static_cast<int16_t>(c.num), d16 = static_cast<int16_t>(c.den);
    Math::ReduceRatio(n16, d16, static_cast<int16_t>(c.limit));
    int32_t n32 = c.num, d32 = c.den;
    Math::ReduceRatio(n32, d32, c.limit);
    EXPECT_EQ(n32, n16);
    EXPECT_EQ(d32, d16);
    // For the limit of 0 only the agreement of the two overloads and the return from the call are
    // checked.
    if (c.limit > 0) {
      EXPECT_EQ(n16, c.expectedNum);
      EXPECT_EQ(d16, c.expectedDen);
    }
  }
  int16_t big = 32767, den = 32767;
  Math::ReduceRatio(big, den, 36);  // the rounding up does not overflow
  // A numerator wrapped to a negative value would pass the upper bound, so the lower bound is
  // needed as well.
  EXPECT_GT(big, 0);
  EXPECT_LE(big, 36);
}

TEST(FitScale, SmallerRatioAndTheWidthOnATie) {
  struct Case {
    int16_t w, h, bw, bh;
    bool reduce;
    int16_t num, den;
  };
  const Case cases[] = {
      {2700, 1350, 1350, 1350, false, 1350, 2700}, {1350, 2700, 1350, 1350, false, 1350, 2700},
      {100, 100, 1350, 1350, false, 1350, 100},  // a tie: the width ratio
      {2700, 1350, 1350, 1350, true, 1, 2},        {1000, 3000, 1350, 1350, true, 9, 20},
  };
  // The scale is box side over picture side: 2700x1350 in a 1350 square compares 1350/2700 with
  // 1350/1350 and takes the first. With reduce set that becomes 1/2, and 1350/3000 becomes 9/20.
  for (const Case& c : cases) {
    Rects::Ratio r{};
    Rects::FitScale(c.w, c.h, c.bw, c.bh, c.reduce, r);
    EXPECT_EQ(r.num, c.num) << c.w << "x" << c.h;
    EXPECT_EQ(r.den, c.den) << c.w << "x" << c.h;
    int32_t num = 0, den = 0;
    // The braces widen the arguments to select the 32-bit overload.
    Rects::FitScale(int32_t{c.w}, int32_t{c.h}, int32_t{c.bw}, int32_t{c.bh}, c.reduce, num, den);
    EXPECT_EQ(num, c.num);
    EXPECT_EQ(den, c.den);
  }
  int32_t num = 0, den = 0;
  // A width of 100000 does not fit 16 bits, so this case exists only for the wide overload.
  Rects::FitScale(int32_t{100000}, int32_t{50000}, int32_t{1350}, int32_t{1350}, false, num, den);
  EXPECT_EQ(num, 1350);
  EXPECT_EQ(den, 100000);
  Rects::Ratio r{};
  EXPECT_THROW(Rects::FitScale(0, 10, 10, 10, false, r), platform::StopRequest);
}

}  // namespace
