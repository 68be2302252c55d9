// Every input format through vorconvert: raster files (made by PIL,
// GraphicsMagick and heif-enc, tests/raster/make_images.py), TIFF pages of
// the kinds libtiff's RGBA interface reads, and TIFF pages of every
// orientation. Each picture is compared with the reference route's picture
// of a bilevel TIFF page holding the bits it must show; a mixed batch with
// damaged files reports each bad one and converts the rest.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/vorconvert/VorconvertTestKit.h"

namespace {

using vorconvert_kit::Bytes;

// A bilevel page of the bits given by black(x, y), set bit black.
vorconvert_kit::PageSpec BitsPage(uint32_t width, uint32_t length,
                                  const std::function<bool(uint32_t, uint32_t)>& black) {
  vorconvert_kit::PageSpec p;
  p.width = width;
  p.length = length;
  // Rows are padded to whole bytes: 37 pixels take (37 + 7) / 8 = 5 bytes, and the last 3 bits of
  // each row stay 0.
  const uint32_t rowBytes = (width + 7) / 8;
  p.data.assign(static_cast<size_t>(rowBytes) * length, 0);
  for (uint32_t y = 0; y < length; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // The leftmost pixel is the high bit of its byte: x = 10 sets 0x80 >> 2 = 0x20 in the row's
      // byte 1. The page starts as zeros, so white pixels need no write.
      if (black(x, y)) p.data[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return p;
}

// The brightness of a colour in whole numbers. The weights add up to 1000 and 500 rounds to
// nearest, so a gray keeps its value. Full red gives (76245 + 500) / 1000 = 76, black under a
// threshold of 128; full green gives 150, white. Samples up to 255 stay far from overflowing 32
// bits.
uint32_t Y(uint32_t r, uint32_t g, uint32_t b) {
  return (299 * r + 587 * g + 114 * b + 500) / 1000;
}

// The expected picture: the reference route's of the page black gives.
// With a make and model (tiffset writes them into the page), vorconvert's
// own of that TIFF page, whose bilevel pictures are the reference route's
// (pages_test) and which keeps the two texts as the raster sources do.
vorconvert_kit::RunResult Convert(const vorconvert_kit::TempDir& work,
                                  std::vector<std::string> args);

Bytes Expected(const vorconvert_kit::TempDir& work, uint32_t width, uint32_t length,
               const std::function<bool(uint32_t, uint32_t)>& black, const std::string& make = "",
               const std::string& model = "") {
  // EXPECT rather than ASSERT here and below, because gtest's fatal assertions cannot stand in a
  // function that returns a value. expected.tif stays in work and is written anew by the next
  // call.
  EXPECT_TRUE(vorconvert_kit::WriteTiff(work / "expected.tif", {BitsPage(width, length, black)}));
  // The model is ignored when there is no make.
  if (make.empty()) {
    return vorconvert_kit::Reference(vorconvert_kit::SharedProduct(), work / "expected.tif", 0,
                                     work.path());
  }
  // 271 and 272 are the TIFF tags Make and Model. tiffset changes expected.tif in place, so it
  // must run between the writing and the conversion.
  EXPECT_TRUE(vorconvert_kit::Tool(
      {"tiffset", "-s", "271", make, "-s", "272", model, "expected.tif"}, work.path()));
  EXPECT_EQ(Convert(work, {"expected.tif"}).code, 0);
  const Bytes picture = vorconvert_kit::ReadFile(work / "expected.pic");
  // One folder serves all cases of a test, so the picture goes once it is read; left there, it
  // could pass for that of a later call.
  vorconvert_kit::fs::remove(work / "expected.pic");
  return picture;
}

vorconvert_kit::RunResult Convert(const vorconvert_kit::TempDir& work,
                                  std::vector<std::string> args) {
  // args is a copy, so the caller's list stays as it was. File names in it are relative to work,
  // where vorconvert runs.
  args.insert(args.begin(), "-q");
  return vorconvert_kit::Run(vorconvert_kit::Vorconvert(), args, work.path(),
                             vorconvert_kit::SharedProduct().zv());
}

// The images are made once for the whole suite and only read from there. Each test gets a fresh
// fixture object and with it an empty work_ of its own, so tests may rename, cut and remove their
// copies freely.
class RasterInputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    images_ = new vorconvert_kit::TempDir();
    const auto made =
        testfiles::RunProgram("/usr/bin/python3", {RASTER_IMAGES_SCRIPT, images_->path().string()});
    // A failure is kept as text instead of asserted, so that SetUp skips each test with the reason
    // where the image tools are not installed.
    if (made.code != 0) {
      why_ = "the test images cannot be made (python3-pil, graphicsmagick, libheif-examples): " +
             made.err;
    }
  }
  static void TearDownTestSuite() {
    delete images_;
    images_ = nullptr;
  }
  void SetUp() override {
    if (!why_.empty()) GTEST_SKIP() << why_;
  }
  // Copies an image under its own name. copy_file refuses to overwrite, so a name can be taken
  // again only after the earlier copy has been renamed or removed.
  void Take(const std::string& name) const {
    vorconvert_kit::fs::copy_file(images_->path() / name, work_ / name);
  }
  static vorconvert_kit::TempDir* images_;
  static std::string why_;
  vorconvert_kit::TempDir work_;
};
vorconvert_kit::TempDir* RasterInputs::images_ = nullptr;
std::string RasterInputs::why_;

// The size expected of the bits and rgb images. 37 is no multiple of 8, so the last byte of each
// bilevel row is partly padding.
constexpr uint32_t kW = 37, kH = 23;

TEST_F(RasterInputs, EachFormatGivesThePictureOfItsBits) {
  // Works out each pixel's colour again and applies the threshold of 128 given to vorconvert, so
  // the formula must stay in step with the script's. Pixel (5, 4) is (229, 237, 211), brightness
  // 232, white; pixel (0, 0) is all zeros, black.
  auto colourBlack = [](uint32_t x, uint32_t y) {
    return Y((x * 37 + y * 11) & 255, (x * 5 + y * 53) & 255, (x * 91 + y * 3) & 255) < 128;
  };
  auto bitsBlack = [](uint32_t x, uint32_t y) { return (x ^ y) % 3 == 0; };
  // Blocks of 8 by 8 pixels in one shade, which lossy coding leaves well clear of the threshold.
  // The block at (8, 8) gives (3 + 5) % 7 = 1, black; the one at (8, 0) gives 3, white.
  auto upBlack = [](uint32_t x, uint32_t y) { return ((x / 8) * 3 + (y / 8) * 5) % 7 < 3; };
  struct Case {
    const char* file;
    bool threshold;
    uint32_t width, length;
    std::function<bool(uint32_t, uint32_t)> black;
    bool photo = false;  // carries the EXIF make and model of make_images.py
  } cases[] = {
      {"bits.pbm", false, kW, kH, bitsBlack},   {"bits.png", false, kW, kH, bitsBlack},
      {"bits.bmp", false, kW, kH, bitsBlack},   {"bits.gif", false, kW, kH, bitsBlack},
      {"rgb.png", true, kW, kH, colourBlack},   {"rgb.webp", true, kW, kH, colourBlack},
      {"rgb.ppm", true, kW, kH, colourBlack},   {"rgb.bmp", true, kW, kH, colourBlack},
      {"o6.jpg", true, 64, 48, upBlack, true},  {"o3.jpg", true, 64, 48, upBlack, true},
      {"o6.heic", true, 64, 48, upBlack, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Take(c.file);
    std::vector<std::string> args;
    // Bilevel images must convert without the option; the others are refused without it, as
    // GrayAndColourImagesWantAThreshold checks.
    if (c.threshold) args = {"--threshold", "128"};
    args.push_back(c.file);
    const vorconvert_kit::RunResult r = Convert(work_, args);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string stem = std::string(c.file).substr(0, std::string(c.file).rfind('.'));
    EXPECT_EQ(vorconvert_kit::ReadFile(work_ / (stem + ".pic")),
              Expected(work_, c.width, c.length, c.black, c.photo ? "Maker" : "",
                       c.photo ? "Model 7" : ""));
    // Several cases share a stem: bits.pbm, bits.png, bits.bmp and bits.gif all give bits.pic.
    // Without the removal, a picture left by one case could be compared as the next one's.
    vorconvert_kit::fs::remove(work_ / (stem + ".pic"));
  }
}

TEST_F(RasterInputs, AMixedBatchConvertsTheGoodAndNamesEachBadOne) {
  for (const char* f : {"bits.pbm", "rgb.png", "o6.jpg", "smooth.heic", "palette.gif"}) Take(f);
  const Bytes png = vorconvert_kit::ReadFile(work_ / "rgb.png");
  // Half of the file still begins with the PNG signature, so it is known as a PNG and fails only
  // when its data runs out.
  testfiles::WriteFile(work_ / "cut.png", Bytes(png.begin(), png.begin() + png.size() / 2));
  // The signature is a GIF's, but no valid screen or image data follows it, so this one too gets
  // past a look at its first bytes.
  testfiles::WriteText(work_ / "fake.gif", "GIF89a and then nothing a decoder takes");
  const vorconvert_kit::RunResult r =
      Convert(work_, {"--threshold", "128", "-o", "out", "bits.pbm", "rgb.png", "o6.jpg",
                      "smooth.heic", "palette.gif", "cut.png", "fake.gif"});
  EXPECT_EQ(r.code, 1) << r.err;
  for (const char* pic : {"bits.pic", "rgb.pic", "o6.pic", "smooth.pic", "palette.pic"}) {
    EXPECT_TRUE(vorconvert_kit::fs::exists(work_ / "out" / pic)) << pic << "\n" << r.err;
  }
  EXPECT_FALSE(vorconvert_kit::fs::exists(work_ / "out" / "cut.pic"));
  EXPECT_FALSE(vorconvert_kit::fs::exists(work_ / "out" / "fake.pic"));
  EXPECT_NE(r.err.find("vorconvert: cut.png"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("vorconvert: fake.gif"), std::string::npos) << r.err;
  // One line each and the summary, nothing partial left beside the pictures.
  size_t lines = 0;
  for (char ch : r.err) lines += ch == '\n';
  EXPECT_EQ(lines, 3u) << r.err;
  EXPECT_NE(r.err.find("vorconvert: 5 converted, 0 skipped, 0 refused, 2 failed"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(vorconvert_kit::Tree(work_ / "out").size(), 5u);
}

// Every format in one batch, with damaged, encrypted and refused files
// among them: each good page converted, each bad file reported once with
// its reason, exit 1, and nothing partial beside the pictures.
TEST_F(RasterInputs, OneBatchOfEveryFormatWithBadFilesAmongThem) {
  // One absent tool skips the whole test, since the exact list of pictures and the count of
  // messages below depend on every file being made.
  if (const std::string why = vorconvert_kit::Missing({"tiffcp", "tiff2pdf", "ps2pdf", "qpdf"});
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  for (const char* f :
       {"bits.pbm", "rgb.png", "rgb.webp", "rgb.bmp", "palette.gif", "o6.jpg", "o6.heic"}) {
    Take(f);
  }
  // Each under a stem of its own, so that no two pictures clash.
  vorconvert_kit::fs::rename(work_ / "rgb.webp", work_ / "web.webp");
  vorconvert_kit::fs::rename(work_ / "rgb.bmp", work_ / "bmp.bmp");
  vorconvert_kit::fs::rename(work_ / "o6.heic", work_ / "phone.heic");
  ASSERT_TRUE(vorconvert_kit::SamplePage(work_ / "page.tif", 300, 200, 5));
  ASSERT_TRUE(vorconvert_kit::Tool({"tiffcp", "-c", "g4", "page.tif", "fax.tif"}, work_.path()));
  // The run below takes its inputs from the folder itself, so the uncompressed page has to go:
  // left there, it would give an eleventh picture, page.pic.
  vorconvert_kit::fs::remove(work_ / "page.tif");
  ASSERT_TRUE(vorconvert_kit::Tool({"tiff2pdf", "-o", "scan.pdf", "fax.tif"}, work_.path()));
  testfiles::WriteText(work_ / "letter.ps",
                       "%!PS\n<< /PageSize [200 100] >> setpagedevice\n"
                       "/Times-Roman findfont 18 scalefont setfont 20 40 moveto (A letter) show "
                       "showpage\n");
  // letter.pdf draws text and holds no image, while scan.pdf wraps a scanned page, so the batch
  // has both kinds of PDF page.
  ASSERT_TRUE(vorconvert_kit::Tool({"ps2pdf", "letter.ps", "letter.pdf"}, work_.path()));
  vorconvert_kit::fs::remove(work_ / "letter.ps");
  // The arguments are the user password, the owner password and the key length. With a user
  // password set, the file cannot be opened without one. letter.pdf itself stays as one of the
  // good files.
  ASSERT_TRUE(vorconvert_kit::Tool(
      {"qpdf", "--encrypt", "user", "owner", "256", "--", "letter.pdf", "locked.pdf"},
      work_.path()));
  const Bytes pdf = vorconvert_kit::ReadFile(work_ / "scan.pdf");
  // The first third keeps the PDF header but loses the cross-reference table and trailer, which
  // stand at the end of the file.
  testfiles::WriteFile(work_ / "cut.pdf", Bytes(pdf.begin(), pdf.begin() + pdf.size() / 3));
  const Bytes png = vorconvert_kit::ReadFile(work_ / "rgb.png");
  testfiles::WriteFile(work_ / "cut.png", Bytes(png.begin(), png.begin() + png.size() / 2));
  // The extension gets this file picked up by -r; its content then gets it refused.
  testfiles::WriteText(work_ / "notes.tif", "a text file named as a TIFF file\n");

  // With -r on the working folder, every file left there takes part: ten good ones, and
  // locked.pdf, cut.pdf, cut.png and notes.tif as the four bad ones.
  const vorconvert_kit::RunResult r = Convert(
      work_,
      {"--threshold", "sauvola", "--dpi", "100", "--report", "r.jsonl", "-o", "out", "-r", "."});
  EXPECT_EQ(r.code, 1) << r.err;
  // Compared as a whole with the listing of out, so the names must stay in its order, and a stray
  // or partial file fails the test as surely as a lost picture.
  const std::vector<std::string> good = {"bits.pic", "bmp.pic",     "fax.pic",   "letter.pic",
                                         "o6.pic",   "palette.pic", "phone.pic", "rgb.pic",
                                         "scan.pic", "web.pic"};
  EXPECT_EQ(vorconvert_kit::Tree(work_ / "out"), good) << r.err;
  for (const std::string& pic : good) {
    const vorconvert_kit::RunResult sound = vorconvert_kit::Run(
        PICINSPECT_EXE, {"check", (work_ / "out" / pic).string()}, work_.path(), "");
    EXPECT_EQ(sound.code, 0) << pic << ": " << sound.out;
  }
  // Three of the files fail as a whole, so a colon follows their names directly; cut.png fails at
  // its page 1. The summary is matched only up to the skipped count, leaving open how the four
  // divide into refused and failed.
  for (const std::string& line :
       {std::string("locked.pdf: is encrypted; a password is not supported\n"),
        std::string("notes.tif: not in a format vorconvert reads"), std::string("cut.pdf: "),
        std::string("cut.png page 1: "), std::string("vorconvert: 10 converted, 0 skipped, ")}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  }
  // A line for each bad file and the summary.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 5) << r.err;
  // The product's temp folder must be empty again, also after files that failed midway.
  EXPECT_EQ(vorconvert_kit::Tree(vorconvert_kit::SharedProduct().temp()),
            std::vector<std::string>{});
}

TEST_F(RasterInputs, RecursionFindsEveryFormatByItsExtensionInAnyCase) {
  vorconvert_kit::fs::create_directories(work_ / "in" / "sub");
  // The copies get upper and mixed case extensions on purpose; the stem's case must survive, A.PBM
  // giving A.pic.
  vorconvert_kit::fs::copy_file(images_->path() / "bits.pbm", work_ / "in" / "A.PBM");
  vorconvert_kit::fs::copy_file(images_->path() / "bits.gif", work_ / "in" / "sub" / "b.Gif");
  vorconvert_kit::fs::copy_file(images_->path() / "rgb.png", work_ / "in" / "sub" / "c.png");
  // Recursion must pass over this file in silence. Were it taken as an input, it would be refused
  // and the exit code below would be 1.
  testfiles::WriteText(work_ / "in" / "notes.txt", "not an input\n");
  const vorconvert_kit::RunResult r =
      Convert(work_, {"--threshold", "128", "-r", "-o", "out", "in"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The listing names folders as well as files, hence the entry sub. Pictures keep their place
  // below the input folder.
  EXPECT_EQ(vorconvert_kit::Tree(work_ / "out"),
            (std::vector<std::string>{"A.pic", "sub", "sub/b.pic", "sub/c.pic"}));
}

TEST_F(RasterInputs, GrayAndColourImagesWantAThreshold) {
  Take("rgb.png");
  const vorconvert_kit::RunResult r = Convert(work_, {"rgb.png"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("vorconvert: rgb.png page 1: is RGB colour, 8 bits per sample, not bilevel; "
                       "--threshold N, auto, paper, sauvola or wolf converts it"),
            std::string::npos)
      << r.err;
}

// TIFF pages that only libtiff's RGBA interface reads.
TEST(TiffKinds, RgbOfFewBitsAndCmykConvertWithAThreshold) {
  // An odd width makes the rows of few bits end inside a byte: 29 pixels of 3 samples take 348
  // bits at 4 bits each, 44 bytes, and 174 bits at 2 bits each, 22 bytes.
  constexpr uint32_t w = 29, h = 11;
  struct Case {
    const char* name;
    // Photometric 2 is RGB and 5 is separated, here CMYK, as TIFF numbers them.
    uint16_t bits, samples, photometric;
    // samplesAt gives a pixel's samples at the depth of the file, and luminance brings them to 8
    // bits before weighing them: times 17 for 4 bits (15 * 17 = 255), times 85 for 2 bits (3 * 85
    // = 255).
    std::function<std::vector<uint8_t>(uint32_t, uint32_t)> samplesAt;
    std::function<uint32_t(const std::vector<uint8_t>&)> luminance;
  } cases[] = {
      {"RGB of 4 bits", 4, 3, 2,
       [](uint32_t x, uint32_t y) {
         return std::vector<uint8_t>{static_cast<uint8_t>((x + y) % 16),
                                     static_cast<uint8_t>((x * 3) % 16),
                                     static_cast<uint8_t>((y * 5 + x) % 16)};
       },
       [](const std::vector<uint8_t>& s) { return Y(s[0] * 17u, s[1] * 17u, s[2] * 17u); }},
      {"RGB of 2 bits", 2, 3, 2,
       [](uint32_t x, uint32_t y) {
         return std::vector<uint8_t>{static_cast<uint8_t>((x + y) % 4), static_cast<uint8_t>(x % 4),
                                     static_cast<uint8_t>(y % 4)};
       },
       [](const std::vector<uint8_t>& s) { return Y(s[0] * 85u, s[1] * 85u, s[2] * 85u); }},
      {"CMYK of 8 bits", 8, 4, 5,
       [](uint32_t x, uint32_t y) {
         // Only x * y can pass 255 at this page size, and the cast then wraps it: 28 * 10 = 280 is
         // stored as 24. The page and the expected picture both come from this function, so they
         // agree.
         return std::vector<uint8_t>{static_cast<uint8_t>(x * 9), static_cast<uint8_t>(y * 23),
                                     static_cast<uint8_t>(x * y), static_cast<uint8_t>(x * 4)};
       },
       [](const std::vector<uint8_t>& s) {
         // (1 - C)(1 - K) per channel, as libtiff computes it.
         const uint32_t k = 255 - s[3];
         // Each division drops its fraction. At x = 10, C is 90 and K is 40, so red is 215 * 165 /
         // 255 = 139.
         return Y(k * (255 - s[0]) / 255, k * (255 - s[1]) / 255, k * (255 - s[2]) / 255);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vorconvert_kit::TempDir work;
    vorconvert_kit::PageSpec page;
    page.width = w;
    page.length = h;
    page.bits = c.bits;
    page.samples = c.samples;
    page.photometric = c.photometric;
    const uint32_t rowBits = w * c.samples * c.bits;
    const uint32_t rowBytes = (rowBits + 7) / 8;
    page.data.assign(static_cast<size_t>(rowBytes) * h, 0);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const auto s = c.samplesAt(x, y);
        for (uint32_t i = 0; i < c.samples; ++i) {
          const uint32_t bit = (x * c.samples + i) * c.bits;
          // Samples are packed from the high bit down. At 4 bits, the first sample of pixel 1
          // starts at bit 12: byte 1, shift 8 - 4 - 4 = 0, the low half. Depths of 2, 4 and 8
          // divide a byte evenly, so a sample never straddles two bytes.
          const uint32_t shift = 8 - c.bits - bit % 8;
          page.data[y * rowBytes + bit / 8] |= static_cast<uint8_t>(s[i] << shift);
        }
      }
    }
    ASSERT_TRUE(vorconvert_kit::WriteTiff(work / "scan.tif", {page}));
    const vorconvert_kit::RunResult r = Convert(work, {"--threshold", "128", "scan.tif"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(vorconvert_kit::ReadFile(work / "scan.pic"),
              Expected(work, w, h, [&](uint32_t x, uint32_t y) {
                return c.luminance(c.samplesAt(x, y)) < 128;
              }));
  }
}

// Ghostscript's tiff12nc (RGB of 4 bits) and tiff24nc of one black and
// white page give one picture.
TEST(TiffKinds, GhostscriptsTwelveBitColourAsItsTwentyFourBitColour) {
  if (const std::string why = vorconvert_kit::Missing({"gs"}); !why.empty()) GTEST_SKIP() << why;
  vorconvert_kit::TempDir work;
  testfiles::WriteText(work / "page.ps",
                       "%!\n<< /PageSize [144 72] >> setpagedevice\n"
                       "/Helvetica findfont 24 scalefont setfont 10 30 moveto (Vor 12) show\n"
                       "20 5 100 8 rectfill showpage\n");
  for (const char* device : {"tiff12nc", "tiff24nc"}) {
    // The page is 144 by 72 points, so 100 dpi makes it 200 by 100 pixels for either device. The
    // output is named after the device, which keeps the two pictures apart.
    ASSERT_TRUE(vorconvert_kit::Tool(
        {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-r100", std::string("-sDEVICE=") + device,
         std::string("-sOutputFile=") + device + ".tif", "page.ps"},
        work.path()));
    const vorconvert_kit::RunResult r =
        Convert(work, {"--threshold", "128", std::string(device) + ".tif"});
    ASSERT_EQ(r.code, 0) << device << ": " << r.err;
  }
  const Bytes twelve = vorconvert_kit::ReadFile(work / "tiff12nc.pic");
  // Two empty results would also be equal, so the first must be shown to hold something.
  EXPECT_FALSE(twelve.empty());
  EXPECT_EQ(twelve, vorconvert_kit::ReadFile(work / "tiff24nc.pic"));
}

// A bilevel TIFF page stored in each orientation (tiffset writes the tag)
// stands as a viewer shows it.
TEST(TiffKinds, EveryOrientationStandsAsShown) {
  if (const std::string why = vorconvert_kit::Missing({"tiffset"}); !why.empty())
    GTEST_SKIP() << why;
  constexpr uint32_t w = 45, h = 19;
  // The seed is fixed and the standard defines this generator's output, so each run tests the same
  // page. A random pattern has no symmetry that could hide a wrong turn or mirroring.
  std::mt19937 random(7);
  std::vector<bool> stored(w * h);
  for (size_t i = 0; i < stored.size(); ++i) stored[i] = random() % 3 == 0;
  // Indexing a vector<bool> gives a proxy object; the cast makes the lambda return a plain bool.
  auto at = [&](uint32_t x, uint32_t y) { return static_cast<bool>(stored[y * w + x]); };
  for (uint16_t o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    vorconvert_kit::TempDir work;
    ASSERT_TRUE(vorconvert_kit::WriteTiff(work / "scan.tif", {BitsPage(w, h, at)}));
    // 274 is the TIFF tag Orientation. The stored bits are the same in all eight rounds; only the
    // tag differs.
    ASSERT_TRUE(
        vorconvert_kit::Tool({"tiffset", "-s", "274", std::to_string(o), "scan.tif"}, work.path()));
    const vorconvert_kit::RunResult r = Convert(work, {"scan.tif"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Orientations 5 to 8 exchange rows and columns, so the 45 by 19 page is shown as 19 by 45.
    const bool swap = o >= 5;
    // Goes from a shown pixel back to the stored one. For orientation 6 the shown top left (0, 0)
    // is stored (0, 18), the bottom left, and the shown top right (18, 0) is stored (0, 0): a
    // quarter turn clockwise.
    const Bytes expected = Expected(work, swap ? h : w, swap ? w : h, [&](uint32_t x, uint32_t y) {
      switch (o) {
        case 1:
          return at(x, y);
        case 2:
          return at(w - 1 - x, y);
        case 3:
          return at(w - 1 - x, h - 1 - y);
        case 4:
          return at(x, h - 1 - y);
        case 5:
          return at(y, x);
        case 6:
          return at(y, h - 1 - x);
        case 7:
          return at(w - 1 - y, h - 1 - x);
        default:
          return at(w - 1 - y, x);
      }
    });
    EXPECT_EQ(vorconvert_kit::ReadFile(work / "scan.pic"), expected);
  }
}

}  // namespace
