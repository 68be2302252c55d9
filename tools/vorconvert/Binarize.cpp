#include "tools/vorconvert/Binarize.h"

#include <memory>
#include <vector>

namespace vorconvert {

std::string NeedsThreshold(const PageInfo& page) {
  return "is " + page.kind + ", not bilevel; --threshold N or --threshold auto converts it";
}

std::optional<PageTexts> DecodePage(const PageSource& source, const std::string& path,
                                    const PageInfo& page, const SourceOptions& options,
                                    const std::optional<Threshold>& given, const RowSink& sink,
                                    std::string& error) {
  // A page without pixels of its own (a rendered PDF page) has the level
  // its source gives when none is asked for.
  std::optional<Threshold> threshold = given;
  if (!threshold && page.defaultLevel != 0) threshold = Threshold{false, page.defaultLevel};
  if (!page.bilevel && page.refusal.empty() && !threshold) {
    error = NeedsThreshold(page);
    return std::nullopt;
  }
  PageTexts texts;
  std::unique_ptr<PageRows> rows = source.Open(path, page, options, texts, error);
  if (!rows) return std::nullopt;
  // The batch has no stage yet that turns rows as stored into rows as
  // shown; a page that needs one is not converted rather than converted
  // wrong.
  if (texts.orientation != 1) {
    error = "is shown turned or mirrored (orientation " + std::to_string(texts.orientation) +
            "), which is not converted yet";
    return std::nullopt;
  }
  const uint32_t width = texts.width;
  const size_t rowBytes = (width + 7) / 8;
  if (rows->Form() == RowForm::kBits) {
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; y < texts.length; ++y) {
      if (!rows->Next(row.data(), error)) return std::nullopt;
      sink(row.data(), rowBytes);
    }
    return texts;
  }
  if (!threshold) {
    error = NeedsThreshold(page);
    return std::nullopt;
  }

  std::vector<uint8_t> luminance(width);
  uint8_t level = threshold->level;
  if (threshold->automatic) {
    Histogram histogram{};
    for (uint32_t y = 0; y < texts.length; ++y) {
      if (!rows->Next(luminance.data(), error)) return std::nullopt;
      for (uint8_t v : luminance) ++histogram[v];
    }
    level = OtsuLevel(histogram);
    PageTexts again;
    rows = source.Open(path, page, options, again, error);
    if (!rows) return std::nullopt;
  }
  std::vector<uint8_t> row(rowBytes);
  for (uint32_t y = 0; y < texts.length; ++y) {
    if (!rows->Next(luminance.data(), error)) return std::nullopt;
    PackRow(luminance.data(), width, level, row.data());
    sink(row.data(), rowBytes);
  }
  texts.photometric = 0;
  texts.halftoned = false;
  return texts;
}

}  // namespace vorconvert
