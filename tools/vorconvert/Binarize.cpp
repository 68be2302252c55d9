#include "tools/vorconvert/Binarize.h"

#include <memory>
#include <vector>

#include "tools/vorconvert/Orient.h"
#include "tools/vorconvert/Threshold.h"

namespace vorconvert {

std::string NeedsThreshold(const PageInfo& page) {
  return "is " + page.kind + ", not bilevel; --threshold N or --threshold auto converts it";
}

std::optional<PageTexts> DecodePage(const PageSource& source, const std::string& path,
                                    const PageInfo& page, const SourceOptions& options,
                                    const std::optional<ThresholdSpec>& given, const RowSink& sink,
                                    std::string& error) {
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
  std::unique_ptr<Orienter> orienter;
  std::string turnError;
  RowSink out = sink;
  if (texts.orientation != 1) {
    orienter = std::make_unique<Orienter>(width, length, texts.orientation, kTurnScratch, sink);
    out = [&](const uint8_t* row, size_t) {
      if (turnError.empty()) orienter->Put(row, turnError);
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
