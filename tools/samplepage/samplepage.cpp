// samplepage: writes a document-like bilevel page as an ordinary TIFF
// writer stores it: lines of text-like black marks on white, 300 dots per
// inch, uncompressed, in the library's default strips unless told.
//
//   samplepage [--width W] [--length L] [--rows-per-strip N]
//              [--min-is-white | --min-is-black] [--seed S] OUT.tif
//
// The page is produced one row at a time, so long pages need little memory.
// It is written under a temporary name beside OUT.tif and renamed into
// place when complete; a failure says "samplepage: ", the file and the
// system's reason, and exits 1; a usage error exits 2.

#include <tiffio.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Version.h"
#include "host/Files.h"
#include "host/Process.h"

namespace {

// A small deterministic generator, so a page is the same on every machine.
struct Random {
  uint32_t state;
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }
};

constexpr int kGlyphColumns = 5;
constexpr int kGlyphRows = 7;
constexpr int kGlyphCount = 64;
constexpr int kCell = 4;                           // pixels per glyph cell at 300 dpi
constexpr int kCharWidth = kGlyphColumns * kCell;  // 20
constexpr int kCharGap = 4;
constexpr int kCharHeight = kGlyphRows * kCell;  // 28
constexpr int kLinePitch = 50;                   // about 12 points
constexpr int kWordGap = 16;

// Stroke-like glyphs: each has a vertical stem or a bowl and a few bars,
// so that the page looks like print rather than noise.
struct Font {
  uint8_t bits[kGlyphCount][kGlyphRows];  // kGlyphColumns low bits per row
  explicit Font(Random& r) {
    for (auto& glyph : bits) {
      const uint32_t shape = r.Below(4);
      for (int y = 0; y < kGlyphRows; ++y) {
        uint8_t row = 0;
        if (shape == 0 || shape == 2) row |= 0x10;                       // left stem
        if (shape == 1 && (y == 0 || y == kGlyphRows - 1)) row |= 0x0E;  // bowl top, bottom
        if (shape == 1 && y > 0 && y < kGlyphRows - 1) row |= 0x11;      // bowl sides
        if (shape == 3 && (y == 2 || y == 3)) row |= 0x1F;               // bar
        if (shape == 3) row |= 0x04;                                     // centre stem
        if (r.Below(5) == 0) row |= static_cast<uint8_t>(1u << r.Below(kGlyphColumns));
        glyph[y] = row;
      }
      if (shape == 2) glyph[3] |= 0x0F;  // a shoulder
    }
  }
};

struct Mark {
  int x;
  int glyph;
  int rise;  // some letters stand taller
};

struct Options {
  std::string out;
  uint32_t width = 2550;
  uint32_t length = 3300;
  uint32_t rowsPerStrip = 0;  // 0: the library's default
  bool minIsWhite = false;
  bool minIsBlack = false;
  uint32_t seed = 1;
};

constexpr int kFailed = 1;
constexpr int kUsageError = 2;

int UsageError(const std::string& what) {
  std::fprintf(stderr, "samplepage: %s\nRun 'samplepage --help' for more information.\n",
               what.c_str());
  return kUsageError;
}

int Failure(const std::string& what, int error) {
  std::fprintf(stderr, "samplepage: %s: %s\n", what.c_str(), std::strerror(error));
  return kFailed;
}

// The temporary file, removed when the run ends before it is renamed, a
// Ctrl-C included.
char temporary[4096];

// libtiff's own reports would name the temporary; the failure is told once,
// with the final name, by the caller.
void Quiet(const char*, const char*, va_list) {}

// Lays out the marks of one text line; paragraphs end with a short line
// and are followed by an empty one.
std::vector<Mark> LayOutLine(Random& r, int left, int right, bool& paragraphEnds) {
  std::vector<Mark> marks;
  paragraphEnds = r.Below(7) == 0;
  const int lineEnd =
      paragraphEnds ? left + static_cast<int>(r.Below(right - left) / 2 + 1) : right;
  int x = left;
  while (true) {
    const int letters = 1 + static_cast<int>(r.Below(9));
    const int wordWidth = letters * (kCharWidth + kCharGap);
    if (x + wordWidth > lineEnd) break;
    for (int k = 0; k < letters; ++k) {
      const int rise = r.Below(4) == 0 ? kCell * 2 : 0;
      marks.push_back({x, static_cast<int>(r.Below(kGlyphCount)), rise});
      x += kCharWidth + kCharGap;
    }
    x += kWordGap;
  }
  return marks;
}

void SetPixel(std::vector<uint8_t>& row, uint32_t x) {
  row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{"Writes a document-like bilevel page as an uncompressed TIFF file.", "samplepage"};
  app.set_version_flag("--version", std::string("samplepage ") + TIFF2VOR_VERSION);
  app.footer("Exit status: 0 written, 1 the file could not be written, 2 a usage error.");
  app.add_option("OUT.tif", o.out, "The TIFF file to write")->required();
  app.add_option("--width", o.width, "Width in pixels (default 2550)")
      ->check(CLI::Range(1u, 65535u));
  app.add_option("--length", o.length, "Length in pixels (default 3300)")
      ->check(CLI::Range(1u, 65535u));
  app.add_option("--rows-per-strip", o.rowsPerStrip, "Rows per strip (default: libtiff's)")
      ->check(CLI::Range(1u, 65535u));
  CLI::Option* white =
      app.add_flag("--min-is-white", o.minIsWhite, "Set bits are black (the default)");
  CLI::Option* black = app.add_flag("--min-is-black", o.minIsBlack, "Set bits are white");
  white->excludes(black);
  app.add_option("--seed", o.seed, "Seed of the page's marks (default 1)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version: standard output
    return UsageError(e.what());
  }

  const size_t cut = o.out.find_last_of('/');
  const std::string folder = cut == std::string::npos ? "" : o.out.substr(0, cut + 1);
  const std::string temp =
      folder + "." + o.out.substr(folder.size()) + "." + std::to_string(host::ProcessId()) + ".tmp";
  if (temp.size() >= sizeof temporary) return Failure("cannot create " + o.out, ENAMETOOLONG);
  std::copy(temp.begin(), temp.end(), temporary);
  // A file size limit is a failed write, told as such.
  host::RemoveOnStop(temporary);
  const int fd = host::CreateNew(temporary);
  if (fd < 0) {
    temporary[0] = '\0';
    return Failure("cannot create " + o.out, errno);
  }
  TIFFSetErrorHandler(Quiet);
  TIFFSetWarningHandler(Quiet);
  TIFF* tif = TIFFFdOpen(fd, temporary, "w");
  if (tif == nullptr) {
    const int error = errno;
    host::CloseFile(fd);
    std::remove(temporary);
    return Failure("cannot create " + o.out, error);
  }
  const auto failed = [&](int error) {
    TIFFClose(tif);
    std::remove(temporary);
    return Failure("cannot write " + o.out, error != 0 ? error : EIO);
  };
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, o.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, o.length);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               o.minIsBlack ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "Sample page");
  const uint32_t rowsPerStrip = o.rowsPerStrip > 0 ? o.rowsPerStrip : TIFFDefaultStripSize(tif, 0);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);

  Random r{o.seed * 2654435761u + 1};
  const Font font(r);
  const int left = static_cast<int>(o.width / 10);
  const int right = static_cast<int>(o.width - o.width / 10);
  const uint32_t top = o.length / 12;
  const uint32_t bottom = o.length - o.length / 12;
  const int baselineOffset = kLinePitch - 12;  // the marks' foot within a line

  std::vector<uint8_t> row((o.width + 7) / 8);
  std::vector<Mark> marks;
  bool blankLine = false;
  uint32_t lineStart = top;
  bool paragraphEnds = false;
  if (right > left) marks = LayOutLine(r, left, right, paragraphEnds);

  for (uint32_t y = 0; y < o.length; ++y) {
    std::fill(row.begin(), row.end(), 0);
    if (y >= lineStart + kLinePitch) {
      lineStart += kLinePitch;
      if (!blankLine && paragraphEnds) {
        blankLine = true;
        marks.clear();
      } else {
        blankLine = false;
        if (right > left) marks = LayOutLine(r, left, right, paragraphEnds);
      }
    }
    if (y >= top && y < bottom && y + kLinePitch <= bottom) {
      const int inLine = static_cast<int>(y - lineStart);
      for (const Mark& m : marks) {
        const int glyphTop = baselineOffset - kCharHeight - m.rise;
        const int gy = inLine - glyphTop;
        if (gy < 0 || gy >= kCharHeight + m.rise) continue;
        const int glyphRow = std::min(gy * kGlyphRows / (kCharHeight + m.rise), kGlyphRows - 1);
        const uint8_t bits = font.bits[m.glyph][glyphRow];
        for (int c = 0; c < kGlyphColumns; ++c) {
          if (!(bits & (0x10 >> c))) continue;
          for (int px = 0; px < kCell - 1; ++px) {
            const uint32_t x = static_cast<uint32_t>(m.x + c * kCell + px);
            if (x < o.width) SetPixel(row, x);
          }
        }
      }
    }
    if (o.minIsBlack) {
      for (uint8_t& b : row) b = static_cast<uint8_t>(~b);
    }
    errno = 0;
    if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) return failed(errno);
  }
  errno = 0;
  if (!TIFFFlush(tif)) return failed(errno);
  TIFFClose(tif);
  if (std::rename(temporary, o.out.c_str()) != 0) {
    const int error = errno;
    std::remove(temporary);
    return Failure("cannot create " + o.out, error);
  }
  return 0;
}
