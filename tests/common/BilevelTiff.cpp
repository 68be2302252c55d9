/*
 * Builds bilevel test images in memory and writes them as TIFF pages through libtiff. An image
 * from Filled or Patches goes to WriteBilevelTiff, which stores each row as its own strip, then
 * opens the file again to learn where the strips landed.
 */
#include "tests/common/BilevelTiff.h"

#include <tiffio.h>

#include <random>

namespace testfiles {

// The byte fills whole rows, so any padding bits after the last pixel take its value too.
Bitmap Bitmap::Filled(uint32_t w, uint32_t h, uint8_t byte) {
  Bitmap b;
  b.width = w;
  b.length = h;
  b.bytes.assign(static_cast<size_t>(b.RowBytes()) * h, byte);
  return b;
}

Bitmap Bitmap::Patches(uint32_t w, uint32_t h, uint32_t seed, uint32_t patchWidth,
                       uint32_t patchHeight, uint32_t xStep, uint32_t yStep) {
  Bitmap b = Filled(w, h, 0);
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // The density runs from 0 to 100. With 8 x 8 patches and steps 10 and 7, pixel (20, 9) lies
      // in patch (2, 1) and gets 2 * 10 + 1 * 7 = 27 percent.
      const uint32_t density = ((x / patchWidth) * xStep + (y / patchHeight) * yStep) % 101;
      // One number is drawn for each pixel, even at density 0 or 100, so the patch settings never
      // shift the random sequence.
      if (rng() % 100 < density) b.Set(x, y);
    }
  }
  return b;
}

std::optional<Strips> WriteBilevelTiff(const std::filesystem::path& path, const Bitmap& image,
                                       uint16_t photometric) {
  const uint32_t width = image.width, length = image.length;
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
  // One row per strip makes the strip number equal to the row number, which the write loop relies
  // on.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
  // libtiff takes the strip through a pointer it does not write through.
  for (uint32_t y = 0; y < length; ++y) {
    TIFFWriteEncodedStrip(t, y, const_cast<uint8_t*>(image.Row(y)),
                          static_cast<tmsize_t>(image.RowBytes()));
  }
  // Closing writes out the image directory, so the file must be closed before it is read back.
  TIFFClose(t);

  t = TIFFOpen(path.c_str(), "r");
  if (t == nullptr) return std::nullopt;
  uint64_t* offsets = nullptr;
  uint64_t* counts = nullptr;
  TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets);
  TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
  const uint32_t strips = TIFFNumberOfStrips(t);
  // The two arrays belong to libtiff and go away with the handle, so they are copied before
  // TIFFClose.
  Strips s{{offsets, offsets + strips}, {counts, counts + strips}};
  TIFFClose(t);
  return s;
}

}  // namespace testfiles
