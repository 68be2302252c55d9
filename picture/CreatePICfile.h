// Module CreatePICfile: the picture file writer. A picture file is a
// little-endian TIFF file with six image directories, one per level:
// level 0 the full-size bilevel image, level 1 a four-tone rendering at 0.32
// of the size in three one-bit planes, levels 2 to 5 reductions of level 1
// (2/3, 1/2, 1/3 and a thumbnail).
//
// Layout (all numbers little-endian, offsets from the start of the file):
//
//   0      8     file header: "II", 42, 8 (offset of the first directory)
//   8      1476  six directories of 246 bytes, level k at 8 + 246 k:
//                  0    2    20, the number of entries
//                  2    240  20 DirEntry, entry i at 2 + 12 i, tags ascending
//                  242  4    offset of the next directory (0 after level 5)
//   1484   96    XResolution of level k at 1484 + 16 k, YResolution at
//                1492 + 16 k: two 32-bit numbers each (300/1 level 0,
//                64/1 levels 1 to 5)
//   1580   6     three SHORTs 1: BitsPerSample of levels 1 to 5, shared
//   1586   6     three SHORTs 1: Compression of levels 1 to 5, shared
//   1592   n     Make text (with its NUL) when longer than 3 characters,
//                then likewise the Model text
//   then   level 0 rows, level 0 StripByteCounts array, level 0 StripOffsets
//          array; levels 1 to 5 each as plane 1, 2, 3, StripOffsets (3),
//          StripByteCounts (3); last the ImageDescription text when long.
//
// The first pass writes kPlaceholder wherever a value is not known yet; the
// header is rewritten at the end, so only a file whose writing was stopped
// keeps placeholders.

#ifndef TIFF2VOR_PICTURE_CREATEPICFILE_H_
#define TIFF2VOR_PICTURE_CREATEPICFILE_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "system/TIFFdef.h"

namespace CreatePICfile {

using TIFFdef::DirEntry;

// ------------------------------------------------------------ file layout
constexpr uint16_t kFileHeaderSize = TIFFdef::kFileHeaderSize;
constexpr uint16_t kLevelCount = 6;
constexpr uint16_t kEntryCount = 20;
constexpr uint16_t kDirectorySize = TIFFdef::DirectorySize(kEntryCount);
constexpr uint16_t kNextDirectoryField = TIFFdef::NextDirectoryField(kEntryCount);
constexpr uint16_t kHeaderSize = kFileHeaderSize + kLevelCount * kDirectorySize;
static_assert(kDirectorySize == 246 && kNextDirectoryField == 242 && kHeaderSize == 1484);

constexpr uint32_t DirectoryOffset(uint16_t level) {
  return kFileHeaderSize + kDirectorySize * level;
}
constexpr uint32_t EntryOffset(uint16_t level, uint16_t index) {
  return DirectoryOffset(level) + TIFFdef::kEntryCountSize + TIFFdef::kEntrySize * index;
}

// Two RATIONALs a level: XResolution, YResolution.
constexpr uint16_t kResolutionSize = 2 * TIFFdef::kRationalSize;
constexpr uint32_t kResolutionArea = kHeaderSize;
constexpr uint16_t kResolutionAreaSize = kResolutionSize * kLevelCount;
constexpr uint32_t XResolutionOffset(uint16_t level) {
  return kResolutionArea + kResolutionSize * level;
}
constexpr uint32_t YResolutionOffset(uint16_t level) {
  return XResolutionOffset(level) + TIFFdef::kRationalSize;
}
constexpr uint32_t kLevel0Resolution = 300;  // numerator; denominator 1
constexpr uint32_t kReducedResolution = 64;  // levels 1 to 5

// Levels 1 to 5: three planes of one bit per pixel, one strip each, in the
// order light (plane 1), dark (plane 2), black (plane 3).
constexpr uint16_t kPlaneCount = 3;

// BitsPerSample and Compression of levels 1 to 5 share one array each of
// kPlaneCount SHORTs 1.
constexpr uint16_t kSharedArraySize = TIFFdef::kShortSize * kPlaneCount;
constexpr uint32_t kBitsPerSampleArray = kResolutionArea + kResolutionAreaSize;
constexpr uint32_t kCompressionArray = kBitsPerSampleArray + kSharedArraySize;
constexpr uint32_t kTextArea = kCompressionArray + kSharedArraySize;  // long Make, then long Model
static_assert(kResolutionAreaSize == 96 && kBitsPerSampleArray == 1580 &&
              kCompressionArray == 1586 && kTextArea == 1592);
// A text of n bytes (characters and NUL) up to this stands in the value word.
constexpr uint16_t kInlineTextMax = TIFFdef::kValueWordSize;

// The value of every field not known when the directories are first built.
constexpr uint32_t kPlaceholder = 0xFFFF1F1Fu;

// ------------------------------------------------------------- the entries
// Index of each entry in every directory.
enum Entry : uint16_t {
  kSubfileType,
  kImageWidth,
  kImageLength,
  kBitsPerSample,
  kCompression,
  kPhotometricInterpretation,
  kFillOrder,
  kImageDescription,
  kMake,
  kModel,
  kStripOffsets,
  kOrientation,
  kSamplesPerPixel,
  kRowsPerStrip,
  kStripByteCounts,
  kMinSampleValue,
  kMaxSampleValue,
  kXResolution,
  kYResolution,
  kPlanarConfiguration,
};

// How each entry starts out: its tag and type, and count and value for
// level 0 and for levels 1 to 5. kPlaceholder marks a value (or a count)
// filled in later; the text entries start with count 1 and value 0.
struct EntryLayout {
  uint16_t tag;
  uint16_t type;
  uint32_t count0, value0;  // level 0
  uint32_t count1, value1;  // levels 1 to 5
};

constexpr EntryLayout kEntries[kEntryCount] = {
    {TIFFdef::kSubfileTypeTag, TIFFdef::kShort, 1, 1, 1, 2},
    {TIFFdef::kImageWidthTag, TIFFdef::kShort, 1, kPlaceholder, 1, kPlaceholder},
    {TIFFdef::kImageLengthTag, TIFFdef::kShort, 1, kPlaceholder, 1, kPlaceholder},
    {TIFFdef::kBitsPerSampleTag, TIFFdef::kShort, 1, 1, kPlaneCount, kPlaceholder},
    {TIFFdef::kCompressionTag, TIFFdef::kShort, 1, 1, kPlaneCount, kPlaceholder},
    {TIFFdef::kPhotometricInterpretationTag, TIFFdef::kShort, 1, 0, 1, 0},
    {TIFFdef::kFillOrderTag, TIFFdef::kShort, 1, 1, 1, 1},
    {TIFFdef::kImageDescriptionTag, TIFFdef::kAscii, 1, 0, 1, 0},
    {TIFFdef::kMakeTag, TIFFdef::kAscii, 1, 0, 1, 0},
    {TIFFdef::kModelTag, TIFFdef::kAscii, 1, 0, 1, 0},
    {TIFFdef::kStripOffsetsTag, TIFFdef::kLong, kPlaceholder, kPlaceholder, kPlaneCount,
     kPlaceholder},
    {TIFFdef::kOrientationTag, TIFFdef::kShort, 1, 1, 1, 1},
    {TIFFdef::kSamplesPerPixelTag, TIFFdef::kShort, 1, 1, 1, kPlaneCount},
    {TIFFdef::kRowsPerStripTag, TIFFdef::kLong, 1, 1, 1, kPlaceholder},
    {TIFFdef::kStripByteCountsTag, TIFFdef::kLong, kPlaceholder, kPlaceholder, kPlaneCount,
     kPlaceholder},
    {TIFFdef::kMinSampleValueTag, TIFFdef::kShort, 1, 0, 1, 0},
    {TIFFdef::kMaxSampleValueTag, TIFFdef::kShort, 1, 1, 1, 1},
    {TIFFdef::kXResolutionTag, TIFFdef::kRational, 1, kPlaceholder, 1, kPlaceholder},
    {TIFFdef::kYResolutionTag, TIFFdef::kRational, 1, kPlaceholder, 1, kPlaceholder},
    {TIFFdef::kPlanarConfigurationTag, TIFFdef::kShort, 1, 1, 1, 2},
};

// TIFF wants a directory's tags in ascending order; a row left out would
// leave tag 0 last.
constexpr bool EntriesAscend() {
  for (uint16_t i = 1; i < kEntryCount; ++i) {
    if (kEntries[i - 1].tag >= kEntries[i].tag) return false;
  }
  return true;
}
static_assert(EntriesAscend(), "every entry listed once, tags ascending");

// ------------------------------------------------- the temporary output
// WritePICfile writes the picture under a temporary name in the output's
// folder and puts it in place of outName only once it is complete. The
// temporary of DIR/NAME (DIR as written up to its last '/' or '\', maybe
// empty) is DIR/.NAME.<pid>.<n>.tmp: pid the writing process, n = 0, 1,
// 2 ... the first for which a new file can be created. A run that stops
// removes its own; a program that ran writers which could not (killed)
// finds theirs with IsTemporaryName.
constexpr uint16_t kNameCapacity = 127;  // characters of a name buffer, NUL apart

// The temporary name for pid and n, NUL-terminated in result; false when it
// would not fit result or kNameCapacity characters.
bool TemporaryName(std::span<const char> outName, uint32_t pid, uint32_t n, std::span<char> result);
// Whether entry, a name found in the output's folder, is a temporary of the
// output finalName (with or without its folder) written by process pid.
bool IsTemporaryName(std::string_view entry, std::string_view finalName, uint32_t pid);

// Writes the picture file of the whole input image: WritePICfileArea of the
// window 0..width, 0..length into a new temporary (above), which then
// replaces outName. stripBytes is the byte length of one input row,
// stripOffset the offset of the first row; photometric 1 means the input's
// set bits are white.
//
// On any failure it stops with HALT. When a file of the writer (the output,
// its temporary, the temporary file of level 1) cannot be created, written
// or read, one line on the screen names the file and the system's reason
// first ("Cannot create output file nodir/x.pic: No such file or
// directory"). Whatever ends the run (a stop, Ctrl-C), an existing outName
// keeps its bytes, and the termination procedure that the module installs
// at start-up removes the temporary files; an existing outName that cannot
// be opened for writing (no permission, a folder) is not replaced.
void WritePICfile(std::span<const char> inName, std::span<const char> outName, bool halftoned,
                  std::span<const char> description, std::span<const char> make,
                  std::span<const char> model, uint16_t photometric, uint16_t stripBytes,
                  uint16_t width, uint16_t length, int32_t stripOffset);

// Writes the picture file of the window left <= x < right, top <= y < bottom
// of the input image over outName (opened for writing, or created), without
// emptying it first: the file is written in place, and a stop leaves it
// partly written. A left edge inside a byte is moved down to that byte's
// first pixel, so level 0 is right - 8 * (left / 8) pixels wide and its rows
// are exactly the bytes its width needs. An empty window, a row stride of 0
// or above 12,288 bytes, or a window reaching past a row stop with HALT.
void WritePICfileArea(std::span<const char> inName, std::span<const char> outName, bool halftoned,
                      std::span<const char> description, std::span<const char> make,
                      std::span<const char> model, uint16_t photometric, uint16_t stripBytes,
                      uint16_t left, uint16_t right, uint16_t top, uint16_t bottom,
                      int32_t stripOffset);

}  // namespace CreatePICfile

#endif  // TIFF2VOR_PICTURE_CREATEPICFILE_H_
