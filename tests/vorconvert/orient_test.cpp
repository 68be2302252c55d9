// The orientation stage against a plain reference: each shown pixel taken
// from the stored pixel that the orientation's formula names, on random
// pages of widths and lengths that are not multiples of 8 or of the
// stage's squares, in memory and through the scratch file.

#include "tools/vorconvert/Orient.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/common/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using vorconvert::Orienter;

// A bilevel page with eight pixels to a byte, the leftmost in the highest bit: At(10, y) shifts
// byte 1 of its row right by 5. At checks no bounds, so callers keep x below RowBytes() * 8 and y
// below length.
struct Page {
  uint32_t width = 0;
  uint32_t length = 0;
  std::vector<uint8_t> bytes;  // rows of (width + 7) / 8 bytes
  size_t RowBytes() const { return (width + 7) / 8; }
  bool At(uint32_t x, uint32_t y) const {
    return (bytes[y * RowBytes() + x / 8] >> (7 - x % 8)) & 1;
  }
};

Page RandomPage(uint32_t width, uint32_t length, uint32_t seed) {
  Page page{width, length, {}};
  page.bytes.resize(page.RowBytes() * length);
  std::mt19937 random(seed);
  for (auto& b : page.bytes) b = static_cast<uint8_t>(random());
  if (width % 8 != 0) {
    // For width 13 this is 0xF8, which keeps the 5 pixels of the last byte and clears its 3
    // padding bits, so a padding bit set in a result was not set in the input. A width divisible
    // by 8 must not get here: the mask would be 0 and wipe eight real pixels.
    const uint8_t keep = static_cast<uint8_t>(0xFF << (8 - width % 8));
    for (uint32_t y = 0; y < length; ++y)
      page.bytes[y * page.RowBytes() + page.RowBytes() - 1] &= keep;
  }
  return page;
}

// The stored pixel shown at (x, y).
bool Reference(const Page& s, uint16_t orientation, uint32_t x, uint32_t y) {
  // These are the stored sides. From orientation 5 on, x runs along the stored length: a 7 x 3
  // page under orientation 6 is shown as 3 x 7, with stored pixel (0, 2) at its top left.
  const uint32_t w = s.width, h = s.length;
  switch (orientation) {
    case 1:
      return s.At(x, y);
    case 2:
      return s.At(w - 1 - x, y);
    case 3:
      return s.At(w - 1 - x, h - 1 - y);
    case 4:
      return s.At(x, h - 1 - y);
    case 5:
      return s.At(y, x);
    case 6:
      return s.At(y, h - 1 - x);
    case 7:
      return s.At(w - 1 - y, h - 1 - x);
    // Stands for orientation 8, since the tests pass only 1 to 8.
    default:
      return s.At(w - 1 - y, x);
  }
}

// Also tells whether the scratch file was there while the shown rows came.
Page Orient(const Page& stored, uint16_t orientation, const std::string& scratch,
            bool* scratchSeen = nullptr) {
  Page shown;
  const bool swaps = orientation >= 5;
  shown.width = swaps ? stored.length : stored.width;
  shown.length = swaps ? stored.width : stored.length;
  uint32_t rows = 0;
  Orienter orienter(stored.width, stored.length, orientation, scratch,
                    [&](const uint8_t* row, size_t bytes) {
                      EXPECT_EQ(bytes, shown.RowBytes());
                      shown.bytes.insert(shown.bytes.end(), row, row + bytes);
                      // The count comes first in the condition so that it goes up for each row,
                      // even when scratchSeen is null. The look at the disk happens at the first
                      // shown row, while the stage is still running.
                      if (rows++ == 0 && scratchSeen != nullptr) *scratchSeen = fs::exists(scratch);
                    });
  EXPECT_EQ(orienter.ShownWidth(), shown.width);
  EXPECT_EQ(orienter.ShownLength(), shown.length);
  std::string error;
  // Stored rows go in from top to bottom, and Finish follows the last. The row count is compared
  // only after that.
  for (uint32_t y = 0; y < stored.length; ++y) {
    EXPECT_TRUE(orienter.Put(stored.bytes.data() + y * stored.RowBytes(), error)) << error;
  }
  EXPECT_TRUE(orienter.Finish(error)) << error;
  EXPECT_EQ(rows, shown.length);
  return shown;
}

// The size is asserted first because At would otherwise read past a short result. Mismatches are
// counted and reported once, as a large page has some 35 million pixels.
void ExpectShown(const Page& stored, uint16_t orientation, const Page& shown) {
  ASSERT_EQ(shown.bytes.size(), shown.RowBytes() * shown.length);
  uint64_t wrong = 0;
  for (uint32_t y = 0; y < shown.length; ++y) {
    for (uint32_t x = 0; x < shown.width; ++x) {
      if (shown.At(x, y) != Reference(stored, orientation, x, y)) ++wrong;
    }
    // Padding bits stay 0.
    for (uint32_t x = shown.width; x < shown.RowBytes() * 8; ++x) {
      if (shown.At(x, y)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0u) << "orientation " << orientation << ", stored " << stored.width << " x "
                       << stored.length;
}

class OrientTest : public ::testing::Test {
 protected:
  std::string Scratch() const { return dir_.File("SCRATCH"); }
  testfiles::TempDir dir_;
};

TEST_F(OrientTest, EveryOrientationOfSmallPagesMatchesTheReference) {
  // Sides below, at and across the 128-pixel squares, odd and even.
  const uint32_t sides[][2] = {{1, 1},     {7, 3},     {13, 29}, {128, 128},
                               {129, 127}, {301, 257}, {8, 1000}};
  uint32_t seed = 1;
  for (const auto& side : sides) {
    const Page stored = RandomPage(side[0], side[1], seed++);
    for (uint16_t o = 1; o <= 8; ++o) {
      ExpectShown(stored, o, Orient(stored, o, Scratch()));
      EXPECT_FALSE(fs::exists(Scratch())) << "a small page is turned in memory";
    }
  }
}

TEST_F(OrientTest, PagesLargerThanMemoryGoThroughTheScratchFileAndLeaveNone) {
  // 4.4 MB of pixels: more than the stage keeps in memory.
  const Page stored = RandomPage(4999, 7013, 99);
  // 4999 pixels take 625 bytes a row, so 7013 rows make 4383125 bytes. Should kInMemory grow past
  // that, this stops the test with a clear cause.
  ASSERT_GT(stored.bytes.size(), Orienter::kInMemory);
  // Orientations 1 and 2 are left out: they keep the order of the rows, so a shown row needs only
  // the stored row of the same number.
  for (uint16_t o : {3, 4, 5, 6, 7, 8}) {
    bool used = false;
    const Page shown = Orient(stored, o, Scratch(), &used);
    EXPECT_TRUE(used) << "orientation " << o;
    EXPECT_FALSE(fs::exists(Scratch())) << "removed when the stage ends";
    ExpectShown(stored, o, shown);
  }
}

TEST_F(OrientTest, AScratchFileThatCannotBeMadeIsOneLineNamingIt) {
  const Page stored = RandomPage(4999, 7013, 5);
  // The folder "no" is never made, so the scratch file cannot be created in it.
  const std::string missing = (dir_ / "no" / "SCRATCH").string();
  Orienter orienter(stored.width, stored.length, 6, missing, [](const uint8_t*, size_t) {});
  std::string error;
  bool ok = true;
  // The test does not fix which row meets the error, only that some Put reports it before the page
  // ends.
  for (uint32_t y = 0; y < stored.length && ok; ++y) {
    ok = orienter.Put(stored.bytes.data() + y * stored.RowBytes(), error);
  }
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find(missing), std::string::npos) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

TEST(MirrorRowTest, TurnsTheBitsAroundAndKeepsThePaddingClear) {
  struct Case {
    uint32_t bits;
    std::vector<uint8_t> in, out;
  } cases[] = {
      {8, {0x80}, {0x01}},
      {3, {0x80}, {0x20}},
      {12, {0xF0, 0x10}, {0x80, 0xF0}},
      {17, {0x00, 0x00, 0x80}, {0x80, 0x00, 0x00}},
  };
  for (auto& c : cases) {
    // MirrorRow works in place, so it gets a copy. With 12 bits, 1111 0000 0001 turns into 1000
    // 0000 1111, stored as 0x80 0xF0 with the last four bits clear.
    std::vector<uint8_t> row = c.in;
    vorconvert::MirrorRow(row.data(), c.bits);
    EXPECT_EQ(row, c.out) << c.bits << " bits";
  }
}

}  // namespace
