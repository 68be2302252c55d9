// The read-only view of a whole file: header, schema tables, free list and
// the lists of each record, for programs that show or check a database.

#include "database/Database.h"
#include "database/DatabaseInternal.h"
#include "system/FIO.h"
#include "system/Fast.h"
#include "system/System.h"

namespace Database {

namespace {

// Moves exactly size bytes as they stand; no terminator is looked for or added.
void CopyText(const uint8_t* from, char* to, uint16_t size) { Fast::MoveBlock(from, to, size); }

// The field number of each list of a record, in slot order, as the visitor
// sees them; stops early when visit returns false.
template <typename Visit>
void ForEachList(DatabaseDescriptor& d, RecordId owner, Visit visit) {
  const uint8_t* header = GetRecordHeader(d, owner);
  const uint16_t slots = RecSlotCount(header);
  // The root's slots are numbered like its fields, so no type entry is consulted: three slots give
  // visit(1, 1), visit(2, 2) and visit(3, 3).
  if (IsKind(header, RecordKind::RootRecord)) {
    for (uint16_t s = 1; s <= slots; ++s) {
      if (!visit(s, s)) return;
    }
    return;
  }
  // A record without lists is done before its type number is looked up.
  if (slots == 0) return;
  const uint8_t* type = RecordTypeEntry(d, RecType(header));
  const uint32_t first = Get16(type + kTypeFirstFieldOffset);
  const uint32_t number = Get16(type + kTypeFieldCountOffset);
  uint16_t slot = 0;
  // The counter has 32 bits so that the bound can be reached: with first 65535 and number 2, a
  // 16-bit counter would wrap to 0 and stay below 65537. The slot test also stops the walk when
  // the type describes more lists than the record has slots.
  for (uint32_t f = first; f < first + number && slot < slots; ++f) {
    const uint8_t* field = FieldEntry(d, static_cast<uint16_t>(f));
    // Other kinds of field take up no slot. If the type's fields are plain, list (number 4),
    // plain, list (number 7), the visitor gets (1, 4) and then (2, 7).
    if (field[kFieldKindOffset] != kListFieldKind) continue;
    ++slot;
    if (!visit(slot, Get16(field + kFieldListTypeOffset))) return;
  }
}

}  // namespace

// Works on the file directly, without a descriptor. The header is filled only after a complete
// read, so a false result leaves it untouched, and its values are passed on as found, with no
// check of the magic text.
bool ReadFileHeader(std::span<const char> path, FileHeader& header) {
  const FIO::Handle h = FIO::Open(path, FIO::kRead);
  if (h < 0 || FIO::FileResult != 0) return false;
  uint8_t bytes[kHeaderSize];
  const bool whole = ReadAt(h, 0, bytes, kHeaderSize);
  // Closed before the outcome is tested, so that a file shorter than the header leaves no handle
  // open.
  FIO::Close(h);
  if (!whole) return false;
  CopyText(bytes + kMagicOffset, header.magic, kTextFieldSize);
  CopyText(bytes + kVersionOffset, header.version, kTextFieldSize);
  header.created = Get16(bytes + kCreatedOffset);
  header.written = Get16(bytes + kWrittenOffset);
  header.lastId = Get32(bytes + kLastIdOffset);
  header.appendPosition = Get32(bytes + kAppendOffset);
  for (uint16_t a = 0; a < kAreaCount; ++a) {
    const uint8_t* area = bytes + kAreasOffset + a * kAreaDescriptorSize;
    header.areas[a] = {Get32(area + kAreaPositionOffset), Get32(area + kAreaLengthOffset),
                       Get16(area + kAreaCountOffset)};
  }
  return true;
}

bool GetLoadedSchemaId(const DatabaseDescriptor& d, std::span<char> name, std::span<char> version) {
  if (d.schemaId == nullptr || d.schemaIdBytes < kSchemaIdSize) return false;
  // Reached only when a schema id is loaded; a span too small for a whole text field then stops
  // the program rather than being overrun.
  if (name.size() < kTextFieldSize || version.size() < kTextFieldSize) HALT();
  CopyText(d.schemaId + kSchemaNameOffset, name.data(), kTextFieldSize);
  CopyText(d.schemaId + kSchemaVersionOffset, version.data(), kTextFieldSize);
  return true;
}

uint16_t RecordTypeCount(const DatabaseDescriptor& d) { return AreaCount(d, kRecordTypeArea); }
uint16_t FieldCount(const DatabaseDescriptor& d) { return AreaCount(d, kFieldArea); }
uint16_t FreeRangeCount(const DatabaseDescriptor& d) { return d.freeCount; }

RecordTypeInfo GetRecordType(const DatabaseDescriptor& d, uint16_t n) {
  const uint8_t* e = RecordTypeEntry(d, n);
  RecordTypeInfo info{};
  CopyText(e, info.label, kLabelSize);
  info.dataSize = Get16(e + kTypeDataSizeOffset);
  info.firstField = Get16(e + kTypeFirstFieldOffset);
  info.fieldCount = Get16(e + kTypeFieldCountOffset);
  return info;
}

FieldInfo GetField(const DatabaseDescriptor& d, uint16_t n) {
  const uint8_t* e = FieldEntry(d, n);
  FieldInfo info{};
  CopyText(e, info.label, kLabelSize);
  info.kind = e[kFieldKindOffset];
  info.listType = Get16(e + kFieldListTypeOffset);
  info.position = Get16(e + kFieldPositionOffset);
  return info;
}

FreeRange GetFreeRange(const DatabaseDescriptor& d, uint16_t n) {
  // Ranges are numbered from 1 and entry 1 lies at offset 0, so n = 0 would point before the
  // block.
  if (n == 0 || n > d.freeCount) HALT();
  const uint8_t* e = d.freeBlock + (n - 1) * kFreeEntrySize;
  return {Get16(e + kFreeSizeOffset), Get32(e + kFreePositionOffset)};
}

// The visitor never stops the walk. For a record other than the root, the result can be below its
// slot count when its type has fewer list fields; GetList accepts 1 up to this count.
uint16_t CountLists(DatabaseDescriptor& d, RecordId owner) {
  uint16_t count = 0;
  ForEachList(d, owner, [&](uint16_t, uint16_t) {
    ++count;
    return true;
  });
  return count;
}

ListSlot GetList(DatabaseDescriptor& d, RecordId owner, uint16_t n) {
  uint16_t field = 0;
  bool found = false;
  ForEachList(d, owner, [&](uint16_t slot, uint16_t f) {
    // The walk must end at the match, or the next list would overwrite both found and field. With
    // n = 0 or n above the count nothing matches, and the HALT below follows.
    found = slot == n;
    field = f;
    return !found;
  });
  if (!found) HALT();
  // Looked up again: the walk over the tables may have loaded other records.
  const uint8_t* slot = SlotAt(GetRecordHeader(d, owner), n);
  return {n, field, Get32(slot), Get32(slot + 4)};
}

int32_t RecordPosition(DatabaseDescriptor& d, RecordId id) { return FindMapEntry(d, id).position; }

RecordKind GetRecordKind(DatabaseDescriptor& d, RecordId id) {
  return static_cast<RecordKind>(RecKind(GetRecordHeader(d, id)));
}

}  // namespace Database
