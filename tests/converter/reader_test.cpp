// The TIFF reader on files built from bytes: which directory it takes and
// what it takes from it. Refusals are checked through the real program in
// run_test.cpp.

#include <gtest/gtest.h>

#include <string>

#include "converter/TIFF2Vorlan.h"
#include "platform/Platform.h"
#include "system/FIO.h"
#include "system/LittleEndian.h"
#include "tests/converter/ConverterTestKit.h"

namespace {

using converter_kit::Bytes;
using converter_kit::Entry;
using converter_kit::kAscii;
using converter_kit::kLong;
using converter_kit::kShort;
using converter_kit::TiffBytes;
namespace V = TIFF2Vorlan;

struct Outcome {
  bool stopped = false;
  uint16_t status = 0;
  std::string screen;  // what the reader wrote
  bool halftoned = false;
  std::string description, make, model;
  uint16_t photometric = 0, width = 0, length = 0, stripBytes = 0;
  int32_t stripOffset = 0;
};

// Runs the reader as the conversion run does: open, position at the first
// directory, find it, take its fields.
Outcome Read(const Bytes& file) {
  converter_kit::TempDir dir;
  const std::string name = (dir / "in.tif").string();
  converter_kit::WriteFile(name, file);
  Outcome o;
  V::InputFile = FIO::Open(name, FIO::kRead);
  EXPECT_GE(V::InputFile, 0);
  const uint32_t first = LittleEndian::Get32(file.data() + 4);
  FIO::Seek(V::InputFile, static_cast<int32_t>(first), FIO::kFromStart);
  testing::internal::CaptureStderr();
  try {
    V::FindFullSizeDirectory(V::Directory, V::EntryCount);
    V::ReadImageFields(o.halftoned, V::Description, V::Make, V::Model, o.photometric, o.width,
                       o.length, o.stripBytes, o.stripOffset);
  } catch (const platform::StopRequest& stop) {
    o.stopped = true;
    o.status = stop.status;
  }
  o.screen = testing::internal::GetCapturedStderr();
  FIO::Close(V::InputFile);
  o.description = V::Description;
  o.make = V::Make;
  o.model = V::Model;
  return o;
}

// ------------------------------------------------ the full-size directory
// A chain of directories, each a whole 16 x 4 page of its own width
// (9 + its index), so the width tells which one the reader took.
Bytes Chain(const std::vector<std::vector<Entry>>& marks) {
  TiffBytes f;
  const uint32_t data = f.Add(converter_kit::Pixels(16, 4));
  const uint32_t offsets = f.AddLongs({data, data + 2, data + 4, data + 6});
  const uint32_t counts = f.AddLongs({2, 2, 2, 2});
  uint32_t previous = 0;
  for (size_t i = 0; i < marks.size(); ++i) {
    std::vector<Entry> e = {{256, kShort, 1, static_cast<uint32_t>(9 + i)},
                            {257, kShort, 1, 4},
                            {273, kLong, 4, offsets},
                            {278, kShort, 1, 1},
                            {279, kLong, 4, counts}};
    e.insert(e.begin(), marks[i].begin(), marks[i].end());  // in front, in the order given
    const uint32_t at = f.AddDirectory(e);
    if (i == 0) {
      f.SetFirst(at);
    } else {
      f.SetNext(previous, at);
    }
    previous = at;
  }
  return f.bytes;
}

Entry Sub(uint32_t v, uint16_t type = kShort) { return {255, type, 1, v}; }
Entry NewSub(uint32_t v) { return {254, kLong, 1, v}; }

struct ChainCase {
  const char* name;
  std::vector<std::vector<Entry>> marks;
  int chosen;  // index of the directory taken; -1: none is full-size
};

class FullSizeDirectory : public testing::TestWithParam<ChainCase> {};

TEST_P(FullSizeDirectory, TakesTheRightDirectory) {
  const ChainCase& c = GetParam();
  const Outcome o = Read(Chain(c.marks));
  if (c.chosen < 0) {
    EXPECT_TRUE(o.stopped);
    EXPECT_EQ(o.status, 4);
    EXPECT_EQ(o.screen, V::kNoFullSize);
  } else {
    ASSERT_FALSE(o.stopped) << o.screen;
    EXPECT_EQ(o.width, 9 + c.chosen);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Chains, FullSizeDirectory,
    testing::Values(ChainCase{"ReducedThenFullSize", {{Sub(2)}, {Sub(1)}}, 1},
                    ChainCase{"SubfileTypeAsLong", {{Sub(1, kLong)}}, 0},
                    ChainCase{"AfterReducedNewSubfileType", {{NewSub(1)}, {Sub(1)}}, 1},
                    // SubfileType 1 wins over an earlier directory that only might be full-size.
                    ChainCase{"SubfileTypeBeforeUnmarked", {{}, {NewSub(0)}, {Sub(1)}}, 2},
                    ChainCase{"UnmarkedAsWrittenToday", {{}}, 0},
                    ChainCase{"NewSubfileTypeZero", {{NewSub(0)}}, 0},
                    ChainCase{"SkipsReducedAndMask", {{NewSub(1)}, {NewSub(4)}, {NewSub(2)}}, 2},
                    // A directory with any SubfileType is judged by it alone.
                    ChainCase{"PageSubfileTypeIsNotUnmarked", {{Sub(3)}, {}}, 1},
                    ChainCase{"OnlyFirstSubfileTypeCounts", {{Sub(1), Sub(2)}}, 0},
                    ChainCase{"SecondSubfileTypeIgnored", {{Sub(2), Sub(1)}, {NewSub(5)}}, -1},
                    // The value word is compared whole: padding makes it another value.
                    ChainCase{"ShortWithPadding", {{Sub(0x00010001)}}, -1},
                    ChainCase{"NothingFullSize", {{Sub(2)}, {NewSub(1)}, {NewSub(5)}}, -1}),
    [](const testing::TestParamInfo<ChainCase>& i) { return i.param.name; });

// A directory with SubfileType 1 is taken before its next-directory offset
// is read, so a file cut off right there still converts.
TEST(FullSizeDirectoryEnd, FullSizeDirectoryAtCutOffEnd) {
  Bytes file = Chain({{Sub(1)}});
  file.resize(file.size() - 4);
  const Outcome o = Read(file);
  EXPECT_FALSE(o.stopped) << o.screen;
}

// ---------------------------------------------------------- the fields
TEST(ImageFields, PlainPage) {
  const Outcome o = Read(converter_kit::Page());
  ASSERT_FALSE(o.stopped) << o.screen;
  EXPECT_EQ(o.width, 16);
  EXPECT_EQ(o.length, 4);
  EXPECT_EQ(o.stripBytes, 2);
  EXPECT_EQ(o.stripOffset, 8);
  EXPECT_EQ(o.photometric, 0);
  EXPECT_FALSE(o.halftoned);
  EXPECT_EQ(o.description, "");
  EXPECT_EQ(o.make, "");
  EXPECT_EQ(o.model, "");
  EXPECT_EQ(o.screen, "");
}

TEST(ImageFields, OnlyFieldsPresentAreJudged) {
  const Outcome o = Read(converter_kit::Page([](std::vector<Entry>& e, TiffBytes&) {
    for (uint16_t tag : {258, 259, 262, 277}) converter_kit::Drop(e, tag);
    converter_kit::Set(e, {296, kShort, 1, 2});    // ResolutionUnit
    converter_kit::Set(e, {33432, kAscii, 1, 0});  // a private tag
    converter_kit::Set(e, {264, kShort, 1, 7});    // CellWidth
  }));
  ASSERT_FALSE(o.stopped) << o.screen;
  EXPECT_EQ(o.width, 16);
}

TEST(ImageFields, PhotometricAndThreshholding) {
  struct Case {
    std::vector<Entry> set;
    uint16_t photometric;
    bool halftoned;
  };
  const Case cases[] = {
      {{{262, kShort, 1, 1}}, 1, false},
      {{{263, kShort, 1, 1}}, 0, false},
      {{{263, kShort, 1, 2}}, 0, true},
      {{{263, kShort, 1, 3}, {262, kShort, 1, 1}}, 1, true},
  };
  for (const Case& c : cases) {
    const Outcome o = Read(converter_kit::Page([&](std::vector<Entry>& e, TiffBytes&) {
      for (const Entry& x : c.set) converter_kit::Set(e, x);
    }));
    ASSERT_FALSE(o.stopped) << o.screen;
    EXPECT_EQ(o.photometric, c.photometric);
    EXPECT_EQ(o.halftoned, c.halftoned);
  }
}

TEST(ImageFields, LaterEntryOfATagWins) {
  const Outcome o = Read(converter_kit::Page([](std::vector<Entry>& e, TiffBytes&) {
    e.insert(e.begin() + 2, Entry{256, kShort, 1, 12});  // after the first ImageWidth
    e.insert(e.begin() + 1, Entry{256, kShort, 1, 9});   // before it
  }));
  ASSERT_FALSE(o.stopped) << o.screen;
  EXPECT_EQ(o.width, 12);
}

TEST(ImageFields, Texts) {
  const std::string longModel(200, 'm');
  const std::string longDescription(600, 'd');
  const Outcome o = Read(converter_kit::Page([&](std::vector<Entry>& e, TiffBytes& f) {
    converter_kit::Set(e, {270, kAscii, 601, f.AddText(longDescription)});
    converter_kit::Set(e, {271, kAscii, 4, 'A' | 'B' << 8 | 'C' << 16 | 'D' << 24});  // no NUL counted
    converter_kit::Set(e, {272, kAscii, 201, f.AddText(longModel)});
  }));
  ASSERT_FALSE(o.stopped) << o.screen;
  EXPECT_EQ(o.description, longDescription.substr(0, 511));
  EXPECT_EQ(o.make, "ABCD");
  EXPECT_EQ(o.model, longModel.substr(0, 127));

  const Outcome small = Read(converter_kit::Page([](std::vector<Entry>& e, TiffBytes& f) {
    converter_kit::Set(e, {270, kAscii, 2, 'A'});  // "A" and its NUL in the value word
    converter_kit::Set(e, {271, kAscii, 9, f.AddText(std::string("Hi\0there", 8))});
    converter_kit::Set(e, {272, kAscii, 0, 0x41414141});
  }));
  ASSERT_FALSE(small.stopped) << small.screen;
  EXPECT_EQ(small.description, "A");
  EXPECT_EQ(small.make, "Hi");
  EXPECT_EQ(small.model, "");
}

// GetTextField on its own: a text array smaller than the field.
TEST(ImageFields, TextCutToItsArray) {
  char text[3];
  V::GetTextField(V::DirEntry{270, converter_kit::kAscii, 4, 'w' | 'x' << 8 | 'y' << 16 | 'z' << 24}, text);
  EXPECT_STREQ(text, "wx");
}

// ------------------------------------------------------------- the rows
struct StripCase {
  const char* name;
  converter_kit::Edit edit;
  uint16_t stride;
  int32_t offset;
};

class StripLayout : public testing::TestWithParam<StripCase> {};

TEST_P(StripLayout, GivesTheRowStride) {
  const Outcome o = Read(converter_kit::Page(GetParam().edit));
  ASSERT_FALSE(o.stopped) << o.screen;
  EXPECT_EQ(o.stripBytes, GetParam().stride);
  EXPECT_EQ(o.stripOffset, GetParam().offset);
}

// Entries of the 16 x 4 page (2 bytes a row, rows from offset 8) stored in
// other ways; each must read as rows of 2 bytes from offset 8.
INSTANTIATE_TEST_SUITE_P(
    Strips, StripLayout,
    testing::Values(
        StripCase{"ShortByteCounts",
                  [](std::vector<Entry>& e, TiffBytes& f) {
                    converter_kit::Set(e, {279, kShort, 4, f.AddShorts({2, 2, 2, 2})});
                  },
                  2, 8},
        StripCase{"ShortOffsets",
                  [](std::vector<Entry>& e, TiffBytes& f) {
                    converter_kit::Set(e, {273, kShort, 4, f.AddShorts({8, 10, 12, 14})});
                  },
                  2, 8},
        StripCase{"TwoStripsInTheValueWord",
                  [](std::vector<Entry>& e, TiffBytes&) {
                    converter_kit::Set(e, {273, kShort, 2, 8 | 12 << 16});
                    converter_kit::Set(e, {278, kShort, 1, 2});
                    converter_kit::Set(e, {279, kShort, 2, 4 | 4 << 16});
                  },
                  2, 8},
        StripCase{"OneStripLong",
                  [](std::vector<Entry>& e, TiffBytes&) {
                    converter_kit::Set(e, {273, kLong, 1, 8});
                    converter_kit::Drop(e, 278);
                    converter_kit::Set(e, {279, kLong, 1, 8});
                  },
                  2, 8},
        StripCase{"OneStripRowsPerStripHuge",
                  [](std::vector<Entry>& e, TiffBytes&) {
                    converter_kit::Set(e, {273, kLong, 1, 8});
                    converter_kit::Set(e, {278, kLong, 1, 0xFFFFFFFF});
                    converter_kit::Set(e, {279, kLong, 1, 8});
                  },
                  2, 8},
        StripCase{"StripsOfThreeAndOneRows",
                  [](std::vector<Entry>& e, TiffBytes& f) {
                    converter_kit::Set(e, {273, kLong, 2, f.AddLongs({8, 14})});
                    converter_kit::Set(e, {278, kShort, 1, 3});
                    converter_kit::Set(e, {279, kLong, 2, f.AddLongs({6, 2})});
                  },
                  2, 8},
        // Without RowsPerStrip, strips share the rows out evenly.
        StripCase{"TwoStripsNoRowsPerStrip",
                  [](std::vector<Entry>& e, TiffBytes& f) {
                    converter_kit::Set(e, {273, kLong, 2, f.AddLongs({8, 12})});
                    converter_kit::Drop(e, 278);
                    converter_kit::Set(e, {279, kLong, 2, f.AddLongs({4, 4})});
                  },
                  2, 8},
        // A strip per row keeps the strips' byte count as the stride, also
        // when the rows carry padding and RowsPerStrip is missing.
        StripCase{"PaddedRowsOnePerStrip",
                  [](std::vector<Entry>& e, TiffBytes& f) {
                    const uint32_t data = f.Add(Bytes(16, 0x5A));
                    converter_kit::Set(e, {273, kLong, 4, f.AddLongs({data, data + 4, data + 8, data + 12})});
                    converter_kit::Set(e, {279, kLong, 4, f.AddLongs({4, 4, 4, 4})});
                  },
                  4, 48},
        StripCase{"PaddedRowsNoRowsPerStrip",
                  [](std::vector<Entry>& e, TiffBytes& f) {
                    const uint32_t data = f.Add(Bytes(12, 0x5A));
                    converter_kit::Set(e, {273, kLong, 4, f.AddLongs({data, data + 3, data + 6, data + 9})});
                    converter_kit::Drop(e, 278);
                    converter_kit::Set(e, {279, kShort, 4, f.AddShorts({3, 3, 3, 3})});
                  },
                  3, 48}),
    [](const testing::TestParamInfo<StripCase>& i) { return i.param.name; });

// A single strip of 65,536 bytes: the low 16 bits of its count are 0, but
// the strip is there, and the stride comes from the width.
TEST(StripLayoutLarge, StripOf65536Bytes) {
  TiffBytes f;
  const uint32_t data = f.Add(Bytes(65536, 0xA5));
  f.SetFirst(f.AddDirectory({{256, kShort, 1, 2048},
                             {257, kShort, 1, 256},
                             {273, kLong, 1, data},
                             {278, kShort, 1, 256},
                             {279, kLong, 1, 65536}}));
  const Outcome o = Read(f.bytes);
  ASSERT_FALSE(o.stopped) << o.screen;
  EXPECT_EQ(o.stripBytes, 256);
  EXPECT_EQ(o.width, 2048);
  EXPECT_EQ(o.length, 256);
}

}  // namespace
