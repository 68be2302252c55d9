// The byte layout of database and schema files, in one place.
//
// All numbers are little-endian; a word is 16 bits unsigned, a long 32 bits.
// Positions are absolute byte offsets from the start of the file.
//
// Database file:
//   header (94 bytes at 0):
//     0   11  magic "[QXDB]" and NUL (bytes after the NUL not examined)
//     11  11  engine version "1.00" and NUL
//     22  2   creation date, packed (year - 1980) * 512 + month * 32 + day
//     24  2   date of the last write-back, packed the same way
//     26  4   last record id issued
//     30  4   append position at the last write-back
//     34  6 x 10  area descriptors of areas 1 to 6
//   area descriptor (10 bytes): position (long), length (long), count (word);
//     all zero: the area is absent.
//   area 1 schema id (24 bytes): name (11), version (11), 2 not interpreted
//   area 2 record types, 36 bytes each: label (30), data size (word),
//     first field (word, from 1), number of fields (word)
//   area 3 fields, 36 bytes each: label (30), kind (byte, 1 = list field),
//     list type (word), value position in the data from 1 (word), 1 spare
//   area 4 records: each a record header followed by its data bytes
//     record header (23 + 8 x slots bytes): type (word), kind (byte),
//     id (long), data length (word), parent (long), next (long),
//     previous (long), slot count (word), slots: list head id and list end
//     id (long each)
//   area 5 map, 10 bytes per live record in ascending id order:
//     id (long), header length (word), header position (long)
//   area 6 free space, 6 bytes per range: size (word), position (long)
//
// Schema file: header (54 bytes): magic (11), version (11), 2 not
// interpreted, then the area descriptors of areas 1, 2 and 3 (positions in
// the schema file), followed by the areas themselves.

#ifndef TIFF2VOR_DATABASE_DATABASELAYOUT_H_
#define TIFF2VOR_DATABASE_DATABASELAYOUT_H_

#include <cstdint>

#include "system/LittleEndian.h"

namespace Database {

// Identification texts.
inline constexpr char kMagic[] = "[QXDB]";
inline constexpr char kEngineVersion[] = "1.00";
constexpr uint16_t kTextFieldSize = 11;  // magic, versions, schema name

// Sizes of the numbers.
constexpr uint16_t kWordSize = 2;
constexpr uint16_t kLongSize = 4;

// Areas, numbered as in the header.
constexpr uint16_t kSchemaIdArea = 1;
constexpr uint16_t kRecordTypeArea = 2;
constexpr uint16_t kFieldArea = 3;
constexpr uint16_t kRecordArea = 4;
constexpr uint16_t kMapArea = 5;
constexpr uint16_t kFreeArea = 6;
constexpr uint16_t kAreaCount = 6;

// Area descriptor.
constexpr uint16_t kAreaPositionOffset = 0;
constexpr uint16_t kAreaLengthOffset = kAreaPositionOffset + kLongSize;
constexpr uint16_t kAreaCountOffset = kAreaLengthOffset + kLongSize;
constexpr uint16_t kAreaDescriptorSize = kAreaCountOffset + kWordSize;
static_assert(kAreaDescriptorSize == 10);

// Database header.
constexpr uint16_t kMagicOffset = 0;
constexpr uint16_t kVersionOffset = kMagicOffset + kTextFieldSize;
constexpr uint16_t kCreatedOffset = kVersionOffset + kTextFieldSize;
constexpr uint16_t kWrittenOffset = kCreatedOffset + kWordSize;
constexpr uint16_t kLastIdOffset = kWrittenOffset + kWordSize;
constexpr uint16_t kAppendOffset = kLastIdOffset + kLongSize;
constexpr uint16_t kAreasOffset = kAppendOffset + kLongSize;
constexpr uint16_t kHeaderSize = kAreasOffset + kAreaCount * kAreaDescriptorSize;
static_assert(kVersionOffset == 11 && kCreatedOffset == 22 && kWrittenOffset == 24 &&
              kLastIdOffset == 26 && kAppendOffset == 30 && kAreasOffset == 34 &&
              kHeaderSize == 94);

// Schema id (area 1): name, version, then 2 bytes not interpreted.
constexpr uint16_t kSchemaNameOffset = 0;
constexpr uint16_t kSchemaVersionOffset = kSchemaNameOffset + kTextFieldSize;
constexpr uint16_t kSchemaIdSize = kSchemaVersionOffset + kTextFieldSize + 2;
static_assert(kSchemaIdSize == 24);

// Record-type entry (area 2).
constexpr uint16_t kLabelSize = 30;
constexpr uint16_t kTypeDataSizeOffset = kLabelSize;
constexpr uint16_t kTypeFirstFieldOffset = kTypeDataSizeOffset + kWordSize;
constexpr uint16_t kTypeFieldCountOffset = kTypeFirstFieldOffset + kWordSize;
constexpr uint16_t kRecordTypeSize = kTypeFieldCountOffset + kWordSize;
static_assert(kRecordTypeSize == 36);

// Field entry (area 3): label, kind (byte), list type, value position, then
// 1 spare byte.
constexpr uint16_t kFieldKindOffset = kLabelSize;
constexpr uint16_t kFieldListTypeOffset = kFieldKindOffset + 1;
constexpr uint16_t kFieldPositionOffset = kFieldListTypeOffset + kWordSize;
constexpr uint16_t kFieldEntrySize = kFieldPositionOffset + kWordSize + 1;
static_assert(kFieldListTypeOffset == 31 && kFieldPositionOffset == 33 && kFieldEntrySize == 36);
constexpr uint8_t kListFieldKind = 1;

// Record header (area 4): the fixed part, then the slots.
constexpr uint16_t kRecTypeOffset = 0;
constexpr uint16_t kRecKindOffset = kRecTypeOffset + kWordSize;
constexpr uint16_t kRecIdOffset = kRecKindOffset + 1;
constexpr uint16_t kRecDataLengthOffset = kRecIdOffset + kLongSize;
constexpr uint16_t kRecParentOffset = kRecDataLengthOffset + kWordSize;
constexpr uint16_t kRecNextOffset = kRecParentOffset + kLongSize;
constexpr uint16_t kRecPreviousOffset = kRecNextOffset + kLongSize;
constexpr uint16_t kRecSlotCountOffset = kRecPreviousOffset + kLongSize;
constexpr uint16_t kRecSlotsOffset = kRecSlotCountOffset + kWordSize;
constexpr uint16_t kRecordFixedSize = kRecSlotsOffset;
constexpr uint16_t kSlotSize = 2 * kLongSize;  // list head id, list end id
static_assert(kRecIdOffset == 3 && kRecDataLengthOffset == 7 && kRecParentOffset == 9 &&
              kRecNextOffset == 13 && kRecPreviousOffset == 17 && kRecSlotCountOffset == 21 &&
              kRecordFixedSize == 23 && kSlotSize == 8);

// Map entry on disk (area 5).
constexpr uint16_t kMapIdOffset = 0;
constexpr uint16_t kMapHeaderLengthOffset = kMapIdOffset + kLongSize;
constexpr uint16_t kMapPositionOffset = kMapHeaderLengthOffset + kWordSize;
constexpr uint16_t kMapEntrySize = kMapPositionOffset + kLongSize;
static_assert(kMapPositionOffset == 6 && kMapEntrySize == 10);

// Free-space entry (area 6).
constexpr uint16_t kFreeSizeOffset = 0;
constexpr uint16_t kFreePositionOffset = kFreeSizeOffset + kWordSize;
constexpr uint16_t kFreeEntrySize = kFreePositionOffset + kLongSize;
static_assert(kFreeEntrySize == 6);

// Schema file header: magic, version, 2 not interpreted, then the
// descriptors of areas 1, 2 and 3, which follow in that order.
constexpr uint16_t kSchemaAreasOffset = kSchemaIdSize;
constexpr uint16_t kSchemaAreaCount = 3;
constexpr uint16_t kSchemaHeaderSize = kSchemaAreasOffset + kSchemaAreaCount * kAreaDescriptorSize;
static_assert(kSchemaAreasOffset == 24 && kSchemaHeaderSize == 54);

// Little-endian access to the bytes above.
using LittleEndian::Get16;
using LittleEndian::Get32;
using LittleEndian::Put16;
using LittleEndian::Put32;

}  // namespace Database

#endif  // TIFF2VOR_DATABASE_DATABASELAYOUT_H_
