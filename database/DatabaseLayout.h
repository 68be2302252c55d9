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

// Database header.
constexpr uint16_t kHeaderSize = 94;
constexpr uint16_t kMagicOffset = 0;
constexpr uint16_t kVersionOffset = 11;
constexpr uint16_t kCreatedOffset = 22;
constexpr uint16_t kWrittenOffset = 24;
constexpr uint16_t kLastIdOffset = 26;
constexpr uint16_t kAppendOffset = 30;
constexpr uint16_t kAreasOffset = 34;

// Areas, numbered as in the header.
constexpr uint16_t kSchemaIdArea = 1;
constexpr uint16_t kRecordTypeArea = 2;
constexpr uint16_t kFieldArea = 3;
constexpr uint16_t kRecordArea = 4;
constexpr uint16_t kMapArea = 5;
constexpr uint16_t kFreeArea = 6;
constexpr uint16_t kAreaCount = 6;

// Area descriptor.
constexpr uint16_t kAreaDescriptorSize = 10;
constexpr uint16_t kAreaPositionOffset = 0;
constexpr uint16_t kAreaLengthOffset = 4;
constexpr uint16_t kAreaCountOffset = 8;

// Schema id (area 1).
constexpr uint16_t kSchemaIdSize = 24;
constexpr uint16_t kSchemaNameOffset = 0;
constexpr uint16_t kSchemaVersionOffset = 11;

// Record-type entry (area 2).
constexpr uint16_t kRecordTypeSize = 36;
constexpr uint16_t kLabelSize = 30;
constexpr uint16_t kTypeDataSizeOffset = 30;
constexpr uint16_t kTypeFirstFieldOffset = 32;
constexpr uint16_t kTypeFieldCountOffset = 34;

// Field entry (area 3).
constexpr uint16_t kFieldEntrySize = 36;
constexpr uint16_t kFieldKindOffset = 30;
constexpr uint16_t kFieldListTypeOffset = 31;
constexpr uint16_t kFieldPositionOffset = 33;
constexpr uint8_t kListFieldKind = 1;

// Record header (area 4).
constexpr uint16_t kRecordFixedSize = 23;
constexpr uint16_t kSlotSize = 8;
constexpr uint16_t kRecTypeOffset = 0;
constexpr uint16_t kRecKindOffset = 2;
constexpr uint16_t kRecIdOffset = 3;
constexpr uint16_t kRecDataLengthOffset = 7;
constexpr uint16_t kRecParentOffset = 9;
constexpr uint16_t kRecNextOffset = 13;
constexpr uint16_t kRecPreviousOffset = 17;
constexpr uint16_t kRecSlotCountOffset = 21;
constexpr uint16_t kRecSlotsOffset = 23;

// Map entry on disk (area 5).
constexpr uint16_t kMapEntrySize = 10;
constexpr uint16_t kMapIdOffset = 0;
constexpr uint16_t kMapHeaderLengthOffset = 4;
constexpr uint16_t kMapPositionOffset = 6;

// Free-space entry (area 6).
constexpr uint16_t kFreeEntrySize = 6;
constexpr uint16_t kFreeSizeOffset = 0;
constexpr uint16_t kFreePositionOffset = 2;

// Schema file header.
constexpr uint16_t kSchemaHeaderSize = 54;
constexpr uint16_t kSchemaAreasOffset = 24;  // areas 1, 2, 3 follow in order

// Little-endian access to the bytes above.
using LittleEndian::Get16;
using LittleEndian::Get32;
using LittleEndian::Put16;
using LittleEndian::Put32;

}  // namespace Database

#endif  // TIFF2VOR_DATABASE_DATABASELAYOUT_H_
