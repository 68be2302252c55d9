// The picture file as a whole: converted inputs written by libtiff, read
// back by libtiff and byte by byte.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "picture/CreatePICfile.h"
#include "tests/picture/PictureTestKit.h"

namespace picture_kit {
namespace {

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};

// The count and value word of entry i of level k's directory.
Entry EntryAt(const std::vector<uint8_t>& b, int k, int i) {
  const size_t at = 8 + 246 * k + 2 + 12 * i;
  return {static_cast<uint16_t>(b[at] | b[at + 1] << 8),
          static_cast<uint16_t>(b[at + 2] | b[at + 3] << 8), Get32(b, at + 4), Get32(b, at + 8)};
}

bool TempDirIsEmpty(const std::string& dir) { return std::filesystem::is_empty(dir); }

// ------------------------------------------------------------- exact bytes

// An 8 x 1 image, one row 11100100: level 1 has three cells (3, 3 and 2
// pixels): black, light (1 of 3) and white. Every byte of the file is given.
TEST_F(PictureTest, OneRowImageGivesTheseExactBytes) {
  Bitmap image = Bitmap::Filled(8, 1, 0xE4);
  Job job = WriteInput(image);
  job.make = "ab";
  ASSERT_EQ(Convert(job), 0);

  std::vector<uint8_t> e(1724, 0);
  e[0] = e[1] = 0x49;
  Put16(e, 2, 42);
  Put32(e, 4, 8);
  const uint32_t ab = 'a' | 'b' << 8;
  auto directory = [&](int k, const std::array<Entry, 20>& entries) {
    const size_t at = 8 + 246 * k;
    Put16(e, at, 20);
    for (int i = 0; i < 20; ++i) {
      Put16(e, at + 2 + 12 * i, entries[i].tag);
      Put16(e, at + 4 + 12 * i, entries[i].type);
      Put32(e, at + 6 + 12 * i, entries[i].count);
      Put32(e, at + 10 + 12 * i, entries[i].value);
    }
    Put32(e, at + 242, k < 5 ? 8 + 246 * (k + 1) : 0);
  };
  // Level 0: one row, so the strip entries hold the offset 1592 and the
  // byte count 1 themselves.
  directory(0, {{{255, 3, 1, 1},  {256, 3, 1, 8},    {257, 3, 1, 1},    {258, 3, 1, 1},
                 {259, 3, 1, 1},  {262, 3, 1, 0},    {266, 3, 1, 1},    {270, 2, 1, 0},
                 {271, 2, 3, ab}, {272, 2, 1, 0},    {273, 4, 1, 1592}, {274, 3, 1, 1},
                 {277, 3, 1, 1},  {278, 4, 1, 1},    {279, 4, 1, 1},    {280, 3, 1, 0},
                 {281, 3, 1, 1},  {282, 5, 1, 1484}, {283, 5, 1, 1492}, {284, 3, 1, 2 - 1}}});
  struct Reduced {
    uint32_t w, h, offsets, counts;
  };
  const Reduced reduced[5] = {{3, 1, 1604, 1616},
                              {2, 0, 1628, 1640},
                              {1, 0, 1652, 1664},
                              {1, 0, 1676, 1688},
                              {14, 0, 1700, 1712}};
  for (int k = 1; k <= 5; ++k) {
    const Reduced& r = reduced[k - 1];
    directory(k, {{{255, 3, 1, 2},
                   {256, 3, 1, r.w},
                   {257, 3, 1, r.h},
                   {258, 3, 3, 1580},
                   {259, 3, 3, 1586},
                   {262, 3, 1, 0},
                   {266, 3, 1, 1},
                   {270, 2, 1, 0},
                   {271, 2, 3, ab},
                   {272, 2, 1, 0},
                   {273, 4, 3, r.offsets},
                   {274, 3, 1, 1},
                   {277, 3, 1, 3},
                   {278, 4, 1, r.h},
                   {279, 4, 3, r.counts},
                   {280, 3, 1, 0},
                   {281, 3, 1, 1},
                   {282, 5, 1, 1484u + 16 * k},
                   {283, 5, 1, 1492u + 16 * k},
                   {284, 3, 1, 2}}});
  }
  for (int k = 0; k < 6; ++k) {
    const uint32_t dpi = k == 0 ? 300 : 64;
    Put32(e, 1484 + 16 * k, dpi);
    Put32(e, 1488 + 16 * k, 1);
    Put32(e, 1492 + 16 * k, dpi);
    Put32(e, 1496 + 16 * k, 1);
  }
  for (int i = 0; i < 6; ++i) Put16(e, 1580 + 2 * i, 1);
  e[1592] = 0xE4;        // level 0
  Put32(e, 1593, 1);     // its StripByteCounts array
  Put32(e, 1597, 1592);  // its StripOffsets array
  e[1601] = 0x40;        // level 1 plane 1: cell 2 light
  e[1602] = 0x00;        // plane 2
  e[1603] = 0x80;        // plane 3: cell 1 black
  for (int j = 0; j < 3; ++j) {
    Put32(e, 1604 + 4 * j, 1601 + j);
    Put32(e, 1616 + 4 * j, 1);
    for (int k = 0; k < 4; ++k) Put32(e, 1628 + 24 * k + 4 * j, 1628 + 24 * k);  // empty planes
  }
  EXPECT_EQ(ReadBytes("out.pic"), e);
  EXPECT_TRUE(TempDirIsEmpty(TempDir()));

  // libtiff takes the count-1 strip entries as the values themselves.
  const std::vector<Level> levels = ReadPicture("out.pic");
  ASSERT_EQ(levels.size(), 6u);
  ASSERT_EQ(levels[0].strips.size(), 1u);
  EXPECT_EQ(levels[0].offsets[0], 1592u);
  EXPECT_EQ(levels[0].strips[0], std::vector<uint8_t>{0xE4});
}

// ------------------------------------------------------------ worked sizes

struct Size {
  uint32_t w, h;
};
struct WorkedCase {
  Size level[6];
  uint32_t t, u;  // the thumbnail fraction
};

class WorkedSizes : public PictureTest, public ::testing::WithParamInterface<WorkedCase> {};

// Every level of a varied image against the sizes worked out by hand and
// against the unbuffered reference renderings; the file's structure as
// libtiff reads it.
TEST_P(WorkedSizes, LevelsHaveTheirSizesAndData) {
  const WorkedCase& c = GetParam();
  const Bitmap image = RandomBitmap(c.level[0].w, c.level[0].h, c.level[0].w);
  const Job job = WriteInput(image);
  ASSERT_EQ(Convert(job), 0);
  EXPECT_TRUE(TempDirIsEmpty(TempDir()));

  const std::vector<Level> levels = ReadPicture("out.pic");
  ASSERT_EQ(levels.size(), 6u);
  const Planes level1 = ReferenceLevel1(image, false);
  const Planes reduced[6] = {{},
                             level1,
                             ReferenceReduce(level1, 2, 3),
                             ReferenceReduce(level1, 6, 12),
                             ReferenceReduce(level1, 2, 6),
                             ReferenceReduce(level1, 2 * c.t, 9 * c.u)};
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE("level " + std::to_string(k));
    const Level& l = levels[k];
    EXPECT_EQ(l.width, c.level[k].w);
    EXPECT_EQ(l.length, c.level[k].h);
    EXPECT_EQ(l.subfileType, k == 0 ? 1u : 2u);
    EXPECT_EQ(l.samples, k == 0 ? 1 : 3);
    EXPECT_EQ(l.planar, k == 0 ? 1 : 2);
    EXPECT_EQ(l.photometric, 0);
    const uint64_t rowBytes = (l.width + 7) / 8;
    if (k == 0) {
      ASSERT_EQ(l.strips.size(), l.length);
      for (uint32_t y = 0; y < l.length; ++y)
        ASSERT_EQ(l.strips[y], std::vector<uint8_t>(image.Row(y), image.Row(y) + rowBytes))
            << "row " << y;
      continue;
    }
    ASSERT_EQ(l.strips.size(), 3u);
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(l.byteCounts[j], rowBytes * l.length);
      EXPECT_EQ(l.offsets[j], l.offsets[0] + j * rowBytes * l.length);
      EXPECT_EQ(l.strips[j], reduced[k].plane[j]) << "plane " << j + 1;
    }
    EXPECT_EQ(l.width, reduced[k].width);
    EXPECT_EQ(l.length, reduced[k].length);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, WorkedSizes,
    ::testing::Values(
        // 8.5 x 11 inches at 300 dpi; the last two rows of level 0 are dropped.
        WorkedCase{
            {{2550, 3300}, {816, 1056}, {544, 704}, {408, 528}, {272, 352}, {74, 96}}, 9, 22},
        WorkedCase{{{3000, 2400}, {960, 768}, {640, 512}, {480, 384}, {320, 256}, {96, 77}}, 9, 20},
        // Level 5 is wider than level 1, but rows are never repeated.
        WorkedCase{{{100, 100}, {32, 32}, {21, 21}, {16, 16}, {10, 10}, {96, 31}}, 27, 2},
        WorkedCase{{{1, 1}, {1, 1}, {0, 0}, {0, 0}, {0, 0}, {4, 0}}, 21, 1},
        // 3125 pixels fill the design's 1000 cells; wider rows get more.
        WorkedCase{{{3125, 40}, {1000, 13}, {666, 8}, {500, 6}, {333, 4}, {93, 1}}, 13, 31},
        // A row of 65,535 pixels: 8,192 bytes, 20,972 cells, level-1 rows of
        // 2,622 bytes (one per section of the averaging block).
        WorkedCase{{{65535, 9}, {20972, 3}, {13981, 2}, {10486, 1}, {6990, 1}, {89, 0}}, 1, 52}),
    [](const ::testing::TestParamInfo<WorkedCase>& info) {
      return std::to_string(info.param.level[0].w) + "x" + std::to_string(info.param.level[0].h);
    });

// ------------------------------------------------------------ level 1 tones

struct ToneCase {
  int setPixels;         // of the 9 pixels of cell 1 in band 3
  int plain, halftoned;  // plane 1, 2, 3 or 0 for white
};

class Tones : public PictureTest, public ::testing::WithParamInterface<ToneCase> {};

// Band 3 is level-0 rows 5 to 7 (the first band is row 0 alone, the second
// rows 1 to 4); cell 1 is pixels 0 to 2.
TEST_P(Tones, CellPercentChoosesThePlane) {
  const ToneCase& c = GetParam();
  Bitmap image = Bitmap::Filled(8, 8, 0);
  for (int i = 0; i < c.setPixels; ++i) image.Set(i % 3, 5 + i / 3);
  for (bool halftoned : {false, true}) {
    SCOPED_TRACE(halftoned ? "halftoned" : "not halftoned");
    Job job = WriteInput(image);
    job.halftoned = halftoned;
    ASSERT_EQ(Convert(job), 0);
    const std::vector<Level> levels = ReadPicture("out.pic");
    ASSERT_EQ(levels.size(), 6u);
    const Level& l1 = levels[1];
    ASSERT_EQ(l1.width, 3u);
    ASSERT_EQ(l1.length, 3u);
    const int expected = halftoned ? c.halftoned : c.plain;
    for (int j = 0; j < 3; ++j) {
      // One byte a row; only row 2, cell 1 can be set.
      EXPECT_EQ(l1.strips[j],
                (std::vector<uint8_t>{0, 0, static_cast<uint8_t>(expected == j + 1 ? 0x80 : 0)}))
          << "plane " << j + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Thresholds, Tones,
                         ::testing::Values(ToneCase{0, 0, 0}, ToneCase{1, 0, 0},  // 11%
                                           ToneCase{2, 1, 0},                     // 22%
                                           ToneCase{3, 1, 1},                     // 33%
                                           ToneCase{4, 1, 1},                     // 44%
                                           ToneCase{5, 2, 2},                     // 55%
                                           ToneCase{7, 2, 2},  // 77%: dark up to 78 halftoned
                                           ToneCase{8, 2, 3},  // 88%
                                           ToneCase{9, 3, 3}),
                         [](const ::testing::TestParamInfo<ToneCase>& info) {
                           return std::to_string(info.param.setPixels) + "of9";
                         });

// White and black pages, stored either way round: level 0 always has set
// bits for black, and only plane 3 of the reduced levels is ever set.
TEST_F(PictureTest, UniformPagesInBothConventions) {
  struct Case {
    uint8_t stored;
    uint16_t photometric;
    bool black;
  };
  for (const Case& c :
       {Case{0x00, 0, false}, Case{0xFF, 0, true}, Case{0xFF, 1, false}, Case{0x00, 1, true}}) {
    SCOPED_TRACE(std::to_string(c.stored) + " photometric " + std::to_string(c.photometric));
    const Job job = WriteInput(Bitmap::Filled(64, 40, c.stored), c.photometric);
    ASSERT_EQ(Convert(job), 0);
    const std::vector<Level> levels = ReadPicture("out.pic");
    ASSERT_EQ(levels.size(), 6u);
    for (const std::vector<uint8_t>& row : levels[0].strips)
      EXPECT_EQ(row, std::vector<uint8_t>(8, c.black ? 0xFF : 0x00));
    for (int k = 1; k < 5; ++k) {
      const Level& l = levels[k];
      const uint32_t rowBytes = (l.width + 7) / 8;
      std::vector<uint8_t> full;
      for (uint32_t y = 0; y < l.length; ++y)
        for (uint32_t b = 0; b < rowBytes; ++b) {
          const uint32_t bits = std::min<uint32_t>(8, l.width - 8 * b);
          full.push_back(static_cast<uint8_t>(0xFF << (8 - bits)));
        }
      EXPECT_EQ(l.strips[0], std::vector<uint8_t>(full.size(), 0)) << "level " << k;
      EXPECT_EQ(l.strips[1], std::vector<uint8_t>(full.size(), 0)) << "level " << k;
      EXPECT_EQ(l.strips[2], c.black ? full : std::vector<uint8_t>(full.size(), 0))
          << "level " << k;
    }
  }
}

// ------------------------------------------------------------------ level 0

// Rows are copied byte for byte, or complemented, including the bits past
// the image's width in each row's last byte.
TEST_F(PictureTest, Level0CopiesOrComplementsEveryByte) {
  const Bitmap image = RandomBitmap(13, 50, 7);  // rows of 2 bytes, 3 padding bits
  Bitmap noisy = image;
  for (uint32_t y = 0; y < noisy.length; ++y) noisy.Row(y)[1] |= static_cast<uint8_t>(y & 7);
  for (uint16_t photometric : {0, 1}) {
    const Job job = WriteInput(noisy, photometric);
    ASSERT_EQ(Convert(job), 0);
    const std::vector<Level> levels = ReadPicture("out.pic");
    ASSERT_EQ(levels.size(), 6u);
    ASSERT_EQ(levels[0].strips.size(), 50u);
    for (uint32_t y = 0; y < 50; ++y) {
      std::vector<uint8_t> row(noisy.Row(y), noisy.Row(y) + 2);
      if (photometric == 1)
        for (uint8_t& b : row) b = static_cast<uint8_t>(~b);
      EXPECT_EQ(levels[0].strips[y], row) << "photometric " << photometric << " row " << y;
    }
  }
}

// A window: whole bytes are cut out of rows top..bottom-1. A left edge
// inside a byte keeps that whole byte, and level 0's width says so.
TEST_F(PictureTest, WindowsCutWholeBytes) {
  const Bitmap image = RandomBitmap(40, 30, 3);
  struct Case {
    uint16_t left, right, top, bottom;
    uint32_t width, firstByte, rowBytes;
  };
  for (const Case& c :
       {Case{8, 24, 2, 12, 16, 1, 2}, Case{12, 30, 0, 30, 22, 1, 3}, Case{0, 3, 29, 30, 3, 0, 1}}) {
    SCOPED_TRACE(std::to_string(c.left) + ".." + std::to_string(c.right));
    Job job = WriteInput(image);
    job.area = true;
    job.left = c.left;
    job.right = c.right;
    job.top = c.top;
    job.bottom = c.bottom;
    ASSERT_EQ(Convert(job), 0);
    const std::vector<Level> levels = ReadPicture("out.pic");
    ASSERT_EQ(levels.size(), 6u);
    EXPECT_EQ(levels[0].width, c.width);
    ASSERT_EQ(levels[0].length, uint32_t{c.bottom} - c.top);
    Bitmap window = Bitmap::Filled(c.width, c.bottom - c.top, 0);
    for (uint32_t y = c.top; y < c.bottom; ++y) {
      const std::vector<uint8_t> row(image.Row(y) + c.firstByte,
                                     image.Row(y) + c.firstByte + c.rowBytes);
      EXPECT_EQ(levels[0].strips[y - c.top], row) << "row " << y;
      std::copy(row.begin(), row.end(), window.Row(y - c.top));
    }
    // Level 1 is made from exactly the rows level 0 holds.
    const Planes level1 = ReferenceLevel1(window, false);
    EXPECT_EQ(levels[1].width, level1.width);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(levels[1].strips[j], level1.plane[j]);
  }
}

// ------------------------------------------------------------------- texts

TEST_F(PictureTest, TextsStandInlineOrInTheirAreas) {
  const Job base = WriteInput(RandomBitmap(16, 4, 1));

  // Both short: inline, and level 0's rows begin at 1592.
  Job job = base;
  job.make = "ab";
  job.model = "xyz";
  ASSERT_EQ(Convert(job), 0);
  std::vector<uint8_t> b = ReadBytes("out.pic");
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(EntryAt(b, k, 7).count, 1u);  // empty description
    EXPECT_EQ(EntryAt(b, k, 7).value, 0u);
    EXPECT_EQ(EntryAt(b, k, 8).count, 3u);
    EXPECT_EQ(EntryAt(b, k, 8).value, uint32_t{'a' | 'b' << 8});
    EXPECT_EQ(EntryAt(b, k, 9).count, 4u);
    EXPECT_EQ(EntryAt(b, k, 9).value, uint32_t{'x' | 'y' << 8 | 'z' << 16});
  }
  EXPECT_EQ(Get32(b, 8 + 2 + 12 * 10 + 8 + 4 * 0), Get32(b, 8 + 2 + 12 * 10 + 8));
  EXPECT_EQ(Get32(b, Get32(b, 8 + 2 + 12 * 10 + 8)), 1592u);  // first strip offset

  // Four characters and more: Make at 1592, Model after it, the
  // description at the very end of the file.
  job.make = "abcd";
  job.model = "Model X";
  job.description = "A scanned page";
  ASSERT_EQ(Convert(job), 0);
  b = ReadBytes("out.pic");
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(EntryAt(b, k, 8).count, 5u);
    EXPECT_EQ(EntryAt(b, k, 8).value, 1592u);
    EXPECT_EQ(EntryAt(b, k, 9).count, 8u);
    EXPECT_EQ(EntryAt(b, k, 9).value, 1597u);
    EXPECT_EQ(EntryAt(b, k, 7).count, 15u);
    EXPECT_EQ(EntryAt(b, k, 7).value, b.size() - 15);
  }
  EXPECT_EQ(std::string(b.begin() + 1592, b.begin() + 1605), std::string("abcd\0Model X\0", 13));
  EXPECT_EQ(std::string(b.end() - 15, b.end()), std::string("A scanned page\0", 15));
  EXPECT_EQ(Get32(b, Get32(b, 8 + 2 + 12 * 10 + 8)), 1605u);  // rows follow the texts
  const std::vector<Level> levels = ReadPicture("out.pic");
  EXPECT_EQ(levels.size(), 6u);
}

// -------------------------------------------------------- whole-file rules

TEST_F(PictureTest, ExistingOutputIsEmptiedFirst) {
  const Job job = WriteInput(RandomBitmap(50, 20, 5));
  ASSERT_EQ(Convert(job), 0);
  const std::vector<uint8_t> fresh = ReadBytes("out.pic");
  {
    std::ofstream f(job.out, std::ios::binary | std::ios::trunc);
    f << std::string(fresh.size() * 3, '\xAA');
  }
  ASSERT_EQ(Convert(job), 0);
  EXPECT_EQ(ReadBytes("out.pic"), fresh);
}

// Thumbnails of sizes above 32,767 follow the same rule as small ones.
TEST_F(PictureTest, LongImageGetsItsThumbnail) {
  const Job job = WriteInput(RandomBitmap(16, 40000, 9));
  ASSERT_EQ(Convert(job), 0);
  const std::vector<Level> levels = ReadPicture("out.pic");
  ASSERT_EQ(levels.size(), 6u);
  EXPECT_EQ(levels[5].width, 0u);
  EXPECT_EQ(levels[5].length, 114u);
}

// A stop of WritePICfile leaves the previous picture as it was and no
// temporary; WritePICfileArea, which writes in place, leaves the file as
// far as it got, with placeholders in front.
TEST_F(PictureTest, StopsLeaveThePreviousPictureOrPlaceholders) {
  Job job = WriteInput(RandomBitmap(20, 6, 2));
  const std::vector<uint8_t> previous = {'o', 'l', 'd'};
  { std::ofstream(Path("out.pic"), std::ios::binary) << "old"; }
  job.stripBytes = 12289;  // no row fits the block
  EXPECT_EQ(Convert(job), 1);
  EXPECT_EQ(ReadBytes("out.pic"), previous);
  const auto names = [](const std::string& dir) {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(dir)) v.push_back(e.path().filename());
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(names(Path("")), (std::vector<std::string>{"in.tif", "out.pic", "tmp"}));
  EXPECT_EQ(names(TempDir()), std::vector<std::string>{});

  job.area = true;
  job.left = 0;
  job.top = 0;
  EXPECT_EQ(Convert(job), 1);
  const std::vector<uint8_t> b = ReadBytes("out.pic");
  ASSERT_GE(b.size(), 1484u);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(EntryAt(b, k, 1).value, CreatePICfile::kPlaceholder) << k;
}

// Every file operation of the writer failing in turn, and every write
// coming up short: each run stops, or (when the failed operation does not
// matter) finishes with exactly the bytes of the undisturbed run.
TEST_F(PictureTest, FailingFileOperationsStopTheWriter) {
  const Job job = WriteInput(RandomBitmap(300, 60, 4));
  ASSERT_EQ(Convert(job), 0);
  const std::vector<uint8_t> good = ReadBytes("out.pic");
  for (platform::faults::Kind kind :
       {platform::faults::Kind::kAny, platform::faults::Kind::kShortWrite}) {
    uint32_t n = 1;
    for (bool struck = true; struck; ++n) {
      const int code = ConvertWithFault(job, kind, n, struck);
      if (!struck) {
        EXPECT_EQ(code, 0);
      } else if (code == 0) {
        EXPECT_EQ(ReadBytes("out.pic"), good) << "operation " << n << " failed unnoticed";
      } else {
        EXPECT_EQ(code, 1) << "operation " << n;
      }
    }
    // The sweep reached the writer's operations (its short writes side by
    // side in the file leave together, as a few writes).
    EXPECT_GT(n, kind == platform::faults::Kind::kAny ? 20u : 5u);
  }
}

TEST_F(PictureTest, UnusableInputsStop) {
  const Job good = WriteInput(RandomBitmap(20, 6, 2));
  Job missing = good;
  missing.in = Path("absent.tif");
  EXPECT_EQ(Convert(missing), 1);
  Job shortRows = good;
  shortRows.stripBytes = 2;  // rows of 3 bytes would reach past it
  EXPECT_EQ(Convert(shortRows), 1);
  Job past = good;
  past.stripOffset += 1000;  // the image data are not in the file
  EXPECT_EQ(Convert(past), 1);
  Job noDir = good;
  noDir.out = Path("no/such/dir/out.pic");
  EXPECT_EQ(Convert(noDir), 1);
  Job empty = good;
  empty.bottom = 0;
  EXPECT_EQ(Convert(empty), 1);
}

}  // namespace
}  // namespace picture_kit
