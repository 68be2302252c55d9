// The picture file's format, shared by its writer (CreatePICfile.h) and its
// reader (inspect/): a picture file is a little-endian TIFF file with six
// image directories, one per level: level 0 the full-size bilevel image,
// level 1 a four-tone rendering at 0.32 of the size in three one-bit planes,
// levels 2 to 5 reductions of level 1 (2/3, 1/2, 1/3 and a thumbnail).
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
// The writer's first pass writes kPlaceholder wherever a value is not known yet; the
// header is rewritten at the end, so only a file whose writing was stopped
// keeps placeholders.

#ifndef TIFF2VOR_PICTURE_PICTUREFORMAT_H_
#define TIFF2VOR_PICTURE_PICTUREFORMAT_H_

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "system/FIO.h"
#include "system/LittleEndian.h"
#include "system/TIFFdef.h"

namespace PictureFormat {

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

// ------------------------------------------------ recognising a picture
// The bytes of a file's head that IsPictureHead looks at: the file header
// and level 0's directory.
constexpr uint32_t kRecognizedHeadSize = DirectoryOffset(1);

// Whether a file beginning with head is laid out as a picture file: the
// file header, then level 0's directory of 20 entries whose next-directory
// field names level 1's right after it. An ordinary TIFF file seldom has
// both; head shorter than kRecognizedHeadSize is not a picture.
constexpr bool IsPictureHead(std::span<const uint8_t> head) {
  if (head.size() < kRecognizedHeadSize) return false;
  const uint8_t* b = head.data();
  return b[0] == 'I' && b[1] == 'I' && LittleEndian::Get16(b + 2) == 42 &&
         LittleEndian::Get32(b + 4) == DirectoryOffset(0) &&
         LittleEndian::Get16(b + DirectoryOffset(0)) == kEntryCount &&
         LittleEndian::Get32(b + DirectoryOffset(0) + kNextDirectoryField) == DirectoryOffset(1);
}

// ------------------------------------------------- the temporary output
// The writer writes a picture under a temporary name in the output's folder
// and puts it in place of the output only once it is complete. The
// temporary of DIR/NAME (DIR as written up to its last '/' or '\', maybe
// empty) is DIR/.NAME.<pid>.<n>.tmp: pid the writing process, n = 0, 1,
// 2 ... the first for which a new file can be created. A run that stops
// removes its own; a program that ran writers which could not (killed)
// finds theirs with IsTemporaryName.

// The folder part of name, up to and with its last separator ("" for none),
// and the rest.
constexpr std::string_view FolderOf(std::string_view name) {
  const size_t cut = name.find_last_of("\\/");
  return cut == std::string_view::npos ? std::string_view() : name.substr(0, cut + 1);
}
constexpr std::string_view LastComponent(std::string_view name) {
  return name.substr(FolderOf(name).size());
}

// The temporary name for pid and n, NUL-terminated in result; false when it
// would not fit result or FIO::kNameCapacity characters.
inline bool TemporaryName(std::span<const char> outName, uint32_t pid, uint32_t n,
                          std::span<char> result) {
  const std::string_view name(outName.data(),
                              std::find(outName.begin(), outName.end(), '\0') - outName.begin());
  std::string temp(FolderOf(name));
  temp += '.';
  temp += LastComponent(name);
  temp += '.' + std::to_string(pid) + '.' + std::to_string(n) + ".tmp";
  if (temp.size() > FIO::kNameCapacity || temp.size() >= result.size()) return false;
  std::copy(temp.begin(), temp.end(), result.begin());
  result[temp.size()] = '\0';
  return true;
}

// Whether entry, a name found in the output's folder, is a temporary of the
// output finalName (with or without its folder) written by process pid.
inline bool IsTemporaryName(std::string_view entry, std::string_view finalName, uint32_t pid) {
  std::string prefix(".");
  prefix.append(LastComponent(finalName)).append(".").append(std::to_string(pid)).append(".");
  constexpr std::string_view kSuffix = ".tmp";
  if (entry.size() <= prefix.size() + kSuffix.size() || !entry.starts_with(prefix) ||
      !entry.ends_with(kSuffix))
    return false;
  const std::string_view n =
      entry.substr(prefix.size(), entry.size() - prefix.size() - kSuffix.size());
  return std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace PictureFormat

#endif  // TIFF2VOR_PICTURE_PICTUREFORMAT_H_
