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
//
// A page whose resolution along one side is a whole n >= 2 times that of
// the other (within 5%, as a fax of 204 x 98 dpi) is stretched to square
// pixels before it is turned: each row repeated n times when its X
// resolution is the larger, each pixel of a row n times when its Y
// resolution is, unless the rows are to be kept as stored. Every other page
// passes unstretched.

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

// How often each row (rows) and each pixel of a row (columns) of a page
// standing as the picture will is repeated: 1 and 1 for square pixels.
struct Stretch {
  uint32_t rows = 1;
  uint32_t columns = 1;
};

// The stretch of a page of xres by yres dots per inch (0: not given).
Stretch StretchOf(double xres, double yres);

constexpr char kTurnScratch[] = "TURNING";

// Decodes page of path (as source's Scan gave it) into 1-bit rows, each
// handed to sink as soon as it is made; stretched (StretchOf) unless
// keepRows. The texts give the size as stretched; a page that would be
// larger than a picture holds is refused. A page that is not bilevel without
// a threshold is refused ("is 8-bit gray, not bilevel; ..."). Returns the
// texts, or nothing with error set (one line) when the page cannot be
// decoded.
std::optional<PageTexts> DecodePage(const PageSource& source, const std::string& path,
                                    const PageInfo& page, const SourceOptions& options,
                                    const std::optional<ThresholdSpec>& threshold, bool keepRows,
                                    const RowSink& sink, std::string& error);

// The refusal of a page that is not bilevel when no threshold is given.
std::string NeedsThreshold(const PageInfo& page);

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_BINARIZE_H_
