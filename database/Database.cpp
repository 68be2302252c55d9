// Database: the descriptor, the map and its entry states, lazy loading under
// the data budget, opening, the reading cursor and closing.

#include "database/Database.h"

#include <new>

#include "database/DatabaseInternal.h"
#include "memory/Memory.h"
#include "memory/Memory2.h"
#include "system/Console.h"
#include "system/Fast.h"
#include "system/RawStrings.h"
#include "system/System.h"

namespace Database {

namespace {

// Keeps a record file's index in memory as a chain of map groups and brings record headers and
// data in only when they are asked for. Opening reads the header, schema tables, map and free list
// into one descriptor; the cursor routines then reach records through FindMapEntry,
// GetRecordHeader and GetRecord. Loaded element data counts against a byte budget, and the least
// recently used records are written if changed and dropped to make room. A copying database reads
// from its source file and writes to the new one at the same positions. Broken structures stop the
// run with HALT, while failed writes set a flag that CloseDatabase reports.
constexpr uint16_t kMapPieceEntries = kCopyPiece / kMapEntrySize;

// Areas are numbered from 1, so area 1 sits exactly at kAreasOffset; area 0 would point before the
// table.
uint8_t* AreaBytes(DatabaseDescriptor& d, uint16_t area) {
  return d.header + kAreasOffset + (area - 1) * kAreaDescriptorSize;
}
const uint8_t* AreaBytes(const DatabaseDescriptor& d, uint16_t area) {
  return d.header + kAreasOffset + (area - 1) * kAreaDescriptorSize;
}

// Keeps the list ordered from least to most recently used: touching 5 in {3, 5, 8} gives {3, 8,
// 5}. A new id goes to the end. When the list is full, either the first id is dropped and its data
// released, or, where eviction is not allowed, the run stops.
void TouchList(DatabaseDescriptor& d, RecordId id, RecordId* list, uint16_t& count, bool mayEvict) {
  for (uint16_t i = 0; i < count; ++i) {
    if (list[i] == id) {
      for (uint16_t j = i; j + 1 < count; ++j) list[j] = list[j + 1];
      list[count - 1] = id;
      return;
    }
  }
  if (count == kListCapacity) {
    if (!mayEvict) HALT();
    const RecordId first = list[0];
    for (uint16_t j = 0; j + 1 < count; ++j) list[j] = list[j + 1];
    // The id leaves the list before its data is released, because ReleaseRecordData changes the
    // entry but not the list.
    --count;
    ReleaseRecordData(d, first);
  }
  list[count++] = id;
}

// Closes the gap so that the order of use survives. An id that is not in the list means list and
// entry states disagree, so the run stops.
void RemoveFromList(RecordId id, RecordId* list, uint16_t& count) {
  for (uint16_t i = 0; i < count; ++i) {
    if (list[i] == id) {
      for (uint16_t j = i; j + 1 < count; ++j) list[j] = list[j + 1];
      --count;
      return;
    }
  }
  HALT();
}

// Stops at 0 instead of wrapping round; a wrapped unsigned total would look like a huge load and
// force evictions.
void SubtractLoaded(DatabaseDescriptor& d, uint32_t n) {
  d.loadedBytes = d.loadedBytes >= n ? d.loadedBytes - n : 0;
}

// Brings the header of an entry into memory when it is only on disk.
void LoadHeader(DatabaseDescriptor& d, MapEntry& e) {
  // The state records which file the header came from: GetRecord later uses it to read the data
  // from the same file. Entries in other states are left as they are.
  if (e.state == EntryState::OnDisk) {
    e.header = ReadHeader(d.file, e.position, e.headerLength);
    e.state = EntryState::HeaderLoaded;
  } else if (e.state == EntryState::InSource) {
    e.header = ReadHeader(d.source, e.position, e.headerLength);
    e.state = EntryState::HeaderFromSource;
  }
}

// Does not return. The descriptor is given back before the stop, so the caller's pointer is null
// by the time HALT runs.
[[noreturn]] void CannotFind(DatabaseDescriptor*& d, std::span<const char> path,
                             const char* label) {
  Console::WriteString("ERROR: Cannot find ");
  Console::WriteString(path);
  Console::WriteLn();
  FreeDescriptor(d, label);
  HALT();
}

}  // namespace

// ------------------------------------------------------------ header fields

int32_t AddPosition(int64_t position, int64_t offset) {
  // Adds in 64 bits so the sum can be tested before it is narrowed: 2,147,483,000 + 1,000 gives
  // 2,147,484,000, which is above 2,147,483,647 and stops the run.
  const int64_t p = position + offset;
  if (position < 0 || p < 0 || p > 0x7FFFFFFF) HALT();
  return static_cast<int32_t>(p);
}

// Tests from the outside in and returns the code of the first mismatch: magic, engine version,
// schema area, schema name, schema version. It reads the header from the file's current position,
// so the handle must stand at the start. The outputs are filled only as far as the tests got.
uint8_t CheckOpenFile(FIO::Handle h, std::span<const char> name, std::span<const char> version,
                      uint8_t* header, uint8_t* schemaId, int32_t& schemaPos) {
  // Clears the block first, so that a short read cannot leave old bytes in the fields compared
  // below.
  Fast::FillBlock(header, kHeaderSize, 0);
  if (!CheckedIO::ReadHere(h, header, kHeaderSize) || !FieldEquals(header + kMagicOffset, kMagic)) {
    return kCheckNotDatabase;
  }
  if (!FieldEquals(header + kVersionOffset, kEngineVersion)) return kCheckWrongEngineVersion;
  const uint8_t* area = header + kAreasOffset;
  schemaPos = static_cast<int32_t>(Get32(area + kAreaPositionOffset));
  const uint16_t length = static_cast<uint16_t>(Get32(area + kAreaLengthOffset));
  if (Get16(area + kAreaCountOffset) == 0 || length != kSchemaIdSize) return kCheckBadSchemaIdArea;
  if (!ReadAt(h, schemaPos, schemaId, kSchemaIdSize)) return kCheckBadSchemaIdArea;
  if (!FieldEquals(schemaId + kSchemaNameOffset, name)) return kCheckWrongSchemaName;
  if (!FieldEquals(schemaId + kSchemaVersionOffset, version)) return kCheckWrongSchemaVersion;
  return kCheckOk;
}

int32_t AreaPosition(const DatabaseDescriptor& d, uint16_t area) {
  return static_cast<int32_t>(Get32(AreaBytes(d, area) + kAreaPositionOffset));
}
uint32_t AreaLength(const DatabaseDescriptor& d, uint16_t area) {
  return Get32(AreaBytes(d, area) + kAreaLengthOffset);
}
uint16_t AreaCount(const DatabaseDescriptor& d, uint16_t area) {
  return Get16(AreaBytes(d, area) + kAreaCountOffset);
}
void SetArea(DatabaseDescriptor& d, uint16_t area, int32_t position, uint32_t length,
             uint16_t count) {
  uint8_t* a = AreaBytes(d, area);
  Put32(a + kAreaPositionOffset, static_cast<uint32_t>(position));
  Put32(a + kAreaLengthOffset, length);
  Put16(a + kAreaCountOffset, count);
}
RecordId LastId(const DatabaseDescriptor& d) { return Get32(d.header + kLastIdOffset); }
int32_t AppendPosition(const DatabaseDescriptor& d) {
  return static_cast<int32_t>(Get32(d.header + kAppendOffset));
}
void SetAppendPosition(DatabaseDescriptor& d, int32_t position) {
  Put32(d.header + kAppendOffset, static_cast<uint32_t>(position));
}

// Compares the fixed-size text field with the text under the rule of RawStrings::Equal; the field
// is passed at its full kTextFieldSize.
bool FieldEquals(const uint8_t* field, std::span<const char> text) {
  return RawStrings::Equal(
      std::span<const char>(reinterpret_cast<const char*>(field), kTextFieldSize), text);
}

// --------------------------------------------------------------- descriptor

namespace {

// Every descriptor from its allocation to its freeing. A stop inside an
// operation unwinds past the caller, who then never closes the database;
// the termination procedure gives such descriptors back, so that a stopped
// run leaves no block of the engine behind.
constexpr uint16_t kTrackedDescriptors = 16;
DatabaseDescriptor* openDescriptors[kTrackedDescriptors];

// Runs as the termination procedure. It follows the order of CloseDatabase without the flush,
// since records are found through the map and the map through the descriptor.
void ReleaseOpenDatabases() {
  for (DatabaseDescriptor*& slot : openDescriptors) {
    DatabaseDescriptor* d = slot;
    if (d == nullptr) continue;
    slot = nullptr;  // a stop in here must not release it twice later
    // The program has stopped: nothing more is written, only given back.
    EraseRecords(*d, false);
    EraseMap(*d);
    EraseSchema(*d);
    EraseFreeList(*d);
    // A descriptor may be here before its file was opened; AllocateDescriptor sets both handles to
    // -1 so that this can be told.
    if (d->file >= 0) FIO::Close(d->file);
    if (d->copying != 0 && d->source >= 0) FIO::Close(d->source);
    FreeDescriptor(d, "CloseDatabase");
  }
}

}  // namespace

// Must run before a stop can give descriptors back; until then they are only recorded.
void InitDatabase() { System::InstallTermProc(ReleaseOpenDatabases); }

// Sets the values for which zero would mean something else: handle 0 passes the tests for an open
// file, and the cursor starts at record 1, the root.
DatabaseDescriptor* AllocateDescriptor(const char* label) {
  void* p = nullptr;
  Memory::HeapAllocate(p, sizeof(DatabaseDescriptor), label);
  auto* d = new (p) DatabaseDescriptor{};
  d->file = -1;
  d->source = -1;
  d->dataBudget = kDefaultBudget;
  d->cursor = 1;
  for (DatabaseDescriptor*& slot : openDescriptors) {
    if (slot == nullptr) {
      slot = d;
      break;
    }
  }
  return d;
}

// Clears the tracking slot before freeing the memory, so the termination procedure cannot meet a
// freed descriptor, and sets the caller's pointer to null.
void FreeDescriptor(DatabaseDescriptor*& d, const char* label) {
  for (DatabaseDescriptor*& slot : openDescriptors) {
    if (slot == d) slot = nullptr;
  }
  void* p = d;
  Memory::HeapDeallocate(p, sizeof(DatabaseDescriptor), label);
  d = nullptr;
}

uint16_t OpenDescriptorCount() {
  uint16_t n = 0;
  for (const DatabaseDescriptor* slot : openDescriptors)
    n = static_cast<uint16_t>(n + (slot != nullptr));
  return n;
}

// -------------------------------------------------------------------- files

uint8_t* ReadBuffer(FIO::Handle file, int32_t position, uint16_t length) {
  if (length > kMaxBlock) HALT();
  void* p = nullptr;
  Memory::HeapAllocate(p, length, "ReadBuffer");
  if (!ReadAt(file, position, p, length)) {
    Memory::HeapDeallocate(p, length, "ReadBuffer");
    HALT();
  }
  return static_cast<uint8_t*>(p);
}

uint8_t* ReadHeader(FIO::Handle file, int32_t position, uint16_t headerLength) {
  // A header is a fixed part followed by whole slots. A length that is too short, leaves a
  // remainder or exceeds one block cannot come from a sound map entry.
  if (headerLength < kRecordFixedSize || (headerLength - kRecordFixedSize) % kSlotSize != 0 ||
      headerLength > kMaxBlock) {
    HALT();
  }
  void* p = nullptr;
  Memory2::allocate3(p, headerLength, "ReadHeader");
  auto* h = static_cast<uint8_t*>(p);
  // The slot count stored in the record must agree with the length from the map; otherwise later
  // slot access could run past the block.
  if (!ReadAt(file, position, h, headerLength) ||
      RecSlotCount(h) != (headerLength - kRecordFixedSize) / kSlotSize) {
    Memory2::deallocate3(p, headerLength, "ReadHeader");
    HALT();
  }
  return h;
}

void WriteBuffer(DatabaseDescriptor& d, FIO::Handle file, const void* block, int32_t position,
                 uint32_t length) {
  // Mode 1 is read-only: the write is skipped without counting as a failure. In other modes a
  // failure sets writeFailed and the run goes on, so callers learn of it from WritesFailed or
  // CloseDatabase.
  if (d.mode == 1) return;
  if (!WriteAt(file, position, block, length)) d.writeFailed = true;
}

bool WritesFailed(const DatabaseDescriptor& d) { return d.writeFailed; }

// ------------------------------------------------------------------ opening

void LoadDatabase(DatabaseDescriptor& d) {
  // While copying, everything is loaded from the source; the new file receives only writes.
  const FIO::Handle in = d.copying != 0 ? d.source : d.file;
  if (!ReadAt(in, 0, d.header, kHeaderSize) || !FieldEquals(d.header + kMagicOffset, kMagic) ||
      !FieldEquals(d.header + kVersionOffset, kEngineVersion)) {
    HALT();
  }
  // The header must already be in place, since the schema, map and free list are all located
  // through its area table.
  ReadSchema(d);
  // AddMapEntry starts a new chain when firstGroup is null, so the pointers are cleared before the
  // map is read.
  d.firstGroup = nullptr;
  d.lastGroup = nullptr;
  d.lastEntry = nullptr;
  ReadMap(d);
  // Records created from now on overwrite the old map and free list; both
  // are written anew at the next write-back.
  SetAppendPosition(d, AreaPosition(d, kMapArea));
  SetArea(d, kMapArea, 0, 0, 0);
  ReadFreeList(d);
  // Cleared only after ReadFreeList has used the area's position and count.
  SetArea(d, kFreeArea, 0, 0, 0);
  d.dataBudget = kDefaultBudget;
  d.loadedBytes = 0;
  d.loadedCount = 0;
  d.pinnedCount = 0;
  d.cursor = 1;
  // Loads the root's header at once, so a file without a usable record 1 stops here and not at the
  // first access.
  GetRecordHeader(d, 1);
}

// Loads the three schema areas into blocks owned by the descriptor. An area with count 0 leaves a
// null pointer and size 0, which RecordTypeEntry and FieldEntry test for.
void ReadSchema(DatabaseDescriptor& d) {
  const FIO::Handle in = d.copying != 0 ? d.source : d.file;
  uint8_t** blocks[3] = {&d.schemaId, &d.recordTypes, &d.fields};
  uint16_t* sizes[3] = {&d.schemaIdBytes, &d.recordTypeBytes, &d.fieldBytes};
  for (uint16_t area = kSchemaIdArea; area <= kFieldArea; ++area) {
    *blocks[area - 1] = nullptr;
    *sizes[area - 1] = 0;
    const uint16_t count = AreaCount(d, area);
    if (count == 0) continue;
    const uint16_t length = static_cast<uint16_t>(AreaLength(d, area));
    // The tables must hold every entry they count.
    const uint16_t entry = area == kRecordTypeArea ? kRecordTypeSize : kFieldEntrySize;
    // The schema id area is left out because it is a single record, not a table. The product is
    // taken in 32 bits, so a large count cannot wrap below the length.
    if (area != kSchemaIdArea && static_cast<uint32_t>(count) * entry > length) HALT();
    *blocks[area - 1] = ReadBuffer(in, AreaPosition(d, area), length);
    *sizes[area - 1] = length;
  }
}

// Turns the stored map into entries without loading a single record. Each entry starts as OnDisk
// or, when copying, as InSource, and LoadHeader moves it on from there.
void ReadMap(DatabaseDescriptor& d) {
  const FIO::Handle in = d.copying != 0 ? d.source : d.file;
  const uint16_t count = AreaCount(d, kMapArea);
  if (count == 0) return;
  // The map is read whole by its count, in pieces, so a map longer than
  // 65,535 bytes loses no entries.
  if (static_cast<uint32_t>(count) * kMapEntrySize > AreaLength(d, kMapArea)) HALT();
  const int32_t position = AreaPosition(d, kMapArea);
  // A map inside the file header cannot be real, as the header occupies the first kHeaderSize
  // bytes.
  if (position < kHeaderSize) HALT();
  const EntryState state = d.copying != 0 ? EntryState::InSource : EntryState::OnDisk;
  for (uint32_t done = 0; done < count;) {
    // The last piece may be shorter: with pieces of 100 entries and a count of 250, n is 100, 100
    // and 50.
    const uint16_t n =
        static_cast<uint16_t>(count - done < kMapPieceEntries ? count - done : kMapPieceEntries);
    void* piece = ReadBuffer(in, AddPosition(position, static_cast<int64_t>(done) * kMapEntrySize),
                             static_cast<uint16_t>(n * kMapEntrySize));
    const auto* p = static_cast<const uint8_t*>(piece);
    for (uint16_t i = 0; i < n; ++i, p += kMapEntrySize) {
      MapEntry& e =
          AddMapEntry(d, Get32(p + kMapIdOffset), Get16(p + kMapHeaderLengthOffset), state,
                      static_cast<int32_t>(Get32(p + kMapPositionOffset)), nullptr, nullptr);
      // Marks that the new file does not hold this record yet. WriteRecord clears the mark.
      e.inSourceOnly = d.copying != 0;
    }
    Memory::HeapDeallocate(piece, static_cast<uint16_t>(n * kMapEntrySize), "ReadMap");
    done += n;
  }
}

void ReadFreeList(DatabaseDescriptor& d) {
  const FIO::Handle in = d.copying != 0 ? d.source : d.file;
  d.freeCount = 0;
  d.freeBlock = nullptr;
  d.freeBytes = 0;
  const uint16_t count = AreaCount(d, kFreeArea);
  if (count == 0) return;
  if (static_cast<uint32_t>(count) * kFreeEntrySize > AreaLength(d, kFreeArea)) HALT();
  // Ranges beyond one heap block are left unused: free space is lost, never
  // a record.
  const uint16_t keep = count < kMaxBlock / kFreeEntrySize
                            ? count
                            : static_cast<uint16_t>(kMaxBlock / kFreeEntrySize);
  d.freeBytes = static_cast<uint16_t>(keep * kFreeEntrySize);
  d.freeBlock = ReadBuffer(in, AreaPosition(d, kFreeArea), d.freeBytes);
  d.freeCount = keep;
  for (uint16_t i = 0; i < keep; ++i) {
    const uint8_t* f = d.freeBlock + i * kFreeEntrySize;
    const auto pos = static_cast<int32_t>(Get32(f + kFreePositionOffset));
    // A free range must lie behind the file header, or a record placed there would overwrite it.
    if (pos < kHeaderSize) HALT();
    // Called for its check only: a range whose end does not fit a 31-bit position stops the run.
    AddPosition(pos, Get16(f + kFreeSizeOffset));
  }
}

// Answers with a code instead of stopping, and builds no descriptor, so a program can test a file
// before opening it.
uint8_t CheckDatabase(std::span<const char> path, std::span<const char> name,
                      std::span<const char> version) {
  const FIO::Handle h = FIO::Open(path, FIO::kRead);
  if (h < 0 || FIO::FileResult != 0) return kCheckCannotOpen;
  uint8_t header[kHeaderSize];
  uint8_t schemaId[kSchemaIdSize];
  int32_t schemaPos = 0;
  const uint8_t result = CheckOpenFile(h, name, version, header, schemaId, schemaPos);
  FIO::Close(h);
  return result;
}

// Opens for reading only. Mode 1 makes WriteBuffer and WriteRecord do nothing and lets
// CloseDatabase skip the flush.
void ReadDatabase(std::span<const char> path, DatabaseDescriptor*& d) {
  d = AllocateDescriptor("ReadDatabase");
  d->file = FIO::Open(path, FIO::kRead);
  if (d->file < 0 || FIO::FileResult != 0) CannotFind(d, path, "ReadDatabase");
  d->mode = 1;
  d->copying = 0;
  d->source = -1;
  LoadDatabase(*d);
}

// Opens for reading and writing; mode 0 makes CloseDatabase flush the changes.
void OpenDatabase(std::span<const char> path, DatabaseDescriptor*& d) {
  d = AllocateDescriptor("OpenDatabase");
  d->file = FIO::Open(path, FIO::kUpdate);
  if (d->file < 0 || FIO::FileResult != 0) CannotFind(d, path, "OpenDatabase");
  d->mode = 0;
  d->copying = 0;
  d->source = -1;
  LoadDatabase(*d);
}

void OpenDatabaseCopy(std::span<const char> sourcePath, std::span<const char> newPath,
                      DatabaseDescriptor*& d) {
  d = AllocateDescriptor("OpenDatabaseCopy");
  // The new file is created before the source is opened, so a failure on the source has to close
  // the new file before the descriptor goes.
  d->file = FIO::Create(newPath);
  if (d->file < 0 || FIO::FileResult != 0) {
    FreeDescriptor(d, "OpenDatabaseCopy");
    HALT();
  }
  d->mode = 0;
  d->source = FIO::Open(sourcePath, FIO::kRead);
  if (d->source < 0 || FIO::FileResult != 0) {
    FIO::Close(d->file);
    FreeDescriptor(d, "OpenDatabaseCopy");
    HALT();
  }
  // Set before LoadDatabase, which chooses the file to read from by this flag.
  d->copying = 1;
  LoadDatabase(*d);
}

// ---------------------------------------------------------------------- map

MapGroup* GetNewMapGroup(DatabaseDescriptor& /*d*/) {
  void* p = nullptr;
  Memory::HeapAllocate(p, sizeof(MapGroup), "GetNewMapGroup");
  auto* g = new (p) MapGroup{};
  g->bytes = sizeof(MapGroup);
  g->capacity = kGroupCapacity;
  return g;
}

// Appends to the last group and chains a new one when that is full. Existing entries do not move,
// so references to them stay valid. Ids must be added in ascending order, because FindMapEntry
// takes the first and last id of a group as its range.
MapEntry& AddMapEntry(DatabaseDescriptor& d, RecordId id, uint16_t headerLength, EntryState state,
                      int32_t position, uint8_t* header, uint8_t* data) {
  if (d.firstGroup == nullptr) {
    d.firstGroup = d.lastGroup = GetNewMapGroup(d);
  } else if (d.lastGroup->count == d.lastGroup->capacity) {
    MapGroup* g = GetNewMapGroup(d);
    d.lastGroup->next = g;
    d.lastGroup = g;
  }
  MapEntry& e = d.lastGroup->entries[d.lastGroup->count++];
  e = MapEntry{id, headerLength, state, false, position, header, data};
  ++d.mapEntries;
  // Only entries that stand for a record count as live; MapHasRoom compares this number with the
  // limit, while mapEntries counts erased and unused ones too.
  if (state != EntryState::Unused && state != EntryState::Erased) ++d.liveEntries;
  d.lastEntry = &e;
  return e;
}

// Tries the entry found last, then skips groups whose id range cannot hold the id: with groups 1
// to 100 and 101 to 200, id 150 searches only the second. An id that is absent or erased stops the
// run, so callers need no null test.
MapEntry& FindMapEntry(DatabaseDescriptor& d, RecordId id) {
  if (d.lastEntry != nullptr && d.lastEntry->id == id) {
    if (d.lastEntry->state == EntryState::Erased) HALT();
    return *d.lastEntry;
  }
  for (MapGroup* g = d.firstGroup; g != nullptr; g = g->next) {
    const uint16_t n = g->count;
    // The test for an empty group comes first, since entries[n - 1] has no meaning when n is 0.
    if (n == 0 || id < g->entries[0].id || id > g->entries[n - 1].id) continue;
    for (uint16_t i = 0; i < n; ++i) {
      if (g->entries[i].id == id) {
        if (g->entries[i].state == EntryState::Erased) HALT();
        d.lastEntry = &g->entries[i];
        return g->entries[i];
      }
    }
    // Ranges of groups do not overlap, so an id missing from the group that spans it is nowhere
    // else.
    HALT();
  }
  HALT();
}

void SetEntryState(DatabaseDescriptor& d, RecordId id, EntryState state) {
  MapEntry& e = FindMapEntry(d, id);
  // Erasing goes through MarkErased to keep liveEntries right.
  if (state == EntryState::Erased) {
    MarkErased(d, e);
  } else {
    e.state = state;
  }
}

EntryState GetEntryState(DatabaseDescriptor& d, RecordId id) { return FindMapEntry(d, id).state; }

// Moves an entry to the changed form of its state, keeping pinned entries pinned. The header must
// be in memory, so OnDisk, InSource, Erased and Unused stop the run. An entry with only its header
// loaded also becomes LoadedDirty, with a null data pointer that GetRecord and WriteRecord allow
// for.
void MarkChanged(MapEntry& e) {
  switch (e.state) {
    case EntryState::HeaderFromSource:
    case EntryState::HeaderLoaded:
    case EntryState::Loaded:
    case EntryState::LoadedDirty:
      e.state = EntryState::LoadedDirty;
      break;
    case EntryState::Pinned:
    case EntryState::PinnedDirty:
      e.state = EntryState::PinnedDirty;
      break;
    default:
      HALT();
  }
}

void MarkErased(DatabaseDescriptor& d, MapEntry& e) {
  // The test keeps a second call from counting down twice. The entry stays in its group, so the
  // group's id range still holds.
  if (e.state != EntryState::Erased && e.state != EntryState::Unused) --d.liveEntries;
  e.state = EntryState::Erased;
}

bool MapHasRoom(const DatabaseDescriptor& d, uint32_t n) {
  return d.liveEntries + n <= kMaxLiveRecords;
}

// ------------------------------------------------------------------ records

uint8_t* GetRecordHeader(DatabaseDescriptor& d, RecordId id) {
  MapEntry& e = FindMapEntry(d, id);
  LoadHeader(d, e);
  switch (e.state) {
    case EntryState::HeaderFromSource:
    case EntryState::HeaderLoaded:
    case EntryState::Loaded:
    case EntryState::LoadedDirty:
    case EntryState::Pinned:
    case EntryState::PinnedDirty:
      return e.header;
    default:
      HALT();
  }
}

// Brings in header and data and hands out pointers that the map entry still owns. A later call may
// evict an unpinned element's data to make room, so the data pointer should not be kept across
// calls.
void GetRecord(DatabaseDescriptor& d, RecordId id, uint8_t*& header, uint8_t*& data) {
  MapEntry& e = FindMapEntry(d, id);
  LoadHeader(d, e);
  const uint16_t n = RecDataLength(e.header);
  // A LoadedDirty entry may hold only its header (it was changed while its
  // data was on disk): its data is loaded now, from wherever it still is.
  const bool missingData = e.state == EntryState::LoadedDirty && e.data == nullptr && n != 0;
  if (e.state == EntryState::HeaderLoaded || e.state == EntryState::HeaderFromSource ||
      missingData) {
    // Has to be worked out before the state changes, because HeaderFromSource is one of the two
    // signs that the data is still in the source.
    const bool fromSource = e.state == EntryState::HeaderFromSource || e.inSourceOnly;
    const EntryState next =
        e.state == EntryState::HeaderLoaded ? EntryState::Loaded : EntryState::LoadedDirty;
    if (n == 0) {
      e.data = nullptr;
    } else {
      // Room is made before the block is allocated, so the loaded total does not pass the budget
      // in between.
      ReserveDataMemory(d, n);
      e.data =
          ReadBuffer(fromSource ? d.source : d.file, AddPosition(e.position, e.headerLength), n);
    }
    e.state = next;
  }
  switch (e.state) {
    case EntryState::Loaded:
    case EntryState::LoadedDirty:
    case EntryState::Pinned:
    case EntryState::PinnedDirty:
      break;
    default:
      HALT();
  }
  header = e.header;
  data = e.data;
  // Only elements enter the use lists, so only they can be evicted; pinned ones go to a list of
  // their own.
  if (IsKind(e.header, RecordKind::Element)) {
    if (e.state == EntryState::Pinned || e.state == EntryState::PinnedDirty) {
      TouchPinned(d, id);
    } else {
      TouchLoaded(d, id);
    }
  }
}

// Releases the oldest elements until n more bytes fit, then books them. With a budget of 100, 80
// loaded and 30 wanted, dropping a first record of 15 bytes leaves 65, and 95 fits. When nothing
// is left to release, the run stops.
void ReserveDataMemory(DatabaseDescriptor& d, uint32_t n) {
  while (static_cast<uint64_t>(d.loadedBytes) + n > d.dataBudget) {
    if (d.loadedCount == 0) HALT();
    const RecordId first = d.loadedList[0];
    RemoveFromList(first, d.loadedList, d.loadedCount);
    ReleaseRecordData(d, first);
  }
  d.loadedBytes += n;
}

void TouchLoaded(DatabaseDescriptor& d, RecordId id) {
  TouchList(d, id, d.loadedList, d.loadedCount, true);
}
// Pinned records may not be evicted, so a full list stops the run instead of dropping its first
// id.
void TouchPinned(DatabaseDescriptor& d, RecordId id) {
  TouchList(d, id, d.pinnedList, d.pinnedCount, false);
}
void ForgetLoaded(DatabaseDescriptor& d, RecordId id) {
  RemoveFromList(id, d.loadedList, d.loadedCount);
}
void ForgetPinned(DatabaseDescriptor& d, RecordId id) {
  RemoveFromList(id, d.pinnedList, d.pinnedCount);
}
// Lets a caller ask first, since ForgetLoaded stops the run for an id that is not listed.
bool InLoadedList(const DatabaseDescriptor& d, RecordId id) {
  for (uint16_t i = 0; i < d.loadedCount; ++i) {
    if (d.loadedList[i] == id) return true;
  }
  return false;
}

void FreeHeader(uint8_t*& header, uint16_t headerLength, const char* label) {
  void* p = header;
  Memory2::deallocate3(p, headerLength, label);
  header = nullptr;
}

void FreeData(uint8_t*& data, uint16_t length, const char* label) {
  void* p = data;
  Memory::HeapDeallocate(p, length, label);
  data = nullptr;
}

// Drops the data and keeps the header. Pinned entries stop the run. The lists are not touched, so
// the caller must have taken the id out of the loaded list.
void ReleaseRecordData(DatabaseDescriptor& d, RecordId id) {
  MapEntry& e = FindMapEntry(d, id);
  switch (e.state) {
    case EntryState::OnDisk:
    case EntryState::HeaderLoaded:
      return;
    case EntryState::Loaded:
    case EntryState::LoadedDirty:
      // Changed data is written while it is still in memory; after the next step the file holds
      // the only copy.
      if (e.state == EntryState::LoadedDirty) WriteRecord(d, e);
      if (e.data != nullptr) {
        // The length comes from the header and must match the one used for allocation, both for
        // freeing the block and for the budget.
        const uint16_t n = RecDataLength(e.header);
        FreeData(e.data, n, "ReleaseRecordData");
        SubtractLoaded(d, n);
      }
      e.state = EntryState::HeaderLoaded;
      return;
    default:
      HALT();
  }
}

// Goes one step further than ReleaseRecordData and drops the header too, leaving the entry as
// OnDisk so that LoadHeader can fetch it again.
void ReleaseRecord(DatabaseDescriptor& d, RecordId id) {
  ReleaseRecordData(d, id);
  MapEntry& e = FindMapEntry(d, id);
  switch (e.state) {
    case EntryState::OnDisk:
      return;
    case EntryState::HeaderLoaded:
      FreeHeader(e.header, e.headerLength, "ReleaseRecord");
      e.state = EntryState::OnDisk;
      return;
    default:
      HALT();
  }
}

// Writes the header and then the data right behind it. If the data is neither in memory nor still
// in the source, the file already holds it and only the header is rewritten.
void WriteRecord(DatabaseDescriptor& d, MapEntry& e) {
  if (d.mode == 1) return;
  WriteBuffer(d, d.file, e.header, e.position, e.headerLength);
  const uint16_t n = RecDataLength(e.header);
  if (n != 0) {
    const int32_t at = AddPosition(e.position, e.headerLength);
    if (e.data != nullptr) {
      WriteBuffer(d, d.file, e.data, at, n);
    } else if (e.inSourceOnly) {
      // Only the header was ever loaded; the data moves from the source.
      uint8_t* bytes = ReadBuffer(d.source, at, n);
      WriteBuffer(d, d.file, bytes, at, n);
      FreeData(bytes, n, "ReadBuffer");
    }
  }
  // From here on the record's data is read from the new file.
  e.inSourceOnly = false;
}

// ------------------------------------------------------------------- cursor

uint8_t* SetCursor(DatabaseDescriptor& d, RecordId id) {
  d.cursor = id;
  return GetRecordHeader(d, id);
}

uint8_t* CurrentHeader(DatabaseDescriptor& d) { return GetRecordHeader(d, d.cursor); }

void CurrentRecord(DatabaseDescriptor& d, uint8_t*& header, uint8_t*& data) {
  GetRecord(d, d.cursor, header, data);
}

const uint8_t* RecordTypeEntry(const DatabaseDescriptor& d, uint16_t t) {
  // Type numbers start at 1. The number is checked against the area's count and against the bytes
  // really loaded.
  if (t == 0 || t > AreaCount(d, kRecordTypeArea) || d.recordTypes == nullptr ||
      static_cast<uint32_t>(t) * kRecordTypeSize > d.recordTypeBytes) {
    HALT();
  }
  return d.recordTypes + (t - 1) * kRecordTypeSize;
}

const uint8_t* FieldEntry(const DatabaseDescriptor& d, uint16_t f) {
  if (f == 0 || f > AreaCount(d, kFieldArea) || d.fields == nullptr ||
      static_cast<uint32_t>(f) * kFieldEntrySize > d.fieldBytes) {
    HALT();
  }
  return d.fields + (f - 1) * kFieldEntrySize;
}

// Turns a list type into a slot number by counting only the list fields of the record type. With
// the fields plain, list of 7, plain, list of 9, asking for 9 gives slot 2. A type without such a
// field stops the run.
uint16_t FieldSlotIndex(DatabaseDescriptor& d, uint16_t recordType, uint16_t field) {
  const uint8_t* type = RecordTypeEntry(d, recordType);
  const uint16_t number = Get16(type + kTypeFieldCountOffset);
  if (number == 0) HALT();
  const uint32_t first = Get16(type + kTypeFirstFieldOffset);
  uint16_t slot = 0;
  // The 32-bit counter lets the test below see a range past 65,535; a 16-bit one would wrap to 0
  // and could loop on.
  for (uint32_t f = first; f < first + number; ++f) {
    if (f > 0xFFFF) HALT();
    const uint8_t* entry = FieldEntry(d, static_cast<uint16_t>(f));
    if (entry[kFieldKindOffset] == kListFieldKind) {
      ++slot;
      if (Get16(entry + kFieldListTypeOffset) == field) return slot;
    }
  }
  HALT();
}

// For the root record the field number is itself the slot number; other records look it up through
// their type. The result is checked against the slots the header really has.
uint16_t FieldSlot(DatabaseDescriptor& d, const uint8_t* header, uint16_t field) {
  const uint16_t slots = RecSlotCount(header);
  if (slots == 0) HALT();
  const uint16_t slot =
      IsKind(header, RecordKind::RootRecord) ? field : FieldSlotIndex(d, RecType(header), field);
  if (slot == 0 || slot > slots) HALT();
  return slot;
}

uint16_t LocateField(DatabaseDescriptor& d, uint16_t field, uint8_t*& header, RecordId& owner) {
  header = CurrentHeader(d);
  owner = d.cursor;
  return FieldSlot(d, header, field);
}

// Moves the cursor to the head or end record of one of the current record's lists. A slot holds
// two 32-bit ids, head first and end 4 bytes on.
void SelectSlot(DatabaseDescriptor& d, uint16_t field, bool toEnd) {
  uint8_t* header = nullptr;
  RecordId owner = 0;
  const uint16_t index = LocateField(d, field, header, owner);
  uint8_t* slot = SlotAt(header, index);
  RecordId head = Get32(slot);
  RecordId end = Get32(slot + 4);
  // Both ids 0 means the list was not used before, so its two records are created now and the
  // owner is marked as changed to get the new ids saved. One id without the other is a broken
  // slot.
  if (head == 0 && end == 0) {
    CreateSlotRecords(d, field, owner, head, end);
    Put32(slot, head);
    Put32(slot + 4, end);
    MarkChanged(FindMapEntry(d, owner));
  } else if (head == 0 || end == 0) {
    HALT();
  }
  SetCursor(d, toEnd ? end : head);
}

// Bounds a walk along linked records: with 10 map entries the 12th step stops the run, so a chain
// that loops cannot go on forever.
void CountStep(const DatabaseDescriptor& d, uint32_t& steps) {
  if (++steps > d.mapEntries + 1) HALT();
}

void SelectRoot(DatabaseDescriptor& d) { d.cursor = 1; }

void SelectField(DatabaseDescriptor& d, uint16_t field) { SelectSlot(d, field, false); }

// Steps from a list head or element to the following record. On AtEnd the cursor rests on the
// list's end record, so a repeated call gives AtEnd again without moving.
Status NextRecord(DatabaseDescriptor& d) {
  const uint8_t* h = CurrentHeader(d);
  if (IsKind(h, RecordKind::ListEnd)) return Status::AtEnd;
  if (!IsKind(h, RecordKind::ListHead) && !IsKind(h, RecordKind::Element)) {
    return Status::WrongKind;
  }
  h = SetCursor(d, RecNext(h));
  if (IsKind(h, RecordKind::ListEnd)) return Status::AtEnd;
  if (!IsKind(h, RecordKind::Element)) return Status::WrongKind;
  return Status::Done;
}

// Advances first, then copies the data, so after SelectField the first call delivers the first
// element. The destination must hold the whole record's data; its size is not checked here.
Status ReadNext(DatabaseDescriptor& d, void* destination) {
  const Status status = NextRecord(d);
  if (status != Status::Done) return status;
  uint8_t* header = nullptr;
  uint8_t* data = nullptr;
  CurrentRecord(d, header, data);
  const uint16_t n = RecDataLength(header);
  // An element without data gives WrongKind, but the cursor has already moved on to it.
  if (n == 0) return Status::WrongKind;
  const EntryState state = FindMapEntry(d, d.cursor).state;
  if (state != EntryState::Loaded && state != EntryState::LoadedDirty) HALT();
  Fast::MoveBlock(data, destination, n);
  return Status::Done;
}

uint16_t GetDataLength(DatabaseDescriptor& d) { return RecDataLength(CurrentHeader(d)); }

// ---------------------------------------------------------------- releasing

void EraseRecords(DatabaseDescriptor& d, bool adjustBudget) {
  ForEachEntry(d, [&](MapEntry& e) {
    if (e.header == nullptr) return;
    if (e.data != nullptr) {
      const uint16_t n = RecDataLength(e.header);
      FreeData(e.data, n, "EraseRecords");
      if (adjustBudget) SubtractLoaded(d, n);
    }
    FreeHeader(e.header, e.headerLength, "EraseRecords");
  });
}

void EraseMap(DatabaseDescriptor& d) {
  for (MapGroup* g = d.firstGroup; g != nullptr;) {
    // The link is read before the group that contains it is freed.
    MapGroup* next = g->next;
    void* p = g;
    Memory::HeapDeallocate(p, g->bytes, "EraseMap");
    g = next;
  }
  d.firstGroup = nullptr;
  d.lastGroup = nullptr;
  d.lastEntry = nullptr;
  d.mapEntries = 0;
  d.liveEntries = 0;
}

void EraseSchema(DatabaseDescriptor& d) {
  uint8_t** blocks[3] = {&d.schemaId, &d.recordTypes, &d.fields};
  uint16_t* sizes[3] = {&d.schemaIdBytes, &d.recordTypeBytes, &d.fieldBytes};
  for (int i = 0; i < 3; ++i) {
    if (*blocks[i] != nullptr) FreeData(*blocks[i], *sizes[i], "EraseSchema");
    *sizes[i] = 0;
  }
}

// Pointer, size and count are all reset, so a second call finds nothing to free.
void EraseFreeList(DatabaseDescriptor& d) {
  if (d.freeBlock != nullptr) FreeData(d.freeBlock, d.freeBytes, "CloseDatabase");
  d.freeBytes = 0;
  d.freeCount = 0;
}

// Returns false for a null pointer or when a write failed at some point since opening. The flush
// comes first, while records, map and files are still there.
bool CloseDatabase(DatabaseDescriptor*& d) {
  if (d == nullptr) return false;
  if (d->mode == 0) FlushDatabase(*d);
  EraseRecords(*d, d->mode == 0);
  EraseMap(*d);
  EraseSchema(*d);
  EraseFreeList(*d);
  FIO::Close(d->file);
  if (d->copying != 0) FIO::Close(d->source);
  // Read before FreeDescriptor, which frees the flag together with the descriptor.
  const bool ok = !d->writeFailed;
  FreeDescriptor(d, "CloseDatabase");
  return ok;
}

}  // namespace Database
