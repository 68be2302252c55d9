// The page sources of the raster formats: PNG, JPEG, WebP, HEIF/HEIC, BMP,
// PNM (PBM, PGM, PPM) and GIF, one page per file (a GIF's first frame, a
// PNM file's first image), recognised by their magic bytes
// (RasterFormatOf). They decode through the raster decoders'
// module (RasterDecoders.h), loaded at the first file that needs it, from
// beside the program or from its installed folder.
//
// A 1-bit image gives RowForm::kBits rows, a set bit black (photometric 0);
// any other gives RowForm::kGray luminance rows for a threshold. Rows come
// as the file stores them: PageTexts::orientation names the JPEG's (or the
// HEIF's) EXIF orientation still to be applied, and PageInfo and
// PageTexts give the size as the picture will stand, so that an
// orientation of 5 to 8 has the rows' width and length swapped.

#ifndef TIFF2VOR_TOOLS_VORCONVERT_RASTERPAGES_H_
#define TIFF2VOR_TOOLS_VORCONVERT_RASTERPAGES_H_

#include <vector>

#include "tools/vorconvert/PageSource.h"

namespace vorconvert {

// The source of each raster format.
const std::vector<const PageSource*>& RasterSources();

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_RASTERPAGES_H_
