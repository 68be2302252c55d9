// Module Database: a record database of doubly linked lists hanging from one
// root record, kept in one file (layout in database/DatabaseLayout.h).
//
// Records are loaded lazily: opening reads the header, the schema areas, the
// map and the free list, and the root's header; every other record header is
// read when first touched, and element data is kept under a byte budget with
// least-recently-used eviction over at most 100 elements.
//
// A descriptor belongs to its caller from opening (ReadDatabase,
// OpenDatabase, OpenDatabaseCopy) to CloseDatabase or CancelDatabaseCopy.
// When the program stops with databases still open, the module's
// termination procedure gives them back, writing nothing.
// Every operation acts on its cursor, a record id that rests on the root, a
// list head, an element or a list end.
//
// Whatever a file holds, the engine reads and writes only inside blocks it
// allocated: a damaged database (a count, length, position or slot that does
// not fit, a missing record, links that go round in a cycle) stops the
// program with HALT. CheckDatabase and StampSchemaVersion never stop; they
// answer with a result code. Diagnostics go to Console, which discards them.
//
// Write failures of the file layer are remembered in the descriptor and
// reported by CreateDatabase, FlushDatabase and CloseDatabase (FALSE), so a
// caller never takes a failed write-back for success.

#ifndef TIFF2VOR_DATABASE_DATABASE_H_
#define TIFF2VOR_DATABASE_DATABASE_H_

#include <cstdint>
#include <span>

#include "database/DatabaseLayout.h"
#include "system/FIO.h"
#include "system/Startup.h"

namespace Database {

using RecordId = uint32_t;

// Result of the cursor operations.
enum class Status : uint8_t {
  Done = 0,
  NotFound = 1,   // fewer elements than asked for
  AtHead = 2,     // the step reached or started on a list head
  AtEnd = 3,      // the step reached or started on a list end
  WrongKind = 4,  // the cursor record is of another kind, or has no data
  // InsertRecord only: the map could not take another record and still be
  // read back (at most kMaxLiveRecords live records); nothing was changed.
  DatabaseFull = 5,
};

enum class RecordKind : uint8_t { RootRecord = 0, ListHead = 1, Element = 2, ListEnd = 3 };

enum class EntryState : uint8_t {
  Unused = 0,
  InSource = 1,          // only on disk, in the source file of a copy
  HeaderFromSource = 2,  // header read from the source file
  OnDisk = 3,            // only on disk, in the database file
  HeaderLoaded = 4,      // header in memory, data not
  Loaded = 5,            // header and data in memory, unchanged
  LoadedDirty = 6,       // changed: written to the database file before it is dropped
  Pinned = 7,            // data pinned, unchanged
  PinnedDirty = 8,       // data pinned, changed
  Erased = 9,            // deleted; left out of the next map written
};

// Results of CheckDatabase (and of StampSchemaVersion).
constexpr uint8_t kCheckOk = 0;
constexpr uint8_t kCheckCannotOpen = 1;
constexpr uint8_t kCheckNotDatabase = 2;  // fewer than 94 header bytes, or wrong magic
constexpr uint8_t kCheckWrongEngineVersion = 3;
constexpr uint8_t kCheckWrongSchemaName = 4;
constexpr uint8_t kCheckWrongSchemaVersion = 5;
constexpr uint8_t kCheckBadSchemaIdArea = 6;  // count 0, length not 24, or unreadable
constexpr uint8_t kStampWriteFailed = 7;      // StampSchemaVersion: a write failed

constexpr uint16_t kListCapacity = 100;   // LoadedList and PinnedList
constexpr uint16_t kGroupCapacity = 100;  // map entries per MapGroup
constexpr uint32_t kDefaultBudget = 20000;
// The map count on disk is a word: no more live records than this.
constexpr uint32_t kMaxLiveRecords = 65535;
constexpr uint16_t kMaxKeyLength = 200;  // FindRecord
constexpr uint16_t kCopyPiece = 16000;   // areas move between files in pieces of this size

struct MapEntry {
  RecordId id;
  uint16_t headerLength;  // 23 + 8 x slot count
  EntryState state;
  // The record's bytes are still only in a copy's source: the database file
  // holds them at position only once the record has been written there.
  bool inSourceOnly;
  int32_t position;  // of the record header
  uint8_t* header;   // allocate3 block; nullptr when not loaded
  uint8_t* data;     // HeapAllocate block; nullptr when not loaded or empty
};

struct MapGroup {
  uint16_t bytes;  // allocated for the group
  MapGroup* next;
  uint16_t count;
  uint16_t capacity;
  MapEntry entries[kGroupCapacity];
};

struct DatabaseDescriptor {
  FIO::Handle file;    // the database file (for a copy: the new file)
  uint8_t mode;        // 0 update, 1 read
  uint8_t copying;     // 1 while a copy is in progress
  FIO::Handle source;  // the file being copied from
  uint8_t header[kHeaderSize];
  uint8_t* schemaId;                                    // area 1; nullptr when absent
  uint8_t* recordTypes;                                 // area 2
  uint8_t* fields;                                      // area 3
  uint16_t schemaIdBytes, recordTypeBytes, fieldBytes;  // sizes of the three blocks
  MapGroup* firstGroup;
  MapGroup* lastGroup;
  MapEntry* lastEntry;   // one-entry cache of the most recent lookup
  uint32_t mapEntries;   // entries in all groups, of any state
  uint32_t liveEntries;  // entries the next write-back puts into the map
  uint16_t freeCount;
  uint8_t* freeBlock;  // FreeEntry records; nullptr when none
  uint16_t freeBytes;  // size of the free block
  RecordId cursor;
  uint16_t loadedCount;
  RecordId loadedList[kListCapacity];  // least recently used first
  uint16_t pinnedCount;
  RecordId pinnedList[kListCapacity];
  uint32_t dataBudget;
  uint32_t loadedBytes;
  bool writeFailed;  // some write to the database file failed since opening
};

// ---------------------------------------------------------------- opening
// 0 when path is a database of that schema name and version (11-character
// texts); else one of the kCheck codes. Never stops; the file is closed.
uint8_t CheckDatabase(std::span<const char> path, std::span<const char> name,
                      std::span<const char> version);
// Opens path read-only; nothing is ever written back. A file that cannot be
// opened: "ERROR: Cannot find " and the path to the console, then HALT. A
// wrong magic or engine version, or a damaged header or map: HALT.
void ReadDatabase(std::span<const char> path, DatabaseDescriptor*& d);
// As ReadDatabase, open for update.
void OpenDatabase(std::span<const char> path, DatabaseDescriptor*& d);
// Rewrites sourcePath into newPath while it is used: every record keeps its
// position. HALT when newPath cannot be created or sourcePath opened.
void OpenDatabaseCopy(std::span<const char> sourcePath, std::span<const char> newPath,
                      DatabaseDescriptor*& d);
// Writes back (update mode), releases everything and frees d (d := nullptr).
// FALSE when some write to the database file failed since it was opened.
bool CloseDatabase(DatabaseDescriptor*& d);
// Abandons a copy: releases everything and frees d; what was written stays.
// Any other open database is abandoned the same way, without write-back.
void CancelDatabaseCopy(DatabaseDescriptor*& d);

// ------------------------------------------------------------ creating
// Creates path from a schema file and closes it again. A missing schema file:
// "ERROR: Cannot find " and its path to the console, then HALT; a schema file
// of another magic or version, or one whose areas a database could not read
// back: FatalError "ERROR: Invalid schema file". FALSE when path could not
// be created or a write failed.
bool CreateDatabase(std::span<const char> path, std::span<const char> schemaPath);
void DeleteDatabase(std::span<const char> path);
// Name and version of the schema-id area (11-character texts, NUL-padded);
// both empty when the file or its schema id cannot be read.
void GetSchemaId(std::span<const char> path, std::span<char> name, std::span<char> version);
// When path passes CheckDatabase with name and oldVersion: stamps newVersion
// (at most 10 characters are kept), clears every record-type label and
// returns 0 (kStampWriteFailed when a write failed). Otherwise the check's
// code, and the file is not changed.
uint8_t StampSchemaVersion(std::span<const char> path, std::span<const char> name,
                           std::span<const char> oldVersion, std::span<const char> newVersion);

// ----------------------------------------------------------- write-back
// Writes every changed record, the map, the free list and the header.
// FALSE when some write to the database file failed since it was opened.
bool FlushDatabase(DatabaseDescriptor& d);
// Writes changed records and drops every unpinned record from memory.
void ClearDatabase(DatabaseDescriptor& d);
// Whether some write to the database file failed since it was opened.
bool WritesFailed(const DatabaseDescriptor& d);

// ------------------------------------------------------------ navigation
void SelectRoot(DatabaseDescriptor& d);
// Cursor := the list head of list field `field` of the cursor record (for the
// root, slot `field`); an empty slot gets a new, empty list first. HALT when
// the record has no such field.
void SelectField(DatabaseDescriptor& d, uint16_t field);
void SelectParent(DatabaseDescriptor& d);  // HALT on the root
void SelectRecord(DatabaseDescriptor& d, RecordId id);
void GoToListHead(DatabaseDescriptor& d);  // HALT on the root
void GoToListEnd(DatabaseDescriptor& d);   // HALT on the root
Status NextRecord(DatabaseDescriptor& d);
Status PreviousRecord(DatabaseDescriptor& d);
Status GoToNth(DatabaseDescriptor& d, uint16_t n);  // n = 0: HALT
Status GoToNthOfField(DatabaseDescriptor& d, uint16_t field, uint16_t n);
// The first element after the cursor whose text at the position of field
// table entry fieldIndex equals key exactly (at most 200 characters used).
Status FindRecord(DatabaseDescriptor& d, uint16_t fieldIndex, std::span<const char> key);

// ------------------------------------------------------- reading, writing
// Each copies the element's whole data (data-length bytes) to destination.
Status ReadCurrent(DatabaseDescriptor& d, void* destination);
Status ReadNext(DatabaseDescriptor& d, void* destination);
Status ReadPrevious(DatabaseDescriptor& d, void* destination);
Status ReadNth(DatabaseDescriptor& d, uint16_t n, void* destination);
Status ReadNthOfField(DatabaseDescriptor& d, uint16_t field, uint16_t n, void* destination);
Status FindAndRead(DatabaseDescriptor& d, uint16_t fieldIndex, std::span<const char> key,
                   void* destination);
// The data length of the cursor record (0 for the root, heads and ends), so
// a caller can check that its buffer is large enough before reading.
uint16_t GetDataLength(DatabaseDescriptor& d);
// Overwrites the cursor element's data from source (data-length bytes).
Status WriteValue(DatabaseDescriptor& d, const void* source);
// Inserts a new element before the cursor element (on a list head: first;
// on a list end: last) and writes it to the file at once.
Status InsertRecord(DatabaseDescriptor& d, const void* source);
// Deletes the cursor element (its sub-lists must be empty); the cursor ends
// on the record that followed it.
Status DeleteRecord(DatabaseDescriptor& d);

// ------------------------------------------------------------ counting
void CurrentRecordId(DatabaseDescriptor& d, RecordId& id);  // HALT on a non-element
void GetPosition(DatabaseDescriptor& d, uint16_t& n);       // HALT on a non-element
void CountList(DatabaseDescriptor& d, uint16_t& n);
void CountField(DatabaseDescriptor& d, uint16_t field, uint16_t& n);

// ------------------------------------------------------ pinning, budget
// Pinned data stays at its address until unpinned; at most 100 elements.
void PinCurrent(DatabaseDescriptor& d, RecordId& id, void*& data);
void PinRecord(DatabaseDescriptor& d, RecordId id, void*& data);
void UnpinRecord(DatabaseDescriptor& d, RecordId id, bool changed);
// 0 means the default of 20000 bytes.
void SetDataBudget(DatabaseDescriptor& d, uint32_t bytes);
void GetTypeDataSize(DatabaseDescriptor& d, uint16_t recordType, uint16_t& size);

// ------------------------------------------------ record creation primitives
// Creates a record and writes it at once (in a free range when one fits,
// else at the append position). HALT for a root with links, data or no
// slots, and when the map is full.
void CreateRecord(DatabaseDescriptor& d, uint16_t recordType, RecordKind kind, uint16_t slots,
                  uint16_t dataLength, const void* sourceData, RecordId parent, RecordId next,
                  RecordId previous, uint8_t*& header, uint8_t*& data);
// TRUE and position when a free range takes size bytes: an exact fit first,
// else the smallest larger range that the request fills by four fifths.
bool TakeFreeSpace(DatabaseDescriptor& d, uint32_t size, int32_t& position);

// ------------------------------------------------ looking at a whole file
// A read-only view of a file's structure, for programs that show or check a
// whole database: its header and areas, the schema tables, the free list and
// the tree of lists. None of these calls moves the cursor or writes; a
// damaged file stops the program as any other engine call does (HALT).
// Element data is read with the cursor operations above.

struct Area {
  uint32_t position;
  uint32_t length;
  uint16_t count;
};

// The 94 header bytes as the file holds them. (An open descriptor keeps the
// map and free list in memory and clears their areas in its own copy.)
struct FileHeader {
  char magic[kTextFieldSize];  // as stored: the text ends at the first NUL
  char version[kTextFieldSize];
  uint16_t created;  // packed dates
  uint16_t written;
  RecordId lastId;
  uint32_t appendPosition;
  Area areas[kAreaCount];  // areas[a - 1] is area a
};
// FALSE when path cannot be opened or holds fewer than 94 bytes. Never stops.
bool ReadFileHeader(std::span<const char> path, FileHeader& header);

struct RecordTypeInfo {
  char label[kLabelSize];  // as stored
  uint16_t dataSize;
  uint16_t firstField;
  uint16_t fieldCount;
};
struct FieldInfo {
  char label[kLabelSize];
  uint8_t kind;  // kListFieldKind: the field owns a slot
  uint16_t listType;
  uint16_t position;
};
struct FreeRange {
  uint16_t size;
  uint32_t position;
};

// FALSE when the open file's schema-id area holds fewer than 24 bytes;
// otherwise its name and version fields as stored (11 bytes each).
bool GetLoadedSchemaId(const DatabaseDescriptor& d, std::span<char> name, std::span<char> version);
uint16_t RecordTypeCount(const DatabaseDescriptor& d);
uint16_t FieldCount(const DatabaseDescriptor& d);
uint16_t FreeRangeCount(const DatabaseDescriptor& d);
// Entries count from 1; HALT when the table holds no entry n.
RecordTypeInfo GetRecordType(const DatabaseDescriptor& d, uint16_t n);
FieldInfo GetField(const DatabaseDescriptor& d, uint16_t n);
FreeRange GetFreeRange(const DatabaseDescriptor& d, uint16_t n);

// One list of a record: its slot (from 1), the field number by which
// SelectField reaches it, and its list head and end (both 0 while the list
// has not been made).
struct ListSlot {
  uint16_t slot;
  uint16_t field;
  RecordId head;
  RecordId end;
};
// The lists of record owner: for the root one per slot, for any other record
// one per list field of its type (in field-table order) that has a slot.
uint16_t CountLists(DatabaseDescriptor& d, RecordId owner);
// List n (from 1, at most CountLists); HALT beyond.
ListSlot GetList(DatabaseDescriptor& d, RecordId owner, uint16_t n);
// Where the record's header lies in the file, and its kind as stored (a
// damaged file may hold any byte); HALT when it is not in the map.
int32_t RecordPosition(DatabaseDescriptor& d, RecordId id);
RecordKind GetRecordKind(DatabaseDescriptor& d, RecordId id);

// The module's start-up, place 35 (after Schema, before IconDef): installs
// the termination procedure that gives back the databases a stop leaves
// open.
void InitDatabase();
inline const Startup::Step startupStep{35, InitDatabase};

}  // namespace Database

#endif  // TIFF2VOR_DATABASE_DATABASE_H_
