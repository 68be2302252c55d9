// The level makers one by one: the cell partition, the plane reduction and
// the thumbnail fraction.

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <random>

#include "picture/PictureInternal.h"
#include "picture/Processor.h"
#include "system/FIO.h"
#include "tests/picture/PictureTestKit.h"

namespace picture_kit {
namespace {

using CreatePICfile::BuildCells;

TEST(BuildCells, WidthsRepeatEvery25Pixels) {
  const std::vector<Fast::Bin> cells = BuildCells(2550, 576, 1800);
  ASSERT_EQ(cells.size(), 816u);
  const uint16_t pattern[8] = {3, 3, 3, 3, 4, 3, 3, 3};
  uint32_t sum = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i + 1 < cells.size()) {
      EXPECT_EQ(cells[i].width, pattern[i % 8]) << "cell " << i + 1;
    }
    EXPECT_EQ(cells[i].tally, 0);
    sum += cells[i].width;
  }
  EXPECT_EQ(sum, 2550u);
}

TEST(BuildCells, CountsAndCoverage) {
  struct Case {
    uint16_t width;
    size_t cells;
  };
  // A partly filled last cell counts; 3125 pixels are the design's 1000
  // cells, one pixel more needs 1001; the widest row gets 20,972.
  for (const Case& c : {Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 2}, Case{8, 3}, Case{25, 8},
                        Case{3125, 1000}, Case{3126, 1001}, Case{65535, 20972}}) {
    const std::vector<Fast::Bin> cells = BuildCells(c.width, 576, 1800);
    EXPECT_EQ(cells.size(), c.cells) << c.width;
    uint32_t sum = 0;
    for (const Fast::Bin& b : cells) {
      EXPECT_GE(b.width, 1);
      sum += b.width;
    }
    EXPECT_EQ(sum, c.width);
  }
}

using Way = CreatePICfile::BandTally::Way;

// Every way of tallying this processor offers.
std::vector<Way> TallyWays() {
  std::vector<Way> ways = {Way::kPortable};
  if (CreatePICfile::BandTally::WideOffered()) ways.push_back(Way::kAny);
  return ways;
}

// The writer tallies and scales rows a byte at a time, by every way the
// processor offers, each on the same rows; the counts must be exactly those
// of Fast::TallyBits. The last byte of a row has random bits past the
// width, which no count may take.
TEST(BandTally, CountsAsTallyBits) {
  struct Case {
    uint16_t width, hNum, hDen;
    uint32_t maxRows;
    bool byBytes;    // else row by row through Fast::TallyBits
    bool wideBands;  // with AVX2, bands taken 32 cells at a time
  };
  // The level-1 ratio on widths about a byte, a word and the 256-bit
  // vectors, and pages whose width is not a multiple of them; partitions
  // with cells of 1 pixel and of many (too many for the wide bands), and
  // bands too long for three count bits.
  std::vector<Case> cases;
  for (uint16_t width : {1, 7, 8, 13, 31, 32, 33, 255, 256, 257, 2550, 3125, 65535})
    cases.push_back({width, 576, 1800, 5, true, true});
  for (const Case& c : {Case{100, 1, 1, 7, true, true}, Case{100, 7, 9, 6, true, true},
                        Case{77, 2, 1, 3, true, true}, Case{64, 1, 3, 6, true, true},
                        Case{300, 1, 12, 7, true, false}, Case{300, 1, 40, 4, false, false},
                        Case{2550, 576, 1800, 8, false, false}})
    cases.push_back(c);
  for (const Case& c : cases) {
    const std::string name =
        std::to_string(c.width) + " at " + std::to_string(c.hNum) + "/" + std::to_string(c.hDen);
    const std::vector<Fast::Bin> cells = BuildCells(c.width, c.hNum, c.hDen);
    // Bands of 1 to maxRows rows: rows white, with a few bytes set, half
    // and densely set, and a white band and a black one.
    std::mt19937 rng(11);
    std::vector<std::vector<std::vector<uint8_t>>> bands(10);
    for (size_t band = 0; band < bands.size(); ++band) {
      for (uint32_t r = 0; r < 1 + band % c.maxRows; ++r) {
        const size_t kind = band == 6 ? 0 : band == 7 ? 5 : (band + r) % 5;
        std::vector<uint8_t> row((c.width + 7) / 8);
        for (uint8_t& b : row)
          b = static_cast<uint8_t>(kind == 0   ? 0
                                   : kind == 1 ? (rng() % 9 == 0 ? rng() : 0)
                                   : kind == 2 ? rng()
                                   : kind == 3 ? rng() | rng()
                                   : kind == 4 ? (rng() % 60 == 0 ? rng() : 0)
                                               : 0xFF);
        bands[band].push_back(row);
      }
    }
    for (Way way : TallyWays()) {
      CreatePICfile::BandTally tally(cells, c.width, c.maxRows, way);
      EXPECT_EQ(tally.ByBytes(), c.byBytes) << name;
      EXPECT_EQ(tally.Wide(), way == Way::kAny);
      EXPECT_EQ(tally.WideBands(), way == Way::kAny && c.wideBands) << name;
      const std::string how = tally.WideBands() ? " wide bands" : tally.Wide() ? " wide" : "";
      std::vector<uint8_t> mine(cells.size() + CreatePICfile::BandTally::SpareCounts());
      for (size_t band = 0; band < bands.size(); ++band) {
        std::vector<Fast::Bin> theirs = cells;
        for (const std::vector<uint8_t>& row : bands[band]) {
          tally.AddRow(row.data());
          Fast::TallyBits(c.width, row.data(), theirs.data());
        }
        std::fill(mine.begin(), mine.end(), 0);
        // A band whose rows have no set bit says so (band 6 is white, and
        // others may be); one that says so has no count.
        bool anySet = false;
        for (const std::vector<uint8_t>& row : bands[band])
          for (uint8_t b : row) anySet = anySet || b != 0;
        const bool inked = tally.TakeBand(mine.data());
        if (tally.ByBytes()) {
          EXPECT_EQ(inked, anySet) << name << " band " << band << how;
        }
        for (size_t i = 0; i < cells.size() && !inked; ++i)
          ASSERT_EQ(theirs[i].tally, 0) << name << " band " << band << " cell " << i << how;
        for (size_t i = 0; i < cells.size(); ++i) {
          const uint32_t got = tally.ByBytes() ? mine[i] : tally.Bins()[i].tally;
          ASSERT_EQ(got, theirs[i].tally) << name << " band " << band << " cell " << i << how;
          tally.Bins()[i].tally = 0;
        }
        for (size_t i = cells.size(); i < mine.size(); ++i)
          ASSERT_EQ(mine[i], 0) << name << " band " << band << " spare " << i << how;
      }
    }
  }
}

// A band whose only set pixel is x, for every x of the row: each way
// counts it in its cell alone, wherever the cells and their runs of 32
// start (a cell may begin in the byte of the one before it, at the end of
// a 32-byte block, with all else white), at the level-1 ratio and at
// ratios whose cells split bytes otherwise.
TEST(BandTally, EveryWayCountsALonePixelInItsCell) {
  struct Case {
    uint16_t width, hNum, hDen;
  };
  for (const Case& c : {Case{2550, 576, 1800}, Case{3125, 576, 1800}, Case{3125, 7, 9},
                        Case{3125, 3, 10}, Case{3125, 5, 13}, Case{3125, 2, 7}}) {
    const uint16_t width = c.width;
    const std::vector<Fast::Bin> cells = BuildCells(width, c.hNum, c.hDen);
    for (Way way : TallyWays()) {
      CreatePICfile::BandTally tally(cells, width, 5, way);
      ASSERT_TRUE(tally.ByBytes());
      std::vector<uint8_t> counts(cells.size() + CreatePICfile::BandTally::SpareCounts());
      std::vector<uint8_t> row((width + 7) / 8);
      for (uint32_t x = 0; x < width; ++x) {
        std::fill(row.begin(), row.end(), 0);
        row[x / 8] = static_cast<uint8_t>(0x80u >> (x % 8));
        std::vector<Fast::Bin> theirs = cells;
        Fast::TallyBits(width, row.data(), theirs.data());
        tally.AddRow(row.data());
        std::fill(counts.begin(), counts.end(), 0);
        tally.TakeBand(counts.data());
        for (size_t i = 0; i < cells.size(); ++i)
          ASSERT_EQ(counts[i], theirs[i].tally)
              << width << " pixel " << x << " cell " << i << (tally.WideBands() ? " wide" : "");
      }
    }
  }
}

// Every way of toning gives each cell the tone its count reaches: light,
// dark or black as the count reaches each limit, white below the first;
// the counts are left 0.
TEST(BandTally, EveryWayTonesAsTheLimitsSay) {
  std::mt19937 rng(14);
  const std::vector<Fast::Bin> cells = BuildCells(2550, 576, 1800);
  for (Way way : TallyWays()) {
    const CreatePICfile::BandTally tally(cells, 2550, 5, way);
    // Groups that fill whole runs of four and one more; white groups,
    // counts at, below and above their limits.
    for (uint32_t groups : {1u, 4u, 13u}) {
      std::vector<uint8_t> counts(8 * groups + CreatePICfile::BandTally::SpareCounts(), 0);
      std::vector<uint64_t> limits(3 * groups, 0);
      std::vector<uint32_t> want(8 * groups);
      for (uint32_t i = 0; i < 8 * groups; ++i) {
        uint32_t least[3];
        least[0] = 1 + rng() % 40;
        least[1] = least[0] + rng() % 40;
        least[2] = least[1] + rng() % 46;
        const uint32_t count = i / 8 == 2 ? 0 : least[rng() % 3] + rng() % 3 - 1;
        counts[i] = static_cast<uint8_t>(count);
        want[i] = (count >= least[0]) + (count >= least[1]) + (count >= least[2]);
        for (uint32_t t = 0; t < 3; ++t)
          limits[t * groups + i / 8] |= uint64_t{least[t]} << (8 * (i % 8));
      }
      std::vector<uint8_t> planes(3 * groups, 0);
      uint8_t* const plane[3] = {planes.data(), planes.data() + groups, planes.data() + 2 * groups};
      tally.Tone(counts.data(), limits.data(), groups, plane);
      for (uint32_t i = 0; i < 8 * groups; ++i) {
        uint32_t got = 0;
        for (uint32_t t = 0; t < 3; ++t)
          if ((plane[t][i / 8] >> (7 - i % 8)) & 1u) got += t + 1;
        ASSERT_EQ(got, want[i]) << "cell " << i << " of " << groups
                                << (tally.Wide() ? " wide" : "");
      }
      EXPECT_EQ(counts, std::vector<uint8_t>(counts.size(), 0));
    }
  }
}

// The writer reads the processor's offers itself; they must be those the
// compiler's own probe finds.
TEST(Processor, OffersAsTheCompilersProbe) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  const CreatePICfile::ProcessorOffers& o = CreatePICfile::Offers();
  EXPECT_EQ(o.avx2, __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(o.bmi2, __builtin_cpu_supports("bmi2") != 0);
  EXPECT_EQ(o.amd, __builtin_cpu_is("amd") != 0);
  EXPECT_EQ(CreatePICfile::BandTally::WideOffered(), o.avx2);
#else
  GTEST_SKIP() << "no x86-64 processor to probe";
#endif
}

TEST(RowScaler, BitsAsScaleBitRow) {
  std::mt19937 rng(12);
  struct Case {
    uint16_t num, den, width;
  };
  // The levels' ratios, thumbnails that shrink a lot or widen, and a copy.
  for (const Case& c :
       {Case{2, 3, 816}, Case{6, 12, 816}, Case{2, 6, 816}, Case{18, 198, 816}, Case{2, 468, 20972},
        Case{54, 18, 32}, Case{42, 9, 1}, Case{42, 9, 3}, Case{2, 3, 1}, Case{18, 18, 13},
        Case{2, 1, 4}, Case{1, 2, 8}, Case{26, 279, 1000}, Case{2, 3, 20972}}) {
    const CreatePICfile::RowScaler scaler(c.num, c.den, c.width);
    const size_t outBytes =
        c.num == c.den ? (c.width + 7) / 8 : (uint32_t{c.num} * c.width / c.den + 7) / 8;
    std::vector<uint8_t> row((c.width + 7) / 8);
    for (int round = 0; round < 4; ++round) {
      for (uint8_t& b : row) b = static_cast<uint8_t>(round == 0 ? 0xFF : rng());
      std::vector<uint8_t> mine(outBytes + 1, 0xEE), theirs(outBytes + 1, 0xEE);
      scaler.Scale(row.data(), mine.data());
      Fast::ScaleBitRow(c.num, c.den, row.data(), c.width, theirs.data());
      ASSERT_EQ(mine, theirs) << c.num << "/" << c.den << " of "
                              << c.width;  // incl. the byte after
    }
  }
}

// Every way of scaling this processor offers gives the bytes of the
// portable tables and of Fast::ScaleBitRow, byte after the row included.
TEST(RowScaler, EveryWayGivesTheSameBits) {
  using Way = CreatePICfile::RowScaler::Way;
  std::vector<Way> ways = {Way::kPortable};
  if (CreatePICfile::RowScaler::ExtractOffered()) ways.push_back(Way::kAny);
  std::mt19937 rng(13);
  struct Case {
    uint16_t num, den, width;
    bool shrinks;
  };
  // The levels' ratios on level-1 widths, rows that end inside a word or a
  // byte, a one-bit row that scales to no bits, and ratios that widen (never
  // by masks).
  for (const Case& c :
       {Case{2, 3, 12, true}, Case{2, 3, 816, true}, Case{6, 12, 816, true}, Case{2, 6, 816, true},
        Case{18, 198, 816, true}, Case{2, 468, 20972, true}, Case{2, 3, 20972, true},
        Case{6, 12, 1000, true}, Case{26, 279, 1000, true}, Case{2, 3, 65, true},
        Case{7, 8, 63, true}, Case{1, 2, 8, true}, Case{2, 3, 1, false}, Case{54, 18, 32, false},
        Case{2, 1, 4, false}, Case{42, 9, 3, false}}) {
    SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den) + " of " +
                 std::to_string(c.width));
    const size_t rowBytes = (c.width + 7) / 8;
    const size_t outBytes = (uint32_t{c.num} * c.width / c.den + 7) / 8;
    std::vector<std::vector<uint8_t>> rows = {std::vector<uint8_t>(rowBytes, 0xFF),
                                              std::vector<uint8_t>(rowBytes, 0)};
    for (int round = 0; round < 6; ++round) {
      std::vector<uint8_t> row(rowBytes);
      for (uint8_t& b : row)
        b = static_cast<uint8_t>(round % 2 == 0 ? rng() : (rng() % 7 == 0 ? 1u << (rng() % 8) : 0));
      rows.push_back(row);
    }
    if (c.width == 12) rows.push_back({0x6C, 0xB0});  // the worked example: F0h | 07h
    for (Way way : ways) {
      const CreatePICfile::RowScaler scaler(c.num, c.den, c.width, way);
      EXPECT_EQ(scaler.Extracts(), way == Way::kAny && c.shrinks);
      for (const std::vector<uint8_t>& row : rows) {
        std::vector<uint8_t> mine(outBytes + 1, 0xEE), theirs(outBytes + 1, 0xEE);
        scaler.Scale(row.data(), mine.data());
        Fast::ScaleBitRow(c.num, c.den, row.data(), c.width, theirs.data());
        ASSERT_EQ(mine, theirs) << "by " << (scaler.Extracts() ? "masks" : "tables");
      }
    }
    if (c.width == 12) {
      const CreatePICfile::RowScaler scaler(c.num, c.den, c.width);
      const uint8_t row[2] = {0x6C, 0xB0};
      uint8_t out = 0;
      scaler.Scale(row, &out);
      EXPECT_EQ(out, 0xF7);
    }
  }
}

TEST(ThumbnailFraction, SmallerOfTheTwoRatiosReduced) {
  struct Case {
    uint16_t w, h, t, u;
  };
  for (const Case& c : {Case{2550, 3300, 9, 22}, Case{3000, 2400, 9, 20}, Case{100, 100, 27, 2},
                        Case{1, 1, 21, 1}, Case{3125, 40, 13, 31},
                        // Above 32,767 the same rule, in 32 bits.
                        Case{16, 40000, 1, 25}, Case{40000, 16, 1, 25}, Case{65535, 9, 1, 52},
                        Case{65535, 65535, 1, 52}}) {
    uint16_t t = 0, u = 0;
    CreatePICfile::ThumbnailFraction(c.w, c.h, t, u);
    EXPECT_EQ(t, c.t) << c.w << " x " << c.h;
    EXPECT_EQ(u, c.u) << c.w << " x " << c.h;
  }
}

// ReducePlane on a plane file of its own: 2/3 drops the first of every
// three rows and keeps pixels 1, 2, 4, 5, 7, 8, 10, 11 of each 12.
struct ReduceRun {
  std::string in, out;
  uint16_t width, length, num, den;
  uint16_t outLength = 0, outWidth = 0;
  int32_t readerEnd = 0;
};

void Reduce(ReduceRun& r) {
  const FIO::Handle reader = FIO::Open({r.in.c_str(), r.in.size() + 1}, FIO::kRead);
  const FIO::Handle output = FIO::Create({r.out.c_str(), r.out.size() + 1});
  ASSERT_GE(reader, 0);
  ASSERT_GE(output, 0);
  const CreatePICfile::RowScaler scaler(r.num, r.den, r.width);
  CreatePICfile::ReducePlane(reader, output, scaler, r.length, r.num, r.den, r.outLength,
                             r.outWidth);
  FIO::GetPos(reader, r.readerEnd);
  FIO::Close(reader);
  FIO::Close(output);
}

TEST_F(PictureTest, ReducePlaneKeepsTheChosenRowsAndPixels) {
  struct Case {
    uint16_t width, length, num, den;
  };
  // 2/3 and 1/2 and 1/3 of a few sizes; 54/18 widens but never repeats rows;
  // rows of 1,001 bytes and more pass one at a time.
  for (const Case& c :
       {Case{12, 6, 2, 3}, Case{816, 1056, 2, 3}, Case{816, 1056, 6, 12}, Case{816, 1056, 2, 6},
        Case{32, 32, 54, 18}, Case{8100, 7, 2, 3}, Case{20972, 5, 18, 198}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.length) + " by " +
                 std::to_string(c.num) + "/" + std::to_string(c.den));
    const uint32_t rowBytes = (c.width + 7) / 8;
    Planes plane;
    plane.width = c.width;
    plane.length = c.length;
    std::mt19937 rng(c.width + c.length);
    plane.plane[0].resize(static_cast<size_t>(rowBytes) * c.length);
    for (uint8_t& b : plane.plane[0]) b = static_cast<uint8_t>(rng());
    for (uint32_t y = 0; y < c.length && c.width % 8 != 0;
         ++y)  // padding stays clear, as in level 1
      plane.plane[0][y * rowBytes + rowBytes - 1] &=
          static_cast<uint8_t>(0xFF << (8 - c.width % 8));
    plane.plane[1] = plane.plane[2] = plane.plane[0];
    {
      std::ofstream f(Path("plane"), std::ios::binary);
      f.write(reinterpret_cast<const char*>(plane.plane[0].data()), plane.plane[0].size());
      f << "next plane";  // must stay unread
    }
    ReduceRun run = {Path("plane"), Path("reduced"), c.width, c.length, c.num, c.den};
    ASSERT_EQ(RunBody([&run] { Reduce(run); }), 0);

    const Planes expected = ReferenceReduce(plane, c.num, c.den);
    EXPECT_EQ(run.outWidth, expected.width);
    EXPECT_EQ(run.outLength, expected.length);
    EXPECT_EQ(run.readerEnd, static_cast<int32_t>(plane.plane[0].size()));
    EXPECT_EQ(ReadBytes("reduced"), expected.plane[0]);
    if (c.width == 12) {
      // The reference's choice, spelled out: rows 1, 2, 4, 5.
      ASSERT_EQ(expected.length, 4u);
      const uint32_t keep[8] = {1, 2, 4, 5, 7, 8, 10, 11};
      const uint32_t rows[4] = {1, 2, 4, 5};
      for (int o = 0; o < 4; ++o)
        for (int j = 0; j < 8; ++j) {
          const bool in = plane.plane[0][rows[o] * 2 + keep[j] / 8] & (0x80 >> (keep[j] % 8));
          const bool out = expected.plane[0][o] & (0x80 >> j);
          EXPECT_EQ(in, out) << "row " << o << " pixel " << j;
        }
    }
  }
}

}  // namespace
}  // namespace picture_kit
