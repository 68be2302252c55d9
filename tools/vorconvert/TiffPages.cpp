#include "tools/vorconvert/TiffPages.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "tools/vorconvert/Orient.h"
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

// The number after word in text; false when there is none.
bool NumberAfter(const std::string& text, const char* word, uint64_t& number) {
  const size_t at = text.find(word);
  if (at == std::string::npos) return false;
  const char* digits = text.c_str() + at + std::strlen(word);
  char* end = nullptr;
  number = std::strtoull(digits, &end, 10);
  return end != digits;
}

// The page's row a decoder's message names, from 1 ("... at line 12 of
// strip 3" counts from the strip's first row, "... at scanline 12" from the
// page's); 0 when it names none (or libtiff's "no row", 4294967295).
uint64_t RowNamed(const std::string& text, uint32_t rowsPerStrip) {
  uint64_t row = 0;
  uint64_t strip = 0;
  if (NumberAfter(text, "at line ", row)) {
    if (NumberAfter(text, " of strip ", strip)) row += strip * rowsPerStrip;
  } else if (!NumberAfter(text, "at scanline ", row) && !NumberAfter(text, "at row ", row)) {
    return 0;
  }
  return row < 0xFFFFFFFFull ? row + 1 : 0;
}

bool HasAny(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (text.find(w) != std::string::npos) return true;
  }
  return false;
}

// libtiff's reason as a page's reason: what is wrong with the file, not
// which of the library's functions found it.
std::string InOurWords(const std::string& library, uint32_t rowsPerStrip) {
  if (HasAny(library, {"Read error", "Seek error", "Cannot read", "Failed to read"})) {
    return "its data cannot be read from the file, which is damaged or cut short";
  }
  if (HasAny(library, {"Premature EOL", "Premature EOF", "Bad code word", "Uncompressed data",
                       "Not enough data", "Corrupted", "not terminated", "Decoding error",
                       "Wrong data", "Bad Huffman", "Invalid", "corrupt", "Bogus"})) {
    const uint64_t row = RowNamed(library, rowsPerStrip);
    return "its compressed data is damaged" +
           (row > 0 ? " (at row " + std::to_string(row) + ")" : std::string());
  }
  if (HasAny(library, {"directory", "Directory", "IFD"})) {
    return "its directory cannot be read; the file is damaged";
  }
  if (HasAny(library, {"memory", "Memory", "allocate", "exceeds limit"})) {
    return "needs more memory than a page is given; the file is damaged or unusually laid out";
  }
  if (HasAny(library, {"not configured", "not implemented"})) {
    return "uses a compression that cannot be decoded";
  }
  return "cannot be decoded (the TIFF library says: " + library + ")";
}

// "is cut short (have of need bytes)" when the page's strips or tiles run
// past the end of the file; "" when they are all there.
std::string CutShort(TIFF* tif) {
  const uint64_t size = static_cast<uint64_t>(TIFFGetSizeProc(tif)(TIFFClientdata(tif)));
  const uint32_t striles = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  uint64_t need = 0;
  uint64_t have = 0;
  for (uint32_t i = 0; i < striles; ++i) {
    const uint64_t offset = TIFFGetStrileOffset(tif, i);
    const uint64_t count = TIFFGetStrileByteCount(tif, i);
    need += count;
    have += offset >= size ? 0 : std::min(count, size - offset);
  }
  if (have == need) return {};
  return "is cut short (" + std::to_string(have) + " of " + std::to_string(need) + " bytes)";
}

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
      // Samples of fewer than 8 bits (Ghostscript's tiff12nc) are scaled as
      // gray ones are.
      return plainSamples && contig && l.samples >= 3 && GrayDepth(l.bits);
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

// Whether libtiff's RGBA interface reads the page: the road of every page
// that is neither bilevel nor a kind Describe takes (RGB of 2 or 4 bits per
// sample, CMYK, YCbCr without JPEG, CIE L*a*b*, ...).
bool RgbaReads(TIFF* tif) {
  char reason[1024];
  return TIFFRGBAImageOK(tif, reason) == 1;
}

// What the current directory is, with the size as the picture will stand:
// an orientation of 5 to 8 swaps the stored width and length.
PageInfo DescribePage(TIFF* tif, bool& rgba) {
  PageInfo page;
  page.locator = TIFFCurrentDirOffset(tif);
  page.width = Field<uint32_t>(tif, TIFFTAG_IMAGEWIDTH, 0);
  page.length = Field<uint32_t>(tif, TIFFTAG_IMAGELENGTH, 0);
  const Layout layout = ReadLayout(tif);
  page.bilevel = IsBilevel(layout);
  rgba = false;
  if (page.bilevel) {
    page.kind = "bilevel";
  } else {
    page.binarizable = Describe(tif, layout, page.kind);
    if (!page.binarizable && RgbaReads(tif)) page.binarizable = rgba = true;
  }
  const uint16_t unit = Field<uint16_t>(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  const double perInch = unit == RESUNIT_INCH ? 1 : unit == RESUNIT_CENTIMETER ? 2.54 : 0;
  page.xres = Field<float>(tif, TIFFTAG_XRESOLUTION, 0.0f) * perInch;
  page.yres = Field<float>(tif, TIFFTAG_YRESOLUTION, 0.0f) * perInch;
  const uint16_t compression = Field<uint16_t>(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  const uint16_t orientation = Field<uint16_t>(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (SwapsSides(orientation)) {
    std::swap(page.width, page.length);
    std::swap(page.xres, page.yres);
  }
  if (std::string size = SizeRefusal(page.width, page.length); !size.empty()) {
    page.refusal = std::move(size);
  } else if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) {
    page.refusal = "has orientation " + std::to_string(orientation) + ", which is none of 1 to 8";
  } else if (!TIFFIsCODECConfigured(compression)) {
    page.refusal = "uses compression " + std::to_string(compression) + ", which cannot be decoded";
  } else if (!page.bilevel && !page.binarizable) {
    page.refusal = "is " + page.kind + ", which cannot be converted";
  }
  return page;
}

// The decoded scanlines of the current directory, one at a time, top to
// bottom: by scanline for strips (libtiff reads a strip's data once and
// decodes it row by row), by rows of tiles for tiles.
class Scanlines {
 public:
  // False when the directory's layout asks for more than is allocated.
  bool Begin(TIFF* tif, uint32_t length) {
    tif_ = tif;
    length_ = length;
    scanline_ = TIFFScanlineSize(tif);
    if (scanline_ <= 0 || scanline_ > kLargestBuffer) return false;
    if (!TIFFIsTiled(tif)) {
      band_.resize(static_cast<size_t>(scanline_));
      return true;
    }
    tileWidth_ = Field<uint32_t>(tif, TIFFTAG_TILEWIDTH, 0);
    tileLength_ = Field<uint32_t>(tif, TIFFTAG_TILELENGTH, 0);
    const tmsize_t tileBytes = TIFFTileSize(tif);
    tileRow_ = TIFFTileRowSize(tif);
    if (tileWidth_ == 0 || tileLength_ == 0 || tileBytes <= 0 || tileRow_ <= 0 ||
        tileBytes > kLargestBuffer ||
        static_cast<uint64_t>(scanline_) * tileLength_ > static_cast<uint64_t>(kLargestBuffer)) {
      return false;
    }
    width_ = Field<uint32_t>(tif, TIFFTAG_IMAGEWIDTH, 0);
    tile_.resize(static_cast<size_t>(tileBytes));
    band_.resize(static_cast<size_t>(scanline_) * tileLength_);
    return true;
  }

  // The next scanline, or nullptr when it cannot be decoded (or a library
  // error was kept in error).
  const uint8_t* Next(const std::string& error) {
    if (y_ >= length_) return nullptr;
    const uint32_t y = y_++;
    if (tileLength_ == 0) {
      if (TIFFReadScanline(tif_, band_.data(), y, 0) < 0 || !error.empty()) return nullptr;
      return band_.data();
    }
    const uint32_t r = y % tileLength_;
    if (r == 0 && !ReadBand(y, error)) return nullptr;
    return band_.data() + r * static_cast<size_t>(scanline_);
  }

 private:
  // Each tile gives the bytes of its columns; the last one only what the
  // row has room for, as its samples lie.
  bool ReadBand(uint32_t y, const std::string& error) {
    const uint32_t rows = std::min(tileLength_, length_ - y);
    tmsize_t column = 0;
    for (uint32_t x = 0; x < width_ && column < scanline_; x += tileWidth_) {
      if (TIFFReadTile(tif_, tile_.data(), x, y, 0, 0) < 0 || !error.empty()) return false;
      const size_t n = static_cast<size_t>(std::min(tileRow_, scanline_ - column));
      for (uint32_t r = 0; r < rows; ++r) {
        std::memcpy(band_.data() + r * static_cast<size_t>(scanline_) + column,
                    tile_.data() + r * static_cast<size_t>(tileRow_), n);
      }
      column += tileRow_;
    }
    return true;
  }

  TIFF* tif_ = nullptr;
  uint32_t length_ = 0;
  uint32_t y_ = 0;
  tmsize_t scanline_ = 0;
  uint32_t width_ = 0;
  uint32_t tileWidth_ = 0;
  uint32_t tileLength_ = 0;  // 0: strips
  tmsize_t tileRow_ = 0;
  std::vector<uint8_t> tile_;
  std::vector<uint8_t> band_;  // a scanline, or a band of tile rows
};

// The rows of a page read through libtiff's RGBA interface, a band of
// strips or tile rows at a time (at most kRgbaBand bytes of pixels), as
// the file stores them: the orientation stage turns them.
constexpr size_t kRgbaBand = 2u << 20;

class RgbaRows {
 public:
  ~RgbaRows() {
    if (begun_) TIFFRGBAImageEnd(&image_);
  }

  bool Begin(TIFF* tif, uint32_t width, uint32_t length, std::string& reason) {
    char text[1024] = "";
    if (TIFFRGBAImageBegin(&image_, tif, 1, text) != 1) {
      reason = text;
      return false;
    }
    begun_ = true;
    image_.req_orientation = image_.orientation;
    width_ = width;
    length_ = length;
    const uint32_t natural = TIFFIsTiled(tif) ? Field<uint32_t>(tif, TIFFTAG_TILELENGTH, 1)
                                              : Field<uint32_t>(tif, TIFFTAG_ROWSPERSTRIP, length);
    const uint32_t budget =
        static_cast<uint32_t>(std::max<size_t>(1, kRgbaBand / (static_cast<size_t>(width) * 4)));
    band_ = std::max<uint32_t>(1, std::min({natural, budget, length}));
    raster_.resize(static_cast<size_t>(width) * band_);
    return true;
  }

  // The next row's pixels (libtiff's packed ABGR, colour premultiplied by
  // alpha), or nullptr when it cannot be decoded.
  const uint32_t* Next(const std::string& error) {
    if (y_ >= length_) return nullptr;
    const uint32_t r = y_ % band_;
    if (r == 0) {
      image_.row_offset = static_cast<int>(y_);
      image_.col_offset = 0;
      const uint32_t rows = std::min(band_, length_ - y_);
      if (TIFFRGBAImageGet(&image_, raster_.data(), width_, rows) != 1 || !error.empty()) {
        return nullptr;
      }
    }
    ++y_;
    return raster_.data() + static_cast<size_t>(r) * width_;
  }

 private:
  TIFFRGBAImage image_{};
  bool begun_ = false;
  uint32_t width_ = 0;
  uint32_t length_ = 0;
  uint32_t band_ = 1;
  uint32_t y_ = 0;
  std::vector<uint32_t> raster_;
};

// An opened page: its file, the library's first error since it was
// opened, and the rows.
class TiffRows : public PageRows {
 public:
  // Opens the page; false with error set when it cannot be decoded.
  bool Open(const std::string& path, const PageInfo& wanted, PageTexts& texts, std::string& error) {
    tif_ = OpenTiff(path, libraryError_);
    auto fail = [&](const char* what) {
      error = libraryError_.empty() ? what : InOurWords(libraryError_, rowsPerStrip_);
      return false;
    };
    if (!tif_) return fail("not a TIFF file");
    TIFF* tif = tif_.get();
    if (!TIFFSetSubDirectory(tif, wanted.locator)) return fail("cannot read the page's directory");
    rowsPerStrip_ = TIFFIsTiled(tif) ? 0 : Field<uint32_t>(tif, TIFFTAG_ROWSPERSTRIP, 0xFFFFFFFFu);
    // Finding the directory by its offset may walk the rest of the chain,
    // which a file cut short or damaged after this page breaks: none of
    // this page's business.
    libraryError_.clear();
    bool rgba = false;
    const PageInfo page = DescribePage(tif, rgba);
    if (!page.refusal.empty()) {
      error = page.refusal;
      return false;
    }
    if (error = CutShort(tif); !error.empty()) return false;
    // The rows come as stored; the texts give the size the picture stands at.
    width_ = Field<uint32_t>(tif, TIFFTAG_IMAGEWIDTH, 0);
    const uint32_t length = Field<uint32_t>(tif, TIFFTAG_IMAGELENGTH, 0);
    texts.width = page.width;
    texts.length = page.length;
    texts.description = Text(tif, TIFFTAG_IMAGEDESCRIPTION, kDescriptionRoom);
    texts.make = Text(tif, TIFFTAG_MAKE, kTextRoom);
    texts.model = Text(tif, TIFFTAG_MODEL, kTextRoom);
    texts.orientation = Field<uint16_t>(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);

    if (page.bilevel) {
      form_ = RowForm::kBits;
      texts.photometric = Field<uint16_t>(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
      uint16_t threshholding = THRESHHOLD_BILEVEL;
      texts.halftoned = TIFFGetField(tif, TIFFTAG_THRESHHOLDING, &threshholding) == 1 &&
                        threshholding != THRESHHOLD_BILEVEL;
      if (TIFFScanlineSize(tif) != static_cast<tmsize_t>((width_ + 7) / 8)) {
        return fail("rows of an unexpected size");
      }
      if (!scanlines_.Begin(tif, length)) return fail("cannot decode the page");
      return true;
    }

    form_ = RowForm::kGray;
    if (rgba) {
      rgba_ = std::make_unique<RgbaRows>();
      std::string reason;
      if (!rgba_->Begin(tif, width_, length, reason)) {
        return fail(reason.empty() ? "cannot decode the page" : reason.c_str());
      }
      return true;
    }
    Layout layout = ReadLayout(tif);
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
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) {
          return fail("palette page without a colour map");
        }
        break;
      case PHOTOMETRIC_YCBCR:
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        model = LuminanceRow::Model::kRgb;
        layout.samples = 3;
        break;
      default:
        model = LuminanceRow::Model::kRgb;
        break;
    }
    luminance_ =
        std::make_unique<LuminanceRow>(model, layout.bits, layout.samples, red, green, blue);
    const tmsize_t scanline = TIFFScanlineSize(tif);
    const uint64_t needed = (static_cast<uint64_t>(width_) * layout.samples * layout.bits + 7) / 8;
    if (scanline <= 0 || static_cast<uint64_t>(scanline) < needed) {
      return fail("rows of an unexpected size");
    }
    if (!scanlines_.Begin(tif, length)) return fail("cannot decode the page");
    return true;
  }

  RowForm Form() const override { return form_; }

  bool Next(uint8_t* row, std::string& error) override {
    if (rgba_) {
      const uint32_t* pixels = rgba_->Next(libraryError_);
      if (pixels == nullptr) {
        error = libraryError_.empty() ? "cannot decode the page"
                                      : InOurWords(libraryError_, rowsPerStrip_);
        return false;
      }
      // Colour premultiplied by alpha, over white: c + 255 - a.
      for (uint32_t x = 0; x < width_; ++x) {
        const uint32_t p = pixels[x];
        const uint32_t white = 255 - TIFFGetA(p);
        row[x] = Luminance(std::min<uint32_t>(255, TIFFGetR(p) + white),
                           std::min<uint32_t>(255, TIFFGetG(p) + white),
                           std::min<uint32_t>(255, TIFFGetB(p) + white));
      }
      return true;
    }
    const uint8_t* scan = scanlines_.Next(libraryError_);
    if (scan == nullptr) {
      error = libraryError_.empty() ? "cannot decode the page"
                                    : InOurWords(libraryError_, rowsPerStrip_);
      return false;
    }
    if (form_ == RowForm::kBits) {
      std::memcpy(row, scan, (width_ + 7) / 8);
    } else {
      luminance_->Convert(scan, width_, row);
    }
    return true;
  }

 private:
  std::string libraryError_;  // before tif_: the library reports into it until the end
  TiffFile tif_;
  RowForm form_ = RowForm::kBits;
  uint32_t width_ = 0;
  uint32_t rowsPerStrip_ = 0;  // for the rows the decoders' messages name
  std::unique_ptr<LuminanceRow> luminance_;
  Scanlines scanlines_;
  std::unique_ptr<RgbaRows> rgba_;  // pages of the RGBA road
};

}  // namespace

bool TiffPages::Recognizes(std::span<const uint8_t> m) const {
  if (m.size() < 4) return false;
  const bool intel = m[0] == 'I' && m[1] == 'I' && (m[2] == 42 || m[2] == 43) && m[3] == 0;
  const bool motorola = m[0] == 'M' && m[1] == 'M' && m[2] == 0 && (m[3] == 42 || m[3] == 43);
  return intel || motorola;
}

FileScan TiffPages::Scan(const std::string& path, const SourceOptions&) const {
  FileScan scan;
  TiffFile tif = OpenTiff(path, scan.error);
  if (!tif) {
    if (scan.error.empty()) scan.error = "cannot read the first image directory";
    return scan;
  }
  // libtiff stops at a directory chain that loops or breaks off; the pages
  // before the break are still converted.
  for (;;) {
    const uint32_t subfile = Field<uint32_t>(tif.get(), TIFFTAG_SUBFILETYPE, 0);
    bool rgba = false;
    if ((subfile & kNotFullSizeBits) == 0) scan.pages.push_back(DescribePage(tif.get(), rgba));
    if (!TIFFReadDirectory(tif.get())) break;
  }
  if (!scan.pages.empty()) {
    scan.error.clear();
  } else if (scan.error.empty()) {
    scan.error = "holds no full-size image";
  }
  return scan;
}

std::unique_ptr<PageRows> TiffPages::Open(const std::string& path, const PageInfo& page,
                                          const SourceOptions&, PageTexts& texts,
                                          std::string& error) const {
  auto rows = std::make_unique<TiffRows>();
  if (!rows->Open(path, page, texts, error)) return nullptr;
  return rows;
}

}  // namespace vorconvert
