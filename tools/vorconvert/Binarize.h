// The binarizing stage: a page of any source as the picture writer takes
// it, (width + 7) / 8 byte rows top to bottom. A source's kBits rows pass
// as they are, with the source's photometric; kGray rows are binarized by
// the threshold, photometric 0 and not halftoned: black below a fixed level
// or Otsu's (Threshold.h), or below each pixel's own level (sauvola, wolf:
// Adaptive.h). Otsu's and wolf's need the whole page first: the page is
// opened twice, once for its histogram or its survey, once for its rows. A
// page whose texts name an orientation other than 1 then goes through the
// orientation stage (Orient.h), which keeps a page too large for memory in
// the file kTurnScratch of the current folder (the worker's working folder).

#ifndef TIFF2VOR_TOOLS_VORCONVERT_BINARIZE_H_
#define TIFF2VOR_TOOLS_VORCONVERT_BINARIZE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tools/vorconvert/Adaptive.h"
#include "tools/vorconvert/PageSource.h"

namespace vorconvert {

using RowSink = std::function<void(const uint8_t* row, size_t bytes)>;

constexpr char kTurnScratch[] = "TURNING";

// Decodes page of path (as source's Scan gave it) into 1-bit rows, each
// handed to sink as soon as it is made. A page that is not bilevel without
// a threshold is refused ("is 8-bit gray, not bilevel; ..."). Returns the
// texts, or nothing with error set (one line) when the page cannot be
// decoded.
std::optional<PageTexts> DecodePage(const PageSource& source, const std::string& path,
                                    const PageInfo& page, const SourceOptions& options,
                                    const std::optional<ThresholdSpec>& threshold,
                                    const RowSink& sink, std::string& error);

// The refusal of a page that is not bilevel when no threshold is given.
std::string NeedsThreshold(const PageInfo& page);

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_BINARIZE_H_
