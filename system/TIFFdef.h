// Module TIFFdef: the TIFF vocabulary that the reader, the picture writer and
// the picture inspector share: the file header, the image directory, its
// 12-byte entry, the field types and the tags with their names. Intel byte
// order only (every number low byte first).
//
//   file header (8 bytes at 0):
//     0  2  byte order "II"
//     2  2  version 42
//     4  4  offset of the first image directory
//   image directory of n entries (2 + 12 n + 4 bytes):
//     0       2     n
//     2       12 n  the entries, entry i at 2 + 12 i
//     2 + 12n 4     offset of the next directory, 0 after the last
//   entry (12 bytes):
//     0  2  tag
//     2  2  field type
//     4  4  count of values
//     8  4  the values themselves when they fit in 4 bytes (a SHORT in the
//           first two), otherwise the offset of the values
//
// A new tag is added to Tag and to kTagNames, in ascending order.

#ifndef TIFF2VOR_SYSTEM_TIFFDEF_H_
#define TIFF2VOR_SYSTEM_TIFFDEF_H_

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "system/LittleEndian.h"

namespace TIFFdef {

// ------------------------------------------------------------ file header
constexpr uint16_t kFileHeaderSize = 8;
constexpr uint8_t kByteOrderMark = 0x49;  // 'I', both bytes
constexpr uint16_t kIntelOrder = kByteOrderMark | kByteOrderMark << 8;
constexpr uint16_t kVersion = 42;
constexpr uint16_t kByteOrderField = 0;
constexpr uint16_t kVersionField = 2;
constexpr uint16_t kFirstDirectoryField = 4;

// -------------------------------------------------------- image directory
constexpr uint16_t kEntryCountSize = 2;
constexpr uint16_t kEntrySize = 12;
constexpr uint16_t kNextDirectorySize = 4;

// Where the next-directory offset stands in a directory of entries entries,
// and the directory's whole size.
constexpr uint32_t NextDirectoryField(uint16_t entries) {
  return kEntryCountSize + static_cast<uint32_t>(kEntrySize) * entries;
}
constexpr uint32_t DirectorySize(uint16_t entries) {
  return NextDirectoryField(entries) + kNextDirectorySize;
}

// ------------------------------------------------------------ field types
enum FieldType : uint16_t {
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
};

// Bytes of one value of a type, and of the value word that holds a field's
// values when they fit.
constexpr uint16_t kShortSize = 2;
constexpr uint16_t kLongSize = 4;
constexpr uint16_t kRationalSize = 2 * kLongSize;  // numerator, denominator
constexpr uint16_t kValueWordSize = 4;

// ------------------------------------------------------------------- tags
enum Tag : uint16_t {
  kNewSubfileTypeTag = 254,
  kSubfileTypeTag = 255,
  kImageWidthTag = 256,
  kImageLengthTag = 257,
  kBitsPerSampleTag = 258,
  kCompressionTag = 259,
  kPhotometricInterpretationTag = 262,
  kThreshholdingTag = 263,
  kFillOrderTag = 266,
  kImageDescriptionTag = 270,
  kMakeTag = 271,
  kModelTag = 272,
  kStripOffsetsTag = 273,
  kOrientationTag = 274,
  kSamplesPerPixelTag = 277,
  kRowsPerStripTag = 278,
  kStripByteCountsTag = 279,
  kMinSampleValueTag = 280,
  kMaxSampleValueTag = 281,
  kXResolutionTag = 282,
  kYResolutionTag = 283,
  kPlanarConfigurationTag = 284,
};

struct TagName {
  uint16_t tag;
  const char* name;
};

// The name of every tag above, as TIFF spells it.
inline constexpr TagName kTagNames[] = {
    {kNewSubfileTypeTag, "NewSubfileType"},
    {kSubfileTypeTag, "SubfileType"},
    {kImageWidthTag, "ImageWidth"},
    {kImageLengthTag, "ImageLength"},
    {kBitsPerSampleTag, "BitsPerSample"},
    {kCompressionTag, "Compression"},
    {kPhotometricInterpretationTag, "PhotometricInterpretation"},
    {kThreshholdingTag, "Threshholding"},
    {kFillOrderTag, "FillOrder"},
    {kImageDescriptionTag, "ImageDescription"},
    {kMakeTag, "Make"},
    {kModelTag, "Model"},
    {kStripOffsetsTag, "StripOffsets"},
    {kOrientationTag, "Orientation"},
    {kSamplesPerPixelTag, "SamplesPerPixel"},
    {kRowsPerStripTag, "RowsPerStrip"},
    {kStripByteCountsTag, "StripByteCounts"},
    {kMinSampleValueTag, "MinSampleValue"},
    {kMaxSampleValueTag, "MaxSampleValue"},
    {kXResolutionTag, "XResolution"},
    {kYResolutionTag, "YResolution"},
    {kPlanarConfigurationTag, "PlanarConfiguration"},
};

constexpr bool TagNamesAscend() {
  for (size_t i = 1; i < std::size(kTagNames); ++i) {
    if (kTagNames[i - 1].tag >= kTagNames[i].tag) return false;
  }
  return true;
}
static_assert(TagNamesAscend(), "kTagNames lists each tag once, in ascending order");

// The tag's name, or nullptr for a tag not listed.
constexpr const char* NameOf(uint16_t tag) {
  for (const TagName& t : kTagNames) {
    if (t.tag == tag) return t.name;
  }
  return nullptr;
}

// ------------------------------------------------------------------ entry
struct DirEntry {
  uint16_t tag;
  uint16_t type;  // a FieldType
  uint32_t count;
  uint32_t value;  // the value itself when it fits in 4 bytes, else an offset
};

// A DirEntry from and to its 12 stored bytes.
constexpr DirEntry DecodeEntry(const uint8_t* b) {
  return DirEntry{LittleEndian::Get16(b), LittleEndian::Get16(b + 2), LittleEndian::Get32(b + 4),
                  LittleEndian::Get32(b + 8)};
}
constexpr void EncodeEntry(const DirEntry& e, uint8_t* b) {
  LittleEndian::Put16(b, e.tag);
  LittleEndian::Put16(b + 2, e.type);
  LittleEndian::Put32(b + 4, e.count);
  LittleEndian::Put32(b + 8, e.value);
}

}  // namespace TIFFdef

#endif  // TIFF2VOR_SYSTEM_TIFFDEF_H_
