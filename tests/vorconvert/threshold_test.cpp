// Pages that are not bilevel: refused without --threshold, binarized with
// it. The expected picture is made from a bilevel page built here from
// the known pixels by the luminance rule (black where Y < N), sent along
// the reference route.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/vorconvert/VorconvertTestKit.h"
#include "tools/vorconvert/Adaptive.h"

namespace {

using vorconvert_kit::Bytes;

// 37 is odd and no multiple of 8, so packed rows end in unused bits: a bilevel row takes 5 bytes
// with 3 bits over, a 4-bit row 19 bytes with half a byte over. The 37 x 9 = 333 pixels are also
// more than a palette's 256 entries, so indices wrap.
constexpr uint32_t kWidth = 37;
constexpr uint32_t kLength = 9;

// Weighs in thousandths and rounds to nearest by the added 500. For (0, 204, 68) the sum is 119748
// + 7752 = 127500, with the 500 it is 128000, and the result 128. The weights add up to 1000, so
// the result stays within 255.
uint8_t Y(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

// A pixel's colour, by position.
struct Rgb {
  uint8_t r, g, b;
};
Rgb Colour(uint32_t x, uint32_t y) {
  // Some pixels whose luminance decides the rule: (0, 204, 68) is 127.5,
  // which rounds to 128; (0, 255, 0) is bright, (255, 0, 255) dark,
  // although their averages say the opposite.
  static const Rgb kSpecial[] = {
      {0, 204, 68}, {0, 255, 0}, {255, 0, 255}, {128, 128, 128}, {127, 127, 127}};
  // The colour depends on the position alone, so a case's fill and its luminance, called
  // separately, agree on each pixel. The casts wrap at 256: i = 5 gives 185, 55 and 265 - 256 = 9.
  const uint32_t i = y * kWidth + x;
  if (i < 5) return kSpecial[i];
  return {static_cast<uint8_t>(i * 37), static_cast<uint8_t>(i * 11 + y),
          static_cast<uint8_t>(i * 53)};
}
// Wraps at 256 as well: x = 36 in row 0 gives 252, and in row 1 it gives 281 - 256 = 25, so dark
// and bright pixels meet within a row.
uint8_t Gray(uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 7 + y * 29); }

// One page format under test. fill writes the samples as the file stores them, while luminance
// states separately what gray value the program should see in them; WriteExpected thresholds the
// latter.
struct Case {
  const char* name;
  vorconvert_kit::PageSpec page;  // data filled by Fill
  std::function<void(vorconvert_kit::PageSpec&)> fill;
  std::function<uint8_t(uint32_t, uint32_t)> luminance;
  const char* kind;  // as the refusal names it
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  // Gives the geometry only; the data stays empty until fill runs on a copy of the page.
  auto spec = [](uint16_t bits, uint16_t samples, uint16_t photometric) {
    vorconvert_kit::PageSpec p;
    p.width = kWidth;
    p.length = kLength;
    p.bits = bits;
    p.samples = samples;
    p.photometric = photometric;
    return p;
  };
  cases.push_back({"Gray8", spec(8, 1, 1),
                   [](vorconvert_kit::PageSpec& p) {
                     for (uint32_t y = 0; y < kLength; ++y)
                       for (uint32_t x = 0; x < kWidth; ++x) p.data.push_back(Gray(x, y));
                   },
                   Gray, "8-bit gray"});
  // The bytes are those of Gray8, but photometric 0 makes 0 white, so the expected luminance is
  // turned round: a stored 70 counts as 185.
  cases.push_back({"Gray8WhiteIsZero", spec(8, 1, 0),
                   [](vorconvert_kit::PageSpec& p) {
                     for (uint32_t y = 0; y < kLength; ++y)
                       for (uint32_t x = 0; x < kWidth; ++x) p.data.push_back(Gray(x, y));
                   },
                   [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(255 - Gray(x, y)); },
                   "8-bit gray"});
  // The luminance expected is the high byte alone; the low byte varies with x, so it is not simply
  // zero in the test data.
  cases.push_back({"Gray16", spec(16, 1, 1),
                   [](vorconvert_kit::PageSpec& p) {
                     for (uint32_t y = 0; y < kLength; ++y)
                       for (uint32_t x = 0; x < kWidth; ++x) {
                         const uint16_t v =
                             static_cast<uint16_t>(Gray(x, y) << 8 | (x * 13 & 0xFF));
                         p.data.push_back(static_cast<uint8_t>(v));  // host order: little-endian
                         p.data.push_back(static_cast<uint8_t>(v >> 8));
                       }
                   },
                   Gray, "16-bit gray"});
  cases.push_back({"Gray4", spec(4, 1, 1),
                   [](vorconvert_kit::PageSpec& p) {
                     // Two pixels share a byte, the left one in the high half. The last pixel of a
                     // row, x = 36, has no partner, so its low half is filled with 0.
                     for (uint32_t y = 0; y < kLength; ++y) {
                       for (uint32_t x = 0; x < kWidth; x += 2) {
                         const uint32_t a = Gray(x, y) >> 4;
                         const uint32_t b = x + 1 < kWidth ? Gray(x + 1, y) >> 4 : 0;
                         p.data.push_back(static_cast<uint8_t>(a << 4 | b));
                       }
                     }
                   },
                   [](uint32_t x, uint32_t y) {
                     // Spreads 0 to 15 over 0 to 255, which is a factor of 17: a gray of 70 is
                     // stored as 4 and comes back as (4 * 255 + 7) / 15 = 68, not 70. Thresholding
                     // the unreduced gray would therefore give another picture.
                     return static_cast<uint8_t>(((Gray(x, y) >> 4) * 255 + 7) / 15);
                   },
                   "4-bit gray"});
  cases.push_back({"Rgb8", spec(8, 3, 2),
                   [](vorconvert_kit::PageSpec& p) {
                     for (uint32_t y = 0; y < kLength; ++y)
                       for (uint32_t x = 0; x < kWidth; ++x) {
                         const Rgb c = Colour(x, y);
                         p.data.insert(p.data.end(), {c.r, c.g, c.b});
                       }
                   },
                   [](uint32_t x, uint32_t y) {
                     const Rgb c = Colour(x, y);
                     return Y(c.r, c.g, c.b);
                   },
                   "RGB colour, 8 bits per sample"});
  // The fourth sample is 0 in each pixel and the expected luminance leaves it out, so the test
  // fails if that sample changes the colour.
  cases.push_back({"Rgba16", spec(16, 4, 2),
                   [](vorconvert_kit::PageSpec& p) {
                     for (uint32_t y = 0; y < kLength; ++y)
                       for (uint32_t x = 0; x < kWidth; ++x) {
                         const Rgb c = Colour(x, y);
                         for (uint8_t v : {c.r, c.g, c.b, uint8_t{0}}) {
                           p.data.push_back(static_cast<uint8_t>(x));  // low byte: ignored
                           p.data.push_back(v);
                         }
                       }
                   },
                   [](uint32_t x, uint32_t y) {
                     const Rgb c = Colour(x, y);
                     return Y(c.r, c.g, c.b);
                   },
                   "RGB colour, 16 bits per sample"});
  cases.push_back({"Palette8", spec(8, 1, 3),
                   [](vorconvert_kit::PageSpec& p) {
                     // A TIFF colour map holds all reds, then all greens, then all blues, 256 of
                     // each here, with 16 bits per entry. The colour sits in the high byte; the
                     // low byte 0x55 must not change the result.
                     p.colormap.resize(3 * 256);
                     for (uint32_t i = 0; i < 256; ++i) {
                       const Rgb c = Colour(i % kWidth, i / kWidth);
                       p.colormap[i] = static_cast<uint16_t>(c.r << 8 | 0x55);
                       p.colormap[256 + i] = static_cast<uint16_t>(c.g << 8 | 0x55);
                       p.colormap[512 + i] = static_cast<uint16_t>(c.b << 8 | 0x55);
                     }
                     for (uint32_t y = 0; y < kLength; ++y)
                       for (uint32_t x = 0; x < kWidth; ++x)
                         p.data.push_back(static_cast<uint8_t>((y * kWidth + x) % 256));
                   },
                   [](uint32_t x, uint32_t y) {
                     // Follows the same path as the stored data: position to index, index to the
                     // colour its entry was made from. Calling Colour with x and y directly would
                     // be wrong from pixel 256 on.
                     const uint32_t i = (y * kWidth + x) % 256;
                     const Rgb c = Colour(i % kWidth, i / kWidth);
                     return Y(c.r, c.g, c.b);
                   },
                   "8-bit palette colour"});
  return cases;
}

// The bilevel page the rule gives, as an uncompressed TIFF.
bool WriteExpected(const vorconvert_kit::fs::path& path, const Case& c, uint8_t level) {
  // Only the size and data are set; the other fields keep the defaults of PageSpec.
  vorconvert_kit::PageSpec p;
  p.width = kWidth;
  p.length = kLength;
  // Rounds up to whole bytes: (37 + 7) / 8 = 5. The data starts as zeros, so the three unused bits
  // of each row stay clear.
  const uint32_t rowBytes = (kWidth + 7) / 8;
  p.data.assign(rowBytes * kLength, 0);
  for (uint32_t y = 0; y < kLength; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      // The comparison is strict: a luminance of 128 stays white at level 128 and 127 turns black.
      // Pixel x = 10 is bit 0x80 >> 2 = 0x20 of byte 1.
      if (c.luminance(x, y) < level)
        p.data[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return vorconvert_kit::WriteTiff(path, {p});
}

// GoogleTest finds this through the type of its argument and prints the case by name in its
// messages instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Binarized : public testing::TestWithParam<Case> {};

TEST_P(Binarized, RefusedWithoutThresholdAndByTheRuleWithIt) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  const Case& c = GetParam();
  vorconvert_kit::TempDir work;
  // The parameter is const and shared, so the pixels go into a copy.
  vorconvert_kit::PageSpec page = c.page;
  c.fill(page);
  ASSERT_TRUE(vorconvert_kit::WriteTiff(work / "scan.tif", {page}));

  vorconvert_kit::RunResult r =
      vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"-q", "scan.tif"}, work.path(), product.zv());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("vorconvert: scan.tif page 1: is " + std::string(c.kind) +
                       ", not bilevel; --threshold N, auto, paper, sauvola or wolf converts it\n"),
            std::string::npos)
      << r.err;
  // A refused page must not leave an output behind. The loop below also relies on this: the first
  // scan.pic it reads comes from its own run.
  EXPECT_FALSE(vorconvert_kit::fs::exists(work / "scan.pic"));

  // 128 is decided by the special colours, 1 turns only luminance 0 black, and 200 turns most
  // tones black. The runs share one output name, so each has to replace the picture of the level
  // before.
  for (int level : {128, 1, 200}) {
    r = vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"-q", "--threshold", std::to_string(level), "scan.tif"},
                   work.path(), product.zv());
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(WriteExpected(work / "expected.tif", c, static_cast<uint8_t>(level)));
    EXPECT_EQ(vorconvert_kit::ReadFile(work / "scan.pic"),
              vorconvert_kit::Reference(product, work / "expected.tif", 0, work.path()))
        << "level " << level;
  }
}

// The case names become part of the test names, where GoogleTest takes only letters, digits and
// underscores, and each must be unique.
INSTANTIATE_TEST_SUITE_P(Vorconvert, Binarized, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

TEST(Threshold, AutoSplitsTwoToneScanBetweenItsTones) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  // Paper around 200 to 220, ink around 40 to 60: any level between the
  // two gives one picture, and a fixed level of 30 or 230 another.
  Case c;
  // Only luminance is set, as WriteExpected uses nothing else of a case. The ink runs in strips
  // three pixels wide that shift from row to row, about a quarter of the page.
  c.luminance = [](uint32_t x, uint32_t y) {
    const bool ink = (x / 3 + y) % 4 == 0;
    return static_cast<uint8_t>((ink ? 40 : 200) + (x * y) % 21);
  };
  vorconvert_kit::PageSpec page;
  page.width = kWidth;
  page.length = kLength;
  page.bits = 8;
  page.photometric = 1;
  for (uint32_t y = 0; y < kLength; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) page.data.push_back(c.luminance(x, y));
  ASSERT_TRUE(vorconvert_kit::WriteTiff(work / "scan.tif", {page}));

  const vorconvert_kit::RunResult r = vorconvert_kit::Run(
      vorconvert_kit::Vorconvert(), {"-q", "--threshold", "auto", "scan.tif"}, work.path(), product.zv());
  ASSERT_EQ(r.code, 0) << r.err;
  // 128 stands for whatever level was found: with ink up to 60 and paper from 200, each level from
  // 61 to 200 gives these same pixels.
  ASSERT_TRUE(WriteExpected(work / "expected.tif", c, 128));
  const Bytes expected = vorconvert_kit::Reference(product, work / "expected.tif", 0, work.path());
  EXPECT_EQ(vorconvert_kit::ReadFile(work / "scan.pic"), expected);
  // At 230 even the brightest paper, 220, turns black. That this picture differs shows that the
  // comparison above can tell a badly placed level.
  ASSERT_TRUE(WriteExpected(work / "expected.tif", c, 230));
  EXPECT_NE(vorconvert_kit::Reference(product, work / "expected.tif", 0, work.path()), expected);
}

}  // namespace

namespace {

// JPEG pages: the codec's own colours, binarized, are those of the same
// page decoded to uncompressed RGB by tiffcp and then binarized.
TEST(Threshold, JpegPagesAsTheirDecodedColours) {
  if (const std::string why = vorconvert_kit::Missing({"convert", "tiffcp"}); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  ASSERT_TRUE(vorconvert_kit::Tool(
      {"convert", "-size", "96x64", "gradient:red-blue", "-compress", "JPEG", "rgb.tif"},
      work.path()));
  ASSERT_TRUE(vorconvert_kit::Tool({"tiffcp", "-c", "none", "rgb.tif", "rgb-plain.tif"}, work.path()));
  // Strips of 16 rows suit JPEG inside TIFF, where a strip must hold whole coding blocks: 8 rows,
  // or 16 when the colour is halved vertically.
  ASSERT_TRUE(
      vorconvert_kit::Tool({"tiffcp", "-c", "jpeg", "-r", "16", "rgb-plain.tif", "ycbcr.tif"}, work.path()));
  // JPEG loses detail with each encoding, so this file needs a decoded twin of its own;
  // rgb-plain.tif holds the pixels from before the second encoding.
  ASSERT_TRUE(vorconvert_kit::Tool({"tiffcp", "-c", "none", "ycbcr.tif", "ycbcr-plain.tif"}, work.path()));
  const vorconvert_kit::RunResult r = vorconvert_kit::Run(
      vorconvert_kit::Vorconvert(),
      {"-q", "--threshold", "100", "rgb.tif", "rgb-plain.tif", "ycbcr.tif", "ycbcr-plain.tif"},
      work.path(), product.zv());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(vorconvert_kit::ReadFile(work / "rgb.pic"), vorconvert_kit::ReadFile(work / "rgb-plain.pic"));
  EXPECT_EQ(vorconvert_kit::ReadFile(work / "ycbcr.pic"), vorconvert_kit::ReadFile(work / "ycbcr-plain.pic"));
  // Guards the comparison above, which two empty results would pass too.
  EXPECT_FALSE(vorconvert_kit::ReadFile(work / "ycbcr.pic").empty());
}

}  // namespace

namespace {

// The adaptive thresholds through the program: the picture is that of the
// rows the binarizer gives on the page's luminance (with wolf's survey of
// the page first), sent along the reference route.
TEST(Threshold, AdaptiveMethodsAsTheBinarizerGivesThem) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  constexpr uint32_t kW = 70, kL = 45;
  // Paper lit from 240 at the left down to 60 at the right, with strokes
  // that reflect a third of the light.
  std::vector<uint8_t> gray(kW * kL);
  for (uint32_t y = 0; y < kL; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const bool stroke = (x % 9 < 2 && y % 15 > 2) || (y % 15 == 7 && x % 9 < 6);
      // Falls in whole steps from 240 at x = 0 to 240 - 180 = 60 at x = 69. A stroke at the left
      // edge is 80, brighter than the paper at the right edge, so no single level can separate ink
      // from paper on this page.
      const uint32_t light = 240 - 180 * x / (kW - 1);
      gray[y * kW + x] = static_cast<uint8_t>(stroke ? light / 3 : light);
    }
  }
  vorconvert_kit::PageSpec page;
  page.width = kW;
  page.length = kL;
  page.bits = 8;
  page.photometric = 1;
  page.data = gray;
  ASSERT_TRUE(vorconvert_kit::WriteTiff(work / "photo.tif", {page}));

  for (const std::string option : {"sauvola", "sauvola:15,0.3", "wolf", "wolf:31,0.6", "paper"}) {
    SCOPED_TRACE(option);
    std::string error;
    const auto spec = vorconvert::ParseThreshold(option, error);
    ASSERT_TRUE(spec) << error;
    vorconvert::PageSurvey survey;
    // Wolf's method needs figures of the whole page, so all rows go through the surveyor before
    // the first is binarized. The other methods get the survey as it was constructed.
    if (spec->method == vorconvert::ThresholdMethod::kWolf) {
      vorconvert::PageSurveyor surveyor(kW, kL, spec->window);
      for (uint32_t y = 0; y < kL; ++y) surveyor.Take(&gray[y * kW]);
      survey = surveyor.Result();
    }
    vorconvert::AdaptiveBinarizer binarizer(kW, kL, *spec, survey);
    vorconvert_kit::PageSpec expected;
    expected.width = kW;
    expected.length = kL;
    std::vector<uint8_t> row((kW + 7) / 8);
    for (uint32_t y = 0; y < kL; ++y) {
      // One row taken may give no finished row or several, so the inner loop empties the binarizer
      // after each; the rows come out in page order.
      binarizer.Take(&gray[y * kW]);
      while (binarizer.Give(row.data()))
        expected.data.insert(expected.data.end(), row.begin(), row.end());
    }
    // Confirms that the last rows came out as well: 45 rows of (70 + 7) / 8 = 9 bytes make 405.
    ASSERT_EQ(expected.data.size(), row.size() * kL);
    ASSERT_TRUE(vorconvert_kit::WriteTiff(work / "expected.tif", {expected}));

    const vorconvert_kit::RunResult r = vorconvert_kit::Run(
        vorconvert_kit::Vorconvert(), {"-q", "--threshold", option, "photo.tif"}, work.path(), product.zv());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(vorconvert_kit::ReadFile(work / "photo.pic"),
              vorconvert_kit::Reference(product, work / "expected.tif", 0, work.path()));
  }
}

TEST(Threshold, BadAdaptiveValuesAreUsageErrors) {
  const vorconvert_kit::Product& product = vorconvert_kit::SharedProduct();
  vorconvert_kit::TempDir work;
  for (const std::string option : {"sauvola:4,0.3", "wolf:15,2", "sauvola:15", "paper:21,1.5"}) {
    SCOPED_TRACE(option);
    std::string error;
    // The parser is called directly first, and the message it leaves in error is then looked for
    // in the program's output, so the wording is kept in one place.
    ASSERT_FALSE(vorconvert::ParseThreshold(option, error));
    // No photo.tif is made in this folder. The status 2, where a refused page gives 1, and the
    // parser's text show that the option is what stops the run.
    const vorconvert_kit::RunResult r = vorconvert_kit::Run(vorconvert_kit::Vorconvert(), {"--threshold", option, "photo.tif"},
                                          work.path(), product.zv());
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
  }
}

}  // namespace
