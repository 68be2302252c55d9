// The real TIFF2Vor program, run as a user runs it with ZV set to a product
// folder made by vorsetup: exact screen text (standard error), exact status
// lines (standard output), exit codes, and what is left on disk.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "system/LittleEndian.h"
#include "tests/converter/ConverterTestKit.h"

namespace {

using converter_kit::Bytes;
using converter_kit::Entry;
using converter_kit::kAscii;
using converter_kit::kLong;
using converter_kit::kRational;
using converter_kit::kShort;
using converter_kit::TiffBytes;

const std::string kUsageLine = "Usage:   TIFF2Vor <inputTIFFfilename> <outputVorlanfilename>\r\n";
// Ends without a line end, as the program leaves it. The refusals below are matched against their
// message alone, so a file turned down while it is being read must not have printed this text
// first.
const std::string kConverted =
    "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n                     Converting picture file...";

// Two folders with different lifetimes: product_ is made once and shared by the whole suite, work_
// is new for each test because gtest builds a new fixture object each time. A test may leave files
// in work_, but must leave the product folder as it found it.
class Program : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    product_ = new converter_kit::TempDir;
    // The result is kept rather than asserted here: SetUp checks it, so each test stops with a
    // clear reason before its body runs.
    made_ = converter_kit::MakeProductDir(product_->path());
  }
  static void TearDownTestSuite() {
    delete product_;
    // Refused inherits these statics and gtest runs it as a suite of its own, so the pair is set
    // up and torn down again for it; the pointer must not keep the deleted folder.
    product_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(made_) << "vorsetup create failed"; }

  converter_kit::RunResult Run(const std::vector<std::string>& args) {
    return converter_kit::RunTIFF2Vor(work_.path(), product_->path().string(), args);
  }

  // Nothing but the named files in the work folder (no SWAPFILE), and the
  // product's temporary folder empty.
  void ExpectLeft(std::vector<std::string> names) {
    // Sorted here so that callers may list names in any order. The order is by character: in
    // NameLengths the 127-character name comes before the 128-character one, because '.' is less
    // than 'n', and "out.pic" comes last.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(converter_kit::List(work_.path()), names);
    // Both spellings are looked at, so a file left behind under either one shows up.
    for (const char* temp : {"TEMP", "temp"}) {
      EXPECT_TRUE(converter_kit::List(product_->path() / temp).empty()) << temp;
    }
  }

  converter_kit::TempDir work_;
  static converter_kit::TempDir* product_;
  static bool made_;
};

converter_kit::TempDir* Program::product_ = nullptr;
bool Program::made_ = false;

TEST_F(Program, Converts) {
  converter_kit::WriteLibtiff(work_ / "in.tif", {});
  const converter_kit::RunResult r = Run({"in.tif", "out.pic"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, kConverted);
  EXPECT_EQ(r.out, "");
  std::string errors;
  // Six images are expected in the output, levels 0 to 5. The read must come before the check of
  // errors, which it fills.
  EXPECT_EQ(converter_kit::ReadLibtiff(work_ / "out.pic", errors).size(), 6u);
  EXPECT_EQ(errors, "");
  ExpectLeft({"in.tif", "out.pic"});
}

TEST_F(Program, ThirdArgumentIgnoredAndQuotedNamesKeepBlanks) {
  converter_kit::WriteFile(work_ / "my page.tif", converter_kit::Page());
  const converter_kit::RunResult r = Run({"my page.tif", "my out.pic", "extra"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, kConverted);
  // A name split at its blank, or a use made of the third argument, would show here as a missing
  // or an extra file.
  ExpectLeft({"my out.pic", "my page.tif"});
}

TEST_F(Program, UsageWhenAnArgumentIsMissing) {
  converter_kit::WriteFile(work_ / "in.tif", converter_kit::Page());
  // No argument at all, then the input alone. The element type is spelled out because a range-for
  // cannot deduce it from nested braces.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"in.tif"}}) {
    const converter_kit::RunResult r = Run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, kUsageLine);
    EXPECT_EQ(r.out, converter_kit::kWarningLine);
  }
  ExpectLeft({"in.tif"});
}

TEST_F(Program, NotAnIntelTiffFile) {
  // Seven bytes, one short of the 8-byte header (byte order, the number 42, offset of the first
  // directory). The next two are whole but have the wrong byte order and the number 43.
  converter_kit::WriteFile(work_ / "short.tif", {'I', 'I', 42, 0, 8, 0, 0});
  converter_kit::WriteFile(work_ / "motorola.tif", {'M', 'M', 0, 42, 0, 0, 0, 8});
  converter_kit::WriteFile(work_ / "big.tif", {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  converter_kit::WriteFile(work_ / "text.tif", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
  // missing.tif is not written above, so a file that is not there gets the same message as one
  // with a bad header. These failures end in a line end and the warning line, unlike the refusals
  // further down, which come once the header has passed.
  for (const char* name : {"missing.tif", "short.tif", "motorola.tif", "big.tif", "text.tif"}) {
    const converter_kit::RunResult r = Run({name, "out.pic"});
    EXPECT_EQ(r.code, 1) << name;
    EXPECT_EQ(r.err, std::string(name) + " is not a Valid TIFF format file.\r\n");
    EXPECT_EQ(r.out, converter_kit::kWarningLine);
  }
  ExpectLeft({"big.tif", "motorola.tif", "short.tif", "text.tif"});
}

// A name is never cut to fit: one of 127 characters converts, a longer one
// is refused before anything is opened.
TEST_F(Program, NameLengths) {
  // 123 + 4 characters of ".tif" = 127, the longest name allowed.
  const std::string longest = std::string(123, 'n') + ".tif";
  converter_kit::WriteFile(work_ / longest, converter_kit::Page());
  // 124 + 4 = 128, one too many. The file does exist, so only the length can be the cause of the
  // refusal.
  const std::string tooLong = std::string(124, 'n') + ".tif";
  converter_kit::WriteFile(work_ / tooLong, converter_kit::Page());

  converter_kit::RunResult r = Run({longest, "out.pic"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, kConverted);

  r = Run({tooLong, "other.pic"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Input file name longer than 127 characters\r\n");
  EXPECT_EQ(r.out, converter_kit::kWarningLine);

  // The input is the 127-character name that has just converted, so the message can only be about
  // the output.
  r = Run({longest, std::string(300, 'o')});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Output file name longer than 127 characters\r\n");
  EXPECT_EQ(r.out, converter_kit::kWarningLine);
  ExpectLeft({longest, "out.pic", tooLong});
}

// The output would be emptied before the input is read: the same file under
// any name (as given, spelled in other letter case, or a hard link) is
// refused and left as it was.
TEST_F(Program, OutputThatIsTheInputIsRefused) {
  const converter_kit::Bytes page = converter_kit::Page();
  converter_kit::WriteFile(work_ / "page.tif", page);
  std::filesystem::create_hard_link(work_ / "page.tif", work_ / "link.tif");
  // No PAGE.TIF is made here: it must be matched to page.tif by its letters alone. The hard link
  // shares no part of its spelling with the input, so only the identity of the file can give it
  // away.
  for (const char* output : {"page.tif", "PAGE.TIF", "link.tif"}) {
    const converter_kit::RunResult r = Run({"page.tif", output});
    EXPECT_EQ(r.code, 1) << output;
    EXPECT_EQ(r.err, "Input and output name the same file: the input is not overwritten\r\n");
    EXPECT_EQ(r.out, converter_kit::kWarningLine);
    // Read after every run, so that a file emptied by one spelling is reported with that spelling.
    EXPECT_EQ(converter_kit::ReadFile(work_ / "page.tif"), page) << output;
  }
}

TEST_F(Program, RefusalCreatesNoOutputFile) {
  // The header is good, so the run gets as far as the directory entries; compression 5 is then
  // refused there. An Entry is given as tag, type, count, value.
  converter_kit::WriteFile(work_ / "in.tif", converter_kit::Page([](std::vector<Entry>& e, TiffBytes&) {
                   converter_kit::Set(e, {259, kShort, 1, 5});
                 }));
  const converter_kit::RunResult r = Run({"in.tif", "out.pic"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Cannot handle Compressed data");
  EXPECT_EQ(r.out, converter_kit::kHaltLine);
  ExpectLeft({"in.tif"});
}

// ------------------------------------------------------------ refusals
struct Refusal {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  // A function, not the bytes: each file is built when its own test runs, not when the table is
  // initialized.
  std::function<Bytes()> file;
  const char* message;
};

Bytes PageWith(Entry e) {
  return converter_kit::Page([e](std::vector<Entry>& entries, TiffBytes&) { converter_kit::Set(entries, e); });
}
Bytes PageWithout(uint16_t tag) {
  return converter_kit::Page([tag](std::vector<Entry>& entries, TiffBytes&) { converter_kit::Drop(entries, tag); });
}
// Sets the strip layout only; no picture data is added to match it. The lists may differ in
// length, which is how the "too few strips" cases are made. The cases below rely on a page of 4
// rows of 2 bytes, so {8, 10, 12, 14} with counts of 2 is the plain layout.
Bytes PageStrips(std::vector<uint32_t> offsets, std::vector<uint32_t> counts, int rowsPerStrip) {
  return converter_kit::Page([=](std::vector<Entry>& e, TiffBytes& f) {
    // One LONG stands in the value word itself.
    const auto field = [&f](const std::vector<uint32_t>& v) {
      return v.size() == 1 ? v[0] : f.AddLongs(v);
    };
    converter_kit::Set(e, {273, kLong, static_cast<uint32_t>(offsets.size()), field(offsets)});
    converter_kit::Set(e, {279, kLong, static_cast<uint32_t>(counts.size()), field(counts)});
    // Negative means no RowsPerStrip entry, which in TIFF makes one strip of the whole image. 0 is
    // still written, as RowsPerStripZero needs it.
    if (rowsPerStrip < 0) {
      converter_kit::Drop(e, 278);
    } else {
      converter_kit::Set(e, {278, kShort, 1, static_cast<uint32_t>(rowsPerStrip)});
    }
  });
}

// The reduced page's directory (written last) with its next-directory
// offset set.
Bytes Reduced();
Bytes PageNext(uint32_t next) {
  Bytes b = Reduced();
  // Bytes 4 to 7 of the header hold the offset of the first directory.
  const uint32_t dir = LittleEndian::Get32(b.data() + 4);
  TiffBytes f;
  f.bytes = b;
  f.SetNext(dir, next);
  return f.bytes;
}

// SubfileType 2 marks a reduced-size image, which the reader passes over to follow the
// next-directory offset. That makes this page the base for the tests of the directory chain; with
// no further directory it is itself the NoFullSize case.
Bytes Reduced() {
  return converter_kit::Page([](std::vector<Entry>& e, TiffBytes&) { converter_kit::Set(e, {255, kShort, 1, 2}); });
}

// Each file is meant to break one rule and meet those checked before it, since the first failure
// decides the message. A change in the order of the reader's checks can therefore change which
// message a row gets.
const Refusal kRefusals[] = {
    {"BitsPerSample",
     [] {
       return PageWith({258, kShort, 1, 2});
     },
     "BitsPerSample # 1"},
    {"BitsPerSamplePadding",
     [] {
       // The SHORT itself is 1, which alone would pass; the other half of the 4-byte value word is
       // not 0, and that is enough to be refused.
       return PageWith({258, kShort, 1, 0x00010001});
     },
     "BitsPerSample # 1"},
    {"Compression",
     [] {
       return PageWith({259, kShort, 1, 5});
     },
     "Cannot handle Compressed data"},
    {"Colour",
     [] {
       return PageWith({262, kShort, 1, 2});
     },
     "Cannot handle color interpretations"},
    {"FillOrder",
     [] {
       return PageWith({266, kShort, 1, 2});
     },
     "FillOrder MUST be 1"},
    {"Orientation",
     [] {
       return PageWith({274, kShort, 1, 4});
     },
     "Orientation must be 1"},
    {"SamplesPerPixel",
     [] {
       return PageWith({277, kShort, 1, 3});
     },
     "SamplePerPixel must be 1"},
    {"MinSampleValue",
     [] {
       return PageWith({280, kShort, 1, 1});
     },
     "MinSampleValue must be 0"},
    {"MaxSampleValue",
     [] {
       return PageWith({281, kShort, 1, 255});
     },
     "MaxSampleValue must be 1"},
    {"NoWidth", [] { return PageWithout(256); }, "Cannot find ImageWidth entry"},
    {"WidthZero",
     [] {
       // A width of 0 gets the same message as no width entry.
       return PageWith({256, kShort, 1, 0});
     },
     "Cannot find ImageWidth entry"},
    {"NoLength", [] { return PageWithout(257); }, "Cannot find ImageLength entry"},
    {"NoStripOffsets", [] { return PageWithout(273); }, "Cannot find StripOffsets entry"},
    {"NoStripByteCounts", [] { return PageWithout(279); }, "Cannot find StripByteCounts entry"},
    {"FirstStripByteCountZero",
     [] {
       // Only the first count is 0, and it is reported as a missing entry, not as a strip too
       // small for its row.
       return PageStrips({8, 10, 12, 14}, {0, 2, 2, 2}, 1);
     },
     "Cannot find StripByteCounts entry"},
    // The first refusal in file order ends the reading.
    {"FirstRefusalWins",
     [] {
       // Three faults: tag 258 comes before 259 in the file, and a missing width can only be known
       // once the entries have been read.
       return converter_kit::Page([](std::vector<Entry>& e, TiffBytes&) {
         converter_kit::Set(e, {259, kShort, 1, 5});
         converter_kit::Set(e, {258, kShort, 1, 8});
         converter_kit::Drop(e, 256);
       });
     },
     "BitsPerSample # 1"},
    {"NoFullSize", Reduced, "Cannot find full-size image directory"},

    {"WidthAbove65535",
     [] {
       // 65536 does not fit in a SHORT, so the entry has to be a LONG.
       return PageWith({256, kLong, 1, 65536});
     },
     "ImageWidth must be at most 65535"},
    {"LengthAbove65535",
     [] {
       return PageWith({257, kLong, 1, 70000});
     },
     "ImageLength must be at most 65535"},

    {"HeaderOnly", [] { return Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}; },
     "Image directory offset beyond end of file"},
    {"FirstOffsetHuge", [] { return Bytes{'I', 'I', 42, 0, 0, 0, 0, 0x80, 0, 0}; },
     "Image directory offset beyond end of file"},
    {"NextBeyondEnd", [] { return PageNext(0x100000); },
     "Image directory offset beyond end of file"},
    {"CutOffInsideEntries",
     [] {
       Bytes b = Reduced();
       // The last 4 bytes are the next-directory offset, so cutting 10 also takes 6 bytes of the
       // last 12-byte entry.
       b.resize(b.size() - 10);
       return b;
     },
     "Image directory cut off by end of file"},
    {"CutOffBeforeNextOffset",
     [] {
       Bytes b = Reduced();
       // Leaves every entry whole and only half of the next-directory offset.
       b.resize(b.size() - 2);
       return b;
     },
     "Image directory cut off by end of file"},
    {"LoopsToItself",
     [] {
       Bytes b = Reduced();
       TiffBytes f;
       f.bytes = b;
       const uint32_t dir = LittleEndian::Get32(b.data() + TIFFdef::kFirstDirectoryField);
       f.SetNext(dir, dir);
       return f.bytes;
     },
     "Image directory chain loops back"},
    {"LoopsToEarlier",
     [] {
       TiffBytes f;
       const uint32_t a = f.AddDirectory({{255, kShort, 1, 2}});
       // The second directory points back to the first, whose own link can be set only now that b
       // is known. The chain runs a, b, a, so comparing a directory with itself alone would not
       // find the loop.
       const uint32_t b = f.AddDirectory({{255, kShort, 1, 3}}, a);
       f.SetFirst(a);
       f.SetNext(a, b);
       return f.bytes;
     },
     "Image directory chain loops back"},
    {"MoreThan100Entries",
     [] {
       TiffBytes f;
       // One entry above the limit of 100.
       std::vector<Entry> e(101, Entry{33000, kShort, 1, 0});
       f.SetFirst(f.AddDirectory(e));
       return f.bytes;
     },
     "Image directory has more than 100 entries"},

    {"StripOffsetsType",
     [] {
       return PageWith({273, kRational, 1, 8});
     },
     "StripOffsets must be SHORT or LONG"},
    {"StripByteCountsType",
     [] {
       return PageWith({279, kAscii, 4, 8});
     },
     "StripByteCounts must be SHORT or LONG"},
    {"StripOffsetsArrayOutside",
     [] {
       // Four LONGs take 16 bytes, and 0x7FFFFFF0 + 16 = 0x80000000, just past the largest signed
       // 32-bit number.
       return PageWith({273, kLong, 4, 0x7FFFFFF0});
     },
     "StripOffsets array beyond end of file"},
    {"StripByteCountsArrayOutside",
     [] {
       // Taken as a signed number this offset would be -16 and seem to lie before the end of the
       // file.
       return PageWith({279, kShort, 4, 0xFFFFFFF0});
     },
     "StripByteCounts array beyond end of file"},
    {"RowsPerStripZero",
     [] {
       return PageWith({278, kShort, 1, 0});
     },
     "RowsPerStrip must not be 0"},
    {"RowLongerThanBuffer",
     [] {
       // Each strip is one row of 12289 bytes, one above the limit, and the offsets follow on
       // without a gap (8 + 12289 = 12297), so no other strip rule is broken.
       return PageStrips({8, 12297, 24586, 36875}, {12289, 12289, 12289, 12289}, 1);
     },
     "Cannot handle rows longer than 12288 bytes"},
    {"TooFewStripOffsets",
     [] {
       return PageStrips({8, 10, 12}, {2, 2, 2, 2}, 1);
     },
     "StripOffsets has too few strips"},
    {"TooFewStripByteCounts",
     [] {
       return PageStrips({8, 10, 12, 14}, {2, 2, 2}, 1);
     },
     "StripByteCounts has too few strips"},
    {"GapBetweenStrips",
     [] {
       // The second strip ends at 10 + 2 = 12, but the third starts at 13.
       return PageStrips({8, 10, 13, 15}, {2, 2, 2, 2}, 1);
     },
     "StripOffsets must follow each other without gaps"},
    {"StripsOutOfOrder",
     [] {
       return PageStrips({8, 12, 10, 14}, {2, 2, 2, 2}, 1);
     },
     "StripOffsets must follow each other without gaps"},
    {"MultiRowStripsWithGap",
     [] {
       // Two rows of 2 bytes end at 8 + 4 = 12, but the second strip starts at 14.
       return PageStrips({8, 14}, {4, 4}, 2);
     },
     "StripOffsets must follow each other without gaps"},
    {"StripShorterThanItsRow",
     [] {
       // The offsets stay 2 apart, so there is no gap; only the third count, 1, is below the 2
       // bytes of a row.
       return PageStrips({8, 10, 12, 14}, {2, 2, 1, 2}, 1);
     },
     "StripByteCounts too small for the strip's rows"},
    {"RowStrideBelowRowBytes",
     [] {
       // Offsets and counts agree with each other, but 1 byte per strip cannot hold a row of 2.
       return PageStrips({8, 9, 10, 11}, {1, 1, 1, 1}, 1);
     },
     "StripByteCounts too small for the strip's rows"},
    {"MultiRowStripShort",
     [] {
       // The last strip needs 2 rows of 2 bytes = 4 and has 3.
       return PageStrips({8, 12}, {4, 3}, 2);
     },
     "StripByteCounts too small for the strip's rows"},
    {"DataBeyondEnd", [] { return PageStrips({0x10000}, {8}, -1); },
     "StripOffsets point beyond end of file"},
    {"LastRowsBeyondEnd",
     [] {
       // One strip of the whole image, starting 4 bytes before the end of
       // the file.
       Bytes b = PageStrips({0}, {8}, -1);
       TiffBytes f;
       f.bytes = b;
       // The offset depends on the size of the finished file, so the page is built with 0 and its
       // StripOffsets entry is then found and rewritten in place, which leaves the size as it was.
       const uint32_t dir = LittleEndian::Get32(b.data() + TIFFdef::kFirstDirectoryField);
       const uint16_t count = LittleEndian::Get16(b.data() + dir);
       for (uint16_t i = 0; i < count; ++i) {
         const uint32_t at = dir + TIFFdef::kEntryCountSize + TIFFdef::kEntrySize * i;
         TIFFdef::DirEntry e = TIFFdef::DecodeEntry(&b[at]);
         if (e.tag != TIFFdef::kStripOffsetsTag) continue;
         // Of the 8 bytes of picture, the first two rows fit in the last 4 bytes of the file and
         // the other two lie beyond it. A check of the strip's start alone would let this pass.
         e.value = f.Size() - 4;
         TIFFdef::EncodeEntry(e, &f.bytes[at]);
       }
       return f.bytes;
     },
     "StripOffsets point beyond end of file"},
};

class Refused : public Program, public testing::WithParamInterface<Refusal> {};

// Each refusal: the message with no line end, the HALT status line, exit
// code 1, and an existing output file left as it was.
TEST_P(Refused, WithItsMessage) {
  converter_kit::WriteFile(work_ / "in.tif", GetParam().file());
  const Bytes previous = {'o', 'l', 'd'};
  // With an output already there, opening it for writing too early would show as lost contents,
  // which RefusalCreatesNoOutputFile cannot see.
  converter_kit::WriteFile(work_ / "out.pic", previous);
  const converter_kit::RunResult r = Run({"in.tif", "out.pic"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, GetParam().message);
  EXPECT_EQ(r.out, converter_kit::kHaltLine);
  EXPECT_EQ(converter_kit::ReadFile(work_ / "out.pic"), previous);
  ExpectLeft({"in.tif", "out.pic"});
}

INSTANTIATE_TEST_SUITE_P(Inputs, Refused, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& i) { return i.param.name; });

// "Cannot open TIFF file " comes only when the file passed the header check
// and then cannot be opened again; the open is made to fail in a helper
// that runs the converter in its own process.
TEST_F(Program, CannotOpenAfterHeaderCheck) {
  // Refused for its compression, so the run stops soon after the reader's open and opens nothing
  // later.
  converter_kit::WriteFile(work_ / "in.tif", PageWith({259, kShort, 1, 5}));
  converter_kit::TempDir scratch;
  // Kept outside the work folder, so that ExpectLeft does not find it there.
  const std::string counts = (scratch / "opens").string();
  // First count the opens of a run that stops right after the reader's
  // open; that open is the last of them.
  converter_kit::RunResult r =
      converter_kit::RunFaultRun(work_.path(), product_->path().string(), counts, 0, {"in.tif", "out.pic"});
  ASSERT_EQ(r.code, 1);
  std::ifstream in(counts);
  uint32_t opens = 0;
  in >> opens;
  // At least the header check and the reader each open a file; with fewer, the last open would not
  // be the one meant.
  ASSERT_GE(opens, 2u);
  // The same run again, now with the number of the open that is to fail; the 0 in the first run
  // made none fail. Both runs must make the same opens for the count to hold.
  r = converter_kit::RunFaultRun(work_.path(), product_->path().string(), counts, opens,
                       {"in.tif", "out.pic"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Cannot open TIFF file in.tif");
  EXPECT_EQ(r.out, converter_kit::kHaltLine);
  ExpectLeft({"in.tif"});
}

}  // namespace
