// Database: creating a database from a schema file, creating records,
// write-back, clearing, copying, and the schema-identification utilities.

#include "database/Database.h"
#include "database/DatabaseInternal.h"
#include "memory/Memory.h"
#include "memory/Memory2.h"
#include "system/Console.h"
#include "system/DOS.h"
#include "system/Fast.h"
#include "system/RawStrings.h"
#include "system/System.h"

namespace Database {

namespace {

// Builds a database file from a schema file and writes open databases back to disk. Space is
// handed out through the append position kept in the descriptor's header. Schema areas, list heads
// and ends, and the map and free list go there, while CreateRecord tries a free range first. New
// records are written as soon as they are made and then entered in the map, whose entries hold
// their memory blocks from then on. A write-back must keep its order: records, map, free list,
// then the header, which describes the other parts. Write failures collect in the descriptor
// rather than stopping the work.
constexpr char kInvalidSchema[] = "ERROR: Invalid schema file";
// The division rounds down, so a piece holds whole entries and none is split between two writes.
constexpr uint16_t kMapPieceEntries = kCopyPiece / kMapEntrySize;

// One area as the schema file describes it. The length keeps its 32 bits so that an oversized area
// can be seen and refused before anything narrows it.
struct SchemaArea {
  int32_t position;
  uint32_t length;
  uint16_t count;
};

// Areas count from 1, so area 3 lies two descriptors past the first. A stored position above
// 0x7FFFFFFF turns negative here, which BuildFromSchema then refuses.
SchemaArea SchemaAreaAt(const uint8_t* schemaHeader, uint16_t area) {
  const uint8_t* a = schemaHeader + kSchemaAreasOffset + (area - 1) * kAreaDescriptorSize;
  return {static_cast<int32_t>(Get32(a + kAreaPositionOffset)), Get32(a + kAreaLengthOffset),
          Get16(a + kAreaCountOffset)};
}

// Why a database could not be built from a schema file.
enum class SchemaProblem { kNone, kMissing, kInvalid };

// n bytes at position of the schema file go to target at the database
// file's position at.
// FALSE when the schema file does not hold them.
bool CopyFileArea(FIO::Handle source, int32_t position, DatabaseDescriptor& d, int32_t at,
                  uint16_t n) {
  // The block is released on both outcomes. The result speaks only of reading the schema file; a
  // failed write shows up in the descriptor's writeFailed instead.
  void* block = nullptr;
  Memory::HeapAllocate(block, n, "CopyFileArea");
  const bool read = ReadAt(source, position, block, n);
  if (read) WriteBuffer(d, d.file, block, at, n);
  Memory::HeapDeallocate(block, n, "CopyFileArea");
  return read;
}

// Copies one schema area to the append position of the database file, in
// pieces of at most 16000 bytes, and gives it its new descriptor there.
bool CopyArea(FIO::Handle source, const SchemaArea& area, DatabaseDescriptor& d, uint16_t number) {
  // The start is fixed once and the append position moves only after the last piece, so a failed
  // read leaves it where it was. An area of 20000 bytes goes over as 16000 and then 4000; one of
  // length 0 gets a descriptor but copies nothing.
  const int32_t at = AppendPosition(d);
  SetArea(d, number, at, area.length, area.count);
  for (uint32_t done = 0; done < area.length;) {
    const uint16_t n =
        static_cast<uint16_t>(area.length - done < kCopyPiece ? area.length - done : kCopyPiece);
    if (!CopyFileArea(source, AddPosition(area.position, done), d, AddPosition(at, done), n)) {
      return false;
    }
    done += n;
  }
  SetAppendPosition(d, AddPosition(at, area.length));
  return true;
}

// Expects a schema header whose magic and version were already checked, since both are taken over
// as they are. Zeroing the rest leaves the last id at 0, so the first record created gets id 1 and
// 0 can mean "no record".
void InitDatabaseHeader(DatabaseDescriptor& d, const uint8_t* schemaHeader) {
  Fast::FillBlock(d.header, kHeaderSize, 0);
  Fast::MoveBlock(schemaHeader + kMagicOffset, d.header + kMagicOffset, kTextFieldSize);
  Fast::MoveBlock(schemaHeader + kVersionOffset, d.header + kVersionOffset, kTextFieldSize);
  const uint16_t today = DOS::GetPackedDate();
  Put16(d.header + kCreatedOffset, today);
  Put16(d.header + kWrittenOffset, today);
}

SchemaProblem BuildFromSchema(DatabaseDescriptor& d, std::span<const char> schemaPath) {
  const FIO::Handle schema = FIO::Open(schemaPath, FIO::kRead);
  if (schema < 0 || FIO::FileResult != 0) return SchemaProblem::kMissing;
  uint8_t sh[kSchemaHeaderSize];
  // When the read fails, sh holds nothing usable; the && chain and the loop condition below keep
  // it from being looked at.
  bool valid = ReadAt(schema, 0, sh, kSchemaHeaderSize) && FieldEquals(sh + kMagicOffset, kMagic) &&
               FieldEquals(sh + kVersionOffset, kEngineVersion);
  // Refuse areas that a database could not read back: each is read in one
  // heap block, and a table must hold every entry it counts.
  SchemaArea areas[3];
  for (uint16_t a = kSchemaIdArea; a <= kFieldArea && valid; ++a) {
    areas[a - 1] = SchemaAreaAt(sh, a);
    const SchemaArea& area = areas[a - 1];
    // With an entry size of 0 the count test cannot fail for the schema-id area; only the two
    // tables are measured against their counts.
    const uint32_t entry = a == kSchemaIdArea ? 0 : kRecordTypeSize;
    valid = area.position >= 0 && area.length <= kMaxBlock &&
            static_cast<uint32_t>(area.count) * entry <= area.length;
  }
  if (valid) {
    InitDatabaseHeader(d, sh);
    // This first write puts the header at position 0, and the append position then starts behind
    // it. The area descriptors are still empty at this point, so the header is written again at
    // the end.
    WriteDatabaseHeader(d);
    SetAppendPosition(d, kHeaderSize);
    for (uint16_t a = kSchemaIdArea; a <= kFieldArea && valid; ++a) {
      valid = CopyArea(schema, areas[a - 1], d, a);
    }
  }
  FIO::Close(schema);
  if (!valid) return SchemaProblem::kInvalid;
  // The root record: one slot per record type.
  SetArea(d, kRecordArea, AppendPosition(d), 0, 0);
  // The record area starts where the schema areas end. CreateRecord raises its count to 1, and
  // WriteMap sets its length once the end of the records is known.
  uint8_t* header = nullptr;
  uint8_t* data = nullptr;
  CreateRecord(d, 0, RecordKind::RootRecord, areas[kRecordTypeArea - 1].count, 0, nullptr, 0, 0, 0,
               header, data);
  // The map is written from the entries in memory, so it must come before they are erased. The
  // header follows last because WriteMap still changes its areas and append position.
  WriteMap(d);
  EraseRecords(d, true);
  EraseMap(d);
  WriteDatabaseHeader(d);
  return SchemaProblem::kNone;
}

// Used for a copy, whose new file does not have these areas yet. They go to the positions the
// header already names, so nothing is appended; an area with count 0 or no block in memory is
// passed over.
void WriteSchemaAreas(DatabaseDescriptor& d) {
  const uint8_t* blocks[3] = {d.schemaId, d.recordTypes, d.fields};
  const uint16_t sizes[3] = {d.schemaIdBytes, d.recordTypeBytes, d.fieldBytes};
  for (uint16_t a = kSchemaIdArea; a <= kFieldArea; ++a) {
    if (AreaCount(d, a) != 0 && blocks[a - 1] != nullptr) {
      WriteBuffer(d, d.file, blocks[a - 1], AreaPosition(d, a), sizes[a - 1]);
    }
  }
}

void WriteRecords(DatabaseDescriptor& d) {
  ForEachEntry(d, [&](MapEntry& e) {
    // Puts the entry into the one-entry lookup cache, so that a lookup of the same id by the calls
    // below need not search the groups.
    d.lastEntry = &e;
    if (e.state == EntryState::InSource || e.state == EntryState::HeaderFromSource) {
      uint8_t* header = nullptr;
      uint8_t* data = nullptr;
      // Loading brings a record that is still only in the source into memory. The state is tested
      // again below, since this call or the unpinning may have changed it.
      GetRecord(d, e.id, header, data);
    } else if (e.state == EntryState::Pinned || e.state == EntryState::PinnedDirty) {
      // Pinned data is reported as changed even in state Pinned, because the holder of its address
      // can alter it without the engine noticing. A pin therefore does not outlast a write-back:
      // the caller must pin again before relying on the address.
      UnpinRecord(d, e.id, true);
    }
    if (e.state == EntryState::LoadedDirty) {
      WriteRecord(d, e);
      e.state = EntryState::Loaded;
    }
  });
}

}  // namespace

// ----------------------------------------------------------------- records

RecordId NewRecordId(DatabaseDescriptor& d) {
  // Ids only rise, and the counter lives in the header, so it reaches the file with the next
  // header write. At 0xFFFFFFFF one more would wrap to 0, the value that stands for no record.
  const RecordId last = LastId(d);
  if (last == 0xFFFFFFFF) HALT();
  Put32(d.header + kLastIdOffset, last + 1);
  return last + 1;
}

// Builds a record in memory only: the caller must write it and add its map entry. The header
// starts zeroed, so links, parent and slots are 0, and its length is 23 + 8 x slots, for example
// 47 bytes for 3 slots. The data block is left unfilled, and data is nullptr when dataLength is 0.
void NewRecord(DatabaseDescriptor& d, uint16_t recordType, RecordKind kind, uint16_t slots,
               uint16_t dataLength, uint16_t& headerLength, uint8_t*& header, uint8_t*& data) {
  if (slots > kMaxSlots || dataLength > kMaxBlock) HALT();
  const RecordId id = NewRecordId(d);
  headerLength = static_cast<uint16_t>(kRecordFixedSize + slots * kSlotSize);
  void* h = nullptr;
  Memory2::allocate3(h, headerLength, "NewRecord");
  header = static_cast<uint8_t*>(h);
  Fast::FillBlock(header, headerLength, 0);
  data = nullptr;
  if (dataLength != 0) {
    ReserveDataMemory(d, dataLength);
    void* p = nullptr;
    Memory::HeapAllocate(p, dataLength, "NewRecord");
    data = static_cast<uint8_t*>(p);
  }
  Put16(header + kRecTypeOffset, recordType);
  header[kRecKindOffset] = static_cast<uint8_t>(kind);
  Put32(header + kRecIdOffset, id);
  Put16(header + kRecDataLengthOffset, dataLength);
  Put16(header + kRecSlotCountOffset, slots);
}

// Makes an empty list: the head's next is the end and the end's previous is the head. Both records
// belong to owner, but the owner's slot is not touched here; the caller has to store the two ids
// there. Both are always appended, never put in a free range.
void CreateSlotRecords(DatabaseDescriptor& d, uint16_t field, RecordId owner, RecordId& head,
                       RecordId& end) {
  if (!MapHasRoom(d, 2)) HALT();
  uint16_t headLength = 0;
  uint16_t endLength = 0;
  uint8_t* headHeader = nullptr;
  uint8_t* endHeader = nullptr;
  uint8_t* none = nullptr;
  NewRecord(d, field, RecordKind::ListHead, 0, 0, headLength, headHeader, none);
  NewRecord(d, field, RecordKind::ListEnd, 0, 0, endLength, endHeader, none);
  head = RecId(headHeader);
  end = RecId(endHeader);
  SetRecNext(headHeader, end);
  SetRecPrevious(endHeader, head);
  SetRecParent(headHeader, owner);
  SetRecParent(endHeader, owner);
  // Without slots each header is 23 bytes: from append position 1000 the head lies at 1000, the
  // end at 1023, and the append position becomes 1046. It is moved only once, after both are
  // written.
  const int32_t headAt = AppendPosition(d);
  WriteBuffer(d, d.file, headHeader, headAt, headLength);
  AddMapEntry(d, head, headLength, EntryState::Loaded, headAt, headHeader, nullptr);
  const int32_t endAt = AddPosition(headAt, headLength);
  WriteBuffer(d, d.file, endHeader, endAt, endLength);
  AddMapEntry(d, end, endLength, EntryState::Loaded, endAt, endHeader, nullptr);
  SetArea(d, kRecordArea, AreaPosition(d, kRecordArea), AreaLength(d, kRecordArea),
          static_cast<uint16_t>(AreaCount(d, kRecordArea) + 2));
  SetAppendPosition(d, AddPosition(endAt, endLength));
}

void CreateRecord(DatabaseDescriptor& d, uint16_t recordType, RecordKind kind, uint16_t slots,
                  uint16_t dataLength, const void* sourceData, RecordId parent, RecordId next,
                  RecordId previous, uint8_t*& header, uint8_t*& data) {
  // The root has no neighbours, parent or data, and it needs at least one slot because every list
  // of the database hangs from it.
  if (kind == RecordKind::RootRecord &&
      (parent != 0 || next != 0 || previous != 0 || slots == 0 || dataLength != 0)) {
    HALT();
  }
  if (!MapHasRoom(d, 1)) HALT();
  uint16_t headerLength = 0;
  NewRecord(d, recordType, kind, slots, dataLength, headerLength, header, data);
  if (kind != RecordKind::RootRecord) SetRecParent(header, parent);
  SetRecNext(header, next);
  SetRecPrevious(header, previous);
  // Header and data are placed as one unbroken range, data directly behind the header, so a free
  // range must take both together.
  const uint32_t size = static_cast<uint32_t>(headerLength) + dataLength;
  int32_t position = 0;
  const bool appended = !TakeFreeSpace(d, size, position);
  if (appended) position = AppendPosition(d);
  const int32_t after = AddPosition(position, size);
  WriteBuffer(d, d.file, header, position, headerLength);
  if (dataLength != 0) {
    if (sourceData != nullptr) {
      Fast::MoveBlock(sourceData, data, dataLength);
    } else {
      Fast::FillBlock(data, dataLength, 0);
    }
    WriteBuffer(d, d.file, data, AddPosition(position, headerLength), dataLength);
  }
  const RecordId id = RecId(header);
  AddMapEntry(d, id, headerLength, EntryState::Loaded, position, header, data);
  // Only elements enter the least-recently-used list; the root, heads and ends carry no data to
  // evict.
  if (kind == RecordKind::Element) TouchLoaded(d, id);
  SetArea(d, kRecordArea, AreaPosition(d, kRecordArea), AreaLength(d, kRecordArea),
          static_cast<uint16_t>(AreaCount(d, kRecordArea) + 1));
  // A record placed in a free range leaves the append position alone; moving it to the end of that
  // range would let later records overwrite existing ones.
  if (appended) SetAppendPosition(d, after);
}

// The range is taken at once, so the caller must use the position it gets. Range sizes are 16-bit
// values, so a request above 65535 bytes finds none and has to be appended.
bool TakeFreeSpace(DatabaseDescriptor& d, uint32_t size, int32_t& position) {
  if (d.freeCount == 0) return false;
  int32_t best = -1;
  uint16_t bestSize = 0;
  for (uint16_t i = 0; i < d.freeCount; ++i) {
    uint8_t* f = d.freeBlock + i * kFreeEntrySize;
    const uint16_t rangeSize = Get16(f + kFreeSizeOffset);
    if (rangeSize == size) {
      position = static_cast<int32_t>(Get32(f + kFreePositionOffset));
      // Closes the gap by moving the later entries down one place, which keeps their order; for
      // the last entry this moves 0 bytes.
      Fast::MoveBlock(f + kFreeEntrySize, f,
                      static_cast<uint16_t>((d.freeCount - 1 - i) * kFreeEntrySize));
      --d.freeCount;
      return true;
    }
    // The search goes on after a candidate is found, because an exact fit further on still wins.
    // Among equal sizes the first one stays.
    if (rangeSize > size && (best < 0 || rangeSize < bestSize)) {
      best = i;
      bestSize = rangeSize;
    }
  }
  // The request must fill at least four fifths of the range it is cut from.
  if (best < 0 || size < static_cast<uint32_t>(bestSize) * 4 / 5) return false;
  uint8_t* f = d.freeBlock + best * kFreeEntrySize;
  position = static_cast<int32_t>(Get32(f + kFreePositionOffset));
  // The record takes the front of the range; the rest stays listed. Cutting 90 bytes from a range
  // of 100 at position 500 leaves 10 bytes at 590.
  Put32(f + kFreePositionOffset, static_cast<uint32_t>(AddPosition(position, size)));
  Put16(f + kFreeSizeOffset, static_cast<uint16_t>(bestSize - size));
  return true;
}

// --------------------------------------------------------------- write-back

void WriteMap(DatabaseDescriptor& d) {
  const int32_t at = AppendPosition(d);
  void* piece = nullptr;
  Memory::HeapAllocate(piece, kMapPieceEntries * kMapEntrySize, "WriteMap");
  auto* bytes = static_cast<uint8_t*>(piece);
  uint32_t written = 0;
  uint16_t inPiece = 0;
  auto flush = [&] {
    // written already includes the entries of the current piece, so written - inPiece is the
    // number flushed before it. With pieces of N entries, the second flush lands N entries behind
    // the start of the map.
    WriteBuffer(d, d.file, bytes,
                AddPosition(at, static_cast<int64_t>(written - inPiece) * kMapEntrySize),
                static_cast<uint32_t>(inPiece) * kMapEntrySize);
    inPiece = 0;
  };
  ForEachEntry(d, [&](MapEntry& e) {
    if (e.state == EntryState::Unused || e.state == EntryState::Erased) return;
    uint8_t* p = bytes + inPiece * kMapEntrySize;
    Put32(p + kMapIdOffset, e.id);
    Put16(p + kMapHeaderLengthOffset, e.headerLength);
    Put32(p + kMapPositionOffset, static_cast<uint32_t>(e.position));
    ++inPiece;
    ++written;
    if (inPiece == kMapPieceEntries) flush();
  });
  if (inPiece != 0) flush();
  Memory::HeapDeallocate(piece, kMapPieceEntries * kMapEntrySize, "WriteMap");
  // The count on disk is a word; record creation keeps the map within it.
  if (written > kMaxLiveRecords) HALT();
  if (written != 0) {
    SetArea(d, kMapArea, at, written * kMapEntrySize, static_cast<uint16_t>(written));
  }
  // The record area is taken to reach up to the map, whatever lies between: starting at 500 with
  // the map at 2500, its length is 2000. Records must therefore be written before this call, and
  // the free list after it.
  SetArea(d, kRecordArea, AreaPosition(d, kRecordArea),
          static_cast<uint32_t>(static_cast<int64_t>(at) - AreaPosition(d, kRecordArea)),
          AreaCount(d, kRecordArea));
  SetAppendPosition(d, AddPosition(at, static_cast<int64_t>(written) * kMapEntrySize));
}

void WriteFreeList(DatabaseDescriptor& d) {
  // With nothing free the area descriptor stays as the descriptor holds it, and no space is used.
  if (d.freeCount == 0) return;
  const int32_t at = AppendPosition(d);
  const uint32_t length = static_cast<uint32_t>(d.freeCount) * kFreeEntrySize;
  WriteBuffer(d, d.file, d.freeBlock, at, length);
  SetArea(d, kFreeArea, at, length, d.freeCount);
  SetAppendPosition(d, AddPosition(at, length));
}

void WriteDatabaseHeader(DatabaseDescriptor& d) {
  WriteBuffer(d, d.file, d.header, 0, kHeaderSize);
}

bool FlushDatabase(DatabaseDescriptor& d) {
  if (d.mode == 1) return !d.writeFailed;  // a read-only database is never written back
  // The date goes into the header in memory first and reaches the file with WriteDatabaseHeader. A
  // failed write does not cut the sequence short, and the result also covers failures from earlier
  // calls.
  Put16(d.header + kWrittenOffset, DOS::GetPackedDate());
  if (d.copying != 0) WriteSchemaAreas(d);
  WriteRecords(d);
  WriteMap(d);
  WriteFreeList(d);
  WriteDatabaseHeader(d);
  return !d.writeFailed;
}

void ClearDatabase(DatabaseDescriptor& d) {
  ForEachEntry(d, [&](MapEntry& e) {
    d.lastEntry = &e;
    const EntryState s = e.state;
    // The states passed over either have nothing in memory or are pinned, and pinned data must
    // keep its address.
    if (s != EntryState::HeaderFromSource && s != EntryState::HeaderLoaded &&
        s != EntryState::Loaded && s != EntryState::LoadedDirty) {
      return;
    }
    if (s == EntryState::LoadedDirty) WriteRecord(d, e);
    if (e.data != nullptr) {
      // The data length is stored in the record header, so the data has to be freed before the
      // header. The comparison below keeps the unsigned byte count from wrapping below 0.
      const uint16_t n = RecDataLength(e.header);
      FreeData(e.data, n, "ClearDatabase");
      d.loadedBytes = d.loadedBytes >= n ? d.loadedBytes - n : 0;
    }
    FreeHeader(e.header, e.headerLength, "ClearDatabase");
    // A header read from the source goes back to InSource, because the record's bytes are still
    // there; OnDisk would make later reads look in the database file.
    e.state = s == EntryState::HeaderFromSource ? EntryState::InSource : EntryState::OnDisk;
  });
  // Every element of LoadedList has just lost its data; keeping their ids
  // would later release records that are gone or deleted.
  d.loadedCount = 0;
}

// ------------------------------------------------------------------ files

bool CreateDatabase(std::span<const char> path, std::span<const char> schemaPath) {
  DatabaseDescriptor* d = AllocateDescriptor("CreateDatabase");
  d->file = FIO::Create(path);
  if (d->file < 0 || FIO::FileResult != 0) {
    FreeDescriptor(d, "CreateDatabase");
    return false;
  }
  d->mode = 0;
  d->copying = 0;
  d->source = -1;
  const SchemaProblem problem = BuildFromSchema(*d, schemaPath);
  // The file is closed and the descriptor freed before a schema problem is reported, because the
  // report ends the program. writeFailed is copied out first, as it goes with the descriptor.
  FIO::Close(d->file);
  const bool ok = !d->writeFailed;
  FreeDescriptor(d, "CreateDatabase");
  if (problem == SchemaProblem::kMissing) {
    Console::WriteString("ERROR: Cannot find ");
    Console::WriteString(schemaPath);
    Console::WriteLn();
    HALT();
  }
  if (problem == SchemaProblem::kInvalid) FIO::FatalError(0, kInvalidSchema);
  return ok;
}

void CancelDatabaseCopy(DatabaseDescriptor*& d) {
  // The map entries hold the addresses of the header and data blocks, so the records must be
  // released before the map.
  EraseRecords(*d, false);
  EraseMap(*d);
  EraseSchema(*d);
  EraseFreeList(*d);
  FIO::Close(d->file);
  // Only a copy has a source file open; CreateDatabase, for one, leaves this handle at -1.
  if (d->copying != 0) FIO::Close(d->source);
  FreeDescriptor(d, "CancelDatabaseCopy");
}

void DeleteDatabase(std::span<const char> path) { FIO::Delete(path); }

void GetSchemaId(std::span<const char> path, std::span<char> name, std::span<char> version) {
  // Starting from zeros makes each failure, as well as an area shorter than 24 bytes, come out as
  // NULs.
  uint8_t record[kSchemaIdSize] = {};
  const FIO::Handle h = FIO::Open(path, FIO::kRead);
  if (h >= 0 && FIO::FileResult == 0) {
    uint8_t header[kHeaderSize];
    if (ReadAt(h, 0, header, kHeaderSize)) {
      const uint8_t* area = header + kAreasOffset;
      uint16_t length = static_cast<uint16_t>(Get32(area + kAreaLengthOffset));
      if (length > kSchemaIdSize) length = kSchemaIdSize;
      if (!ReadAt(h, static_cast<int32_t>(Get32(area + kAreaPositionOffset)), record, length)) {
        // A failed read may have filled part of the record, so it is cleared again.
        Fast::FillBlock(record, kSchemaIdSize, 0);
      }
    }
    FIO::Close(h);
  }
  // A longer destination is filled up with NULs: one of 20 characters gets the 11 stored bytes and
  // 9 NULs. A shorter one is cut and may end without a NUL.
  for (size_t i = 0; i < name.size(); ++i) {
    name[i] = i < kTextFieldSize ? static_cast<char>(record[kSchemaNameOffset + i]) : '\0';
  }
  for (size_t i = 0; i < version.size(); ++i) {
    version[i] = i < kTextFieldSize ? static_cast<char>(record[kSchemaVersionOffset + i]) : '\0';
  }
}

uint8_t StampSchemaVersion(std::span<const char> path, std::span<const char> name,
                           std::span<const char> oldVersion, std::span<const char> newVersion) {
  const FIO::Handle h = FIO::Open(path, FIO::kUpdate);
  if (h < 0 || FIO::FileResult != 0) return kCheckCannotOpen;
  uint8_t header[kHeaderSize];
  uint8_t record[kSchemaIdSize];
  int32_t at = 0;
  // Nothing is written before this check succeeds; it also supplies the header, the schema-id
  // record and its position used below.
  const uint8_t result = CheckOpenFile(h, name, oldVersion, header, record, at);
  if (result != kCheckOk) {
    FIO::Close(h);
    return result;
  }
  uint8_t* version = record + kSchemaVersionOffset;
  // Clearing the whole field first keeps the tail of a longer old version from remaining behind
  // the new text.
  Fast::FillBlock(version, kTextFieldSize, 0);
  RawStrings::Assign(newVersion, std::span<char>(reinterpret_cast<char*>(version), kTextFieldSize));
  bool ok = WriteAt(h, at, record, kSchemaIdSize);
  const uint8_t* types = header + kAreasOffset + (kRecordTypeArea - 1) * kAreaDescriptorSize;
  const uint16_t count = Get16(types + kAreaCountOffset);
  // Held in 64 bits so that adding the entry size cannot overflow; the loop condition ends the
  // walk once a position no longer fits the file layer's 32-bit one.
  int64_t position = static_cast<int32_t>(Get32(types + kAreaPositionOffset));
  for (uint16_t i = 0; i < count && ok && position >= 0 && position <= 0x7FFFFFFF; ++i) {
    uint8_t entry[kRecordTypeSize];
    if (!ReadAt(h, static_cast<int32_t>(position), entry, kRecordTypeSize)) break;
    // The label is the start of the entry. Reading the entry first and writing it back whole keeps
    // its other fields unchanged.
    Fast::FillBlock(entry, kLabelSize, 0);
    ok = WriteAt(h, static_cast<int32_t>(position), entry, kRecordTypeSize);
    position += kRecordTypeSize;
  }
  FIO::Close(h);
  return ok ? kCheckOk : kStampWriteFailed;
}

}  // namespace Database
