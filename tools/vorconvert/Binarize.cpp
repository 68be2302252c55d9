#include "tools/vorconvert/Binarize.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "tools/vorconvert/Orient.h"
#include "tools/vorconvert/Threshold.h"

namespace vorconvert {

namespace {

// The whole n >= 2 that ratio is within 5% of; 1 when none is.
uint32_t WholeFactor(double ratio) {
  if (!(ratio >= 1.9 - 1e-9)) return 1;  // also NaN
  const double n = std::round(ratio);
  if (n > kLargestSide) return 1;
  // 5% exactly counts (1.9 and 2.1 for 2), whatever the rounding of the ratio.
  return std::fabs(ratio - n) <= 0.05 * n + 1e-9 ? static_cast<uint32_t>(n) : 1;
}

// Each pixel of a row of width pixels n times across: into wide, of
// (width * n + 7) / 8 bytes, its padding bits 0.
void WidenRow(const uint8_t* row, uint32_t width, uint32_t n, std::vector<uint8_t>& wide) {
  std::fill(wide.begin(), wide.end(), 0);
  uint64_t out = 0;
  for (uint32_t x = 0; x < width; ++x, out += n) {
    if ((row[x >> 3] & (0x80u >> (x & 7))) == 0) continue;
    for (uint64_t b = out; b < out + n; ++b) wide[b >> 3] |= static_cast<uint8_t>(0x80u >> (b & 7));
  }
}

}  // namespace

Stretch StretchOf(double xres, double yres) {
  Stretch s;
  if (xres <= 0 || yres <= 0) return s;
  s.rows = WholeFactor(xres / yres);
  s.columns = WholeFactor(yres / xres);
  return s;
}

std::string NeedsThreshold(const PageInfo& page) {
  return "is " + page.kind + ", not bilevel; --threshold N, auto, paper, sauvola or wolf converts it";
}

std::optional<PageTexts> DecodePage(const PageSource& source, const std::string& path,
                                    const PageInfo& page, const SourceOptions& options,
                                    const std::optional<ThresholdSpec>& given, bool keepRows,
                                    const RowSink& sink, std::string& error) {
  // A page without pixels of its own (a rendered PDF page) has the level
  // its source gives when none is asked for.
  std::optional<ThresholdSpec> threshold = given;
  if (!threshold && page.defaultLevel != 0) {
    threshold = ThresholdSpec{ThresholdMethod::kLevel, page.defaultLevel};
  }
  if (!page.bilevel && page.refusal.empty() && !threshold) {
    error = NeedsThreshold(page);
    return std::nullopt;
  }
  PageTexts texts;
  std::unique_ptr<PageRows> rows = source.Open(path, page, options, texts, error);
  if (!rows) return std::nullopt;
  // The rows come as stored: of a page to turn by 90 degrees, the texts'
  // width is the rows' length. The orientation stage turns the bilevel rows.
  const bool swapped = SwapsSides(texts.orientation);
  const uint32_t width = swapped ? texts.length : texts.width;
  const uint32_t length = swapped ? texts.width : texts.length;
  const size_t rowBytes = (width + 7) / 8;
  // The stretch is of the page as it stands; of rows still to be turned by
  // 90 degrees, a standing row is a stored column.
  Stretch stretch = keepRows ? Stretch{} : StretchOf(page.xres, page.yres);
  const uint64_t standingWidth = static_cast<uint64_t>(texts.width) * stretch.columns;
  const uint64_t standingLength = static_cast<uint64_t>(texts.length) * stretch.rows;
  if (standingWidth > kLargestSide || standingLength > kLargestSide) {
    error = "is " + std::to_string(standingWidth) + " x " + std::to_string(standingLength) +
            " pixels with its pixels made square; a picture holds at most 65535 x 65535 "
            "(--keep-rows converts it as stored)";
    return std::nullopt;
  }
  texts.width = static_cast<uint32_t>(standingWidth);
  texts.length = static_cast<uint32_t>(standingLength);
  if (swapped) std::swap(stretch.rows, stretch.columns);
  const uint32_t wideWidth = width * stretch.columns;
  const uint32_t wideLength = length * stretch.rows;

  std::unique_ptr<Orienter> orienter;
  std::string turnError;
  RowSink out = sink;
  if (texts.orientation != 1) {
    orienter =
        std::make_unique<Orienter>(wideWidth, wideLength, texts.orientation, kTurnScratch, sink);
    out = [&](const uint8_t* row, size_t) {
      if (turnError.empty()) orienter->Put(row, turnError);
    };
  }
  std::vector<uint8_t> wide;
  if (stretch.rows > 1 || stretch.columns > 1) {
    wide.resize((static_cast<size_t>(wideWidth) + 7) / 8);
    out = [&, turned = out](const uint8_t* row, size_t bytes) {
      if (stretch.columns > 1) {
        WidenRow(row, width, stretch.columns, wide);
        row = wide.data();
        bytes = wide.size();
      }
      for (uint32_t r = 0; r < stretch.rows; ++r) turned(row, bytes);
    };
  }
  auto finish = [&]() -> std::optional<PageTexts> {
    if (orienter && turnError.empty()) orienter->Finish(turnError);
    if (!turnError.empty()) {
      error = turnError;
      return std::nullopt;
    }
    return texts;
  };
  if (rows->Form() == RowForm::kBits) {
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; y < length; ++y) {
      if (!rows->Next(row.data(), error)) return std::nullopt;
      out(row.data(), rowBytes);
    }
    return finish();
  }
  if (!threshold) {
    error = NeedsThreshold(page);
    return std::nullopt;
  }

  std::vector<uint8_t> luminance(width);
  std::vector<uint8_t> row(rowBytes);
  // The rows once more, after a first pass over the whole page.
  auto reopen = [&] {
    PageTexts again;
    rows = source.Open(path, page, options, again, error);
    return rows != nullptr;
  };
  if (threshold->method == ThresholdMethod::kLevel || threshold->method == ThresholdMethod::kOtsu) {
    uint8_t level = threshold->level;
    if (threshold->method == ThresholdMethod::kOtsu) {
      Histogram histogram{};
      for (uint32_t y = 0; y < length; ++y) {
        if (!rows->Next(luminance.data(), error)) return std::nullopt;
        for (uint8_t v : luminance) ++histogram[v];
      }
      level = OtsuLevel(histogram);
      if (!reopen()) return std::nullopt;
    }
    for (uint32_t y = 0; y < length; ++y) {
      if (!rows->Next(luminance.data(), error)) return std::nullopt;
      PackRow(luminance.data(), width, level, row.data());
      out(row.data(), rowBytes);
    }
  } else {
    PageSurvey survey;
    if (threshold->method == ThresholdMethod::kWolf) {
      PageSurveyor surveyor(width, length, threshold->window);
      for (uint32_t y = 0; y < length; ++y) {
        if (!rows->Next(luminance.data(), error)) return std::nullopt;
        surveyor.Take(luminance.data());
      }
      survey = surveyor.Result();
      if (!reopen()) return std::nullopt;
    }
    // Each row goes on as soon as the rows below it that its window needs
    // have been read.
    AdaptiveBinarizer binarizer(width, length, *threshold, survey);
    for (uint32_t y = 0; y < length; ++y) {
      if (!rows->Next(luminance.data(), error)) return std::nullopt;
      binarizer.Take(luminance.data());
      while (binarizer.Give(row.data())) out(row.data(), rowBytes);
    }
  }
  texts.photometric = 0;
  texts.halftoned = false;
  return finish();
}

}  // namespace vorconvert
