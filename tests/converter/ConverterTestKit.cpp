/*
 * Builds, writes and reads the TIFF files of the converter tests and starts the programs they run.
 * TiffBytes grows one byte vector: each block added returns its offset for later entries to refer
 * to, and the header points at a directory only after SetFirst. Page lays out a small page this
 * way and lets an edit alter its entries through Set and Drop. WriteLibtiff and ReadLibtiff go
 * through libtiff instead, so they do not depend on the byte builder.
 */
#include "tests/converter/ConverterTestKit.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "system/LittleEndian.h"

namespace converter_kit {

// ---------------------------------------------------------- TiffBytes
TiffBytes::TiffBytes() : bytes(TIFFdef::kFileHeaderSize) {
  Put16(TIFFdef::kByteOrderField, TIFFdef::kIntelOrder);
  Put16(TIFFdef::kVersionField, TIFFdef::kVersion);
}

// The old size is the offset of the new block. Nothing is padded, so a block of odd length leaves
// the next one at an odd offset.
uint32_t TiffBytes::Add(const Bytes& data) {
  const uint32_t at = Size();
  bytes.insert(bytes.end(), data.begin(), data.end());
  return at;
}

uint32_t TiffBytes::AddShorts(const std::vector<uint16_t>& values) {
  Bytes b(values.size() * TIFFdef::kShortSize);
  for (size_t i = 0; i < values.size(); ++i)
    LittleEndian::Put16(&b[i * TIFFdef::kShortSize], values[i]);
  return Add(b);
}

uint32_t TiffBytes::AddLongs(const std::vector<uint32_t>& values) {
  Bytes b(values.size() * TIFFdef::kLongSize);
  for (size_t i = 0; i < values.size(); ++i)
    LittleEndian::Put32(&b[i * TIFFdef::kLongSize], values[i]);
  return Add(b);
}

uint32_t TiffBytes::AddText(const std::string& text) {
  Bytes b(text.begin(), text.end());
  b.push_back(0);
  return Add(b);
}

// Entries are written in the order given, sorted or not, so tests can build unordered or repeated
// tags. The count field has 16 bits, which limits a directory to 65,535 entries.
uint32_t TiffBytes::AddDirectory(const std::vector<Entry>& entries, uint32_t next) {
  const uint32_t at = Size();
  const auto count = static_cast<uint16_t>(entries.size());
  // Grow first: the writes below go through Put16, Put32 and element addresses, none of which
  // extends the vector.
  bytes.resize(at + TIFFdef::DirectorySize(count));
  Put16(at, count);
  for (uint16_t i = 0; i < count; ++i) {
    TIFFdef::EncodeEntry(entries[i],
                         &bytes[at + TIFFdef::kEntryCountSize + TIFFdef::kEntrySize * i]);
  }
  Put32(at + TIFFdef::NextDirectoryField(count), next);
  return at;
}

// The place of the field depends on the entry count, which is read back from the directory itself,
// so directory must be an offset that AddDirectory returned.
void TiffBytes::SetNext(uint32_t directory, uint32_t next) {
  Put32(directory + TIFFdef::NextDirectoryField(LittleEndian::Get16(&bytes[directory])), next);
}

void TiffBytes::Put16(uint32_t at, uint16_t v) { LittleEndian::Put16(&bytes[at], v); }

void TiffBytes::Put32(uint32_t at, uint32_t v) { LittleEndian::Put32(&bytes[at], v); }

void Set(std::vector<Entry>& entries, Entry e) {
  for (Entry& x : entries) {
    if (x.tag == e.tag) {
      x = e;
      return;
    }
  }
  // Inserting before the first larger tag gives tag order only if the list is already sorted. With
  // no larger tag, find_if returns end and e is appended.
  auto at =
      std::find_if(entries.begin(), entries.end(), [&](const Entry& x) { return x.tag > e.tag; });
  entries.insert(at, e);
}

// Removes every entry with the tag, while Set replaces just the first; an absent tag changes
// nothing.
void Drop(std::vector<Entry>& entries, uint16_t tag) {
  std::erase_if(entries, [&](const Entry& x) { return x.tag == tag; });
}

Bytes Pixels(uint32_t width, uint32_t length) {
  // Rounds up to whole bytes: 16 pixels take 2 bytes, 17 take 3.
  const uint32_t rowBytes = (width + 7) / 8;
  Bytes b(rowBytes * length);
  for (uint32_t y = 0; y < length; ++y) {
    // Row 0 of a 16-pixel page is 0x11 0x51, row 1 is 0x22 0x62; the cast keeps the low 8 bits.
    for (uint32_t x = 0; x < rowBytes; ++x)
      b[y * rowBytes + x] = static_cast<uint8_t>(0x11 * (y + 1) + x * 0x40);
  }
  return b;
}

// Unedited, the rows lie at 8, 10, 12 and 14, the offset array at 16, the count array at 32 and
// the directory at 48. Tests rely on these places, so a block added before edit runs would shift
// them.
Bytes Page(const Edit& edit) {
  TiffBytes f;
  const uint32_t rowBytes = (kPageWidth + 7) / 8;
  const uint32_t data = f.Add(Pixels(kPageWidth, kPageLength));
  std::vector<uint32_t> offsets, counts;
  for (uint32_t y = 0; y < kPageLength; ++y) {
    offsets.push_back(data + y * rowBytes);
    counts.push_back(rowBytes);
  }
  const uint32_t offsetArray = f.AddLongs(offsets);
  const uint32_t countArray = f.AddLongs(counts);
  // Kept in ascending tag order, which Set needs to find the right place for a new tag.
  std::vector<Entry> e = {
      {TIFFdef::kSubfileTypeTag, kShort, 1, 1},
      {TIFFdef::kImageWidthTag, kShort, 1, kPageWidth},
      {TIFFdef::kImageLengthTag, kShort, 1, kPageLength},
      {TIFFdef::kBitsPerSampleTag, kShort, 1, 1},
      {TIFFdef::kCompressionTag, kShort, 1, 1},
      {TIFFdef::kPhotometricInterpretationTag, kShort, 1, 0},
      {TIFFdef::kStripOffsetsTag, kLong, kPageLength, offsetArray},
      {TIFFdef::kSamplesPerPixelTag, kShort, 1, 1},
      {TIFFdef::kRowsPerStripTag, kShort, 1, 1},
      {TIFFdef::kStripByteCountsTag, kLong, kPageLength, countArray},
  };
  // Blocks that edit adds start at offset 48 and push the directory further back. An empty
  // function is skipped.
  if (edit) edit(e, f);
  f.SetFirst(f.AddDirectory(e));
  return f.bytes;
}

// ------------------------------------------------------------ libtiff
std::vector<Bytes> WriteLibtiff(const fs::path& path, const LibtiffPage& page) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) throw std::runtime_error("libtiff cannot create " + path.string());
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.length);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (*page.description != '\0') TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, page.description);
  // Must follow the width, bits and samples fields, because libtiff works out its default strip
  // size from the bytes in a row.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
               page.rowsPerStrip != 0 ? page.rowsPerStrip : TIFFDefaultStripSize(tif, 0));
  // The standard fixes the sequence of mt19937 for a seed, so a failing page can be made again.
  // Unused bits at the end of a row are random too.
  std::mt19937 r(page.seed);
  const uint32_t rowBytes = (page.width + 7) / 8;
  std::vector<Bytes> rows(page.length, Bytes(rowBytes));
  for (uint32_t y = 0; y < page.length; ++y) {
    for (uint8_t& b : rows[y]) b = static_cast<uint8_t>(r());
    if (TIFFWriteScanline(tif, rows[y].data(), y, 0) < 0) {
      TIFFClose(tif);
      throw std::runtime_error("libtiff cannot write " + path.string());
    }
  }
  TIFFClose(tif);
  return rows;
}

namespace {
// libtiff's error handler receives no user pointer, so this variable tells it where to append. It
// serves one ReadLibtiff call at a time.
std::string* collected = nullptr;
void CollectError(const char* module, const char* fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  if (collected != nullptr) *collected += std::string(module ? module : "") + ": " + text + "\n";
}
}  // namespace

std::vector<Level> ReadLibtiff(const fs::path& path, std::string& errors) {
  std::vector<Level> levels;
  collected = &errors;
  // Installed before TIFFOpen so that a failure to open is collected as well; the result is then
  // an empty list.
  TIFFErrorHandler previous = TIFFSetErrorHandler(CollectError);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif != nullptr) {
    do {
      Level l;
      TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.length);
      // The Defaulted calls supply the TIFF default when a tag is absent, such as 1 sample; a
      // missing photometric stays 0.
      TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
      TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
      TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
      TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric);
      const char* description = nullptr;
      if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) && description != nullptr) {
        // Copied, because the text belongs to libtiff and does not outlive the current directory.
        l.description = description;
      }
      if (levels.empty()) {
        const tmsize_t size = TIFFScanlineSize(tif);
        for (uint32_t y = 0; y < l.length; ++y) {
          Bytes row(static_cast<size_t>(size));
          // A failed read leaves fewer rows than length, which a caller sees by comparing the row
          // count.
          if (TIFFReadScanline(tif, row.data(), y, 0) < 0) break;
          l.rows.push_back(std::move(row));
        }
      }
      levels.push_back(std::move(l));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
  }
  TIFFSetErrorHandler(previous);
  // The string belongs to the caller, so the pointer must not outlast this call.
  collected = nullptr;
  return levels;
}

// ------------------------------------------------------- the program
RunResult RunTIFF2Vor(const fs::path& cwd, const std::string& zv,
                      const std::vector<std::string>& args) {
  return testfiles::RunProgram(TIFF2VOR_EXE, args, {.cwd = cwd, .setEnv = {"ZV=" + zv}});
}

RunResult RunFaultRun(const fs::path& cwd, const std::string& zv, const std::string& countFile,
                      uint32_t failOpen, const std::vector<std::string>& args) {
  // The order fault_run expects: count file, number of the open to fail, then the converter's own
  // arguments.
  std::vector<std::string> line = {countFile, std::to_string(failOpen)};
  line.insert(line.end(), args.begin(), args.end());
  return testfiles::RunProgram(FAULT_RUN_EXE, line, {.cwd = cwd, .setEnv = {"ZV=" + zv}});
}

}  // namespace converter_kit
