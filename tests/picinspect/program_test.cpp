// The program as a user runs it: its reports, its one-line refusals and its
// exit codes.

#include <algorithm>

#include "InspectFixture.h"
#include "picture/CreatePICfile.h"

namespace inspect_test {
namespace {

namespace P = CreatePICfile;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(InspectTest, RefusalsAreOneLineAndExitOne) {
  WriteFile("sample.pic", Assemble(SamplePicture()));
  WriteFile("notes.txt", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
  WriteFile("tiny.pic", {'I', 'I', 42, 0, 8, 0, 0, 0, 20, 0});
  std::vector<uint8_t> b = Assemble(SamplePicture());
  Put32(b, Get32(b, P::EntryOffset(0, P::kStripOffsets) + 8) + 4, 0x7FFFFFFF);  // row 1
  WriteFile("rowgone.pic", b);
  const std::string longName(140, 'n');
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "Usage:   picinspect info|check <picture>"},
      {{"show", "sample.pic"}, "Usage:"},
      {{"info", "sample.pic", "more"}, "Usage:"},
      {{"render", "sample.pic", "1"}, "Usage:"},
      {{"info", "missing.pic"}, "Cannot open file missing.pic"},
      {{"check", "missing.pic"}, "Cannot open file missing.pic"},
      {{"render", "missing.pic", "0", "x.png"}, "Cannot open file missing.pic"},
      {{"info", "notes.txt"}, "notes.txt is not a picture file"},
      {{"check", "notes.txt"}, "notes.txt is not a picture file"},
      {{"render", "tiny.pic", "0", "x.png"}, "tiny.pic is not a picture file"},
      {{"render", "sample.pic", "6", "x.png"}, "Level 6 is out of range: give 0 to 5"},
      {{"render", "sample.pic", "-1", "x.png"}, "Level -1 is out of range: give 0 to 5"},
      {{"render", "sample.pic", "one", "x.png"}, "Level one is out of range: give 0 to 5"},
      {{"render", "sample.pic", "4", "x.png"}, "Level 4 of sample.pic is empty: nothing to render"},
      {{"render", "sample.pic", "0", "nodir/x.png"}, "Cannot create file nodir/x.png"},
      {{"render", "rowgone.pic", "0", "x.png"}, "level 0: rows lie outside the file"},
      {{"info", longName}, "Name too long (more than 127 characters)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
    // One line, on the screen: CR LF, the message, CR LF.
    EXPECT_EQ(o.err.rfind("\r\n" + std::string(c.message), 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 2) << o.err;
    EXPECT_TRUE(o.err.ends_with("\r\n")) << o.err;
  }
  EXPECT_FALSE(std::filesystem::exists(Path("x.png")));  // no half-written image stays
}

TEST_F(InspectTest, CheckReportsProblemsOnePerLine) {
  std::vector<uint8_t> b = Assemble(SamplePicture());
  WriteFile("sound.pic", b);
  Outcome o = Run({"check", "sound.pic"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "sound.pic: sound picture file\n");

  Put32(b, P::DirectoryOffset(1) + 242, 0);
  Put32(b, P::XResolutionOffset(0) + 4, 2);
  WriteFile("damaged.pic", b);
  o = Run({"check", "damaged.pic"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out,
            "level 1: next directory at 0, expected 500\n"
            "level 0 XResolution at 1484: 300/2, expected 300/1\n");
  EXPECT_EQ(o.err, "\r\ndamaged.pic: 2 problems\r\n");
}

TEST_F(InspectTest, InfoListsLevelsPlanesAndTexts) {
  const std::vector<uint8_t> b = Assemble(SamplePicture());
  WriteFile("sample.pic", b);
  const Outcome o = Run({"info", "sample.pic"});
  ASSERT_EQ(o.code, 0) << o.err;
  const uint32_t level1 = Get32(b, P::EntryOffset(1, P::kStripOffsets) + 8);
  const std::string planes = "  planes: light at " + std::to_string(Get32(b, level1)) +
                             ", dark at " + std::to_string(Get32(b, level1 + 4)) + ", black at " +
                             std::to_string(Get32(b, level1 + 8)) +
                             ", 10 bytes each; StripOffsets array at " + std::to_string(level1);
  for (const std::string& line : {
           "picture file of " + std::to_string(b.size()) + " bytes\n",
           std::string("level 0: 13 x 2 pixels, 2 bytes per row, resolution 300/1 x 300/1\n"),
           std::string("  rows: 2 strips of 2 bytes from 1600, StripByteCounts array at 1604"),
           std::string("level 1: 9 x 5 pixels, 2 bytes per row, resolution 64/1 x 64/1\n"),
           planes,
           std::string("level 4: 0 x 0 pixels, 0 bytes per row"),
           std::string("level 5: 17 x 1 pixels, 3 bytes per row"),
           std::string("ImageDescription: \"A sample page\"\n"),
           std::string("Make: \"Ab\"\n"),
           std::string("Model: \"Model 7\"\n"),
       }) {
    EXPECT_TRUE(Has(o.out, line)) << line << "\n---\n" << o.out;
  }
}

TEST_F(InspectTest, InfoShowsUnfinishedAndBrokenLevels) {
  std::vector<uint8_t> b = Assemble(SamplePicture());
  Put32(b, P::EntryOffset(2, P::kImageWidth) + 8, P::kPlaceholder);
  std::swap_ranges(b.begin() + P::EntryOffset(3, 3), b.begin() + P::EntryOffset(3, 4),
                   b.begin() + P::EntryOffset(3, 4));
  WriteFile("unfinished.pic", b);
  const Outcome o = Run({"info", "unfinished.pic"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(Has(o.out, "level 2: unset x 3 pixels, unset bytes per row")) << o.out;
  EXPECT_TRUE(Has(o.out, "  data: level 2: the file is unfinished\n")) << o.out;
  EXPECT_TRUE(
      Has(o.out, "level 3: broken directory: entry 3 has tag 259, not 258 (BitsPerSample)\n"))
      << o.out;
  EXPECT_TRUE(Has(o.out, "level 5: 17 x 1 pixels")) << o.out;
  const Outcome r = Run({"render", "unfinished.pic", "2", "x.png"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "\r\nunfinished.pic: level 2: the file is unfinished\r\n");
}

}  // namespace
}  // namespace inspect_test
