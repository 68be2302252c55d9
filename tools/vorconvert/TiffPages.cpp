#include "tools/vorconvert/TiffPages.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/vorconvert/Threshold.h"

namespace vorconvert {

namespace {

// Beyond this a strip, tile or tile row is not allocated: no sound page of
// at most 65535 x 65535 pixels of 16-bit RGBA needs more for one tile row
// of a reasonable tile, and a hostile file asks for gigabytes.
constexpr tmsize_t kLargestBuffer = 64 * 1024 * 1024;

constexpr uint32_t kNotFullSizeBits = FILETYPE_REDUCEDIMAGE | FILETYPE_MASK;
constexpr size_t kDescriptionRoom = 511;  // what the converter keeps
constexpr size_t kTextRoom = 127;

// libtiff's first error message for this file; warnings are dropped.
// (The file is named by the caller; a leading "NAME: " of the library's is
// dropped.)
int KeepError(TIFF* tif, void* user, const char*, const char* format, va_list ap) {
  auto* error = static_cast<std::string*>(user);
  if (error->empty()) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, ap);
    *error = line;
    const std::string name = tif != nullptr ? std::string(TIFFFileName(tif)) + ": " : "";
    if (!name.empty() && error->compare(0, name.size(), name) == 0) error->erase(0, name.size());
  }
  return 1;
}

int DropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

TiffFile OpenTiff(const std::string& path, std::string& error) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, &error);
  TIFFOpenOptionsSetWarningHandlerExtR(options, DropWarning, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kLargestBuffer);
  // Not memory-mapped: the strips are read into libtiff's buffer, so the
  // memory a page takes does not grow with the file.
  TiffFile tif(TIFFOpenExt(path.c_str(), "rm", options));
  TIFFOpenOptionsFree(options);
  return tif;
}

template <typename T>
T Field(TIFF* tif, ttag_t tag, T fallback) {
  T value{};
  return TIFFGetField(tif, tag, &value) == 1 ? value : fallback;
}

std::string Text(TIFF* tif, ttag_t tag, size_t room) {
  const char* text = nullptr;
  if (TIFFGetField(tif, tag, &text) != 1 || text == nullptr) return {};
  return std::string(text, strnlen(text, room));
}

// The sample layout of the current directory, as far as binarizing goes.
struct Layout {
  uint16_t bits, samples, photometric, planar, format;
};

Layout ReadLayout(TIFF* tif) {
  return Layout{Field<uint16_t>(tif, TIFFTAG_BITSPERSAMPLE, 1),
                Field<uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL, 1),
                Field<uint16_t>(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE),
                Field<uint16_t>(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG),
                Field<uint16_t>(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT)};
}

bool IsBilevel(const Layout& l) {
  return l.bits == 1 && l.samples == 1 &&
         (l.photometric == PHOTOMETRIC_MINISWHITE || l.photometric == PHOTOMETRIC_MINISBLACK);
}

bool GrayDepth(uint16_t bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
}

// Whether a threshold turns the page bilevel, and what the page is.
bool Describe(TIFF* tif, const Layout& l, std::string& kind) {
  const std::string depth = std::to_string(l.bits) + "-bit";
  const bool plainSamples = l.format == SAMPLEFORMAT_UINT;
  const bool contig = l.planar == PLANARCONFIG_CONTIG || l.samples == 1;
  switch (l.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      kind = depth + " gray";
      if (l.samples > 1) kind += " with " + std::to_string(l.samples - 1) + " extra samples";
      return plainSamples && contig && GrayDepth(l.bits);
    case PHOTOMETRIC_PALETTE:
      kind = depth + " palette colour";
      return plainSamples && l.samples == 1 && l.bits <= 8 && GrayDepth(l.bits);
    case PHOTOMETRIC_RGB:
      kind = "RGB colour, " + std::to_string(l.bits) + " bits per sample";
      if (!contig) kind += ", in separate planes";
      return plainSamples && contig && l.samples >= 3 && (l.bits == 8 || l.bits == 16);
    case PHOTOMETRIC_YCBCR:
      kind = "YCbCr colour";
      // JPEG pages are handed out as RGB by the codec itself.
      return Field<uint16_t>(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == COMPRESSION_JPEG &&
             l.bits == 8 && contig;
    case PHOTOMETRIC_SEPARATED:
      kind = "CMYK colour";
      return false;
    default:
      kind = "photometric interpretation " + std::to_string(l.photometric);
      return false;
  }
}

PageInfo DescribePage(TIFF* tif) {
  PageInfo page;
  page.offset = TIFFCurrentDirOffset(tif);
  page.width = Field<uint32_t>(tif, TIFFTAG_IMAGEWIDTH, 0);
  page.length = Field<uint32_t>(tif, TIFFTAG_IMAGELENGTH, 0);
  const Layout layout = ReadLayout(tif);
  page.bilevel = IsBilevel(layout);
  if (page.bilevel) {
    page.kind = "bilevel";
  } else {
    page.binarizable = Describe(tif, layout, page.kind);
  }
  const uint16_t compression = Field<uint16_t>(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  const uint16_t orientation = Field<uint16_t>(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (page.width == 0 || page.length == 0) {
    page.refusal =
        "has no pixels (" + std::to_string(page.width) + " x " + std::to_string(page.length) + ")";
  } else if (page.width > kLargestSide || page.length > kLargestSide) {
    page.refusal = "is " + std::to_string(page.width) + " x " + std::to_string(page.length) +
                   " pixels; a picture holds at most 65535 x 65535";
  } else if (orientation != ORIENTATION_TOPLEFT) {
    page.refusal = "has orientation " + std::to_string(orientation) +
                   "; only orientation 1 (rows top to bottom, left to right) is converted";
  } else if (!TIFFIsCODECConfigured(compression)) {
    page.refusal = "uses compression " + std::to_string(compression) + ", which cannot be decoded";
  } else if (!page.bilevel && !page.binarizable) {
    page.refusal = "is " + page.kind + ", which cannot be converted";
  }
  return page;
}

// Hands every decoded row of the current directory to each, top to
// bottom: by scanline for strips (libtiff reads a strip's data once and
// decodes it row by row), by rows of tiles for tiles.
bool ForEachScanline(TIFF* tif, uint32_t length, const std::function<void(const uint8_t*)>& each,
                     const std::string& error) {
  const tmsize_t scanline = TIFFScanlineSize(tif);
  if (scanline <= 0 || scanline > kLargestBuffer) return false;
  if (!TIFFIsTiled(tif)) {
    std::vector<uint8_t> row(static_cast<size_t>(scanline));
    for (uint32_t y = 0; y < length; ++y) {
      if (TIFFReadScanline(tif, row.data(), y, 0) < 0 || !error.empty()) return false;
      each(row.data());
    }
    return true;
  }
  const uint32_t tileWidth = Field<uint32_t>(tif, TIFFTAG_TILEWIDTH, 0);
  const uint32_t tileLength = Field<uint32_t>(tif, TIFFTAG_TILELENGTH, 0);
  const tmsize_t tileBytes = TIFFTileSize(tif);
  const tmsize_t tileRow = TIFFTileRowSize(tif);
  if (tileWidth == 0 || tileLength == 0 || tileBytes <= 0 || tileRow <= 0 ||
      tileBytes > kLargestBuffer ||
      static_cast<uint64_t>(scanline) * tileLength > static_cast<uint64_t>(kLargestBuffer)) {
    return false;
  }
  const uint32_t width = Field<uint32_t>(tif, TIFFTAG_IMAGEWIDTH, 0);
  std::vector<uint8_t> tile(static_cast<size_t>(tileBytes));
  std::vector<uint8_t> band(static_cast<size_t>(scanline) * tileLength);
  for (uint32_t y = 0; y < length; y += tileLength) {
    const uint32_t rows = std::min(tileLength, length - y);
    // Each tile gives the bytes of its columns; the last one only what the
    // row has room for, as its samples lie.
    tmsize_t column = 0;
    for (uint32_t x = 0; x < width && column < scanline; x += tileWidth) {
      if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) < 0 || !error.empty()) return false;
      const size_t n = static_cast<size_t>(std::min(tileRow, scanline - column));
      for (uint32_t r = 0; r < rows; ++r) {
        std::memcpy(band.data() + r * static_cast<size_t>(scanline) + column,
                    tile.data() + r * static_cast<size_t>(tileRow), n);
      }
      column += tileRow;
    }
    for (uint32_t r = 0; r < rows; ++r) each(band.data() + r * static_cast<size_t>(scanline));
  }
  return true;
}

}  // namespace

FileScan ScanFile(const std::string& path) {
  FileScan scan;
  // A file that is no TIFF at all gets a plain message, not the library's.
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    scan.error = std::string("cannot read: ") + std::strerror(errno);
    return scan;
  }
  unsigned char magic[4] = {};
  const size_t got = std::fread(magic, 1, sizeof magic, file);
  std::fclose(file);
  const bool intel =
      magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) && magic[3] == 0;
  const bool motorola =
      magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43);
  if (got < sizeof magic || (!intel && !motorola)) {
    scan.notTiff = true;
    scan.error = "not a TIFF file";
    return scan;
  }
  TiffFile tif = OpenTiff(path, scan.error);
  if (!tif) {
    if (scan.error.empty()) scan.error = "cannot read the first image directory";
    return scan;
  }
  // libtiff stops at a directory chain that loops or breaks off; the pages
  // before the break are still converted.
  for (;;) {
    const uint32_t subfile = Field<uint32_t>(tif.get(), TIFFTAG_SUBFILETYPE, 0);
    if ((subfile & kNotFullSizeBits) == 0) scan.pages.push_back(DescribePage(tif.get()));
    if (!TIFFReadDirectory(tif.get())) break;
  }
  if (!scan.pages.empty()) {
    scan.error.clear();
  } else if (scan.error.empty()) {
    scan.error = "holds no full-size image";
  }
  return scan;
}

std::optional<PageTexts> DecodePage(const std::string& path, uint64_t offset,
                                    const std::optional<Threshold>& threshold, const RowSink& sink,
                                    std::string& error) {
  TiffFile tif = OpenTiff(path, error);
  if (!tif) {
    if (error.empty()) error = "not a TIFF file";
    return std::nullopt;
  }
  auto fail = [&](const char* what) {
    if (error.empty()) error = what;
    return std::nullopt;
  };
  if (!TIFFSetSubDirectory(tif.get(), offset)) return fail("cannot read the page's directory");
  const PageInfo page = DescribePage(tif.get());
  if (!page.refusal.empty()) {
    error = page.refusal;
    return std::nullopt;
  }
  PageTexts texts;
  texts.width = page.width;
  texts.length = page.length;
  texts.description = Text(tif.get(), TIFFTAG_IMAGEDESCRIPTION, kDescriptionRoom);
  texts.make = Text(tif.get(), TIFFTAG_MAKE, kTextRoom);
  texts.model = Text(tif.get(), TIFFTAG_MODEL, kTextRoom);

  if (page.bilevel) {
    texts.photometric = Field<uint16_t>(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    uint16_t threshholding = THRESHHOLD_BILEVEL;
    texts.halftoned = TIFFGetField(tif.get(), TIFFTAG_THRESHHOLDING, &threshholding) == 1 &&
                      threshholding != THRESHHOLD_BILEVEL;
    const size_t rowBytes = (page.width + 7) / 8;
    if (TIFFScanlineSize(tif.get()) != static_cast<tmsize_t>(rowBytes)) {
      return fail("rows of an unexpected size");
    }
    const bool read = ForEachScanline(
        tif.get(), page.length, [&](const uint8_t* row) { sink(row, rowBytes); }, error);
    if (!read) return fail("cannot decode the page");
    return texts;
  }
  if (!threshold) {
    error = "is " + page.kind + ", not bilevel; --threshold N or --threshold auto converts it";
    return std::nullopt;
  }

  Layout layout = ReadLayout(tif.get());
  LuminanceRow::Model model = LuminanceRow::Model::kGray;
  const uint16_t* red = nullptr;
  const uint16_t* green = nullptr;
  const uint16_t* blue = nullptr;
  switch (layout.photometric) {
    case PHOTOMETRIC_MINISWHITE:
      model = LuminanceRow::Model::kGrayInverted;
      break;
    case PHOTOMETRIC_MINISBLACK:
      model = LuminanceRow::Model::kGray;
      break;
    case PHOTOMETRIC_PALETTE:
      model = LuminanceRow::Model::kPalette;
      if (TIFFGetField(tif.get(), TIFFTAG_COLORMAP, &red, &green, &blue) != 1) {
        return fail("palette page without a colour map");
      }
      break;
    case PHOTOMETRIC_YCBCR:
      TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      model = LuminanceRow::Model::kRgb;
      layout.samples = 3;
      break;
    default:
      model = LuminanceRow::Model::kRgb;
      break;
  }
  const LuminanceRow convert(model, layout.bits, layout.samples, red, green, blue);
  std::vector<uint8_t> luminance(page.width);
  const tmsize_t scanline = TIFFScanlineSize(tif.get());
  const uint64_t needed =
      (static_cast<uint64_t>(page.width) * layout.samples * layout.bits + 7) / 8;
  if (scanline <= 0 || static_cast<uint64_t>(scanline) < needed) {
    return fail("rows of an unexpected size");
  }

  uint8_t level = threshold->level;
  if (threshold->automatic) {
    Histogram histogram{};
    const bool read = ForEachScanline(
        tif.get(), page.length,
        [&](const uint8_t* scan) {
          convert.Convert(scan, page.width, luminance.data());
          for (uint8_t y : luminance) ++histogram[y];
        },
        error);
    if (!read) return fail("cannot decode the page");
    level = OtsuLevel(histogram);
  }
  std::vector<uint8_t> row((page.width + 7) / 8);
  const bool read = ForEachScanline(
      tif.get(), page.length,
      [&](const uint8_t* scan) {
        convert.Convert(scan, page.width, luminance.data());
        PackRow(luminance.data(), page.width, level, row.data());
        sink(row.data(), row.size());
      },
      error);
  if (!read) return fail("cannot decode the page");
  texts.photometric = PHOTOMETRIC_MINISWHITE;
  texts.halftoned = false;
  return texts;
}

}  // namespace vorconvert
