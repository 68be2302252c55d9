/*
 * Turns a bitmap into a one-row-per-strip TIFF, runs the picture writer on it inside System::Run,
 * and takes the finished file apart for comparison. The Job from WriteInput carries the paths,
 * window and strip position to Convert or ConvertWithFault, which both go through RunBody.
 * ReadPicture then walks the directory chain, using libtiff where it accepts a directory and
 * ParseLevel where it does not. The reference functions share no data with that path: they compute
 * the expected planes from the bitmap alone, so a test can compare the two results.
 */
#include "tests/picture/PictureTestKit.h"

#include <tiffio.h>

#include <array>
#include <cstring>
#include <random>

#include "database/Install.h"
#include "picture/CreatePICfile.h"
#include "platform/Platform.h"
#include "system/LittleEndian.h"
#include "system/System.h"
#include "system/TIFFdef.h"

namespace picture_kit {

Bitmap RandomBitmap(uint32_t w, uint32_t h, uint32_t seed) {
  return Bitmap::Patches(w, h, seed, 37, 29, 7, 13);
}

// The folder has to exist before a conversion, because RunBody names it as the temporary
// directory.
void PictureTest::SetUp() { std::filesystem::create_directory(dir_ / "tmp"); }

// If the TIFF cannot be written, the test is marked failed and the job comes back with stripOffset
// and stripBytes still 0. Width and length are narrowed to 16 bits, so an image may have at most
// 65,535 pixels either way.
Job PictureTest::WriteInput(const Bitmap& image, uint16_t photometric, const std::string& name) {
  Job job;
  job.in = Path(name);
  job.out = Path("out.pic");
  job.photometric = photometric;
  job.right = static_cast<uint16_t>(image.width);
  job.bottom = static_cast<uint16_t>(image.length);

  const std::optional<testfiles::Strips> strips =
      testfiles::WriteBilevelTiff(job.in, image, photometric);
  EXPECT_TRUE(strips.has_value());
  if (!strips) return job;
  job.stripOffset = static_cast<int32_t>(strips->offsets[0]);
  job.stripBytes = static_cast<uint16_t>(strips->byteCounts[0]);
  // The writer takes the rows as one run from the first strip on.
  for (uint32_t y = 1; y < image.length; ++y) {
    EXPECT_EQ(strips->offsets[y],
              strips->offsets[0] + static_cast<uint64_t>(y) * strips->byteCounts[0]);
  }
  return job;
}

namespace {

// The span takes in the terminating NUL, so an empty string gives one byte, not none. It points
// into s, which must outlive the call that uses it.
std::span<const char> Text(const std::string& s) { return {s.c_str(), s.size() + 1}; }

// Clearing the field first leaves no tail of a longer earlier name, and copying at most size - 1
// bytes keeps a NUL at the end. A name that is too long is cut without notice here; RunBody checks
// the length beforehand.
void SetTempDirectory(const std::string& dir) {
  std::span<char> field = Install::TempDirectory();
  std::memset(field.data(), 0, field.size());
  std::memcpy(field.data(), dir.c_str(), std::min(dir.size(), field.size() - 1));
}

// Only the area form takes left and top; the other ignores whatever the job holds there.
void ConvertJob(const Job& j) {
  if (j.area)
    CreatePICfile::WritePICfileArea(Text(j.in), Text(j.out), j.halftoned, Text(j.description),
                                    Text(j.make), Text(j.model), j.photometric, j.stripBytes,
                                    j.left, j.right, j.top, j.bottom, j.stripOffset);
  else
    CreatePICfile::WritePICfile(Text(j.in), Text(j.out), j.halftoned, Text(j.description),
                                Text(j.make), Text(j.model), j.photometric, j.stripBytes, j.right,
                                j.bottom, j.stripOffset);
}

}  // namespace

int PictureTest::Convert(const Job& job) {
  return RunBody([&job] { ConvertJob(job); });
}

// Arming inside the body starts the count at the writer's own operations rather than at those
// System::Run makes before calling it. n counts from 1, and 0 arms nothing. The outcome is fetched
// before disarming, and disarming keeps the fault from reaching later file operations of the test.
int PictureTest::ConvertWithFault(const Job& job, platform::faults::Kind kind, uint32_t n,
                                  bool& struck) {
  const int code = RunBody([&] {
    if (n > 0) platform::faults::Arm(kind, n);
    ConvertJob(job);
  });
  struck = platform::faults::Fired();
  platform::faults::Disarm();
  return code;
}

int PictureTest::RunBody(const std::function<void()>& body) {
  const std::string temp = TempDir();
  EXPECT_LT(temp.size(), Install::kNameFieldSize);
  const char* argv[] = {"picture_tests", nullptr};
  return System::Run(1, argv, [&] {
    SetTempDirectory(temp);
    body();
  });
}

namespace {

// N bytes of the file from at; those beyond its end read as 0, so that a
// cut file gives numbers rather than a crash.
template <size_t N>
std::array<uint8_t, N> At(const std::vector<uint8_t>& b, size_t at) {
  // Starts as all zeros, which is what supplies the value of bytes past the end.
  std::array<uint8_t, N> a{};
  for (size_t i = 0; i < N && at + i < b.size(); ++i) a[i] = b[at + i];
  return a;
}
uint16_t Word(const std::vector<uint8_t>& b, size_t at) {
  return LittleEndian::Get16(At<TIFFdef::kShortSize>(b, at).data());
}
uint32_t Long(const std::vector<uint8_t>& b, size_t at) {
  return LittleEndian::Get32(At<TIFFdef::kLongSize>(b, at).data());
}

// A directory read by hand: for the levels libtiff will not take (a width
// or length of 0).
Level ParseLevel(const std::vector<uint8_t>& b, uint32_t at) {
  Level l;
  std::vector<uint64_t> offsets, counts;
  const uint16_t n = Word(b, at);
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = at + TIFFdef::kEntryCountSize + TIFFdef::kEntrySize * i;
    const TIFFdef::DirEntry entry = TIFFdef::DecodeEntry(At<TIFFdef::kEntrySize>(b, e).data());
    const uint32_t count = entry.count, value = entry.value;
    // A SHORT stands in the low 16 bits of the little-endian value word, so the upper half is
    // masked off.
    const uint32_t small = entry.type == TIFFdef::kShort ? value & 0xFFFF : value;
    // With a count of 1 the value word is the number itself; otherwise it is the file position of
    // a table of LONGs. For example, count 3 and value 1604 read the numbers at 1604, 1608 and
    // 1612.
    auto array = [&](std::vector<uint64_t>& out) {
      for (uint32_t k = 0; k < count; ++k)
        out.push_back(count == 1 ? value : Long(b, value + TIFFdef::kLongSize * k));
    };
    switch (entry.tag) {
      case TIFFdef::kNewSubfileTypeTag:
      case TIFFdef::kSubfileTypeTag:
        l.subfileType = small;
        break;
      case TIFFdef::kImageWidthTag:
        l.width = small;
        break;
      case TIFFdef::kImageLengthTag:
        l.length = small;
        break;
      case TIFFdef::kPhotometricInterpretationTag:
        l.photometric = static_cast<uint16_t>(small);
        break;
      case TIFFdef::kStripOffsetsTag:
        array(offsets);
        break;
      case TIFFdef::kSamplesPerPixelTag:
        l.samples = static_cast<uint16_t>(small);
        break;
      case TIFFdef::kRowsPerStripTag:
        l.rowsPerStrip = small;
        break;
      case TIFFdef::kStripByteCountsTag:
        array(counts);
        break;
      case TIFFdef::kPlanarConfigurationTag:
        l.planar = static_cast<uint16_t>(small);
        break;
      default:
        break;
    }
  }
  // Offsets and counts are paired only now because their entries arrive separately. If one list is
  // shorter, the surplus of the other is dropped, and a strip running past the end of the file is
  // cut there.
  for (size_t s = 0; s < offsets.size() && s < counts.size(); ++s) {
    l.offsets.push_back(offsets[s]);
    l.byteCounts.push_back(counts[s]);
    std::vector<uint8_t> strip;
    for (uint64_t k = 0; k < counts[s] && offsets[s] + k < b.size(); ++k)
      strip.push_back(b[offsets[s] + k]);
    l.strips.push_back(std::move(strip));
  }
  return l;
}

}  // namespace

std::vector<Level> PictureTest::ReadPicture(const std::string& name) {
  std::vector<Level> levels;
  const std::vector<uint8_t> bytes = ReadBytes(name);
  // The three planes of a level are extra samples to libtiff; it says so.
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(Path(name).c_str(), "r");
  EXPECT_NE(t, nullptr);
  if (t == nullptr) return levels;
  // Follow the chain by hand, so that each directory is read on its own.
  for (uint32_t at = Long(bytes, TIFFdef::kFirstDirectoryField); at != 0 && levels.size() < 10;
       at = Long(bytes, at + TIFFdef::NextDirectoryField(Word(bytes, at)))) {
    Level l;
    if (!TIFFSetSubDirectory(t, at)) {
      l = ParseLevel(bytes, at);
      // libtiff refuses only levels with nothing in them.
      EXPECT_TRUE(l.width == 0 || l.length == 0) << "directory at " << at;
      levels.push_back(std::move(l));
      continue;
    }
    l.viaLibtiff = true;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l.length);
    l.subfileType = ParseLevel(bytes, at).subfileType;  // libtiff keeps only NewSubfileType
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &l.rowsPerStrip);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetField(t, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &l.photometric);
    // libtiff owns both arrays, so their numbers are copied out before the next directory is
    // selected.
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
    const uint32_t n = TIFFNumberOfStrips(t);
    for (uint32_t s = 0; s < n && offsets && counts; ++s) {
      l.offsets.push_back(offsets[s]);
      l.byteCounts.push_back(counts[s]);
      std::vector<uint8_t> strip(counts[s]);
      if (counts[s] > 0) TIFFReadRawStrip(t, s, strip.data(), static_cast<tmsize_t>(counts[s]));
      l.strips.push_back(std::move(strip));
    }
    levels.push_back(std::move(l));
  }
  TIFFClose(t);
  return levels;
}

std::vector<uint8_t> PictureTest::ReadBytes(const std::string& name) {
  return testfiles::ReadFile(Path(name));
}

// ----------------------------------------------------- reference renderings

namespace {

// The leftmost pixel is the highest bit of its byte: x = 10 is byte 1, mask 0x20.
bool Bit(const std::vector<uint8_t>& rows, uint32_t rowBytes, uint32_t x, uint32_t y) {
  return rows[static_cast<size_t>(y) * rowBytes + x / 8] & (0x80 >> (x % 8));
}
void SetBit(std::vector<uint8_t>& rows, uint32_t rowBytes, uint32_t x, uint32_t y) {
  rows[static_cast<size_t>(y) * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

// Cells (and bands) of level 1 in closed form: the number of cells that
// end at or before pixel x is floor((576 x - 900) / 1800) + 1 once
// 576 x >= 900; bands end at row y after floor(576 y / 1800) + 1 of them.
uint32_t CellsEndedBy(int64_t x) {
  // Negative values need their own case, since division rounds toward zero: x = 1 gives -324 /
  // 1800 + 1 = 1, one cell too many. The count first becomes 1 at x = 2 and 2 at x = 5.
  const int64_t a = 576 * x - 900;
  return a < 0 ? 0 : static_cast<uint32_t>(a / 1800 + 1);
}
uint32_t BandsEndedBy(int64_t y) { return y < 0 ? 0 : static_cast<uint32_t>(576 * y / 1800 + 1); }

}  // namespace

// A pixel's cell is the number of cells ended before it, so 8 pixels form cells of 3, 3 and 2. The
// unfinished last cell counts towards the width, whereas an unfinished last band is dropped from
// the length. Bands start differently from cells: the first is row 0 alone, then come rows 1 to 4
// and 5 to 7.
Planes ReferenceLevel1(const Bitmap& level0, bool halftoned) {
  Planes p;
  const uint32_t w = level0.width, h = level0.length;
  std::vector<uint32_t> cellOf(w), cellWidth;
  for (uint32_t x = 0; x < w; ++x) {
    cellOf[x] = CellsEndedBy(static_cast<int64_t>(x) - 1);
    if (cellOf[x] >= cellWidth.size()) cellWidth.resize(cellOf[x] + 1, 0);
    ++cellWidth[cellOf[x]];
  }
  p.width = static_cast<uint32_t>(cellWidth.size());
  p.length = BandsEndedBy(static_cast<int64_t>(h) - 1);
  const uint32_t r1 = (p.width + 7) / 8;
  for (auto& plane : p.plane) plane.assign(static_cast<size_t>(r1) * p.length, 0);
  std::vector<uint32_t> count(static_cast<size_t>(p.width) * p.length, 0), rows(p.length, 0);
  for (uint32_t y = 0; y < h; ++y) {
    const uint32_t band = y == 0 ? 0 : BandsEndedBy(static_cast<int64_t>(y) - 1);
    if (band >= p.length) continue;  // rows after the last band
    ++rows[band];
    for (uint32_t x = 0; x < w; ++x)
      if (level0.Get(x, y)) ++count[static_cast<size_t>(band) * p.width + cellOf[x]];
  }
  const uint32_t light = halftoned ? 23 : 13, dark = 51, black = halftoned ? 79 : 89;
  for (uint32_t b = 0; b < p.length; ++b) {
    for (uint32_t c = 0; c < p.width; ++c) {
      // Neither divisor can be 0, because 576 is less than 1800 and so no cell or band is ever
      // skipped. The quotient is rounded down: 2 of 9 pixels give 22, which is light normally but
      // white when halftoned.
      const uint32_t percent =
          count[static_cast<size_t>(b) * p.width + c] * 100 / (cellWidth[c] * rows[b]);
      // Tested from the darkest down, so a cell sets a bit in one plane at most, and in none when
      // it is white.
      const int j = percent >= black ? 2 : percent >= dark ? 1 : percent >= light ? 0 : -1;
      if (j >= 0) SetBit(p.plane[j], r1, c, b);
    }
  }
  return p;
}

// Rows and pixels are picked by running error terms, not averaged, and the three planes use the
// same picks. Width is the rounded-down product, while length is however many rows the error term
// keeps.
Planes ReferenceReduce(const Planes& in, uint32_t hNum, uint32_t hDen) {
  Planes out;
  out.width = in.width * hNum / hDen;
  const uint32_t inBytes = (in.width + 7) / 8, outBytes = (out.width + 7) / 8;
  int64_t err = -static_cast<int64_t>(hDen / 2);
  std::vector<uint32_t> kept;
  for (uint32_t y = 0; y < in.length; ++y) {
    // A single test per row means a row is kept once at most, even when hNum exceeds hDen. At 2/3
    // the error starts at -1, so row 0 is passed over and rows 1 and 2 are kept.
    if (err >= 0) {
      kept.push_back(y);
      err -= hDen;
    }
    err += hNum;
  }
  out.length = static_cast<uint32_t>(kept.size());
  for (int j = 0; j < 3; ++j) {
    out.plane[j].assign(static_cast<size_t>(outBytes) * out.length, 0);
    for (uint32_t o = 0; o < out.length; ++o) {
      // From the last pixel backwards: a pixel is taken while the error is
      // at most 0, and passed over otherwise.
      int64_t i = static_cast<int64_t>(in.width) - 1, d = static_cast<int64_t>(out.width) - 1;
      int64_t e = -static_cast<int64_t>(hDen / 2);
      // At 2/3, three pixels become two: source 2 goes to target 1, source 1 to target 0, and
      // source 0 is unused. When enlarging, i stays put while e is at most 0, so one pixel fills
      // several targets. Targets left over when the source runs out stay 0.
      while (i >= 0 && d >= 0) {
        // At equal terms the error is ignored and both indexes step together, giving a plain copy
        // of the row.
        if (hNum == hDen || e <= 0) {
          if (Bit(in.plane[j], inBytes, static_cast<uint32_t>(i), kept[o]))
            SetBit(out.plane[j], outBytes, static_cast<uint32_t>(d), o);
          e += hDen;
          --d;
          if (hNum == hDen) --i;
        } else {
          --i;
          e -= hNum;
        }
      }
    }
  }
  return out;
}

}  // namespace picture_kit
