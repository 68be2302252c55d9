// The raster decoders: PNG (libpng), JPEG (libjpeg-turbo, its EXIF read by
// libexif), WebP (libwebp), HEIF/HEIC (libheif), BMP (gdk-pixbuf), PNM
// (libnetpbm) and GIF (giflib), behind one C table, so that vorconvert
// loads them (a module of their own, vorconvert_raster.so) only when an
// input needs them: linked into the program they would add some 13 ms to
// every start, TIFF batches included.
//
// The module gives each image's rows in one of two forms:
//   bilevel (a 1-bit image: PBM, PNG of bit depth 1, BMP of 1 bit per
//     pixel, GIF of a two-colour table): (width + 7) / 8 bytes, the
//     leftmost pixel in the top bit, a set bit black, padding bits 0;
//   otherwise width bytes of luminance, 0 black to 255 white.
// Every pixel becomes 8-bit R, G, B (and A) first: samples of 16 bits by
// their high byte, of fewer than 8 bits and PNM samples of any maximum M
// scaled as (v x 255 + M DIV 2) DIV M, palette entries through the palette.
// Alpha is composed over white in integers, c' = (c x a + 255 x (255 - a) +
// 127) DIV 255 for each of R, G and B, and then
// Y = (299 R + 587 G + 114 B + 500) DIV 1000 (Threshold.h). A 1-bit image
// is black where that Y is below 128: for PBM and gray PNG that is the
// black pixels; for a palette, the darker entries.
//
// Rows come as the file stores them; orientation names the EXIF
// orientation (1 to 8) still to be applied. A HEIF image comes already
// turned and mirrored by its own transformations (irot, imir), as viewers
// show it, and then ignores its EXIF orientation; a HEIF without them
// stands by its EXIF orientation as a JPEG does. PNG, WebP, BMP, PNM and
// GIF have no orientation.
//
// A GIF gives its first frame on its logical screen, the screen outside the
// frame and transparent pixels white. A PNM file gives its first image.

#ifndef TIFF2VOR_TOOLS_VORCONVERT_RASTERDECODERS_H_
#define TIFF2VOR_TOOLS_VORCONVERT_RASTERDECODERS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

// What an opened image tells before its rows are decoded.
struct VorRasterInfo {
  char format[8];  // "PNG", "JPEG", "WebP", "HEIF", "BMP", "PNM", "GIF"
  char kind[96];   // "8-bit gray", "RGB colour with alpha, 8 bits per sample", ...
  uint32_t width;  // as the rows come
  uint32_t length;
  uint16_t orientation;  // 1 to 8 still to be applied
  uint8_t bilevel;       // 1: packed rows, a set bit black; 0: luminance rows
  double xres;           // dots per inch as the file gives them; 0: not given
  double yres;
  char description[512];  // JPEG EXIF ImageDescription, Make and Model; else empty
  char make[128];
  char model[128];
};

// The module's table. Each call that fails writes a one-line reason (the
// library's own where it gives one) into error, of size bytes.
struct VorRasterDecoders {
  uint32_t version;  // kVorRasterVersion
  // Opens the file and reads its header: the image, or null.
  void* (*open)(const char* path, VorRasterInfo* info, char* error, size_t size);
  // The next row (see above): 1, or 0 when the image cannot be decoded
  // further.
  int (*next)(void* image, uint8_t* row, char* error, size_t size);
  void (*close)(void* image);
};

constexpr uint32_t kVorRasterVersion = 1;
constexpr char kVorRasterEntry[] = "VorRasterEntry";
extern "C" const VorRasterDecoders* VorRasterEntry();

namespace vorconvert {

enum class RasterFormat { kNone, kPng, kJpeg, kWebp, kHeif, kBmp, kPnm, kGif };

// The format of a file that begins with head (its first bytes, at least 12
// of them for HEIF), by its magic bytes.
inline RasterFormat RasterFormatOf(const uint8_t* head, size_t size) {
  auto is = [&](size_t at, const char* text) {
    const size_t n = std::strlen(text);
    return size >= at + n && std::memcmp(head + at, text, n) == 0;
  };
  if (is(0, "\x89PNG\r\n\x1a\n")) return RasterFormat::kPng;
  if (size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
    return RasterFormat::kJpeg;
  if (is(0, "RIFF") && is(8, "WEBP")) return RasterFormat::kWebp;
  if (is(4, "ftyp")) {
    for (const char* brand :
         {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif"}) {
      if (is(8, brand)) return RasterFormat::kHeif;
    }
  }
  if (is(0, "GIF87a") || is(0, "GIF89a")) return RasterFormat::kGif;
  if (size >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' &&
      (head[2] == ' ' || head[2] == '\t' || head[2] == '\n' || head[2] == '\r' || head[2] == '#')) {
    return RasterFormat::kPnm;
  }
  // "BM" is short; the size of the header that follows the file header
  // (one of the known ones) makes a BMP file.
  if (is(0, "BM") && size >= 18) {
    const uint32_t dib =
        head[14] | head[15] << 8 | head[16] << 16 | static_cast<uint32_t>(head[17]) << 24;
    for (uint32_t known : {12u, 40u, 52u, 56u, 64u, 108u, 124u}) {
      if (dib == known) return RasterFormat::kBmp;
    }
  }
  return RasterFormat::kNone;
}

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_RASTERDECODERS_H_
