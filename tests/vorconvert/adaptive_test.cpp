// The adaptive thresholds: the streaming binarizer against a whole-page
// reference that sums every neighbourhood pixel by pixel, pages without
// contrast, lit-from-one-side and shadowed pages whose text a global level
// loses, and the option's texts.

#include "tools/vorconvert/Adaptive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tools/vorconvert/Threshold.h"

namespace {

using vorconvert::AdaptiveBinarizer;
using vorconvert::PageSurvey;
using vorconvert::PageSurveyor;
using vorconvert::ThresholdMethod;
using vorconvert::ThresholdSpec;

struct Page {
  uint32_t width = 0;
  uint32_t length = 0;
  std::vector<uint8_t> gray;  // row by row
  uint8_t at(uint32_t x, uint32_t y) const { return gray[static_cast<size_t>(y) * width + x]; }
};

// Packed rows, one after the other.
using Packed = std::vector<uint8_t>;

size_t RowBytes(uint32_t width) { return (width + 7) / 8; }

bool Black(const Packed& packed, uint32_t width, uint32_t x, uint32_t y) {
  return (packed[y * RowBytes(width) + x / 8] >> (7 - x % 8)) & 1;
}

// The whole page at once: each neighbourhood summed pixel by pixel. The
// level's arithmetic is the module's, step for step in single precision,
// so that a pixel right on its level falls the same way; what this checks
// is the neighbourhoods.
Packed Reference(const Page& page, const ThresholdSpec& spec) {
  const int64_t half = spec.window / 2;
  const int64_t w = page.width;
  const int64_t l = page.length;
  std::vector<float> means(page.gray.size());
  std::vector<float> deviations(page.gray.size());
  float largest = 0;
  uint8_t darkest = 255;
  for (int64_t y = 0; y < l; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      uint64_t sum = 0, squares = 0, count = 0;
      for (int64_t v = std::max<int64_t>(0, y - half); v <= std::min(l - 1, y + half); ++v) {
        for (int64_t u = std::max<int64_t>(0, x - half); u <= std::min(w - 1, x + half); ++u) {
          const uint64_t g = page.at(static_cast<uint32_t>(u), static_cast<uint32_t>(v));
          sum += g;
          squares += g * g;
          ++count;
        }
      }
      const float inverse = static_cast<float>(1.0 / static_cast<double>(count));
      const float mean = static_cast<float>(sum) * inverse;
      const float variance = static_cast<float>(squares) * inverse - mean * mean;
      const float s = std::sqrt(variance > 0 ? variance : 0.0f);
      means[y * w + x] = mean;
      deviations[y * w + x] = s;
      largest = std::max(largest, s);
      darkest = std::min(darkest, page.at(static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
    }
  }
  Packed packed(RowBytes(page.width) * page.length, 0);
  for (int64_t y = 0; y < l; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      const float m = means[y * w + x];
      const float s = deviations[y * w + x];
      const float k = static_cast<float>(spec.k);
      float level;
      if (spec.method == ThresholdMethod::kSauvola) {
        level = m * (1.0f + k * (s / 128.0f - 1.0f));
      } else {
        const float ratio = largest > 0 ? s / largest : 0.0f;
        level = m - k * (1.0f - ratio) * (m - static_cast<float>(darkest));
      }
      if (static_cast<float>(page.at(static_cast<uint32_t>(x), static_cast<uint32_t>(y))) < level) {
        packed[y * RowBytes(page.width) + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  return packed;
}

// paper's levels for the whole page at once: every cell's mean summed
// pixel by pixel, and every window of cells searched for the brightest.
Packed PaperReference(const Page& page, const ThresholdSpec& spec) {
  constexpr uint32_t kCell = vorconvert::kPaperCell;
  const int64_t across = (page.width + kCell - 1) / kCell;
  const int64_t down = (page.length + kCell - 1) / kCell;
  std::vector<float> means(static_cast<size_t>(across * down));
  for (int64_t j = 0; j < down; ++j) {
    for (int64_t i = 0; i < across; ++i) {
      uint32_t sum = 0, count = 0;
      for (uint32_t y = j * kCell; y < std::min<uint32_t>(page.length, (j + 1) * kCell); ++y) {
        for (uint32_t x = i * kCell; x < std::min<uint32_t>(page.width, (i + 1) * kCell); ++x) {
          sum += page.at(x, y);
          ++count;
        }
      }
      means[j * across + i] = static_cast<float>(sum) / static_cast<float>(count);
    }
  }
  const int64_t r = spec.window / 8;
  Packed packed(RowBytes(page.width) * page.length, 0);
  for (uint32_t y = 0; y < page.length; ++y) {
    for (uint32_t x = 0; x < page.width; ++x) {
      const int64_t i = x / kCell, j = y / kCell;
      float paper = 0;
      for (int64_t v = std::max<int64_t>(0, j - r); v <= std::min(down - 1, j + r); ++v) {
        for (int64_t u = std::max<int64_t>(0, i - r); u <= std::min(across - 1, i + r); ++u) {
          paper = std::max(paper, means[v * across + u]);
        }
      }
      if (page.at(x, y) < spec.k * paper) {
        packed[y * RowBytes(page.width) + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  return packed;
}

PageSurvey Survey(const Page& page, uint32_t window) {
  PageSurveyor surveyor(page.width, page.length, window);
  for (uint32_t y = 0; y < page.length; ++y) surveyor.Take(&page.gray[y * page.width]);
  return surveyor.Result();
}

// Streams the page through the binarizer, checking that each row comes as
// soon as the rows its window needs have been taken, and no sooner.
Packed Stream(const Page& page, const ThresholdSpec& spec) {
  PageSurvey survey;
  if (spec.method == ThresholdMethod::kWolf) survey = Survey(page, spec.window);
  AdaptiveBinarizer binarizer(page.width, page.length, spec, survey);
  const uint64_t half = spec.window / 2;
  Packed packed;
  std::vector<uint8_t> row(RowBytes(page.width), 0xa5);
  uint32_t given = 0;
  for (uint32_t y = 0; y < page.length; ++y) {
    binarizer.Take(&page.gray[y * page.width]);
    while (binarizer.Give(row.data())) {
      packed.insert(packed.end(), row.begin(), row.end());
      ++given;
    }
    uint64_t expected = y + 1 > half ? y + 1 - half : 0;
    if (spec.method == ThresholdMethod::kPaper) {
      // A row of cells goes once the r rows of cells below it are complete.
      const uint64_t complete = (y + 1) / vorconvert::kPaperCell;
      const uint64_t radius = spec.window / 8;
      expected = vorconvert::kPaperCell * (complete > radius ? complete - radius : 0);
    }
    if (y + 1 == page.length) expected = page.length;
    EXPECT_EQ(given, expected) << "after row " << y;
  }
  EXPECT_FALSE(binarizer.Give(row.data()));
  return packed;
}

// Paper lit from the left, a few dark blobs of every size, and noise.
Page Scene(uint32_t width, uint32_t length, uint32_t seed) {
  Page page{width, length, std::vector<uint8_t>(static_cast<size_t>(width) * length)};
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 6);
  std::vector<std::array<int, 3>> blobs;  // x, y, radius
  std::uniform_int_distribution<int> pickX(0, static_cast<int>(width) - 1);
  std::uniform_int_distribution<int> pickY(0, static_cast<int>(length) - 1);
  std::uniform_int_distribution<int> pickR(0, 4);
  const size_t count = std::max<size_t>(1, page.gray.size() / 60);
  for (size_t i = 0; i < count; ++i) blobs.push_back({pickX(random), pickY(random), pickR(random)});
  for (uint32_t y = 0; y < length; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const double light = 1.0 - 0.6 * x / std::max<uint32_t>(1, width);
      double g = 235 * light;
      for (const auto& b : blobs) {
        const int dx = static_cast<int>(x) - b[0], dy = static_cast<int>(y) - b[1];
        if (dx * dx + dy * dy <= b[2] * b[2]) g = 60 * light;
      }
      g += noise(random);
      page.gray[y * width + x] = static_cast<uint8_t>(std::clamp(g, 0.0, 255.0));
    }
  }
  return page;
}

struct Shape {
  uint32_t width, length, window;
};

TEST(Adaptive, StreamingEqualsWholePageReference) {
  // clang-format off
  const Shape kShapes[] = {
      {1, 1, 3},   {1, 1, 65535}, {1, 40, 5},    {40, 1, 5},   {37, 23, 3},  {37, 23, 15},
      {64, 50, 31}, {9, 7, 51},   {130, 70, 7},  {17, 90, 101}, {200, 3, 9},
      // Windows on both sides of the largest whose sums run in 32 bits.
      {190, 12, 181}, {12, 190, 181}, {190, 12, 183}, {12, 190, 183}, {310, 9, 301},
  };
  // clang-format on
  const ThresholdSpec kSpecs[] = {
      {ThresholdMethod::kSauvola, 0, 0, 0.2}, {ThresholdMethod::kSauvola, 0, 0, 0.5},
      {ThresholdMethod::kSauvola, 0, 0, 0.0}, {ThresholdMethod::kWolf, 0, 0, 0.5},
      {ThresholdMethod::kWolf, 0, 0, 1.0},
  };
  uint32_t seed = 1;
  for (const Shape& shape : kShapes) {
    const Page page = Scene(shape.width, shape.length, seed++);
    for (ThresholdSpec spec : kSpecs) {
      spec.window = shape.window;
      SCOPED_TRACE(std::to_string(shape.width) + " x " + std::to_string(shape.length) + ", W " +
                   std::to_string(shape.window) + ", k " + std::to_string(spec.k) +
                   (spec.method == ThresholdMethod::kWolf ? ", wolf" : ", sauvola"));
      const Packed expected = Reference(page, spec);
      EXPECT_EQ(Stream(page, spec), expected);
      // The larger pages have both black and white pixels, so that the
      // comparison says something about the neighbourhoods.
      if (page.gray.size() >= 500 && spec.k > 0) {
        size_t black = 0;
        for (uint8_t byte : expected) black += std::popcount(byte);
        EXPECT_GT(black, 0u);
        EXPECT_LT(black, page.gray.size());
      }
    }
  }
}

TEST(Adaptive, PaperStreamingEqualsWholePageReference) {
  // Pages and windows that leave cells cut short at the right and at the
  // bottom, windows of one cell, and windows wider than the page.
  // clang-format off
  const Shape kShapes[] = {
      {1, 1, 3},    {1, 1, 65535}, {1, 40, 21},  {40, 1, 21},  {37, 23, 3},    {37, 23, 21},
      {64, 50, 51}, {9, 7, 21},    {130, 70, 11}, {17, 90, 101}, {201, 3, 29},  {5, 203, 7},
      {103, 97, 65535}, {250, 66, 41},
  };
  // clang-format on
  uint32_t seed = 100;
  for (const Shape& shape : kShapes) {
    const Page page = Scene(shape.width, shape.length, seed++);
    for (const double k : {0.6, 0.3, 1.0}) {
      const ThresholdSpec spec{ThresholdMethod::kPaper, 0, shape.window, k};
      SCOPED_TRACE(std::to_string(shape.width) + " x " + std::to_string(shape.length) + ", W " +
                   std::to_string(shape.window) + ", k " + std::to_string(k));
      const Packed expected = PaperReference(page, spec);
      EXPECT_EQ(Stream(page, spec), expected);
      if (page.gray.size() >= 500) {
        size_t black = 0;
        for (uint8_t byte : expected) black += std::popcount(byte);
        EXPECT_GT(black, 0u);
        EXPECT_LT(black, page.gray.size());
      }
    }
  }
}

TEST(Adaptive, UniformPagesStayWhite) {
  for (const Shape& shape : {Shape{1, 1, 3}, Shape{45, 33, 15}, Shape{8, 100, 101}}) {
    for (const int gray : {0, 1, 127, 128, 254, 255}) {
      const Page page{shape.width, shape.length,
                      std::vector<uint8_t>(shape.width * shape.length, static_cast<uint8_t>(gray))};
      for (const ThresholdSpec spec :
           {ThresholdSpec{ThresholdMethod::kSauvola, 0, shape.window, 0.5},
            ThresholdSpec{ThresholdMethod::kWolf, 0, shape.window, 0.5},
            ThresholdSpec{ThresholdMethod::kPaper, 0, shape.window, 0.6},
            ThresholdSpec{ThresholdMethod::kPaper, 0, shape.window, 1.0}}) {
        SCOPED_TRACE(std::to_string(shape.width) + " x " + std::to_string(shape.length) +
                     ", gray " + std::to_string(gray));
        EXPECT_EQ(Stream(page, spec), Packed(RowBytes(shape.width) * shape.length, 0));
      }
    }
  }
}

TEST(Adaptive, SurveyGivesDarkestAndLargestDeviation) {
  // Two pixels of 10 on a page of 200: the largest deviation is that of a
  // window of 9 holding one of them (the two are far apart).
  Page page{20, 20, std::vector<uint8_t>(400, 200)};
  page.gray[5 * 20 + 5] = 10;
  page.gray[15 * 20 + 15] = 10;
  const PageSurvey survey = Survey(page, 3);
  EXPECT_EQ(survey.darkest, 10);
  const double mean = (8 * 200.0 + 10) / 9;
  const double deviation = std::sqrt((8 * 200.0 * 200 + 100) / 9 - mean * mean);
  EXPECT_NEAR(survey.deviation, deviation, 1e-3);
  // A corner window holds 4 pixels: a dark corner pixel gives more.
  page.gray[0] = 10;
  const double cornerMean = (3 * 200.0 + 10) / 4;
  EXPECT_NEAR(Survey(page, 3).deviation,
              std::sqrt((3 * 200.0 * 200 + 100) / 4 - cornerMean * cornerMean), 1e-3);
}

// Box letters 14 x 22 with strokes of 3 on paper lit from 250 at the left
// down to 60 at the right; the ink reflects 30% of the light. shadowed:
// with a soft-edged shadow (30% of the light) over the bottom left corner
// and sensor noise.
struct Letters {
  Page page;
  std::vector<bool> ink;
};

Letters LitLetters(bool shadowed) {
  constexpr uint32_t kW = 400, kL = 160;
  Letters letters{Page{kW, kL, std::vector<uint8_t>(kW * kL)}, std::vector<bool>(kW * kL)};
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 3);
  for (uint32_t y = 0; y < kL; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const uint32_t cx = x % 20, cy = y % 32;
      const bool inBox = cx >= 3 && cx < 17 && cy >= 5 && cy < 27;
      const bool stroke =
          inBox && (cx < 6 || cx >= 14 || cy < 8 || cy >= 24 || (cy >= 15 && cy < 18));
      double light = 250.0 - 190.0 * x / (kW - 1);
      double g = 0;
      if (shadowed) {
        // Within 120 pixels of the corner 0.3, from 140 on 1: a hand's soft
        // shadow.
        const double inside = std::hypot(x, static_cast<double>(kL) - y);
        const double edge = std::clamp((inside - 100.0) / 40.0, 0.0, 1.0);
        light *= 0.3 + 0.7 * edge * edge * (3 - 2 * edge);
        g = noise(random);
      }
      letters.ink[y * kW + x] = stroke;
      g += stroke ? 0.3 * light : light;
      letters.page.gray[y * kW + x] = static_cast<uint8_t>(std::clamp(std::lround(g), 0l, 255l));
    }
  }
  return letters;
}

// The share of the ink that is black and of the paper that is white.
void Score(const Letters& letters, const Packed& packed, double& recall, double& clean) {
  const Page& page = letters.page;
  uint64_t inkTotal = 0, inkBlack = 0, paperTotal = 0, paperWhite = 0;
  for (uint32_t y = 0; y < page.length; ++y) {
    for (uint32_t x = 0; x < page.width; ++x) {
      const bool black = Black(packed, page.width, x, y);
      if (letters.ink[y * page.width + x]) {
        ++inkTotal;
        inkBlack += black;
      } else {
        ++paperTotal;
        paperWhite += !black;
      }
    }
  }
  recall = static_cast<double>(inkBlack) / inkTotal;
  clean = static_cast<double>(paperWhite) / paperTotal;
}

Packed Global(const Page& page, uint8_t level) {
  Packed global(RowBytes(page.width) * page.length);
  for (uint32_t y = 0; y < page.length; ++y) {
    vorconvert::PackRow(&page.gray[y * page.width], page.width, level,
                        &global[y * RowBytes(page.width)]);
  }
  return global;
}

const ThresholdSpec kPaperDefault{ThresholdMethod::kPaper, 0, vorconvert::kPaperWindow,
                                  vorconvert::kPaperK};

TEST(Adaptive, TextUnderAGradientKeepsItsStrokes) {
  const Letters letters = LitLetters(false);
  // A global level loses either the strokes on the dark side or the paper
  // there: the page is one that needs an adaptive threshold.
  vorconvert::Histogram histogram{};
  for (uint8_t g : letters.page.gray) ++histogram[g];
  double recall = 0, clean = 0;
  Score(letters, Global(letters.page, vorconvert::OtsuLevel(histogram)), recall, clean);
  EXPECT_FALSE(recall > 0.95 && clean > 0.95)
      << "Otsu keeps recall " << recall << ", paper " << clean;

  const ThresholdSpec kDefaults[] = {
      {ThresholdMethod::kSauvola, 0, vorconvert::kSauvolaWindow, vorconvert::kSauvolaK},
      {ThresholdMethod::kWolf, 0, vorconvert::kWolfWindow, vorconvert::kWolfK},
      kPaperDefault,
  };
  for (const ThresholdSpec& spec : kDefaults) {
    SCOPED_TRACE(static_cast<int>(spec.method));
    Score(letters, Stream(letters.page, spec), recall, clean);
    EXPECT_GE(recall, 0.98);
    EXPECT_GE(clean, 0.99);
  }
}

TEST(Adaptive, PaperKeepsTextUnderAGradientAndAShadow) {
  const Letters letters = LitLetters(true);
  // No global level keeps the text both in the shadow and in the light as
  // well as paper's does.
  for (int level = 0; level <= 255; ++level) {
    double recall = 0, clean = 0;
    Score(letters, Global(letters.page, static_cast<uint8_t>(level)), recall, clean);
    EXPECT_FALSE(recall >= 0.98 && clean >= 0.99)
        << "level " << level << " keeps recall " << recall << ", paper " << clean;
  }
  double recall = 0, clean = 0;
  Score(letters, Stream(letters.page, kPaperDefault), recall, clean);
  EXPECT_GE(recall, 0.98);
  EXPECT_GE(clean, 0.99);
}

TEST(Adaptive, ParsesTheOptionText) {
  constexpr const char* kUsage =
      "--threshold takes a level from 0 to 255, auto, sauvola[:W,K], wolf[:W,K] or paper[:W,K], "
      "not ";
  const std::string kWindow = "the window W takes an odd number of pixels from 3 to 65535, not ";
  const std::string kK = "K takes a number from 0 to 1, not ";
  struct Case {
    std::string text;
    ThresholdMethod method;
    uint32_t level, window;
    double k;
    std::string error;  // empty: parses
  };
  using M = ThresholdMethod;
  const Case kCases[] = {
      {"0", M::kLevel, 0, 0, 0, ""},
      {"255", M::kLevel, 255, 0, 0, ""},
      {"007", M::kLevel, 7, 0, 0, ""},
      {"auto", M::kOtsu, 0, 0, 0, ""},
      {"sauvola", M::kSauvola, 0, vorconvert::kSauvolaWindow, vorconvert::kSauvolaK, ""},
      {"wolf", M::kWolf, 0, vorconvert::kWolfWindow, vorconvert::kWolfK, ""},
      {"sauvola:31,0.34", M::kSauvola, 0, 31, 0.34, ""},
      {"wolf:3,1", M::kWolf, 0, 3, 1, ""},
      {"sauvola:65535,0", M::kSauvola, 0, 65535, 0, ""},
      {"wolf:101,.5", M::kWolf, 0, 101, 0.5, ""},
      {"paper", M::kPaper, 0, vorconvert::kPaperWindow, vorconvert::kPaperK, ""},
      {"paper:3,1", M::kPaper, 0, 3, 1, ""},
      {"paper:65535,0.65", M::kPaper, 0, 65535, 0.65, ""},
      {"papers", M::kLevel, 0, 0, 0, kUsage + std::string("papers")},
      {"paper:21", M::kLevel, 0, 0, 0, kUsage + std::string("paper:21")},
      {"paper:20,0.6", M::kLevel, 0, 0, 0, "--threshold paper: " + kWindow + "20"},
      {"paper:21,1.01", M::kLevel, 0, 0, 0, "--threshold paper: " + kK + "1.01"},
      {"256", M::kLevel, 0, 0, 0, kUsage + std::string("256")},
      {"", M::kLevel, 0, 0, 0, kUsage},
      {"-1", M::kLevel, 0, 0, 0, kUsage + std::string("-1")},
      {"1.5", M::kLevel, 0, 0, 0, kUsage + std::string("1.5")},
      {"Auto", M::kLevel, 0, 0, 0, kUsage + std::string("Auto")},
      {"sauvolas", M::kLevel, 0, 0, 0, kUsage + std::string("sauvolas")},
      {"sauvola:", M::kLevel, 0, 0, 0, kUsage + std::string("sauvola:")},
      {"sauvola:31", M::kLevel, 0, 0, 0, kUsage + std::string("sauvola:31")},
      {"wolf:4,0.5", M::kLevel, 0, 0, 0, "--threshold wolf: " + kWindow + "4"},
      {"sauvola:1,0.2", M::kLevel, 0, 0, 0, "--threshold sauvola: " + kWindow + "1"},
      {"sauvola:65537,0.2", M::kLevel, 0, 0, 0, "--threshold sauvola: " + kWindow + "65537"},
      {"sauvola:0x1f,0.2", M::kLevel, 0, 0, 0, "--threshold sauvola: " + kWindow + "0x1f"},
      {"wolf:,0.5", M::kLevel, 0, 0, 0, "--threshold wolf: " + kWindow},
      {"sauvola:31,1.5", M::kLevel, 0, 0, 0, "--threshold sauvola: " + kK + "1.5"},
      {"sauvola:31,-0.1", M::kLevel, 0, 0, 0, "--threshold sauvola: " + kK + "-0.1"},
      {"sauvola:31,nan", M::kLevel, 0, 0, 0, "--threshold sauvola: " + kK + "nan"},
      {"sauvola:31,1e-1", M::kLevel, 0, 0, 0, "--threshold sauvola: " + kK + "1e-1"},
      {"sauvola:31,0.2.1", M::kLevel, 0, 0, 0, "--threshold sauvola: " + kK + "0.2.1"},
      {"wolf:31,", M::kLevel, 0, 0, 0, "--threshold wolf: " + kK},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto spec = vorconvert::ParseThreshold(c.text, error);
    if (!c.error.empty()) {
      EXPECT_FALSE(spec);
      EXPECT_EQ(error, c.error);
      continue;
    }
    ASSERT_TRUE(spec) << error;
    EXPECT_EQ(spec->method, c.method);
    if (c.method == M::kLevel) {
      EXPECT_EQ(spec->level, c.level);
    }
    if (c.method == M::kSauvola || c.method == M::kWolf || c.method == M::kPaper) {
      EXPECT_EQ(spec->window, c.window);
      EXPECT_EQ(spec->k, c.k);
    }
  }
}

}  // namespace
