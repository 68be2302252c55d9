// The database engine on real files: identity checks, creation, the cursor
// statuses, editing, the data budget, free space, write-back, copying and
// the schema utilities.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/Database.h"
#include "database/DatabaseInternal.h"
#include "platform/Platform.h"
#include "tests/database/DatabaseTestKit.h"

namespace database_kit {
namespace {

// A name and a number, appended: GCC 12 at -O3 takes a literal put in front
// of a new string for overlapping copies.
std::string Numbered(const char* stem, int i) { return std::string(stem).append(std::to_string(i)); }

using namespace Database;

// Holds one descriptor per test. Tests reuse d_ for one database after another, so each must be
// closed or cancelled before the next is opened.
class DatabaseEngine : public ::testing::Test {
 protected:
  // A failed ASSERT leaves the test at once with the database still open. Cancelling here releases
  // it without a write-back, and it happens before dir_ is destroyed.
  void TearDown() override {
    if (d_ != nullptr) CancelDatabaseCopy(d_);
  }
  void Open(const std::string& path) { OpenDatabase(path, d_); }
  void Close() { EXPECT_TRUE(CloseDatabase(d_)); }
  std::string Make(const SchemaSpec& spec = TestSchema()) { return MakeDatabase(dir_, spec); }
  RecordId Cursor() const { return d_->cursor; }
  // Reads the kind from the header of the record under the cursor, which lets a test tell a list's
  // head, its elements and its end apart after a move.
  uint8_t CursorKind() { return RecKind(CurrentHeader(*d_)); }

  TempDir dir_;
  DatabaseDescriptor* d_ = nullptr;
};

constexpr uint8_t kListEndKind = static_cast<uint8_t>(RecordKind::ListEnd);
constexpr uint8_t kListHeadKind = static_cast<uint8_t>(RecordKind::ListHead);
constexpr uint8_t kElementKind = static_cast<uint8_t>(RecordKind::Element);

// ------------------------------------------------------------ identity

TEST_F(DatabaseEngine, CheckDatabaseCodes) {
  const std::string good = Make();
  const std::vector<uint8_t> bytes = ReadFile(good);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::string name;
    std::string version;
    uint8_t expected;
  };
  // Overwrites bytes in a copy and keeps the file length, so at + with.size() must stay within the
  // file.
  auto patched = [&](size_t at, std::vector<uint8_t> with) {
    std::vector<uint8_t> b = bytes;
    std::memcpy(&b[at], with.data(), with.size());
    return b;
  };
  const size_t schemaArea = kAreasOffset;
  // The magic is six characters with its NUL at offset 6, so changes from offset 7 on must not
  // matter. A header is 94 bytes, which makes 93 the longest file that is too short. Numbers are
  // stored low byte first: {23} turns the length 24 into 23, and {0, 0, 0, 1} moves the area to
  // 16,777,216, far past the end.
  const std::vector<Case> cases = {
      {"the expected database", bytes, "[TEST]", "1.0", kCheckOk},
      {"bytes after the magic's NUL", patched(7, {1, 2, 3, 4}), "[TEST]", "1.0", kCheckOk},
      {"an empty file", {}, "[TEST]", "1.0", kCheckNotDatabase},
      {"93 header bytes", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 93), "[TEST]", "1.0",
       kCheckNotDatabase},
      {"another magic", patched(1, {'Z'}), "[TEST]", "1.0", kCheckNotDatabase},
      {"engine version 1.01", patched(kVersionOffset + 3, {'1'}), "[TEST]", "1.0",
       kCheckWrongEngineVersion},
      {"another schema name", bytes, "[OTHER]", "1.0", kCheckWrongSchemaName},
      {"another schema version", bytes, "[TEST]", "1.1", kCheckWrongSchemaVersion},
      {"schema-id count 0", patched(schemaArea + 8, {0, 0}), "[TEST]", "1.0",
       kCheckBadSchemaIdArea},
      {"schema id of 23 bytes", patched(schemaArea + 4, {23}), "[TEST]", "1.0",
       kCheckBadSchemaIdArea},
      {"schema id beyond the end", patched(schemaArea, {0, 0, 0, 1}), "[TEST]", "1.0",
       kCheckBadSchemaIdArea},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.File("case.db");
    WriteFile(path, c.file);
    EXPECT_EQ(CheckDatabase(path, Text(c.name), Text(c.version)), c.expected) << c.what;
  }
  EXPECT_EQ(CheckDatabase(dir_.File("missing.db"), "[TEST]", "1.0"), kCheckCannotOpen);
}

// Checks a new file against sums done by hand. The 94-byte header is followed by 24 bytes of
// schema id and one 36-byte type, so the fields would start at 154. There are none, so the root
// starts there too. It takes 31 bytes, the map follows at 185 with one 10-byte entry, and the file
// ends at 195.
TEST_F(DatabaseEngine, NewDatabaseLayout) {
  SchemaSpec one;
  one.types = {{4, {}, "Only"}};
  const std::string path = Make(one);
  const std::vector<uint8_t> b = ReadFile(path);
  const uint8_t* h = b.data();
  // Areas are numbered from 1 and their descriptors are 10 bytes each: position at 0, length at 4,
  // count at 8.
  auto area = [&](uint16_t a, uint16_t off) { return h + kAreasOffset + (a - 1) * 10 + off; };
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h)), "[QXDB]");
  EXPECT_EQ(Get32(h + kLastIdOffset), 1u);
  EXPECT_EQ(Get32(area(kSchemaIdArea, 0)), 94u);
  EXPECT_EQ(Get32(area(kRecordTypeArea, 0)), 94u + 24);
  EXPECT_EQ(Get32(area(kFieldArea, 0)), 94u + 24 + 36);
  const uint32_t records = Get32(area(kRecordArea, 0));
  EXPECT_EQ(records, 94u + 24 + 36);  // no fields
  EXPECT_EQ(Get16(area(kRecordArea, 8)), 1);
  EXPECT_EQ(Get32(area(kRecordArea, 4)), 31u);  // the root: 23 bytes and one slot
  const uint8_t* root = h + records;
  EXPECT_EQ(RecId(root), 1u);
  EXPECT_EQ(RecKind(root), 0);
  EXPECT_EQ(RecSlotCount(root), 1);
  EXPECT_EQ(Get32(area(kMapArea, 0)), records + 31);
  EXPECT_EQ(Get16(area(kMapArea, 8)), 1);
  // New records go where the append offset points, which in a fresh file is its very end, just
  // behind the map.
  EXPECT_EQ(Get32(h + kAppendOffset), records + 31 + 10);
  EXPECT_EQ(b.size(), records + 31 + 10);
  EXPECT_EQ(CheckDatabase(path, "[TEST]", "1.0"), kCheckOk);
}

TEST_F(DatabaseEngine, LargeSchemaAreaArrivesUnchanged) {
  SchemaSpec big = TestSchema();
  // The extra fields go to Mark, a type without data, so only the field table grows. With the
  // three fields of the test schema it has 1114 entries.
  for (int i = 0; i < 1111; ++i) big.types[2].fields.push_back({0, 0, 1, Numbered("f", i)});
  const std::vector<uint8_t> schema = SchemaBytes(big);
  const uint32_t fieldsAt = Get32(&schema[kSchemaAreasOffset + 20]);
  const uint32_t length = Get32(&schema[kSchemaAreasOffset + 24]);
  // Guards the test itself: with more than two full pieces the copy needs at least a third, so a
  // piece lost, repeated or misplaced would show in the comparison below.
  ASSERT_GT(length, 2u * kCopyPiece);  // three pieces
  const std::string path = Make(big);
  const std::vector<uint8_t> b = ReadFile(path);
  const uint32_t at = Get32(&b[kAreasOffset + 20]);
  ASSERT_EQ(Get32(&b[kAreasOffset + 24]), length);
  EXPECT_TRUE(
      std::equal(schema.begin() + fieldsAt, schema.begin() + fieldsAt + length, b.begin() + at));
}

// Two kinds of refusal are told apart by the stop status: a schema file that cannot be opened
// halts, while one that is there but unusable is fatal.
TEST_F(DatabaseEngine, SchemaFileRefusals) {
  ExpectStop([&] { CreateDatabase(dir_.File("a.db"), dir_.File("missing.schema")); }, kHaltStatus);
  struct Case {
    const char* what;
    SchemaSpec spec;
  };
  SchemaSpec magic = TestSchema();
  magic.magic = "[QXDX]";
  SchemaSpec version = TestSchema();
  version.engineVersion = "2.00";
  SchemaSpec tooLong = TestSchema();  // a field table no database could read back
  for (int i = 0; i < 1821; ++i) tooLong.types[2].fields.push_back({0, 0, 1, "f"});
  for (const Case& c : {Case{"magic", magic}, Case{"version", version}, Case{"size", tooLong}}) {
    WriteFile(dir_.File("bad.schema"), SchemaBytes(c.spec));
    ExpectStop([&] { CreateDatabase(dir_.File("bad.db"), dir_.File("bad.schema")); }, kFatalStatus,
               c.what);
  }
}

// A stop while opening must leave d_ null, because TearDown would otherwise cancel a descriptor
// that was never completed.
TEST_F(DatabaseEngine, MissingDatabaseStops) {
  ExpectStop([&] { ReadDatabase(dir_.File("none.db"), d_); }, kHaltStatus);
  EXPECT_EQ(d_, nullptr);
  ExpectStop([&] { OpenDatabase(dir_.File("none.db"), d_); }, kHaltStatus);
  EXPECT_EQ(d_, nullptr);
}

// ----------------------------------------------------------------- cursor

TEST_F(DatabaseEngine, SelectFieldMakesAnEmptyList) {
  const std::string path = Make();
  const std::vector<uint8_t> before = ReadFile(path);
  ReadDatabase(path, d_);
  for (uint16_t field = kItem; field <= kSmall; ++field) {
    SelectRoot(*d_);
    SelectField(*d_, field);
    const RecordId head = Cursor();
    EXPECT_EQ(CursorKind(), kListHeadKind);
    // The end record is made right after the head and takes the next id. Other tests count on this
    // when they look up head + 1.
    EXPECT_EQ(RecNext(CurrentHeader(*d_)), head + 1);  // its end follows at once
    // Must hold the largest type of the schema, Large with 15000 bytes.
    uint8_t buffer[16000];
    EXPECT_EQ(ReadNext(*d_, buffer), Status::AtEnd);
    EXPECT_EQ(CursorKind(), kListEndKind);
    // Reading on from the end neither moves the cursor nor stops the program, so a loop may call
    // ReadNext until it gets something other than Done.
    EXPECT_EQ(ReadNext(*d_, buffer), Status::AtEnd);
    SelectRoot(*d_);
    SelectField(*d_, field);
    EXPECT_EQ(Cursor(), head) << "the list is made once";
  }
  EXPECT_TRUE(CloseDatabase(d_));
  EXPECT_EQ(ReadFile(path), before) << "a read-only database is never written";
}

TEST_F(DatabaseEngine, CursorStatuses) {
  const std::string path = Make();
  Open(path);
  for (const char* t : {"a", "b", "c"}) Append(*d_, kItem, t);
  SelectRoot(*d_);
  SelectField(*d_, kMark);
  GoToListEnd(*d_);
  // Null is accepted here because a Mark has a data size of 0, so there is nothing to copy.
  ASSERT_EQ(InsertRecord(*d_, nullptr), Status::Done);  // an element without data
  uint8_t buffer[64];

  SelectRoot(*d_);
  SelectField(*d_, kMark);
  // The move and the read are separate steps: the cursor goes on to the element, and then the read
  // finds no data. A caller that gets WrongKind has therefore moved all the same.
  EXPECT_EQ(ReadNext(*d_, buffer), Status::WrongKind);
  EXPECT_EQ(CursorKind(), kElementKind) << "the cursor rests on the element";

  SelectRoot(*d_);
  SelectField(*d_, kItem);
  EXPECT_EQ(ReadCurrent(*d_, buffer), Status::AtHead);
  EXPECT_EQ(NextRecord(*d_), Status::Done);
  // From the first element the step back does land on the head, and AtHead reports where the
  // cursor now is. The second call starts on the head and stays there with the same status.
  EXPECT_EQ(PreviousRecord(*d_), Status::AtHead);
  EXPECT_EQ(CursorKind(), kListHeadKind);
  EXPECT_EQ(PreviousRecord(*d_), Status::AtHead);
  // The list has three elements, so the walk to the fifth runs out and leaves the cursor on the
  // end. The checks that follow start from there.
  EXPECT_EQ(GoToNth(*d_, 5), Status::NotFound);
  EXPECT_EQ(CursorKind(), kListEndKind);
  EXPECT_EQ(ReadCurrent(*d_, buffer), Status::AtEnd);
  EXPECT_EQ(ReadNext(*d_, buffer), Status::AtEnd);
  EXPECT_EQ(ReadNext(*d_, buffer), Status::AtEnd);
  // Head and end are records of the list but not elements, so they can be neither deleted nor
  // written.
  EXPECT_EQ(DeleteRecord(*d_), Status::WrongKind);
  EXPECT_EQ(WriteValue(*d_, buffer), Status::WrongKind);
  // One step back from the end reaches the last element, "c". ReadNth then counts from the head
  // and from 1, whatever the cursor was on, so 2 gives "b".
  EXPECT_EQ(ReadPrevious(*d_, buffer), Status::Done);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "c");
  EXPECT_EQ(ReadNth(*d_, 2, buffer), Status::Done);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "b");

  // The root is in no list and has no neighbours, so these calls give a status. Asking it for its
  // list head, its list end or its parent stops the program instead, as the Stops test shows.
  SelectRoot(*d_);
  EXPECT_EQ(ReadCurrent(*d_, buffer), Status::WrongKind);
  EXPECT_EQ(NextRecord(*d_), Status::WrongKind);
  EXPECT_EQ(PreviousRecord(*d_), Status::WrongKind);
  EXPECT_EQ(InsertRecord(*d_, buffer), Status::WrongKind);
  Close();
}

// Collects calls that break a precondition, as opposed to the ordinary outcomes that come back as
// a status. The two elements give cases an Item with a list field and a Small without one.
TEST_F(DatabaseEngine, Stops) {
  Open(Make());
  Append(*d_, kItem, "x");
  Append(*d_, kSmall, "s");
  using Act = void (*)(DatabaseDescriptor&);
  const struct {
    const char* what;
    Act act;
  } cases[] = {
      {"GoToNth 0",
       [](DatabaseDescriptor& d) {
         SelectRoot(d);
         SelectField(d, kItem);
         GoToNth(d, 0);
       }},
      {"parent of the root",
       [](DatabaseDescriptor& d) {
         SelectRoot(d);
         SelectParent(d);
       }},
      {"list head of the root",
       [](DatabaseDescriptor& d) {
         SelectRoot(d);
         GoToListHead(d);
       }},
      {"list end of the root",
       [](DatabaseDescriptor& d) {
         SelectRoot(d);
         GoToListEnd(d);
       }},
      {"a root field beyond its slots",
       [](DatabaseDescriptor& d) {
         SelectRoot(d);
         // The schema has six types and the root one slot for each, so 7 is the first number out
         // of range.
         SelectField(d, 7);
       }},
      {"a list field the type lacks",
       [](DatabaseDescriptor& d) {
         GoToNthOfField(d, kItem, 1);
         SelectField(d, kMark);
       }},
      {"an element without slots",
       [](DatabaseDescriptor& d) {
         GoToNthOfField(d, kSmall, 1);
         SelectField(d, kPart);
       }},
      {"id of a list head",
       [](DatabaseDescriptor& d) {
         SelectRoot(d);
         SelectField(d, kItem);
         RecordId id;
         CurrentRecordId(d, id);
       }},
      {"position of a list end",
       [](DatabaseDescriptor& d) {
         SelectRoot(d);
         SelectField(d, kItem);
         GoToListEnd(d);
         uint16_t n;
         GetPosition(d, n);
       }},
      {"a record not in the map", [](DatabaseDescriptor& d) { SelectRecord(d, 999); }},
  };
  // All cases share one open database. A stop must leave the descriptor usable for the next case,
  // and Close must still succeed after the last one.
  for (const auto& c : cases) ExpectStop([&] { c.act(*d_); }, kHaltStatus, c.what);
  Close();
}

// ---------------------------------------------------------------- editing

TEST_F(DatabaseEngine, InsertPlacesElements) {
  Open(Make());
  SelectRoot(*d_);
  SelectField(*d_, kItem);
  std::vector<uint8_t> v = Value(16, "m");
  ASSERT_EQ(InsertRecord(*d_, v.data()), Status::Done);  // on the head of an empty list
  EXPECT_EQ(CursorKind(), kListEndKind);
  v = Value(16, "z");
  ASSERT_EQ(InsertRecord(*d_, v.data()), Status::Done);  // on the end: appended
  uint16_t count = 0;
  CountList(*d_, count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(PreviousRecord(*d_), Status::Done);
  uint16_t position = 0;
  GetPosition(*d_, position);
  // Positions count from 1, so the last element's position equals the length of the list.
  EXPECT_EQ(position, count);
  GoToListHead(*d_);
  v = Value(16, "a");
  ASSERT_EQ(InsertRecord(*d_, v.data()), Status::Done);  // on the head: first
  uint8_t buffer[16];
  EXPECT_EQ(ReadCurrent(*d_, buffer), Status::Done) << "the cursor is on the old first";
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "m");
  v = Value(16, "k");
  ASSERT_EQ(InsertRecord(*d_, v.data()), Status::Done);  // before "m"
  EXPECT_EQ(Texts(*d_, kItem), (std::vector<std::string>{"a", "k", "m", "z"}));
  Close();
}

TEST_F(DatabaseEngine, DeleteRelinksAndFindSearchesAfterTheCursor) {
  const std::string path = Make();
  Open(path);
  for (const char* t : {"one", "two", "three", "four"}) Append(*d_, kItem, t);
  uint8_t buffer[16];
  SelectRoot(*d_);
  SelectField(*d_, kItem);
  // The cursor is on the head, so the search covers the whole list. It finds "three" and leaves
  // the cursor there, which is why the next search for "one" runs to the end without a match.
  EXPECT_EQ(FindAndRead(*d_, 1, "three", buffer), Status::Done);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "three");
  EXPECT_EQ(FindRecord(*d_, 1, "one"), Status::AtEnd) << "only elements after the cursor";
  // A search that fails leaves the cursor on the list end, so the list has to be selected afresh
  // before each new one.
  SelectRoot(*d_);
  SelectField(*d_, kItem);
  EXPECT_EQ(FindRecord(*d_, 1, "TWO"), Status::AtEnd) << "keys compare exactly";
  SelectRoot(*d_);
  SelectField(*d_, kItem);
  ASSERT_EQ(FindRecord(*d_, 1, "two"), Status::Done);
  const RecordId two = Cursor();
  EXPECT_EQ(DeleteRecord(*d_), Status::Done);
  EXPECT_EQ(ReadCurrent(*d_, buffer), Status::Done);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "three") << "the cursor moves to the next";
  EXPECT_EQ(StateOf(*d_, two), EntryState::Erased);
  // After "two" is gone the list is one, three, four, so the third element is "four". With nothing
  // behind it, its deletion puts the cursor on the list end.
  ASSERT_EQ(GoToNth(*d_, 3), Status::Done);
  EXPECT_EQ(DeleteRecord(*d_), Status::Done);  // the last one
  EXPECT_EQ(CursorKind(), kListEndKind);
  EXPECT_EQ(ReadCurrent(*d_, buffer), Status::AtEnd);
  // Taken before Close, because the count is compared with the one in the file. The root, a list
  // head, a list end and four elements make 7 records; two deletions leave 5 in the map.
  const uint16_t created = AreaCount(*d_, kRecordArea);
  Close();

  const std::vector<uint8_t> b = ReadFile(path);
  EXPECT_EQ(Get16(&b[kAreasOffset + 30 + 8]), created) << "deletion keeps the record count";
  EXPECT_EQ(Get16(&b[kAreasOffset + 40 + 8]), created - 2) << "and shrinks the map";
  ReadDatabase(path, d_);
  EXPECT_EQ(Texts(*d_, kItem), (std::vector<std::string>{"one", "three"}));
  Close();
}

TEST_F(DatabaseEngine, SubListsCountAndDeletion) {
  Open(Make());
  const RecordId item = Append(*d_, kItem, "item");
  uint16_t n = 99;
  // Append left the cursor on the new item, and a field number is taken relative to the record
  // under the cursor. Here it therefore means the item's own list of parts and not the root's
  // field 2.
  CountField(*d_, kPart, n);
  EXPECT_EQ(n, 0);
  const uint8_t* slot = SlotAt(CurrentHeader(*d_), 1);
  // A slot holds two ids, the list's head and its end. Both stay 0 until the list is made, so a
  // zero in the combined value proves both at once.
  EXPECT_EQ(Get32(slot) | Get32(slot + 4), 0u) << "counting made no list";
  EXPECT_EQ(Cursor(), item);

  SelectField(*d_, kPart);  // now an empty sub-list
  const RecordId head = Cursor();
  SelectParent(*d_);
  EXPECT_EQ(Cursor(), item);
  // The list's head and end belong to the element and must go with it, or they would stay in the
  // map with no parent. They are checked by id below, the end being head + 1.
  EXPECT_EQ(DeleteRecord(*d_), Status::Done) << "an empty sub-list goes with its element";
  EXPECT_EQ(StateOf(*d_, head), EntryState::Erased);
  EXPECT_EQ(StateOf(*d_, head + 1), EntryState::Erased);

  const RecordId other = Append(*d_, kItem, "other");
  for (const char* p : {"p1", "p2"}) {
    // Each round has to go back to the item first: after an insertion the cursor is inside the
    // sub-list, where the item's field cannot be selected.
    SelectRecord(*d_, other);
    SelectField(*d_, kPart);
    GoToListEnd(*d_);
    std::vector<uint8_t> v = Value(8, p);
    ASSERT_EQ(InsertRecord(*d_, v.data()), Status::Done);
  }
  SelectRecord(*d_, other);
  CountField(*d_, kPart, n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(Cursor(), other);
  SelectField(*d_, kPart);
  NextRecord(*d_);
  // The cursor is on "p1" here. The parent is the record that owns the list, so it is reached from
  // an element just as it was from the head above.
  SelectParent(*d_);
  EXPECT_EQ(Cursor(), other);
  // Deleting an element does not delete the elements below it. A caller has to empty the sub-lists
  // first, and the stop keeps parts from being orphaned.
  ExpectStop([&] { DeleteRecord(*d_); }, kHaltStatus);  // its sub-list is not empty
  Close();
}

TEST_F(DatabaseEngine, WriteValueReachesTheFile) {
  const std::string path = Make();
  Open(path);
  Append(*d_, kItem, "old");
  const std::vector<uint8_t> v = Value(16, "new");
  EXPECT_EQ(WriteValue(*d_, v.data()), Status::Done);
  // WriteValue changes the data in memory and marks the entry. The new text is checked in the file
  // after Close has written it.
  EXPECT_EQ(StateOf(*d_, Cursor()), EntryState::LoadedDirty);
  Close();
  ReadDatabase(path, d_);
  EXPECT_EQ(Texts(*d_, kItem), std::vector<std::string>{"new"});
  Close();
}

// ------------------------------------------------------ budget and pinning

TEST_F(DatabaseEngine, LoadedListHoldsAHundred) {
  const std::string path = Make();
  Open(path);
  std::vector<RecordId> ids;
  for (int i = 0; i < 101; ++i) ids.push_back(Append(*d_, kSmall, std::to_string(i)));
  Close();
  ReadDatabase(path, d_);
  SelectRoot(*d_);
  SelectField(*d_, kSmall);
  uint8_t buffer[4];
  for (int i = 0; i < 100; ++i) ASSERT_EQ(ReadNext(*d_, buffer), Status::Done);
  EXPECT_EQ(d_->loadedCount, 100);
  EXPECT_EQ(StateOf(*d_, ids[0]), EntryState::Loaded);
  ASSERT_EQ(ReadNext(*d_, buffer), Status::Done);
  EXPECT_EQ(d_->loadedCount, 100);
  // A released element loses its data but keeps its header, so walking the list needs no further
  // read for it.
  EXPECT_EQ(StateOf(*d_, ids[0]), EntryState::HeaderLoaded) << "the first read goes first";
  EXPECT_EQ(StateOf(*d_, ids[1]), EntryState::Loaded);
  // The loaded list is kept in order of reading: the oldest leaves at the front and the newest
  // stands last, at index 99.
  EXPECT_EQ(d_->loadedList[99], ids[100]);
  Close();
}

// The budget limits the sum of the data bytes in memory. Room is made by releasing elements
// already loaded, and lowering the budget releases them at once.
TEST_F(DatabaseEngine, DataBudget) {
  const std::string path = Make();
  Open(path);
  const RecordId large = Append(*d_, kLarge, "L");
  const RecordId medium = Append(*d_, kMedium, "M");
  EXPECT_EQ(StateOf(*d_, large), EntryState::HeaderLoaded) << "15000 + 6000 > 20000";
  EXPECT_EQ(d_->loadedBytes, 6000u);
  SetDataBudget(*d_, 5000);
  EXPECT_EQ(StateOf(*d_, medium), EntryState::HeaderLoaded);
  EXPECT_EQ(d_->loadedBytes, 0u);
  // A budget of 0 does not mean no data at all; it restores the default.
  SetDataBudget(*d_, 0);
  EXPECT_EQ(d_->dataBudget, kDefaultBudget);
  // Writes the map with both records in it. The last part of the test abandons its descriptor, and
  // reading the file again then depends on this map.
  Close();

  Open(path);
  SetDataBudget(*d_, 1000);
  std::vector<uint8_t> buffer(15000);
  SelectRoot(*d_);
  SelectField(*d_, kMedium);
  // Releasing other elements cannot help when a single one is larger than the whole budget, so the
  // read stops instead of going over the limit.
  ExpectStop([&] { ReadNext(*d_, buffer.data()); }, kHaltStatus, "6000 bytes never fit 1000");
  SetDataBudget(*d_, 0);
  // A changed element is written when it is released to make room.
  SelectRoot(*d_);
  SelectField(*d_, kMedium);
  ASSERT_EQ(ReadNext(*d_, buffer.data()), Status::Done);
  const std::vector<uint8_t> v = Value(6000, "changed");
  ASSERT_EQ(WriteValue(*d_, v.data()), Status::Done);
  SelectRoot(*d_);
  SelectField(*d_, kLarge);
  // Large needs 15000 bytes next to the 6000 of Medium, more than 20000, so the changed Medium has
  // to leave memory before the read can finish.
  ASSERT_EQ(ReadNext(*d_, buffer.data()), Status::Done);
  ASSERT_EQ(StateOf(*d_, medium), EntryState::HeaderLoaded);
  CancelDatabaseCopy(d_);  // abandoned without write-back
  ReadDatabase(path, d_);
  // The record kept its position, so the map in the file still finds it. The new text can have
  // come from the release alone.
  EXPECT_EQ(Texts(*d_, kMedium), std::vector<std::string>{"changed"});
  Close();
}

TEST_F(DatabaseEngine, Pinning) {
  const std::string path = Make();
  Open(path);
  std::vector<RecordId> ids;
  // The last insertion pushes out the data of ids[0], so 100 elements are loaded and pinning
  // ids[0] has to read it back.
  for (int i = 0; i < 101; ++i) ids.push_back(Append(*d_, kSmall, Numbered("s", i)));
  SelectRecord(*d_, ids[0]);
  RecordId id = 0;
  void* data = nullptr;
  PinCurrent(*d_, id, data);
  EXPECT_EQ(id, ids[0]);
  EXPECT_EQ(StateOf(*d_, id), EntryState::Pinned);
  // Loading ids[0] again releases one more element. Pinning then takes ids[0] out of the count,
  // which leaves 99 elements of 4 bytes, 396 bytes.
  EXPECT_EQ(d_->loadedBytes, 99u * 4) << "pinned data is not counted";
  uint8_t buffer[4];
  // While a record is pinned its data belongs to the holder of the pointer. Neither an ordinary
  // read nor a second pin is allowed until it is unpinned.
  ExpectStop([&] { ReadCurrent(*d_, buffer); }, kHaltStatus);
  ExpectStop([&] { PinRecord(*d_, id, data); }, kHaltStatus);
  // Copies the NUL as well and so fills the 4 data bytes exactly. Writing through the pointer
  // marks nothing; the true passed to UnpinRecord is what records the change.
  std::memcpy(data, "pin", 4);
  UnpinRecord(*d_, id, true);
  EXPECT_EQ(StateOf(*d_, id), EntryState::LoadedDirty);
  EXPECT_EQ(ReadCurrent(*d_, buffer), Status::Done);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "pin");
  // Each round overwrites data, so the test keeps no pointer to the earlier ones. The descriptor
  // itself has to know all pinned records for Close to deal with them.
  for (int i = 0; i < 100; ++i) PinRecord(*d_, ids[i], data);
  ExpectStop([&] { PinRecord(*d_, ids[100], data); }, kHaltStatus, "a hundred at most");
  // Close unpins them as changed and writes them back.
  Close();
  ReadDatabase(path, d_);
  EXPECT_EQ(Texts(*d_, kSmall)[0], "pin");
  Close();
}

TEST_F(DatabaseEngine, HeaderOnlyChangeKeepsData) {
  // A neighbour's deletion changes the header of an element whose data is on
  // disk; reading it afterwards loads the data, and write-back keeps it.
  const std::string path = Make();
  Open(path);
  const RecordId a = Append(*d_, kItem, "first");
  Append(*d_, kItem, "second");
  // Drops the data of both elements, so that "first" is on disk alone when its neighbour is
  // deleted.
  ClearDatabase(*d_);
  SelectRoot(*d_);
  SelectField(*d_, kItem);
  ASSERT_EQ(GoToNth(*d_, 2), Status::Done);
  uint8_t buffer[16];
  ASSERT_EQ(ReadCurrent(*d_, buffer), Status::Done);
  ASSERT_EQ(DeleteRecord(*d_), Status::Done);
  MapEntry& e = FindMapEntry(*d_, a);
  ASSERT_EQ(e.state, EntryState::LoadedDirty);
  // LoadedDirty does not promise that data is in memory: here the changed part is the header,
  // whose link to the next element was redone. Code that handles the state has to check the data
  // pointer, or write-back would lose the text.
  ASSERT_EQ(e.data, nullptr);
  SelectRecord(*d_, a);
  ASSERT_EQ(ReadCurrent(*d_, buffer), Status::Done);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "first");
  Close();
  ReadDatabase(path, d_);
  EXPECT_EQ(Texts(*d_, kItem), std::vector<std::string>{"first"});
  Close();
}

TEST_F(DatabaseEngine, ClearDatabaseWritesAndDrops) {
  const std::string path = Make();
  Open(path);
  const RecordId a = Append(*d_, kItem, "a");
  const RecordId b = Append(*d_, kItem, "b");
  const std::vector<uint8_t> v = Value(16, "B");
  // Append left the cursor on b, so this changes b and leaves a's data alone.
  ASSERT_EQ(WriteValue(*d_, v.data()), Status::Done);
  void* data = nullptr;
  PinRecord(*d_, a, data);
  // Position and header length are noted before the entry is dropped. A record's data follows its
  // header in the file, so their sum is where the first data byte must be.
  const int32_t bAt = FindMapEntry(*d_, b).position;
  const uint16_t bHeader = FindMapEntry(*d_, b).headerLength;
  ClearDatabase(*d_);
  EXPECT_EQ(ReadFile(path)[bAt + bHeader], 'B') << "the changed element was written";
  // Linking b in changed a's header, so its pin is a changed one; it stays.
  EXPECT_EQ(StateOf(*d_, a), EntryState::PinnedDirty);
  EXPECT_NE(FindMapEntry(*d_, a).header, nullptr);
  int inMemory = 0;
  ForEachEntry(*d_, [&](MapEntry& e) {
    // The pinned record is exempt: its holder still has a pointer into its data, so clearing must
    // not free it.
    if (e.id == a) return;
    if (e.header != nullptr || e.data != nullptr) ++inMemory;
    EXPECT_EQ(e.state, EntryState::OnDisk) << e.id;
  });
  EXPECT_EQ(inMemory, 0);
  EXPECT_EQ(d_->loadedCount, 0);
  // False says that the holder changed nothing. The link to b, made before the pin, must survive
  // this, and reading both elements afterwards shows that it does.
  UnpinRecord(*d_, a, false);
  EXPECT_EQ(Texts(*d_, kItem), (std::vector<std::string>{"a", "B"}));
  Close();
}

// ------------------------------------------------------------- free space

class DatabaseFreeSpace : public DatabaseEngine {
 protected:
  // A database whose free list holds ranges of these sizes, far beyond the
  // bytes that records appended in a test can reach.
  std::string WithFreeRanges(const std::vector<uint16_t>& sizes) {
    const std::string path = Make();
    std::vector<uint8_t> b = ReadFile(path);
    const uint32_t listAt = static_cast<uint32_t>(b.size()) + 1000;
    uint32_t at = listAt + 100000;
    std::vector<uint8_t> list;
    for (uint16_t s : sizes) {
      uint8_t e[6];
      Put16(e, s);
      Put32(e + 2, at);
      list.insert(list.end(), e, e + 6);
      at += s;
    }
    b.resize(listAt, 0);
    b.insert(b.end(), list.begin(), list.end());
    // The pointer is taken after the vector has grown; resize and insert may move its storage and
    // would leave an earlier pointer dangling.
    uint8_t* area = &b[kAreasOffset + (kFreeArea - 1) * 10];
    Put32(area, listAt);
    Put32(area + 4, static_cast<uint32_t>(list.size()));
    Put16(area + 8, static_cast<uint16_t>(sizes.size()));
    WriteFile(path, b);
    return path;
  }
  // Reads the descriptor's own copy of the free list, in its stored order, so a test sees the
  // effect of a request before anything is written back.
  std::vector<uint16_t> Sizes() {
    std::vector<uint16_t> s;
    for (uint16_t i = 0; i < d_->freeCount; ++i) s.push_back(Get16(d_->freeBlock + i * 6));
    return s;
  }
};

// An exact fit wins and its entry disappears. Otherwise the smallest larger range is used, and
// only if the request fills at least four fifths of it. For 50 bytes a range of 60 will do, since
// four fifths are 48, and 10 stay free; a range of 100 would need 80 and is refused.
TEST_F(DatabaseFreeSpace, Choice) {
  struct Case {
    const char* what;
    std::vector<uint16_t> ranges;
    uint32_t request;
    bool taken;
    int fromRange;  // index of the range it comes from
    std::vector<uint16_t> left;
  };
  const std::vector<Case> cases = {
      {"exact fit", {100, 60, 50}, 50, true, 2, {100, 60}},
      {"four fifths of the smallest larger", {100, 60}, 50, true, 1, {100, 10}},
      {"less than four fifths", {100}, 50, false, -1, {100}},
      {"just four fifths", {100}, 80, true, 0, {20}},
      {"the first of equal sizes", {70, 60, 60}, 55, true, 1, {70, 5, 60}},
      {"larger than every range", {10, 20}, 30, false, -1, {10, 20}},
  };
  for (const Case& c : cases) {
    Open(WithFreeRanges(c.ranges));
    // Noted before the request, because taking space changes the entry or removes it. The space
    // must come from the start of the range, with the rest staying behind it.
    std::vector<int32_t> starts;
    for (uint16_t i = 0; i < d_->freeCount; ++i) {
      starts.push_back(static_cast<int32_t>(Get32(d_->freeBlock + i * 6 + 2)));
    }
    int32_t position = -1;
    EXPECT_EQ(TakeFreeSpace(*d_, c.request, position), c.taken) << c.what;
    if (c.taken) {
      EXPECT_EQ(position, starts[c.fromRange]) << c.what;
    }
    EXPECT_EQ(Sizes(), c.left) << c.what;
    CancelDatabaseCopy(d_);
  }
}

TEST_F(DatabaseFreeSpace, NewRecordsUseItAndTheRestIsWrittenBack) {
  const uint16_t smallRecord = kRecordFixedSize + 4;  // a Small element
  // The second range fits one Small record exactly, while 200 is far too large under the
  // four-fifths rule. The record can therefore come from that one range alone.
  const std::string path = WithFreeRanges({200, smallRecord});
  Open(path);
  const int32_t exact = static_cast<int32_t>(Get32(d_->freeBlock + 6 + 2));
  const RecordId id = Append(*d_, kSmall, "abc");  // its list is appended first
  EXPECT_EQ(FindMapEntry(*d_, id).position, exact);
  Close();
  const std::vector<uint8_t> b = ReadFile(path);
  const uint8_t* area = &b[kAreasOffset + (kFreeArea - 1) * 10];
  // The exact range is used up, so the free list in the file must hold one entry, the untouched
  // 200. A range still listed would be handed out again over a live record.
  ASSERT_EQ(Get16(area + 8), 1);
  EXPECT_EQ(Get16(&b[Get32(area)]), 200);
  ReadDatabase(path, d_);
  EXPECT_EQ(Texts(*d_, kSmall), std::vector<std::string>{"abc"});
  Close();
}

// -------------------------------------------------------- files round trip

TEST_F(DatabaseEngine, RoundTripReadsBackEveryElement) {
  const std::string path = Make();
  Open(path);
  std::vector<std::vector<uint8_t>> items;
  for (int i = 0; i < 30; ++i) {
    const RecordId item = Append(*d_, kItem, "item" + std::to_string(i));
    std::vector<uint8_t> v = Value(16, "item" + std::to_string(i));
    // Puts number patterns in bytes 10 to 15 and leaves the text in front alone. Bytes are written
    // more than once and the last value stays: for i = 29, byte 15 gets 203, 209 and finally 215.
    for (int k = 0; k < 16; ++k) v[15 - k % 6] = static_cast<uint8_t>(i * 7 + k);
    SelectRecord(*d_, item);
    ASSERT_EQ(WriteValue(*d_, v.data()), Status::Done);
    items.push_back(v);
    for (int p = 0; p < i % 3; ++p) {
      SelectRecord(*d_, item);
      SelectField(*d_, kPart);
      GoToListEnd(*d_);
      std::vector<uint8_t> part = Value(8, Numbered("p", i).append(".").append(std::to_string(p)));
      ASSERT_EQ(InsertRecord(*d_, part.data()), Status::Done);
    }
  }
  Append(*d_, kLarge, "large");
  Close();

  for (int pass = 0; pass < 2; ++pass) {  // read-only, then for update
    if (pass == 0) ReadDatabase(path, d_);
    if (pass == 1) OpenDatabase(path, d_);
    SelectRoot(*d_);
    SelectField(*d_, kItem);
    std::vector<uint8_t> buffer(16);
    for (int i = 0; i < 30; ++i) {
      ASSERT_EQ(ReadNext(*d_, buffer.data()), Status::Done);
      EXPECT_EQ(buffer, items[i]) << i;
      uint16_t parts = 0;
      // Counting leaves the cursor on the item, so the loop can go on with ReadNext even when
      // there are no parts.
      CountField(*d_, kPart, parts);
      EXPECT_EQ(parts, i % 3);
      if (parts > 0) {
        const RecordId item = Cursor();
        uint8_t part[8];
        // Numbers count from 1, so parts asks for the last one, whose text ends in parts - 1. For
        // item 5 there are two parts and the text read is "p5.1".
        ASSERT_EQ(ReadNthOfField(*d_, kPart, parts, part), Status::Done);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(part)),
                  "p" + std::to_string(i) + "." + std::to_string(parts - 1));
        // Reading a part has moved the cursor into the sub-list. Without going back to the item,
        // the next ReadNext would go on among the parts.
        SelectRecord(*d_, item);
      }
    }
    EXPECT_EQ(ReadNext(*d_, buffer.data()), Status::AtEnd);
    EXPECT_EQ(Texts(*d_, kLarge), std::vector<std::string>{"large"});
    Close();
  }
}

// The map's length needs more than 16 bits here, although its count still fits. 7000 elements, the
// root and the list's head and end make 7003 entries of 10 bytes, 70,030 in all.
TEST_F(DatabaseEngine, MapBeyondSixtyFiveThousandBytes) {
  const std::string path = Make();
  Open(path);
  constexpr int kCount = 7000;  // 70,000 map bytes and more
  SelectRoot(*d_);
  SelectField(*d_, kSmall);
  // One move is enough for the whole loop: the cursor stays on the end after each insertion, so
  // the elements are appended in order.
  GoToListEnd(*d_);
  for (int i = 0; i < kCount; ++i) {
    uint8_t v[4];
    Put32(v, static_cast<uint32_t>(i));
    ASSERT_EQ(InsertRecord(*d_, v), Status::Done);
  }
  Close();
  const std::vector<uint8_t> b = ReadFile(path);
  const uint8_t* map = &b[kAreasOffset + (kMapArea - 1) * 10];
  EXPECT_GT(Get32(map + 4), 65535u);
  ReadDatabase(path, d_);
  SelectRoot(*d_);
  SelectField(*d_, kSmall);
  uint16_t n = 0;
  CountList(*d_, n);
  EXPECT_EQ(n, kCount);
  uint8_t v[4];
  ASSERT_EQ(ReadNth(*d_, kCount, v), Status::Done);
  // The values start at 0 and positions at 1, so element 7000 holds 6999.
  EXPECT_EQ(Get32(v), static_cast<uint32_t>(kCount - 1));
  Close();
}

TEST_F(DatabaseEngine, FullMapRefusesInsertion) {
  const std::string path = Make();
  Open(path);
  SelectRoot(*d_);
  // Has to come before the count is raised, because selecting the field makes the list's head and
  // end, which are records too.
  SelectField(*d_, kSmall);
  const uint32_t live = d_->liveEntries;
  d_->liveEntries = kMaxLiveRecords;  // as if the map held 65,535 records
  const RecordId last = LastId(*d_);
  uint8_t v[4] = {};
  // A full map is reported by a status and not by a stop, so the caller can go on. The last id and
  // the list's length show that the refusal came before any change.
  EXPECT_EQ(InsertRecord(*d_, v), Status::DatabaseFull);
  EXPECT_EQ(LastId(*d_), last) << "nothing was created";
  // The true count has to be back before Close, which writes the real map.
  d_->liveEntries = live;
  uint16_t n = 9;
  CountList(*d_, n);
  EXPECT_EQ(n, 0);
  Close();
}

TEST_F(DatabaseEngine, IdsAboveSixtyFiveThousand) {
  const std::string path = Make();
  Open(path);
  // Moves the id counter close to the 16-bit limit without creating that many records. The list's
  // head and end take 65531 and 65532, so the items get 65533 to 65540.
  Put32(d_->header + kLastIdOffset, 65530);
  std::vector<RecordId> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(Append(*d_, kItem, "id" + std::to_string(i)));
  EXPECT_GT(ids.back(), 65535u);
  Close();
  ReadDatabase(path, d_);
  SelectRoot(*d_);
  SelectField(*d_, kItem);
  ASSERT_EQ(FindRecord(*d_, 1, "id7"), Status::Done);
  EXPECT_EQ(Cursor(), ids.back());
  // This id is 65536, which cut to 16 bits would be 0. Finding the right position shows that the
  // whole id is kept in the map and in the links.
  SelectRecord(*d_, ids[3]);
  uint16_t position = 0;
  GetPosition(*d_, position);
  EXPECT_EQ(position, 4);
  Close();
}

// ------------------------------------------------------------------ copies

TEST_F(DatabaseEngine, CopyKeepsPositions) {
  const std::string source = Make();
  Open(source);
  for (int i = 0; i < 12; ++i) Append(*d_, kItem, Numbered("c", i));
  SelectRoot(*d_);
  SelectField(*d_, kItem);
  ASSERT_EQ(FindRecord(*d_, 1, "c4"), Status::Done);
  ASSERT_EQ(DeleteRecord(*d_), Status::Done);
  Close();

  const std::string copy = dir_.File("copy.db");
  OpenDatabaseCopy(source, copy, d_);
  Close();
  const std::vector<uint8_t> a = ReadFile(source);
  const std::vector<uint8_t> b = ReadFile(copy);
  const uint8_t* map = &a[kAreasOffset + (kMapArea - 1) * 10];
  const uint32_t mapAt = Get32(map);
  uint32_t lastByte = 0;
  // Follows the source's map, so the deleted record is not compared. An entry holds the id at 0,
  // the header length at 4 and the position at 6; the data length comes from the record's own
  // header.
  for (uint16_t i = 0; i < Get16(map + 8); ++i) {
    const uint8_t* e = &a[mapAt + i * 10];
    const uint32_t at = Get32(e + 6);
    const uint32_t length = Get16(e + 4) + RecDataLength(&a[at]);
    ASSERT_LE(at + length, b.size());
    EXPECT_TRUE(std::equal(a.begin() + at, a.begin() + at + length, b.begin() + at))
        << "record " << Get32(e);
    lastByte = std::max(lastByte, at + length);
  }
  // The copy's map must begin behind the last record, or writing it would have overwritten record
  // data.
  EXPECT_GE(Get32(&b[kAreasOffset + (kMapArea - 1) * 10]), lastByte);
  ReadDatabase(copy, d_);
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    if (i != 4) expected.push_back(Numbered("c", i));
  }
  EXPECT_EQ(Texts(*d_, kItem), expected);
  Close();
}

TEST_F(DatabaseEngine, CopyWithChanges) {
  // While copying, deleting an element changes its neighbours' headers
  // only; their data is still only in the source and must reach the copy.
  const std::string source = Make();
  Open(source);
  for (const char* t : {"left", "gone", "right"}) Append(*d_, kItem, t);
  Close();
  const std::string copy = dir_.File("copy.db");
  OpenDatabaseCopy(source, copy, d_);
  SelectRoot(*d_);
  SelectField(*d_, kItem);
  // Moves to "gone" by position. Its deletion relinks "left" and "right", whose data has not been
  // asked for.
  ASSERT_EQ(GoToNth(*d_, 2), Status::Done);
  uint8_t buffer[16];
  ASSERT_EQ(ReadCurrent(*d_, buffer), Status::Done);
  ASSERT_EQ(DeleteRecord(*d_), Status::Done);
  Append(*d_, kItem, "added");
  Close();
  ReadDatabase(copy, d_);
  EXPECT_EQ(Texts(*d_, kItem), (std::vector<std::string>{"left", "right", "added"}));
  Close();
}

TEST_F(DatabaseEngine, CancelledCopy) {
  const std::string source = Make();
  const std::string copy = dir_.File("copy.db");
  OpenDatabaseCopy(source, copy, d_);
  // Reads through the list before cancelling, so the copy is given up after use and not straight
  // after opening.
  Texts(*d_, kItem);
  CancelDatabaseCopy(d_);
  EXPECT_EQ(d_, nullptr);
  EXPECT_EQ(CheckDatabase(copy, "[TEST]", "1.0"), kCheckNotDatabase) << "no header was written";
  DeleteDatabase(copy);
  EXPECT_FALSE(fs::exists(copy));
  ExpectStop([&] { OpenDatabaseCopy(dir_.File("none.db"), copy, d_); }, kHaltStatus);
}

// ------------------------------------------------------- schema utilities

TEST_F(DatabaseEngine, StampSchemaVersion) {
  const std::string path = Make();
  const std::vector<uint8_t> before = ReadFile(path);
  EXPECT_EQ(StampSchemaVersion(path, "[TEST]", "9.9", "2.0"), kCheckWrongSchemaVersion);
  EXPECT_EQ(StampSchemaVersion(path, "[NONE]", "1.0", "2.0"), kCheckWrongSchemaName);
  EXPECT_EQ(StampSchemaVersion(dir_.File("none.db"), "[TEST]", "1.0", "2.0"), kCheckCannotOpen);
  EXPECT_EQ(ReadFile(path), before) << "a refused stamp changes nothing";

  EXPECT_EQ(StampSchemaVersion(path, "[TEST]", "1.0", "2.0"), kCheckOk);
  EXPECT_EQ(CheckDatabase(path, "[TEST]", "2.0"), kCheckOk);
  // The schema id's texts take 11 bytes each, the NUL included.
  char name[11];
  char version[11];
  GetSchemaId(path, name, version);
  EXPECT_STREQ(name, "[TEST]");
  EXPECT_STREQ(version, "2.0");
  const std::vector<uint8_t> after = ReadFile(path);
  ASSERT_EQ(after.size(), before.size());
  const uint32_t types = Get32(&before[kAreasOffset + 10]);
  const uint32_t schemaId = Get32(&before[kAreasOffset]);
  for (size_t i = 0; i < after.size(); ++i) {
    // Each type entry is 36 bytes and starts with a 30-byte label. Stamping clears the labels,
    // while the 6 bytes behind them must stay. The lower bound is tested first, so the unsigned
    // subtraction cannot wrap.
    const bool label = i >= types && i < types + 6 * 36 && (i - types) % 36 < 30;
    // The version is the second 11-byte text of the schema id, at 11 to 21. Its bytes may differ
    // and are not compared here; the new text was checked above.
    const bool versionField = i >= schemaId + 11 && i < schemaId + 22;
    if (label) {
      EXPECT_EQ(after[i], 0) << i;
    } else if (!versionField) {
      EXPECT_EQ(after[i], before[i]) << i;
    }
  }
  // The buffers still hold the id read before. Empty strings show that a missing file clears them
  // and does not leave old values behind.
  GetSchemaId(dir_.File("none.db"), name, version);
  EXPECT_STREQ(name, "");
  EXPECT_STREQ(version, "");
}

// ------------------------------------------------------------ write faults

TEST_F(DatabaseEngine, FailedWritesAreReported) {
  WriteFile(dir_.File("s.schema"), SchemaBytes(TestSchema()));
  const std::vector<uint8_t> pristine = ReadFile(Make());
  const std::string path = dir_.File("work.db");
  // Fail each write of a creation in turn, then each write of a write-back:
  // the only outcomes are success with no fault, or a reported failure.
  for (platform::faults::Kind kind :
       {platform::faults::Kind::kFailedWrite, platform::faults::Kind::kShortWrite}) {
    // The loop finds the number of writes by itself. It makes write 1 fail, then write 2, and so
    // on, until a run ends with no fault fired, which means that creation has fewer than n writes.
    // That last run must succeed.
    for (uint32_t n = 1;; ++n) {
      platform::faults::Arm(kind, n);
      const bool ok = CreateDatabase(path, dir_.File("s.schema"));
      const bool fired = platform::faults::Fired();
      // Fired is read before the fault is disarmed, and disarming comes before the next round, so
      // the fault can strike only the call under test.
      platform::faults::Disarm();
      EXPECT_EQ(ok, !fired) << "creation write " << n;
      if (!fired) break;
    }
    for (uint32_t n = 1;; ++n) {
      // Each round starts from the same good file, since the failed write-back before it may have
      // left a half-written one.
      WriteFile(path, pristine);
      Open(path);
      Append(*d_, kItem, "x");
      // Armed after Append, so the writes counted here are those of the closing alone.
      platform::faults::Arm(kind, n);
      const bool ok = CloseDatabase(d_);
      const bool fired = platform::faults::Fired();
      platform::faults::Disarm();
      EXPECT_EQ(ok, !fired) << "write-back write " << n;
      if (!fired) break;
    }
  }
  // A write that fails before the write-back is reported by it too.
  WriteFile(path, pristine);
  Open(path);
  platform::faults::Arm(platform::faults::Kind::kFailedWrite, 1);
  Append(*d_, kItem, "x");
  platform::faults::Disarm();
  // The failure is remembered in the descriptor. The fault is already disarmed, so later writes
  // can succeed, yet both the flush and the close must still report that something was lost.
  EXPECT_TRUE(WritesFailed(*d_));
  EXPECT_FALSE(FlushDatabase(*d_));
  EXPECT_FALSE(CloseDatabase(d_));
}

// ------------------------------------------------------ the read-only view

TEST_F(DatabaseEngine, ViewShowsTheFileAsStoredAndChangesNothing) {
  const std::string path = Make();
  Open(path);
  const RecordId item = Append(*d_, kItem, "it");
  SelectField(*d_, kPart);
  const std::vector<uint8_t> part = Value(8, "pa");
  // The cursor is on the head of the new sub-list, so the part becomes its first element.
  ASSERT_EQ(InsertRecord(*d_, part.data()), Status::Done);
  Close();
  const std::vector<uint8_t> before = ReadFile(path);

  FileHeader header{};
  // Works from the path alone and needs no open descriptor.
  ASSERT_TRUE(ReadFileHeader(path, header));
  EXPECT_STREQ(header.magic, "[QXDB]");
  EXPECT_EQ(header.lastId, Get32(&before[kLastIdOffset]));
  const Area& map = header.areas[kMapArea - 1];
  EXPECT_EQ(map.count, 7u) << "the root, two lists with their heads and ends, the item, its part";
  EXPECT_EQ(map.length, map.count * kMapEntrySize);

  ReadDatabase(path, d_);
  char name[11];
  char version[11];
  ASSERT_TRUE(GetLoadedSchemaId(*d_, name, version));
  EXPECT_STREQ(name, "[TEST]");
  ASSERT_EQ(RecordTypeCount(*d_), 6);
  EXPECT_EQ(GetRecordType(*d_, kLarge).dataSize, 15000);
  // Fields are numbered from 1 across all types, so 2 is Item's second field, its list of parts.
  EXPECT_EQ(GetField(*d_, 2).kind, kListFieldKind);
  EXPECT_EQ(GetField(*d_, 2).listType, kPart);
  EXPECT_EQ(FreeRangeCount(*d_), 0);

  // The root has a list per type; an Item has its one list field.
  ASSERT_EQ(CountLists(*d_, 1), 6);
  const ListSlot items = GetList(*d_, 1, kItem);
  EXPECT_EQ(items.field, kItem);
  EXPECT_NE(items.head, 0u);
  EXPECT_EQ(GetList(*d_, 1, kMark).head, 0u) << "a list never selected";
  ASSERT_EQ(CountLists(*d_, item), 1);
  const ListSlot parts = GetList(*d_, item, 1);
  // Slots number the list fields alone, while field counts all fields of the type. Item's first
  // field is a plain key, so its list is field 2 in slot 1.
  EXPECT_EQ(parts.slot, 1);
  EXPECT_EQ(parts.field, kPart);
  EXPECT_EQ(GetRecordKind(*d_, parts.head), RecordKind::ListHead);
  EXPECT_EQ(GetRecordKind(*d_, item), RecordKind::Element);
  EXPECT_EQ(RecordPosition(*d_, item), FindMapEntry(*d_, item).position);
  const RecordId cursor = Cursor();
  ExpectStop([&] { GetList(*d_, item, 2); }, kHaltStatus, "a list the record does not have");
  ExpectStop([&] { GetFreeRange(*d_, 1); }, kHaltStatus, "a free range the file does not have");
  // Neither the viewing calls nor a stop inside them may move the cursor.
  EXPECT_EQ(Cursor(), cursor);
  Close();
  EXPECT_EQ(ReadFile(path), before);

  EXPECT_FALSE(ReadFileHeader(dir_.File("none.db"), header));
  // One byte less than a whole header must be refused like a missing file, without a stop.
  WriteFile(dir_.File("short.db"), std::vector<uint8_t>(before.begin(), before.begin() + 93));
  EXPECT_FALSE(ReadFileHeader(dir_.File("short.db"), header));
}

}  // namespace
}  // namespace database_kit
