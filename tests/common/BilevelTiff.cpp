#include "tests/common/BilevelTiff.h"

#include <tiffio.h>

namespace testfiles {

std::optional<Strips> WriteBilevelTiff(const std::filesystem::path& path, uint32_t width,
                                       uint32_t length, const std::vector<uint8_t>& rows,
                                       uint16_t photometric) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (t == nullptr) return std::nullopt;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, length);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
  const size_t rowBytes = (size_t{width} + 7) / 8;
  // libtiff takes the strip through a pointer it does not write through.
  std::vector<uint8_t> row(rowBytes);
  for (uint32_t y = 0; y < length; ++y) {
    row.assign(rows.begin() + y * rowBytes, rows.begin() + (y + 1) * rowBytes);
    TIFFWriteEncodedStrip(t, y, row.data(), static_cast<tmsize_t>(rowBytes));
  }
  TIFFClose(t);

  t = TIFFOpen(path.c_str(), "r");
  if (t == nullptr) return std::nullopt;
  uint64_t* offsets = nullptr;
  uint64_t* counts = nullptr;
  TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets);
  TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
  const uint32_t strips = TIFFNumberOfStrips(t);
  Strips s{{offsets, offsets + strips}, {counts, counts + strips}};
  TIFFClose(t);
  return s;
}

}  // namespace testfiles
