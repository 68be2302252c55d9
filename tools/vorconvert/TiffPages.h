// The TIFF page source, read with libtiff: which directories are pages,
// what each page is, and its rows, decoded strip by strip or tile row by
// tile row so that a page of any length takes little memory.
//
// A page is a directory whose NewSubfileType has neither bit 0 (reduced
// resolution) nor bit 2 (transparency mask) set; its locator is the
// directory's offset. A bilevel page has one sample of one bit and
// photometric 0 or 1; its rows come out as kBits rows as libtiff decodes
// them (FillOrder 1, the page's own photometric). A gray, palette or RGB
// page that a threshold can binarize comes out as kGray rows of luminance
// (Threshold.h gives the rule). Files are recognized by their header: "II"
// 42 or 43 (BigTIFF) little-endian, "MM" 0 42 or 0 43 big-endian.

#ifndef TIFF2VOR_TOOLS_VORCONVERT_TIFFPAGES_H_
#define TIFF2VOR_TOOLS_VORCONVERT_TIFFPAGES_H_

#include "tools/vorconvert/PageSource.h"

namespace vorconvert {

class TiffPages : public PageSource {
 public:
  const char* Format() const override { return "TIFF"; }
  std::vector<std::string> Extensions() const override { return {"tif", "tiff"}; }
  bool Recognizes(std::span<const uint8_t> head) const override;
  // Pages before a break or a loop in the directory chain are kept; each is
  // opened by its directory's offset, whatever follows it. A page whose
  // strips or tiles run past the end of the file fails as "is cut short
  // (H of N bytes)", and the library's reasons are told in the batch's words
  // ("its compressed data is damaged (at row 825)").
  FileScan Scan(const std::string& path, const SourceOptions& options) const override;
  std::unique_ptr<PageRows> Open(const std::string& path, const PageInfo& page,
                                 const SourceOptions& options, PageTexts& texts,
                                 std::string& error) const override;
};

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_TIFFPAGES_H_
