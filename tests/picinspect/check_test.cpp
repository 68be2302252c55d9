// The checker: sound files pass, each kind of damage is named in one line,
// and no truncation or flipped header bit goes unnoticed.

#include <functional>

#include "picture/CreatePICfile.h"
#include "platform/Platform.h"
#include "tests/picinspect/PicinspectTestKit.h"

namespace picinspect_kit {
namespace {

namespace P = CreatePICfile;

// No problems give an empty string, so comparing with "" shows the whole list when a test fails.
std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// The value word of entry i of level k, and its position.
size_t ValueAt(uint16_t k, uint16_t i) { return P::EntryOffset(k, i) + 8; }
// An entry is a 2-byte tag, a 2-byte type, the 4-byte count and the 4-byte value word, hence 4
// here and 8 above.
size_t CountAt(uint16_t k, uint16_t i) { return P::EntryOffset(k, i) + 4; }

// Empty texts have count 1 and fit the value word, so no text bytes stand between the shared
// arrays and the row, which starts at 1592. Its 20 pixels take 3 bytes.
HandPicture SingleRowPicture() {
  HandPicture p = SamplePicture();
  p.level0 = RandomBitmap(20, 1, 3);
  p.make = "";
  p.model = "";
  p.description = "";
  return p;
}

TEST_F(InspectTest, AssembledPicturesAreSound) {
  HandPicture longTexts = SamplePicture();
  longTexts.make = "Make of four";
  longTexts.model = "Abc";  // n = 4: still in the value word
  HandPicture oneByOne;     // the sizes the writer gives a 1 x 1 image
  oneByOne.level0 = RandomBitmap(1, 1, 9);
  oneByOne.reduced = {ToneLevel::Random(1, 1, 1), ToneLevel::Random(0, 0, 2),
                      ToneLevel::Random(0, 0, 3), ToneLevel::Random(0, 0, 4),
                      ToneLevel::Random(4, 0, 5)};
  // Zero rows give level 0 strip arrays with count 0, whose offsets still have to be the ones the
  // checker expects.
  HandPicture noRows = SamplePicture();
  noRows.level0 = Bitmap::Filled(16, 0, 0);
  const std::pair<const char*, HandPicture> cases[] = {
      {"sample", SamplePicture()}, {"single row", SingleRowPicture()},
      {"long texts", longTexts},   {"1 x 1", oneByOne},
      {"no rows", noRows},
  };
  for (const auto& [name, picture] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Joined(CheckBytes(Assemble(picture))), "");
  }
}

// A case changes a fresh copy of the sample in place. The expected text is compared as a beginning
// only, so a message may end in numbers that are not spelled out here.
struct Damage {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> apply;
  const char* expected;  // the first problem line, or its beginning
  bool alone = true;     // no other problem follows
};

TEST_F(InspectTest, DamageIsNamed) {
  const std::vector<uint8_t> sample = Assemble(SamplePicture());
  // Two reads are needed: the value word leads to the array of plane offsets, and the array's
  // first element leads to the pixels of plane 1. For level 2 just below, one read is enough,
  // since the array itself is damaged.
  const uint32_t level1Planes = Get32(sample, Get32(sample, ValueAt(1, P::kStripOffsets)));
  const uint32_t level2Array = Get32(sample, ValueAt(2, P::kStripOffsets));
  const uint32_t level0Counts = Get32(sample, ValueAt(0, P::kStripByteCounts));
  const uint32_t modelText = Get32(sample, ValueAt(0, P::kModel));
  // Directories are 246 bytes apart from 8 on, which gives the expected links: level 3 at 8 + 3 *
  // 246 = 746 and level 5 at 8 + 5 * 246 = 1238. Likewise level 3's resolution is at 1484 + 3 * 16
  // = 1532.
  const Damage cases[] = {
      {"cut inside the header block", [](auto& b) { b.resize(1000); },
       "file is cut short: 1000 bytes, the header block needs 1484"},
      {"cut inside level 2", [&](auto& b) { b.resize(level2Array - 5); }, "file is cut short at "},
      {"last byte missing", [](auto& b) { b.pop_back(); }, "file is cut short at "},
      {"chain broken", [](auto& b) { Put32(b, P::DirectoryOffset(2) + 242, 0); },
       "level 2: next directory at 0, expected 746"},
      {"chain loops", [](auto& b) { Put32(b, P::DirectoryOffset(4) + 242, 8); },
       "level 4: next directory at 8, expected 1238"},
      {"last directory chained on", [](auto& b) { Put32(b, P::DirectoryOffset(5) + 242, 254); },
       "level 5: next directory at 254, expected 0"},
      {"placeholder left", [](auto& b) { Put32(b, ValueAt(3, P::kImageWidth), P::kPlaceholder); },
       "unfinished: 1 field still holds the placeholder FFFF1F1FH (first: level 3 ImageWidth)"},
      {"tags out of order",
       [](auto& b) {
         // Exchanges the whole entries 3 and 4, so each is intact in itself and just the order of
         // the tags is wrong.
         std::swap_ranges(b.begin() + P::EntryOffset(1, 3), b.begin() + P::EntryOffset(1, 4),
                          b.begin() + P::EntryOffset(1, 4));
       },
       "level 1: entry 3 has tag 259, expected 258 (BitsPerSample); tags out of order"},
      {"wrong type", [](auto& b) { Put16(b, P::EntryOffset(0, P::kImageWidth) + 2, 4); },
       "level 0 ImageWidth: type 4, expected 3"},
      {"entry missing", [](auto& b) { Put16(b, P::DirectoryOffset(5), 19); },
       "level 5: 19 directory entries, expected 20"},
      {"wrong subfile type", [](auto& b) { Put32(b, ValueAt(2, P::kSubfileType), 1); },
       "level 2 SubfileType: value 1, expected 2"},
      {"SHORT with a high half", [](auto& b) { Put32(b, ValueAt(0, P::kOrientation), 0x10001); },
       "level 0 Orientation: value 65537, expected 1"},
      {"wrong count", [](auto& b) { Put32(b, CountAt(3, P::kStripByteCounts), 1); },
       "level 3 StripByteCounts: count 1, expected 3"},
      {"plane offset off by one",
       [&](auto& b) { Put32(b, level2Array + 4, Get32(b, level2Array + 4) + 1); },
       "level 2 StripOffsets[1] is "},
      {"array moved",
       [](auto& b) {
         // The array stays where it is; the entry now points 4 bytes past its start.
         Put32(b, ValueAt(2, P::kStripByteCounts), Get32(b, ValueAt(2, P::kStripByteCounts)) + 4);
       },
       "level 2 StripByteCounts: array at "},
      {"row byte count", [&](auto& b) { Put32(b, level0Counts + 4, 3); },
       "level 0 StripByteCounts[1] is 3, expected 2"},
      {"level longer than its planes", [](auto& b) { Put32(b, ValueAt(2, P::kImageLength), 4); },
       "level 2 RowsPerStrip: value 3, expected 4", false},
      {"resolution", [](auto& b) { Put32(b, P::XResolutionOffset(3), 63); },
       "level 3 XResolution at 1532: 63/1, expected 64/1"},
      {"shared array", [](auto& b) { Put16(b, P::kBitsPerSampleArray + 2, 2); },
       "BitsPerSample values at 1580: 1, 2, 1, expected 1, 1, 1"},
      {"texts disagree", [](auto& b) { Put32(b, ValueAt(4, P::kMake), 'A'); },
       "level 4 Make: count 3 and value 65 differ from level 0's 3 and 25153"},
      {"inline text without its NUL",
       [](auto& b) {
         // The bytes are 'A', 'b', 'c' and 0, while the count stays 3 and so asks for a NUL in the
         // third place. All six levels get the same word, because a change in one alone would be
         // reported as a difference from level 0.
         for (uint16_t k = 0; k < 6; ++k) Put32(b, ValueAt(k, P::kMake), 0x636241);
       },
       "Make: the value word 00636241H does not hold a text of 2 characters, its NUL and zeros"},
      {"text without its NUL", [&](auto& b) { b[modelText + 7] = 'x'; }, "Model: the 8 bytes at "},
      {"pixel in two planes",
       [&](auto& b) {
         // The first pixel is white, so it is in no plane yet. Setting it in one plane would just
         // make it another valid tone; it takes two planes to make a contradiction.
         b[level1Planes] |= 0x80;       // plane 1, row 0, column 0 (white)
         b[level1Planes + 10] |= 0x80;  // plane 2: 5 rows of 2 bytes further
       },
       "level 1: 1 pixel is set in more than one plane (first at column 0, row 0)"},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    // The copy keeps one case's damage out of the next, and the offsets read from the sample stay
    // right for it.
    std::vector<uint8_t> b = sample;
    d.apply(b);
    const std::vector<std::string> problems = CheckBytes(b);
    // Stops here when nothing was found, since the next line reads the first problem.
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems[0].substr(0, std::string(d.expected).size()), d.expected)
        << Joined(problems);
    // A longer level 2 also contradicts the size of its planes, so that case may bring further
    // lines; the others must cause no follow-up messages.
    if (d.alone) {
      EXPECT_EQ(problems.size(), 1u) << Joined(problems);
    }
  }
}

// The writer keeps a single row's offset and count in the value words; an
// array offset there instead is a fault.
TEST_F(InspectTest, SingleRowKeepsItsOffsetInTheValueWord) {
  std::vector<uint8_t> b = Assemble(SingleRowPicture());
  // With a single row this word is the offset of the row itself, not of an array.
  const uint32_t row = Get32(b, ValueAt(0, P::kStripOffsets));
  // The 4-byte arrays still follow the row: StripByteCounts, then StripOffsets.
  const uint32_t array = row + 3 + 4;
  // Makes sure the computed place, 3 row bytes and one 4-byte count further, really holds the
  // unused offset array. With the row at 1592 that is 1599.
  ASSERT_EQ(Get32(b, array), row);
  Put32(b, ValueAt(0, P::kStripOffsets), array);
  EXPECT_EQ(Joined(CheckBytes(b)), "level 0 StripOffsets: row at " + std::to_string(array) +
                                       ", expected " + std::to_string(row) + "\n");
}

TEST_F(InspectTest, EveryTruncationIsNoticed) {
  const std::vector<uint8_t> whole = Assemble(SamplePicture());
  // Starts at the empty file and ends one byte short of the whole. The description stands last, so
  // the longest cut loses nothing but its closing NUL.
  for (size_t n = 0; n < whole.size(); ++n) {
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(n));
    ASSERT_FALSE(CheckBytes(cut).empty()) << "cut at " << n;
  }
}

// Every byte of the header block and the fixed data area is determined by
// the rest of the file, so flipping any bit of it must be noticed. (Widths
// are multiples of 8, so that any flipped width bit changes the bytes per
// row.)
TEST_F(InspectTest, EveryFlippedHeaderBitIsNoticed) {
  HandPicture p;
  p.level0 = RandomBitmap(16, 3, 1);
  p.reduced = {ToneLevel::Random(8, 5, 1), ToneLevel::Random(16, 3, 2), ToneLevel::Random(8, 2, 3),
               ToneLevel::Random(16, 1, 4), ToneLevel::Random(8, 2, 5)};
  // "Scanner" and "Page" need more than four bytes with their NUL, so their value words are
  // offsets, while the empty model stays in its value word. Flips thus hit both kinds of text
  // entry.
  p.make = "Scanner";
  p.model = "";
  p.description = "Page";
  const std::vector<uint8_t> whole = Assemble(p);
  // Without a sound start the loop would prove nothing, as any flip would seem to be noticed.
  ASSERT_TRUE(CheckBytes(whole).empty());
  // 1592 is the end of the fixed part: 1484 bytes of header block, 96 of resolutions and 12 of
  // shared arrays.
  for (size_t at = 0; at < 1592; ++at) {
    // After 80H the shift gives 100H, which the cast cuts to 0, so the loop ends after eight bits.
    for (uint8_t bit = 1; bit != 0; bit = static_cast<uint8_t>(bit << 1)) {
      std::vector<uint8_t> b = whole;
      b[at] ^= bit;
      ASSERT_FALSE(CheckBytes(b).empty()) << "byte " << at << " bit " << int(bit);
    }
  }
}

TEST_F(InspectTest, WriterOutputIsSound) {
  struct Case {
    const char* name;
    Bitmap image;
    const char *description, *make, *model;
    bool halftoned;
  };
  const Case cases[] = {
      {"1 x 1", RandomBitmap(1, 1, 1), "", "", "", false},
      {"one row", RandomBitmap(40, 1, 2), "One row", "Ab", "", false},
      {"100 x 100", RandomBitmap(100, 100, 3), "", "Make", "Model X", true},
      {"odd sizes", RandomBitmap(37, 53, 4), "Scanned page", "Scan Co", "Abc", false},
      {"a larger page", RandomBitmap(640, 480, 5), "Page 1 of 1", "Maker", "M", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes the same name again. The exit code is asserted first, so that an earlier
    // case's file is not checked in place of this one.
    ASSERT_EQ(Convert(c.image, "out.pic", c.description, c.make, c.model, c.halftoned), 0);
    EXPECT_EQ(Joined(CheckFile("out.pic")), "");
  }
}

TEST_F(InspectTest, DamagedWriterOutputIsNamed) {
  ASSERT_EQ(Convert(RandomBitmap(120, 90, 6), "out.pic", "A page", "Maker", "Model"), 0);
  const std::vector<uint8_t> sound = ReadFile("out.pic");

  // Half the file still holds the complete header block, and the cut must be the one thing
  // reported, not also the arrays and planes that went with it.
  std::vector<uint8_t> b(sound.begin(), sound.begin() + static_cast<long>(sound.size() / 2));
  std::vector<std::string> problems = CheckBytes(b);
  ASSERT_EQ(problems.size(), 1u) << Joined(problems);
  EXPECT_EQ(problems[0].rfind("file is cut short at " + std::to_string(b.size()) + " bytes", 0),
            0u);

  b = sound;
  // Cuts the chain after level 3; the expected link is level 4's directory at 8 + 4 * 246 = 992.
  Put32(b, P::DirectoryOffset(3) + 242, 0);
  EXPECT_EQ(Joined(CheckBytes(b)), "level 3: next directory at 0, expected 992\n");

  b = sound;
  std::swap_ranges(b.begin() + P::EntryOffset(0, 10), b.begin() + P::EntryOffset(0, 11),
                   b.begin() + P::EntryOffset(0, 11));
  problems = CheckBytes(b);
  ASSERT_FALSE(problems.empty());
  EXPECT_EQ(problems[0],
            "level 0: entry 10 has tag 274, expected 273 (StripOffsets); tags out of order");

  // A writer stopped halfway leaves nothing under the final name; a file
  // whose writing was cut off (a killed writer's temporary) still holds
  // the first pass's placeholders.
  using platform::faults::Kind;
  // The number is far beyond the writes of one conversion, so none fails and the run serves to
  // count them.
  platform::faults::Arm(Kind::kFailedWrite, 0xFFFFFFFFu);
  ASSERT_EQ(Convert(RandomBitmap(120, 90, 6), "counted.pic"), 0);
  const uint32_t writes = platform::faults::OperationCount();
  // Uses the count from the run before to strike in the middle. The image and texts are the same,
  // so both runs make the same writes up to that point.
  platform::faults::Arm(Kind::kFailedWrite, writes / 2, true);
  const int code = Convert(RandomBitmap(120, 90, 6), "stopped.pic");
  // Comes before the assertion, which leaves the test when it fails and would keep the fault armed
  // for later tests.
  platform::faults::Disarm();
  ASSERT_NE(code, 0) << writes;
  EXPECT_TRUE(ReadFile("stopped.pic").empty());
  b = sound;
  // Puts the placeholder into the value word of level 0's ImageWidth, 8 bytes into entry 1, in an
  // otherwise sound file.
  Put32(b, P::EntryOffset(0, 1) + 8, P::kPlaceholder);
  problems = CheckBytes(b);
  ASSERT_FALSE(problems.empty());
  EXPECT_EQ(problems[0].rfind("unfinished: ", 0), 0u) << Joined(problems);
}

}  // namespace
}  // namespace picinspect_kit
