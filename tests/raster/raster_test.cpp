// The raster decoders on files that PIL, GraphicsMagick and heif-enc write
// here (make_images.py): known pixels of every format and sample layout,
// alpha over white, 1-bit images as bits, EXIF orientation 1 to 8 through
// the orientation stage, and cut files; and the page sources over them,
// through the decoders' module.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/Programs.h"
#include "tests/common/TestFiles.h"
#include "tools/vorconvert/Orient.h"
#include "tools/vorconvert/RasterDecoders.h"
#include "tools/vorconvert/RasterPages.h"

namespace {

using testfiles::TempDir;

// Decodes small image files, written once for the suite into a temporary folder, and compares the
// decoded rows with values computed from pixel formulas. A test names a file, Opened gets a handle
// from the decoders' table and reads the rows in order, and the test counts the pixels that differ
// from its formula. The formulas have to stay in step with the script that writes the files. Later
// tests go through the page sources instead: recognize by the first bytes, scan, open, then take
// rows. The last one checks format recognition on bytes in memory and needs no files.
constexpr uint32_t kW = 37, kH = 23;

// The pixels of make_images.py.
struct Rgb {
  uint32_t r, g, b;
};
// The mask wraps the sums, so neighbouring pixels differ steeply and a shifted row or swapped
// channel shows up. At (10, 5): red 425 & 255 = 169, green 315 & 255 = 59, blue 925 & 255 = 157.
Rgb Colour(uint32_t x, uint32_t y) {
  return {(x * 37 + y * 11) & 255, (x * 5 + y * 53) & 255, (x * 91 + y * 3) & 255};
}
// Both ends of the range occur: (0, 0) gives 0, where only white remains, and (15, 0) gives 255,
// where the colour stays as it is.
uint32_t Alpha(uint32_t x, uint32_t y) { return (x * 17 + y * 29) & 255; }
uint32_t Gray(uint32_t x, uint32_t y) { return (x * 7 + y * 29) & 255; }
// Where x equals y the result is black, since x ^ x is 0. At (5, 6), 5 ^ 6 = 3 is black too; at
// (1, 0), 1 is not.
bool Black(uint32_t x, uint32_t y) { return (x ^ y) % 3 == 0; }
Rgb PaletteColour(uint32_t x, uint32_t y) {
  // Sixteen entries repeat along the diagonals, so an index fits in 4 bits. Index 3 is (48, 207,
  // 24), and the last, 15, is (240, 15, 120).
  const uint32_t i = (x + y) % 16;
  return {i * 16, 255 - i * 16, i * 8};
}
// Unlike Colour this must not wrap: the largest values are 36 * 6 = 216 and 22 * 10 = 220. The
// gentle slope is what lets a lossy file stay within the small error allowed below.
Rgb Smooth(uint32_t x, uint32_t y) { return {x * 6, y * 10, 128}; }
// Constant over blocks of 8 x 8 pixels, 8 by 6 of them in a 64 x 48 picture. Block (0, 0) gives 0,
// black; block (1, 0) gives 3, white; block (3, 0) gives 9 % 7 = 2, black.
bool UpBlack(uint32_t x, uint32_t y) { return ((x / 8) * 3 + (y / 8) * 5) % 7 < 3; }

// Adding 127 before the division rounds to the nearest value. For c = 10 and a = 100 the sum is
// 1000 + 39525 = 40525, and 40652 / 255 gives 159, where plain truncation would give 158.
uint32_t OverWhite(uint32_t c, uint32_t a) { return (c * a + 255 * (255 - a) + 127) / 255; }
// The weights add up to 1000, so a gray with three equal channels keeps its value exactly. (169,
// 59, 157) gives (103062 + 500) / 1000 = 103. The rounding is part of what the tests compare, as
// lossless files must match exactly.
uint32_t Y(Rgb c) { return (299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000; }

const VorRasterDecoders& Decoders() { return *VorRasterEntry(); }

// An image opened through the module's table, closed at the end.
struct Opened {
  // Null after a failed open; then error holds the reason and no rows may be asked for.
  void* image = nullptr;
  VorRasterInfo info{};
  std::string error;
  explicit Opened(const std::string& path) {
    // Starts as an empty string, so error is well defined even when the call writes no message.
    char text[256] = "";
    image = Decoders().open(path.c_str(), &info, text, sizeof text);
    error = text;
  }
  ~Opened() {
    if (image != nullptr) Decoders().close(image);
  }
  // One bit per pixel rounds up to whole bytes: a width of 37 takes 5 bytes as bits, but 37 bytes
  // as gray.
  size_t RowBytes() const { return info.bilevel ? (info.width + 7) / 8 : info.width; }
  // Every row; false with error set at the first that fails.
  bool Rows(std::vector<std::vector<uint8_t>>& rows) {
    // The call passes no row number, so the decoder keeps the position and the rows come from the
    // top down. Rows read before a failure stay in the vector.
    for (uint32_t y = 0; y < info.length; ++y) {
      std::vector<uint8_t> row(RowBytes());
      char text[256] = "";
      if (!Decoders().next(image, row.data(), text, sizeof text)) {
        error = text;
        return false;
      }
      rows.push_back(std::move(row));
    }
    return true;
  }
};

// The images are costly to make, so all tests of the suite share one folder of them through static
// members. Tests also write files of their own there, under names that must not replace an image
// another test reads.
class RasterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const auto made = testfiles::RunProgram(
        "/usr/bin/python3",
        {std::string(RASTER_TEST_DIR) + "/make_images.py", dir_->path().string()});
    // A failure is only noted here, with the script's error output; SetUp then skips each test
    // with that reason instead of letting it fail on a missing file.
    if (made.code != 0)
      why_ =
          "the test images cannot be made (python3-pil, graphicsmagick, "
          "libheif-examples): " +
          made.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!why_.empty()) GTEST_SKIP() << why_;
  }
  static std::string File(const std::string& name) { return dir_->File(name); }
  static TempDir* dir_;
  static std::string why_;
};
TempDir* RasterTest::dir_ = nullptr;
std::string RasterTest::why_;

// What a file must report and decode to; luminance takes the column first, then the row.
struct KnownCase {
  const char* file;
  const char* format;
  const char* kind;
  std::function<uint32_t(uint32_t, uint32_t)> luminance;
};

TEST_F(RasterTest, LosslessFilesGiveTheLuminanceOfTheirKnownPixels) {
  auto colour = [](uint32_t x, uint32_t y) { return Y(Colour(x, y)); };
  // Each channel is laid over white and rounded before the luminance is taken. Blending the
  // luminance instead could round differently and miss by one.
  auto overWhite = [](uint32_t x, uint32_t y) {
    const Rgb c = Colour(x, y);
    const uint32_t a = Alpha(x, y);
    return Y({OverWhite(c.r, a), OverWhite(c.g, a), OverWhite(c.b, a)});
  };
  const KnownCase cases[] = {
      {"rgb.png", "PNG", "RGB colour, 8 bits per sample", colour},
      {"rgba.png", "PNG", "RGB colour with alpha, 8 bits per sample", overWhite},
      {"gray.png", "PNG", "8-bit gray", Gray},
      {"graya.png", "PNG", "8-bit gray with alpha",
       [](uint32_t x, uint32_t y) { return OverWhite(Gray(x, y), Alpha(x, y)); }},
      {"gray16.png", "PNG", "16-bit gray", Gray},  // the high byte
      {"palette.png", "PNG", "4-bit palette colour",
       [](uint32_t x, uint32_t y) { return Y(PaletteColour(x, y)); }},
      {"rgb.ppm", "PNM", "RGB colour, 8 bits per sample", colour},
      {"gray.pgm", "PNM", "8-bit gray", Gray},
      // (g x 1000 + 127) DIV 255 scaled back: (v x 255 + 500) DIV 1000 is g.
      {"gray1000.pgm", "PNM", "gray, samples up to 1000", Gray},
      {"rgb.bmp", "BMP", "RGB colour, 24 bits per pixel", colour},
      {"gm.bmp", "BMP", "RGB colour, 24 bits per pixel", colour},
      {"palette.bmp", "BMP", "8-bit palette colour",
       [](uint32_t x, uint32_t y) { return Y(PaletteColour(x, y)); }},
      {"palette.gif", "GIF", "4-bit palette colour",
       [](uint32_t x, uint32_t y) { return Y(PaletteColour(x, y)); }},
      {"rgb.webp", "WebP", "RGB colour, 8 bits per sample", colour},
      {"rgba.webp", "WebP", "RGB colour with alpha, 8 bits per sample", overWhite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Opened image(File(c.file));
    ASSERT_NE(image.image, nullptr) << image.error;
    EXPECT_STREQ(image.info.format, c.format);
    EXPECT_STREQ(image.info.kind, c.kind);
    EXPECT_EQ(image.info.width, kW);
    EXPECT_EQ(image.info.length, kH);
    // Not bilevel means one byte per pixel, which the indexing of rows by x below relies on.
    EXPECT_EQ(image.info.bilevel, 0);
    EXPECT_EQ(image.info.orientation, 1);
    std::vector<std::vector<uint8_t>> rows;
    ASSERT_TRUE(image.Rows(rows)) << image.error;
    // Mismatches are counted rather than reported one by one, so a broken decoder gives one
    // failure per file and not up to 851.
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) wrong += rows[y][x] != c.luminance(x, y);
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// The formats differ in which bit value means black, yet the rows must have one polarity: a set
// bit is black, the leftmost pixel in the highest bit.
TEST_F(RasterTest, OneBitFilesGiveTheirBlackPixelsAsSetBits) {
  for (const char* file : {"bits.png", "bits.pbm", "plain.pbm", "bits.bmp", "bits.gif"}) {
    SCOPED_TRACE(file);
    Opened image(File(file));
    ASSERT_NE(image.image, nullptr) << image.error;
    EXPECT_EQ(image.info.bilevel, 1);
    ASSERT_EQ(image.info.width, kW);
    std::vector<std::vector<uint8_t>> rows;
    ASSERT_TRUE(image.Rows(rows)) << image.error;
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < kH; ++y) {
      // Runs to 40, the full 5 bytes of a row, so that the three bits after the 37th pixel are
      // checked as well.
      for (uint32_t x = 0; x < 40; ++x) {
        // Pixel 10, for example, is in byte 1 at shift 7 - 2 = 5.
        const bool set = (rows[y][x / 8] >> (7 - x % 8)) & 1;
        wrong += set != (x < kW && Black(x, y));  // padding bits clear
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// A GIF frame may reach beyond its logical screen (and declare up to
// 65535 x 65535 pixels): the page is the screen, white where the frame is not.
TEST_F(RasterTest, AGifFrameShowsOnlyItsPartOnTheScreen) {
  // left and top give where the frame starts on the 20 x 10 screen.
  struct Case {
    const char* file;
    uint32_t left, top;
  };
  // huge-frame.gif declares 65535 x 65535 pixels, its data ends after the
  // screen's rows: kept whole, the frame would take 4 GiB and fail.
  for (const Case c : {Case{"framed.gif", 5, 3}, Case{"huge-frame.gif", 0, 0}}) {
    SCOPED_TRACE(c.file);
    Opened image(File(c.file));
    ASSERT_NE(image.image, nullptr) << image.error;
    ASSERT_EQ(image.info.width, 20u);
    ASSERT_EQ(image.info.length, 10u);
    std::vector<std::vector<uint8_t>> rows;
    ASSERT_TRUE(image.Rows(rows)) << image.error;
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 10; ++y) {
      for (uint32_t x = 0; x < 20; ++x) {
        // Only the left and top edges are tested, because both frames reach the right and bottom
        // edges of the screen.
        const bool off = x < c.left || y < c.top;
        // The frame's own coordinates are taken only inside it, since the unsigned subtraction
        // would wrap outside. With the frame at (5, 3), screen pixel (7, 4) is frame pixel (2, 1):
        // palette index 3, luminance 139.
        wrong += rows[y][x] != (off ? 255 : Y(PaletteColour(x - c.left, y - c.top)));
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST_F(RasterTest, LossyFilesComeCloseToTheirPixels) {
  struct Lossy {
    const char* file;
    const char* format;
    bool gray;
  } cases[] = {{"smooth.jpg", "JPEG", false},
               {"smoothgray.jpg", "JPEG", true},
               {"smooth.heic", "HEIF", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Opened image(File(c.file));
    ASSERT_NE(image.image, nullptr) << image.error;
    EXPECT_STREQ(image.info.format, c.format);
    EXPECT_STREQ(image.info.kind, c.gray ? "8-bit gray" : "RGB colour, 8 bits per sample");
    std::vector<std::vector<uint8_t>> rows;
    ASSERT_TRUE(image.Rows(rows)) << image.error;
    uint64_t error = 0;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        // Signed, so that the difference below can be negative before its absolute value is taken.
        const int want = static_cast<int>(Y(Smooth(x, y)));
        error += static_cast<uint64_t>(std::abs(rows[y][x] - want));
      }
    }
    // The mean error per pixel must be under 3 levels, a total below 2553 over the 851 pixels.
    // Single pixels may be further off.
    EXPECT_LT(static_cast<double>(error) / (kW * kH), 3.0);
  }
}

// Decodes a photo, binarizes it at 128 and turns it by its orientation:
// it must stand as up.png does.
TEST_F(RasterTest, PhotosOfEveryOrientationStandAsAViewerShowsThem) {
  std::vector<std::string> files;
  for (int o = 1; o <= 8; ++o) files.push_back("o" + std::to_string(o) + ".jpg");
  files.push_back("o6.heic");  // heif-enc keeps the photo's EXIF and adds no rotation of its own
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    Opened image(File(file));
    ASSERT_NE(image.image, nullptr) << image.error;
    const uint16_t o = image.info.orientation;
    // The digit in the file name is the expected orientation: 'o6.heic' gives 6.
    EXPECT_EQ(o, file[1] - '0');
    EXPECT_STREQ(image.info.make, "Maker");
    EXPECT_STREQ(image.info.model, "Model 7");
    std::vector<std::vector<uint8_t>> shown;
    std::string error;
    // Takes the size as stored, not as shown, and hands over finished rows through the callback,
    // which copies them into shown.
    vorconvert::Orienter orienter(
        image.info.width, image.info.length, o, File("SCRATCH"),
        [&](const uint8_t* row, size_t bytes) { shown.emplace_back(row, row + bytes); });
    // The shown size is the same for all the files, although orientations 5 to 8 swap the sides
    // and are stored 48 wide and 64 long.
    ASSERT_EQ(orienter.ShownWidth(), 64u);
    ASSERT_EQ(orienter.ShownLength(), 48u);
    std::vector<std::vector<uint8_t>> rows;
    ASSERT_TRUE(image.Rows(rows)) << image.error;
    for (const auto& row : rows) {
      std::vector<uint8_t> bits((row.size() + 7) / 8);
      for (size_t x = 0; x < row.size(); ++x) {
        // Dark pixels become set bits, highest bit first, the form the orienter takes: pixel 10
        // sets 0x80 >> 2 = 0x20 in byte 1.
        if (row[x] < 128) bits[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
      ASSERT_TRUE(orienter.Put(bits.data(), error)) << error;
    }
    // Has to come before shown is read: when a turn puts the last stored row on top, no row can be
    // complete until all are in.
    ASSERT_TRUE(orienter.Finish(error)) << error;
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 48; ++y) {
      for (uint32_t x = 0; x < 64; ++x)
        wrong += ((shown[y][x / 8] >> (7 - x % 8)) & 1) != UpBlack(x, y);
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST_F(RasterTest, CutFilesFailWithOneLineOfTheLibrarysReason) {
  for (const char* file : {"rgb.png", "bits.pbm", "gray.pgm", "rgb.bmp", "palette.gif", "rgb.webp",
                           "smooth.jpg", "smooth.heic", "bits.png"}) {
    SCOPED_TRACE(file);
    const testfiles::Bytes whole = testfiles::ReadFile(File(file));
    ASSERT_GT(whole.size(), 40u);
    const std::string cut = File(std::string("cut-") + file);
    // Keeps the first two thirds, rounded down: 66 bytes of 100. The header may survive this, so a
    // cut file can still open.
    testfiles::WriteFile(cut,
                         testfiles::Bytes(whole.begin(), whole.begin() + whole.size() * 2 / 3));
    Opened image(cut);
    // The failure may come from open or from a later row; either way the reason must end up in
    // error.
    if (image.image != nullptr) {
      std::vector<std::vector<uint8_t>> rows;
      EXPECT_FALSE(image.Rows(rows)) << "a cut file decodes to its end";
    }
    EXPECT_FALSE(image.error.empty());
    EXPECT_EQ(image.error.find('\n'), std::string::npos) << image.error;
  }
}

TEST_F(RasterTest, FilesOfNoReadFormatAndMissingFilesAreRefused) {
  testfiles::WriteText(File("text.png"), "not an image at all, whatever the name says\n");
  struct Case {
    std::string path, reason;
  } cases[] = {{File("text.png"), "not an image of a raster format that is read"},
               {File("missing.png"), "cannot read: No such file or directory"}};
  for (const auto& c : cases) {
    Opened image(c.path);
    EXPECT_EQ(image.image, nullptr);
    EXPECT_EQ(image.error, c.reason);
  }
}

// Goes on after the first match, so that a second source claiming the same file fails the test.
// Null when no source takes the file.
const vorconvert::PageSource* SourceFor(const std::string& path) {
  const testfiles::Bytes head = testfiles::ReadFile(path);
  // A source sees at most 64 bytes, fewer for a shorter file. The span points into head, which
  // must outlive the loop.
  const std::span<const uint8_t> first(head.data(), std::min<size_t>(head.size(), 64));
  const vorconvert::PageSource* found = nullptr;
  for (const auto* source : vorconvert::RasterSources()) {
    if (source->Recognizes(first)) {
      EXPECT_EQ(found, nullptr) << "two sources take " << path;
      found = source;
    }
  }
  return found;
}

TEST_F(RasterTest, EachFileIsTakenByItsFormatsSourceOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"rgb.png", "PNG"}, {"smooth.jpg", "JPEG"}, {"rgb.webp", "WebP"}, {"smooth.heic", "HEIF"},
      {"rgb.bmp", "BMP"}, {"bits.pbm", "PNM"},    {"plain.pbm", "PNM"}, {"gray.pgm", "PNM"},
      {"rgb.ppm", "PNM"}, {"palette.gif", "GIF"},
  };
  for (const auto& [file, format] : cases) {
    const vorconvert::PageSource* source = SourceFor(File(file));
    ASSERT_NE(source, nullptr) << file;
    EXPECT_STREQ(source->Format(), format) << file;
    // The part after the last dot, without the dot. For 'heic' the list is searched for 'heif'
    // instead.
    const std::string extension = std::string(file).substr(std::string(file).rfind('.') + 1);
    const auto extensions = source->Extensions();
    EXPECT_NE(
        std::find(extensions.begin(), extensions.end(), extension == "heic" ? "heif" : extension),
        extensions.end())
        << file;
  }
}

TEST_F(RasterTest, APhotoIsOnePageOfTheSizeItStandsAtWithItsOrientationStillToApply) {
  const std::string path = File("o6.jpg");
  const vorconvert::PageSource* source = SourceFor(path);
  ASSERT_NE(source, nullptr);
  const vorconvert::FileScan scan = source->Scan(path, {});
  ASSERT_EQ(scan.pages.size(), 1u) << scan.error;
  const vorconvert::PageInfo& page = scan.pages[0];
  // Width and length are as shown, with the sides already swapped for orientation 6, while the
  // rows read below are still as stored: 64 rows of 48 pixels.
  EXPECT_EQ(page.width, 64u);
  EXPECT_EQ(page.length, 48u);
  EXPECT_FALSE(page.bilevel);
  EXPECT_TRUE(page.binarizable);
  EXPECT_EQ(page.kind, "RGB colour, 8 bits per sample");
  EXPECT_EQ(page.refusal, "");
  vorconvert::PageTexts texts;
  std::string error;
  auto rows = source->Open(path, page, {}, texts, error);
  ASSERT_NE(rows, nullptr) << error;
  EXPECT_EQ(rows->Form(), vorconvert::RowForm::kGray);
  EXPECT_EQ(texts.width, 64u);
  EXPECT_EQ(texts.length, 48u);
  EXPECT_EQ(texts.orientation, 6);
  EXPECT_EQ(texts.photometric, 0);
  EXPECT_EQ(texts.make, "Maker");
  std::vector<uint8_t> row(48);  // stored rows: 48 wide
  for (int y = 0; y < 64; ++y) ASSERT_TRUE(rows->Next(row.data(), error)) << error;
  // After the last stored row Next returns false, the same result as for a failure.
  EXPECT_FALSE(rows->Next(row.data(), error));
}

TEST_F(RasterTest, OneBitPagesAreBilevelAndComeAsBits) {
  const std::string path = File("bits.pbm");
  const vorconvert::FileScan scan = SourceFor(path)->Scan(path, {});
  ASSERT_EQ(scan.pages.size(), 1u) << scan.error;
  EXPECT_TRUE(scan.pages[0].bilevel);
  EXPECT_EQ(scan.pages[0].kind, "bilevel");
  vorconvert::PageTexts texts;
  std::string error;
  auto rows = SourceFor(path)->Open(path, scan.pages[0], {}, texts, error);
  ASSERT_NE(rows, nullptr) << error;
  EXPECT_EQ(rows->Form(), vorconvert::RowForm::kBits);
  EXPECT_EQ(texts.orientation, 1);
}

TEST_F(RasterTest, BadFilesScanToOneReasonAndLargeOnesToARefusal) {
  // A header without pixel data is enough, since the size alone leads to the refusal.
  testfiles::WriteText(File("wide.pbm"), "P4\n70000 1\n");
  testfiles::WriteText(File("short.pbm"), "P4\n");
  testfiles::Bytes colours = testfiles::ReadFile(File("palette.bmp"));
  ASSERT_GE(colours.size(), 50u);
  // Bytes 46 to 49 of the file hold the number of colours, lowest byte first: 0xFFFFFFFE here. A
  // table of four bytes for each would not fit in 32 bits.
  colours[46] = 0xFE, colours[47] = colours[48] = colours[49] = 0xFF;  // 4 G colours
  testfiles::WriteFile(File("colours.bmp"), colours);
  struct Case {
    const char* file;
    std::string error, refusal;
  } cases[] = {
      {"wide.pbm", "", "is 70000 x 1 pixels; a picture holds at most 65535 x 65535"},
      {"short.pbm", "EOF / read error reading a byte", ""},
      {"colours.bmp", "the BMP colour table runs past its pixel data", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const vorconvert::FileScan scan = SourceFor(File(c.file))->Scan(File(c.file), {});
    EXPECT_EQ(scan.error, c.error);
    // A file that cannot be read gives an error and no pages; one that is read but too large gives
    // its page, with the refusal on it.
    if (c.error.empty()) {
      ASSERT_EQ(scan.pages.size(), 1u);
      EXPECT_EQ(scan.pages[0].refusal, c.refusal);
    } else {
      EXPECT_TRUE(scan.pages.empty());
    }
  }
}

TEST(RasterFormatTest, MagicBytesNameTheFormat) {
  using vorconvert::RasterFormat;
  struct Case {
    // Heads with zero bytes are built with an explicit length, as a plain literal would end at the
    // first zero. Literals are split after \x18 because the 'f' that follows would be read as
    // another hex digit.
    std::string head;
    RasterFormat format;
  } cases[] = {
      {std::string("\x89PNG\r\n\x1a\n", 8), RasterFormat::kPng},
      {"\xFF\xD8\xFF\xE0", RasterFormat::kJpeg},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), RasterFormat::kWebp},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), RasterFormat::kNone},
      {std::string("\0\0\0\x18"
                   "ftypheic",
                   12),
       RasterFormat::kHeif},
      {std::string("\0\0\0\x18"
                   "ftypmif1",
                   12),
       RasterFormat::kHeif},
      {std::string("\0\0\0\x18"
                   "ftypisom",
                   12),
       RasterFormat::kNone},  // a video
      {"GIF89a", RasterFormat::kGif},
      {"GIF90a", RasterFormat::kNone},
      {"P4\n37 23\n", RasterFormat::kPnm},
      {"P6 1 1 255\n", RasterFormat::kPnm},
      {"P7\nWIDTH", RasterFormat::kNone},
      {"Plain text", RasterFormat::kNone},
      {std::string("BM\x36\x0a\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18), RasterFormat::kBmp},
      {std::string("BM\x36\x0a\0\0\0\0\0\0\x36\0\0\0\x29\0\0\0", 18), RasterFormat::kNone},
      {"BMW owners", RasterFormat::kNone},
      {"", RasterFormat::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        vorconvert::RasterFormatOf(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size()),
        c.format)
        << c.head;
  }
}

}  // namespace
