// The operations that the parts of the Database module share: the map and
// its entry states, lazy loading, the data budget, record creation and the
// writes. Not for callers of the module; tests use it to look inside a
// descriptor.

#ifndef TIFF2VOR_DATABASE_DATABASEINTERNAL_H_
#define TIFF2VOR_DATABASE_DATABASEINTERNAL_H_

#include <cstdint>
#include <span>

#include "database/Database.h"
#include "system/CheckedIO.h"

namespace Database {

// The largest block the run-time heap gives; a schema area, the free list or
// a record part beyond it could not be read back.
constexpr uint32_t kMaxBlock = 65520;
constexpr uint16_t kMaxSlots = (kMaxBlock - kRecordFixedSize) / kSlotSize;

// ------------------------------------------------------ record header bytes
inline uint16_t RecType(const uint8_t* h) { return Get16(h + kRecTypeOffset); }
inline uint8_t RecKind(const uint8_t* h) { return h[kRecKindOffset]; }
inline bool IsKind(const uint8_t* h, RecordKind k) { return RecKind(h) == static_cast<uint8_t>(k); }
inline RecordId RecId(const uint8_t* h) { return Get32(h + kRecIdOffset); }
inline uint16_t RecDataLength(const uint8_t* h) { return Get16(h + kRecDataLengthOffset); }
inline RecordId RecParent(const uint8_t* h) { return Get32(h + kRecParentOffset); }
inline RecordId RecNext(const uint8_t* h) { return Get32(h + kRecNextOffset); }
inline RecordId RecPrevious(const uint8_t* h) { return Get32(h + kRecPreviousOffset); }
inline uint16_t RecSlotCount(const uint8_t* h) { return Get16(h + kRecSlotCountOffset); }
// Slots count from 1; the caller has checked slot <= RecSlotCount.
inline uint8_t* SlotAt(uint8_t* h, uint16_t slot) {
  return h + kRecSlotsOffset + static_cast<uint32_t>(slot - 1) * kSlotSize;
}
inline void SetRecParent(uint8_t* h, RecordId id) { Put32(h + kRecParentOffset, id); }
inline void SetRecNext(uint8_t* h, RecordId id) { Put32(h + kRecNextOffset, id); }
inline void SetRecPrevious(uint8_t* h, RecordId id) { Put32(h + kRecPreviousOffset, id); }

// --------------------------------------------------------- header fields
int32_t AreaPosition(const DatabaseDescriptor& d, uint16_t area);
uint32_t AreaLength(const DatabaseDescriptor& d, uint16_t area);
uint16_t AreaCount(const DatabaseDescriptor& d, uint16_t area);
void SetArea(DatabaseDescriptor& d, uint16_t area, int32_t position, uint32_t length,
             uint16_t count);
RecordId LastId(const DatabaseDescriptor& d);
int32_t AppendPosition(const DatabaseDescriptor& d);
void SetAppendPosition(DatabaseDescriptor& d, int32_t position);

// position + offset as a file position; HALT when it is negative or beyond
// what a long holds.
int32_t AddPosition(int64_t position, int64_t offset);

// --------------------------------------------------------- descriptor
// Descriptors are tracked from allocation to freeing; those still open when
// the program stops are given back by the module's termination procedure.
DatabaseDescriptor* AllocateDescriptor(const char* label);
void FreeDescriptor(DatabaseDescriptor*& d, const char* label);
uint16_t OpenDescriptorCount();

// ---------------------------------------------------------------- files
// Whole reads and writes at a position: FALSE unless every byte moved.
using CheckedIO::ReadAt;
using CheckedIO::WriteAt;
// A block of length bytes read at position (nullptr for 0). HALT when the
// bytes cannot all be read.
uint8_t* ReadBuffer(FIO::Handle file, int32_t position, uint16_t length);
// A record header of headerLength bytes read at position; HALT when it
// cannot be read whole or its slot count does not match its length.
uint8_t* ReadHeader(FIO::Handle file, int32_t position, uint16_t headerLength);
// The header and schema-id checks of CheckDatabase on an open file. Fills
// header (94 bytes), schemaId (24 bytes) and the schema id's position.
uint8_t CheckOpenFile(FIO::Handle h, std::span<const char> name, std::span<const char> version,
                      uint8_t* header, uint8_t* schemaId, int32_t& schemaPos);
// Seek, then write; a failure sets d.writeFailed. In read mode nothing is
// written: the database file is never changed.
void WriteBuffer(DatabaseDescriptor& d, FIO::Handle file, const void* block, int32_t position,
                 uint32_t length);

// ------------------------------------------------------------- opening
void LoadDatabase(DatabaseDescriptor& d);
void ReadSchema(DatabaseDescriptor& d);
void ReadMap(DatabaseDescriptor& d);
void ReadFreeList(DatabaseDescriptor& d);

// ------------------------------------------------------------------ map
MapGroup* GetNewMapGroup(DatabaseDescriptor& d);
MapEntry& AddMapEntry(DatabaseDescriptor& d, RecordId id, uint16_t headerLength, EntryState state,
                      int32_t position, uint8_t* header, uint8_t* data);
// HALT when the id is not in the map or erased.
MapEntry& FindMapEntry(DatabaseDescriptor& d, RecordId id);
void SetEntryState(DatabaseDescriptor& d, RecordId id, EntryState state);
EntryState GetEntryState(DatabaseDescriptor& d, RecordId id);
// A record header changed in memory: it must reach the file. Pinned entries
// stay pinned and become PinnedDirty.
void MarkChanged(MapEntry& e);
// The entry leaves the map that the next write-back writes.
void MarkErased(DatabaseDescriptor& d, MapEntry& e);
// Visits every map entry in map order.
template <typename F>
void ForEachEntry(DatabaseDescriptor& d, F f) {
  for (MapGroup* g = d.firstGroup; g != nullptr; g = g->next) {
    for (uint16_t i = 0; i < g->count; ++i) f(g->entries[i]);
  }
}

// ------------------------------------------------------------- records
uint8_t* GetRecordHeader(DatabaseDescriptor& d, RecordId id);
void GetRecord(DatabaseDescriptor& d, RecordId id, uint8_t*& header, uint8_t*& data);
void ReserveDataMemory(DatabaseDescriptor& d, uint32_t n);
void TouchLoaded(DatabaseDescriptor& d, RecordId id);
void TouchPinned(DatabaseDescriptor& d, RecordId id);
void ForgetLoaded(DatabaseDescriptor& d, RecordId id);
void ForgetPinned(DatabaseDescriptor& d, RecordId id);
bool InLoadedList(const DatabaseDescriptor& d, RecordId id);
void ReleaseRecordData(DatabaseDescriptor& d, RecordId id);
void ReleaseRecord(DatabaseDescriptor& d, RecordId id);
// Writes the header and the data at the record's position (the data from a
// copy's source when it was never loaded).
void WriteRecord(DatabaseDescriptor& d, MapEntry& e);
void FreeHeader(uint8_t*& header, uint16_t headerLength, const char* label);
void FreeData(uint8_t*& data, uint16_t length, const char* label);

// -------------------------------------------------------------- cursor
uint8_t* SetCursor(DatabaseDescriptor& d, RecordId id);
uint8_t* CurrentHeader(DatabaseDescriptor& d);
void CurrentRecord(DatabaseDescriptor& d, uint8_t*& header, uint8_t*& data);
void SelectSlot(DatabaseDescriptor& d, uint16_t field, bool toEnd);
// The slot (from 1) of list field `field` in the cursor record, whose header
// is returned along with its id.
uint16_t LocateField(DatabaseDescriptor& d, uint16_t field, uint8_t*& header, RecordId& owner);
uint16_t FieldSlot(DatabaseDescriptor& d, const uint8_t* header, uint16_t field);
uint16_t FieldSlotIndex(DatabaseDescriptor& d, uint16_t recordType, uint16_t field);
// The record-type entry of type t (from 1); HALT when there is none.
const uint8_t* RecordTypeEntry(const DatabaseDescriptor& d, uint16_t t);
// The field-table entry f (from 1); HALT when there is none.
const uint8_t* FieldEntry(const DatabaseDescriptor& d, uint16_t f);
// Guards a walk along a list: more steps than the map has entries means the
// links go round in a cycle.
void CountStep(const DatabaseDescriptor& d, uint32_t& steps);

// ------------------------------------------------------------ creating
void CreateSlotRecords(DatabaseDescriptor& d, uint16_t field, RecordId owner, RecordId& head,
                       RecordId& end);
void NewRecord(DatabaseDescriptor& d, uint16_t recordType, RecordKind kind, uint16_t slots,
               uint16_t dataLength, uint16_t& headerLength, uint8_t*& header, uint8_t*& data);
RecordId NewRecordId(DatabaseDescriptor& d);
// Whether the map can take n more records and still be read back.
bool MapHasRoom(const DatabaseDescriptor& d, uint32_t n);

// ------------------------------------------------------------ releasing
// Frees every record in memory; adjustBudget subtracts freed data from
// loadedBytes.
void EraseRecords(DatabaseDescriptor& d, bool adjustBudget);
void EraseMap(DatabaseDescriptor& d);
void EraseSchema(DatabaseDescriptor& d);
void EraseFreeList(DatabaseDescriptor& d);

// ----------------------------------------------------------- write-back
void WriteMap(DatabaseDescriptor& d);
void WriteFreeList(DatabaseDescriptor& d);
void WriteDatabaseHeader(DatabaseDescriptor& d);

// Compares an 11-character field with an expected text, as Equal does.
bool FieldEquals(const uint8_t* field, std::span<const char> text);

}  // namespace Database

#endif  // TIFF2VOR_DATABASE_DATABASEINTERNAL_H_
