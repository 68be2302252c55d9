// The adaptive thresholds: the streaming binarizer against a whole-page
// reference that sums every neighbourhood pixel by pixel, pages without
// contrast, a lit-from-one-side page whose text a global level loses, and
// the option's texts.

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
    const uint64_t expected =
        y + 1 == page.length ? page.length : (y + 1 > half ? y + 1 - half : 0);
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

TEST(Adaptive, UniformPagesStayWhite) {
  for (const Shape& shape : {Shape{1, 1, 3}, Shape{45, 33, 15}, Shape{8, 100, 101}}) {
    for (const int gray : {0, 1, 127, 128, 254, 255}) {
      const Page page{shape.width, shape.length,
                      std::vector<uint8_t>(shape.width * shape.length, static_cast<uint8_t>(gray))};
      for (const ThresholdSpec spec :
           {ThresholdSpec{ThresholdMethod::kSauvola, 0, shape.window, 0.5},
            ThresholdSpec{ThresholdMethod::kWolf, 0, shape.window, 0.5}}) {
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
// down to 60 at the right; the ink reflects 30% of the light.
TEST(Adaptive, TextUnderAGradientKeepsItsStrokes) {
  constexpr uint32_t kW = 400, kL = 160;
  Page page{kW, kL, std::vector<uint8_t>(kW * kL)};
  std::vector<bool> ink(kW * kL, false);
  for (uint32_t y = 0; y < kL; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const uint32_t cx = x % 20, cy = y % 32;
      const bool inBox = cx >= 3 && cx < 17 && cy >= 5 && cy < 27;
      const bool stroke =
          inBox && (cx < 6 || cx >= 14 || cy < 8 || cy >= 24 || (cy >= 15 && cy < 18));
      const double light = 250.0 - 190.0 * x / (kW - 1);
      ink[y * kW + x] = stroke;
      page.gray[y * kW + x] = static_cast<uint8_t>(std::lround(stroke ? 0.3 * light : light));
    }
  }
  auto score = [&](const Packed& packed, double& recall, double& clean) {
    uint64_t inkTotal = 0, inkBlack = 0, paperTotal = 0, paperWhite = 0;
    for (uint32_t y = 0; y < kL; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const bool black = Black(packed, kW, x, y);
        if (ink[y * kW + x]) {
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
  };

  // A global level loses either the strokes on the dark side or the paper
  // there: the page is one that needs an adaptive threshold.
  vorconvert::Histogram histogram{};
  for (uint8_t g : page.gray) ++histogram[g];
  const uint8_t otsu = vorconvert::OtsuLevel(histogram);
  Packed global(RowBytes(kW) * kL);
  for (uint32_t y = 0; y < kL; ++y) {
    vorconvert::PackRow(&page.gray[y * kW], kW, otsu, &global[y * RowBytes(kW)]);
  }
  double recall = 0, clean = 0;
  score(global, recall, clean);
  EXPECT_FALSE(recall > 0.95 && clean > 0.95)
      << "Otsu keeps recall " << recall << ", paper " << clean;

  const ThresholdSpec kDefaults[] = {
      {ThresholdMethod::kSauvola, 0, vorconvert::kSauvolaWindow, vorconvert::kSauvolaK},
      {ThresholdMethod::kWolf, 0, vorconvert::kWolfWindow, vorconvert::kWolfK},
  };
  for (const ThresholdSpec& spec : kDefaults) {
    SCOPED_TRACE(spec.method == ThresholdMethod::kWolf ? "wolf" : "sauvola");
    score(Stream(page, spec), recall, clean);
    EXPECT_GE(recall, 0.98);
    EXPECT_GE(clean, 0.99);
  }
}

TEST(Adaptive, ParsesTheOptionText) {
  constexpr const char* kUsage =
      "--threshold takes a level from 0 to 255, auto, sauvola[:W,K] or wolf[:W,K], not ";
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
    if (c.method == M::kSauvola || c.method == M::kWolf) {
      EXPECT_EQ(spec->window, c.window);
      EXPECT_EQ(spec->k, c.k);
    }
  }
}

}  // namespace
