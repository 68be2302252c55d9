// Damaged databases: every byte of the header and the map of a real
// Install.DB changed, truncations at every area boundary, links that go
// round in a cycle and a map out of order. Opening, reading and writing
// back either work or stop with HALT; nothing may crash, overrun or hang.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "database/Database.h"
#include "database/DatabaseInternal.h"
#include "platform/Platform.h"
#include "tests/common/Programs.h"
#include "tests/database/DatabaseTestKit.h"

namespace database_kit {
namespace {

using namespace Database;

// Reads what the setup loader reads, and more: every list of the root, its
// length, each element's data and a search.
void Walk(DatabaseDescriptor& d) {
  const uint16_t slots = RecSlotCount(GetRecordHeader(d, 1));
  for (uint16_t f = 1; f <= slots && f <= 12; ++f) {
    SelectRoot(d);
    SelectField(d, f);
    uint16_t n = 0;
    CountList(d, n);
    for (uint16_t k = 1; k <= n && k <= 4; ++k) {
      SelectRoot(d);
      if (GoToNthOfField(d, f, k) != Status::Done) break;
      std::vector<uint8_t> data(GetDataLength(d) + 1u);
      ReadCurrent(d, data.data());
    }
  }
  SelectRoot(d);
  SelectField(d, 6);
  FindRecord(d, 20, "TEMP\\");
}

enum class Mode { kRead, kUpdate };

// Opens the file, walks it and closes it (writing back in update mode).
// Passes when that works or stops with HALT; afterwards nothing is left
// allocated.
void Survive(const std::string& path, Mode mode, const std::string& what) {
  DatabaseDescriptor* d = nullptr;
  try {
    if (mode == Mode::kRead) {
      ReadDatabase(path, d);
    } else {
      OpenDatabase(path, d);
    }
    Walk(*d);
    CloseDatabase(d);
  } catch (const platform::StopRequest& stop) {
    EXPECT_EQ(stop.status, kHaltStatus) << what;
    if (d != nullptr) CancelDatabaseCopy(d);
  }
}

class DatabaseDamage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    product_ = new TempDir;
    ASSERT_TRUE(testfiles::MakeProductDir(product_->path()));
    original_ = new std::vector<uint8_t>(ReadFile(product_->File("Install.DB")));
  }
  static void TearDownTestSuite() {
    delete original_;
    delete product_;
  }

  void Try(const std::vector<uint8_t>& bytes, const std::string& what) {
    const std::string path = work_.File("damaged.db");
    for (Mode mode : {Mode::kRead, Mode::kUpdate}) {
      WriteFile(path, bytes);
      Survive(path, mode, what);
    }
  }

  static TempDir* product_;
  static std::vector<uint8_t>* original_;
  TempDir work_;
};

TempDir* DatabaseDamage::product_ = nullptr;
std::vector<uint8_t>* DatabaseDamage::original_ = nullptr;

TEST_F(DatabaseDamage, TheOriginalReadsWhole) {
  const std::string path = work_.File("whole.db");
  WriteFile(path, *original_);
  DatabaseDescriptor* d = nullptr;
  ReadDatabase(path, d);
  Walk(*d);
  uint16_t n = 0;
  SelectRoot(*d);
  CountField(*d, 9, n);
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(CloseDatabase(d));
}

TEST_F(DatabaseDamage, EveryHeaderAndMapByteChanged) {
  const std::vector<uint8_t>& b = *original_;
  const uint8_t* map = &b[kAreasOffset + (kMapArea - 1) * kAreaDescriptorSize];
  const uint32_t mapAt = Get32(map);
  const uint32_t mapEnd = mapAt + Get32(map + kAreaLengthOffset);
  ASSERT_EQ(mapEnd, b.size());
  std::vector<size_t> offsets;
  for (size_t i = 0; i < kHeaderSize; ++i) offsets.push_back(i);
  for (size_t i = mapAt; i < mapEnd; ++i) offsets.push_back(i);
  for (size_t at : offsets) {
    for (uint8_t mask : {0xFF, 0x01, 0x80}) {
      std::vector<uint8_t> damaged = b;
      damaged[at] ^= mask;
      Try(damaged, "byte " + std::to_string(at) + " ^ " + std::to_string(mask));
    }
  }
}

TEST_F(DatabaseDamage, TruncatedAtEveryAreaBoundary) {
  const std::vector<uint8_t>& b = *original_;
  std::vector<size_t> cuts = {0, 1, kHeaderSize - 1, kHeaderSize};
  for (uint16_t a = 1; a <= kAreaCount; ++a) {
    const uint8_t* area = &b[kAreasOffset + (a - 1) * kAreaDescriptorSize];
    const size_t at = Get32(area);
    const size_t end = at + Get32(area + kAreaLengthOffset);
    for (size_t cut : {at, at + 1, end - 1, end}) {
      if (at != 0 && cut < b.size()) cuts.push_back(cut);
    }
  }
  for (size_t cut : cuts) {
    Try(std::vector<uint8_t>(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(cut)),
        "cut at " + std::to_string(cut));
  }
}

// Small fixtures of faults no single byte change gives.
class DatabaseCrafted : public ::testing::Test {
 protected:
  // A database with items "a" to "e" in the list of root field 1; the ids
  // of the items.
  std::vector<RecordId> Make(const std::string& path) {
    std::vector<RecordId> ids;
    WriteFile(path + ".schema", SchemaBytes(TestSchema()));
    EXPECT_TRUE(CreateDatabase(path, path + ".schema"));
    DatabaseDescriptor* d = nullptr;
    OpenDatabase(path, d);
    for (const char* t : {"a", "b", "c", "d", "e"}) ids.push_back(Append(*d, kItem, t));
    EXPECT_TRUE(CloseDatabase(d));
    return ids;
  }
  // The file position of record id's header, from the map.
  static size_t HeaderAt(const std::vector<uint8_t>& b, RecordId id) {
    const uint8_t* map = &b[kAreasOffset + (kMapArea - 1) * kAreaDescriptorSize];
    for (uint16_t i = 0; i < Get16(map + 8); ++i) {
      const uint8_t* e = &b[Get32(map) + i * kMapEntrySize];
      if (Get32(e) == id) return Get32(e + kMapPositionOffset);
    }
    ADD_FAILURE() << "no record " << id;
    return 0;
  }
  TempDir dir_;
};

TEST_F(DatabaseCrafted, CyclicLinksStop) {
  const std::string path = dir_.File("cycle.db");
  const std::vector<RecordId> ids = Make(path);
  std::vector<uint8_t> b = ReadFile(path);
  // d -> b: from the head the walk goes a b c d b c d ... and never ends.
  Put32(&b[HeaderAt(b, ids[3]) + kRecNextOffset], ids[1]);
  WriteFile(path, b);
  DatabaseDescriptor* d = nullptr;
  ReadDatabase(path, d);
  const RecordId e = ids[4];
  const struct {
    const char* what;
    std::function<void(DatabaseDescriptor&)> act;
  } walks[] = {
      {"CountList",
       [](DatabaseDescriptor& db) {
         uint16_t count;
         SelectRoot(db);
         SelectField(db, kItem);
         CountList(db, count);
       }},
      {"FindRecord",
       [](DatabaseDescriptor& db) {
         SelectRoot(db);
         SelectField(db, kItem);
         FindRecord(db, 1, "none");
       }},
      {"GetPosition of an element off the loop",
       [e](DatabaseDescriptor& db) {
         SelectRecord(db, e);
         uint16_t position;
         GetPosition(db, position);
       }},
  };
  for (const auto& w : walks) ExpectStop([&] { w.act(*d); }, kHaltStatus, w.what);
  CancelDatabaseCopy(d);

  // The dump walks every list: it says so, in one line, and shows nothing.
  const testfiles::Outcome dump = testfiles::RunProgram(VORSETUP_EXE, {"dump", path});
  EXPECT_EQ(dump.code, 1);
  EXPECT_EQ(dump.out, "");
  EXPECT_EQ(dump.err, "vorsetup: " + path + " is damaged: its lists go round in a cycle\n");
}

TEST_F(DatabaseCrafted, MapOutOfOrderAndBadSlots) {
  const std::string path = dir_.File("order.db");
  const std::vector<RecordId> ids = Make(path);
  const std::vector<uint8_t> good = ReadFile(path);
  const uint8_t* map = &good[kAreasOffset + (kMapArea - 1) * kAreaDescriptorSize];
  const uint32_t mapAt = Get32(map);
  const uint16_t count = Get16(map + 8);
  std::vector<std::vector<uint8_t>> variants;
  {
    std::vector<uint8_t> b = good;  // the map reversed
    for (uint16_t i = 0; i < count / 2; ++i) {
      std::swap_ranges(b.begin() + mapAt + i * 10, b.begin() + mapAt + i * 10 + 10,
                       b.begin() + mapAt + (count - 1 - i) * 10);
    }
    variants.push_back(b);
  }
  {
    std::vector<uint8_t> b = good;  // a root slot holding only a head
    Put32(&b[HeaderAt(b, 1) + kRecSlotsOffset + 4], 0);
    variants.push_back(b);
  }
  {
    std::vector<uint8_t> b = good;  // an element claiming a thousand slots
    Put16(&b[HeaderAt(b, ids[2]) + kRecSlotCountOffset], 1000);
    variants.push_back(b);
  }
  {
    std::vector<uint8_t> b = good;  // a list head that points at itself
    const RecordId head = Get32(&b[HeaderAt(b, 1) + kRecSlotsOffset]);
    Put32(&b[HeaderAt(b, head) + kRecNextOffset], head);
    variants.push_back(b);
  }
  for (size_t i = 0; i < variants.size(); ++i) {
    for (Mode mode : {Mode::kRead, Mode::kUpdate}) {
      WriteFile(path, variants[i]);
      Survive(path, mode, "variant " + std::to_string(i));
    }
  }
}

}  // namespace
}  // namespace database_kit
