// Rendering: the PNG files, decoded again with libpng, hold exactly the
// pixels of the level: level 0 black and white, levels 1 to 5 in four tones.

#include "inspect/PictureFile.h"
#include "inspect/PictureRender.h"
#include "picture/CreatePICfile.h"
#include "platform/Platform.h"
#include "tests/picinspect/PicinspectTestKit.h"

namespace picinspect_kit {
namespace {

namespace P = CreatePICfile;

constexpr uint8_t kTones[4] = {255, 170, 85, 0};  // white, light, dark, black

std::vector<uint8_t> BlackAndWhite(const Bitmap& b) {
  std::vector<uint8_t> g;
  for (uint32_t y = 0; y < b.length; ++y) {
    for (uint32_t x = 0; x < b.width; ++x) g.push_back(b.Get(x, y) ? 0 : 255);
  }
  return g;
}

std::vector<uint8_t> FourTones(const ToneLevel& t) {
  std::vector<uint8_t> g;
  for (uint8_t tone : t.tone) g.push_back(kTones[tone]);
  return g;
}

// Decodes path and compares it with the expected gray pixels.
void ExpectImage(const std::string& path, uint32_t width, uint32_t length,
                 const std::vector<uint8_t>& expected) {
  Gray g;
  ASSERT_TRUE(DecodePng(path, g)) << path;
  EXPECT_EQ(g.bitDepth, 8);
  EXPECT_EQ(g.colorType, 0);  // grayscale
  ASSERT_EQ(g.width, width);
  ASSERT_EQ(g.length, length);
  EXPECT_EQ(g.pixels, expected);
}

TEST_F(InspectTest, RenderedLevelsHoldTheirPixels) {
  const HandPicture p = SamplePicture();
  WriteFile("sample.pic", Assemble(p));
  for (int level : {0, 1, 2, 3, 5}) {
    SCOPED_TRACE(level);
    const std::string out = "level" + std::to_string(level) + ".png";
    const Outcome o = Run({"render", "sample.pic", std::to_string(level), out});
    ASSERT_EQ(o.code, 0) << o.err;
    if (level == 0) {
      ExpectImage(Path(out), 13, 2, BlackAndWhite(p.level0));
    } else {
      const ToneLevel& t = p.reduced[level - 1];
      ExpectImage(Path(out), t.width, t.length, FourTones(t));
    }
  }
  // Level 1 of the sample has every tone.
  for (uint8_t tone = 0; tone < 4; ++tone) EXPECT_EQ(p.reduced[0].tone[tone], tone);
}

TEST_F(InspectTest, RenderAllWritesEachLevelAndSkipsEmptyOnes) {
  const HandPicture p = SamplePicture();
  WriteFile("sample.pic", Assemble(p));
  const Outcome o = Run({"render", "sample.pic", "--all", "pages"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("level 4: empty, pages/level4.png not written"), std::string::npos) << o.out;
  EXPECT_FALSE(std::filesystem::exists(Path("pages/level4.png")));
  ExpectImage(Path("pages/level0.png"), 13, 2, BlackAndWhite(p.level0));
  for (int level : {1, 2, 3, 5}) {
    const ToneLevel& t = p.reduced[level - 1];
    ExpectImage(Path("pages/level" + std::to_string(level) + ".png"), t.width, t.length,
                FourTones(t));
  }
}

// "-" sends the image to standard output, to a file or a pipe alike: the
// same bytes as a rendering to a file, nothing else on standard output,
// and the line saying what was written on standard error. A standard
// output that cannot be written is a failure naming it.
TEST_F(InspectTest, RenderToStandardOutputGivesTheFileBytes) {
  const Bitmap image = RandomBitmap(150, 110, 3);
  ASSERT_EQ(Convert(image, "out.pic"), 0);
  for (const char* level : {"0", "1"}) {
    SCOPED_TRACE(level);
    const Outcome toFile = Run({"render", "out.pic", level, "file.png"});
    ASSERT_EQ(toFile.code, 0) << toFile.err;
    const std::vector<uint8_t> fileBytes = ReadFile("file.png");

    const Outcome toOut = Run({"render", "out.pic", level, "-"});
    ASSERT_EQ(toOut.code, 0) << toOut.err;
    EXPECT_EQ(std::vector<uint8_t>(toOut.out.begin(), toOut.out.end()), fileBytes);
    EXPECT_NE(toOut.err.find("pixels written to standard output"), std::string::npos) << toOut.err;
    EXPECT_FALSE(std::filesystem::exists(Path("-")));

    // A pipe takes no position: the bytes must be written where it stands.
    const Outcome piped = testfiles::RunProgram(
        "/bin/sh", {"-c", "\"$0\" render out.pic \"$1\" - | cat > piped.png", PICINSPECT_PATH,
                    level},
        {.cwd = dir_});
    ASSERT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(ReadFile("piped.png"), fileBytes);
  }
  const Outcome closed = testfiles::RunProgram(
      "/bin/sh", {"-c", "exec \"$0\" render out.pic 0 - >&-", PICINSPECT_PATH}, {.cwd = dir_});
  EXPECT_EQ(closed.code, 1);
  EXPECT_NE(closed.err.find("picinspect: cannot write standard output: "), std::string::npos)
      << closed.err;
}

// Whatever stops a rendering, the renderer says it in one line that names
// the file at fault, with the file layer's own reason where it has one, and
// leaves no image behind.
TEST_F(InspectTest, EveryRenderFailureIsOneLineNamingItsFile) {
  std::vector<uint8_t> b = Assemble(SamplePicture());
  WriteFile("sample.pic", b);
  Put32(b, Get32(b, P::EntryOffset(0, P::kStripOffsets) + 8) + 4, 0x7FFFFFFF);  // row 1
  WriteFile("rowgone.pic", b);
  std::filesystem::create_directory(Path("folder"));
  using platform::faults::Kind;
  using Failure = PictureRender::Failure;
  const struct {
    const char* what;
    std::string picture, out;
    Kind fault;  // armed for the first operation of its kind; kAny: none
    Failure::Kind kind;
    std::string line;
  } cases[] = {
      {"missing folder", "sample.pic", Path("nodir/x.png"), Kind::kAny, Failure::kCannotCreate,
       "cannot create " + Path("nodir/x.png") + ": No such file or directory"},
      {"a folder", "sample.pic", Path("folder"), Kind::kAny, Failure::kCannotCreate,
       "cannot create " + Path("folder") + ": Is a directory"},
      {"failed create", "sample.pic", Path("x.png"), Kind::kFailedOpen, Failure::kCannotCreate,
       "cannot create " + Path("x.png") + ": Input/output error"},
      {"full disk", "sample.pic", Path("x.png"), Kind::kShortWrite, Failure::kWriteFailed,
       "cannot write " + Path("x.png") +
           ": short write (the disk is full or the file too large)"},
      {"rows missing", "rowgone.pic", Path("x.png"), Kind::kAny, Failure::kRowsMissing,
       Path("rowgone.pic") + ": level 0: rows lie outside the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PictureFile::Picture picture;
    ASSERT_EQ(PictureFile::Open(Path(c.picture), picture), PictureFile::Opened::kOk);
    PictureFile::Plan plan;
    ASSERT_EQ(PictureFile::PlanLevel(picture, 0, plan), "");
    if (c.fault != Kind::kAny) platform::faults::Arm(c.fault, 1);
    Failure failure;
    EXPECT_FALSE(PictureRender::Render(picture, plan, c.out, failure));
    platform::faults::Disarm();
    PictureFile::Close(picture);
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_EQ(failure.line, c.line);
    EXPECT_FALSE(std::filesystem::exists(Path("x.png")));
  }
}

// The real writer's picture: level 0 is the input image; levels 1 to 5 show
// their planes as the file stores them (read here straight from the bytes).
TEST_F(InspectTest, RenderedWriterOutputMatchesItsData) {
  const Bitmap image = RandomBitmap(150, 110, 8);
  ASSERT_EQ(Convert(image, "out.pic", "Page", "Maker", "M"), 0);
  const Outcome o = Run({"render", "out.pic", "--all", "levels/"});
  ASSERT_EQ(o.code, 0) << o.err;
  ExpectImage(Path("levels/level0.png"), image.width, image.length, BlackAndWhite(image));

  const std::vector<uint8_t> b = ReadFile("out.pic");
  bool tonesSeen[4] = {};
  for (uint16_t k = 1; k < 6; ++k) {
    SCOPED_TRACE(k);
    const uint32_t w = Get32(b, P::EntryOffset(k, P::kImageWidth) + 8);
    const uint32_t h = Get32(b, P::EntryOffset(k, P::kImageLength) + 8);
    const uint32_t offsets = Get32(b, P::EntryOffset(k, P::kStripOffsets) + 8);
    std::vector<uint8_t> expected;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t tone = 0;
        for (uint32_t j = 0; j < 3; ++j) {
          const uint32_t plane = Get32(b, offsets + 4 * j);
          if (b[plane + y * ((w + 7) / 8) + x / 8] & (0x80 >> (x % 8))) tone = uint8_t(j + 1);
        }
        tonesSeen[tone] = true;
        expected.push_back(kTones[tone]);
      }
    }
    ExpectImage(Path("levels/level" + std::to_string(k) + ".png"), w, h, expected);
  }
  for (bool seen : tonesSeen) EXPECT_TRUE(seen);
}

// The longest level 0 the format holds: 65,535 rows, their offsets beyond
// what 16 bits count.
TEST_F(InspectTest, LongestPictureChecksAndRenders) {
  HandPicture p = SamplePicture();
  p.level0 = RandomBitmap(8, 65535, 11);
  WriteFile("long.pic", Assemble(p));
  const Outcome check = Run({"check", "long.pic"});
  EXPECT_EQ(check.code, 0) << check.out << check.err;
  const Outcome o = Run({"render", "long.pic", "0", "long.png"});
  ASSERT_EQ(o.code, 0) << o.err;
  ExpectImage(Path("long.png"), 8, 65535, BlackAndWhite(p.level0));
}

}  // namespace
}  // namespace picinspect_kit
