// Shared pieces of the database tests: schema files written from a short
// description, a look inside a descriptor, and stops
// caught as the tests expect them.

#ifndef TIFF2VOR_TESTS_DATABASE_DATABASETESTKIT_H_
#define TIFF2VOR_TESTS_DATABASE_DATABASETESTKIT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "database/Database.h"
#include "database/DatabaseInternal.h"
#include "platform/Platform.h"
#include "tests/common/TestFiles.h"

namespace database_kit {

namespace fs = std::filesystem;
using Database::DatabaseDescriptor;
using Database::EntryState;
using Database::RecordId;
using Database::Status;

using testfiles::ReadFile;
using testfiles::TempDir;
using testfiles::WriteFile;

struct FieldSpec {
  uint8_t kind = 0;  // 1 = list field
  uint16_t listType = 0;
  uint16_t position = 1;
  std::string label;
};

struct TypeSpec {
  uint16_t dataSize = 0;
  std::vector<FieldSpec> fields;
  std::string label;
};

struct SchemaSpec {
  std::string magic = "[QXDB]";
  std::string engineVersion = "1.00";
  std::string name = "[TEST]";
  std::string version = "1.0";
  uint32_t schemaIdLength = 24;  // as the schema-id area declares it
  std::vector<TypeSpec> types;
};

std::vector<uint8_t> SchemaBytes(const SchemaSpec& spec);

// The schema most tests use; its root has one slot per type:
//   1 Item   16 bytes: key text at 1, a list of Parts (field 2)
//   2 Part    8 bytes: key text at 1
//   3 Mark    0 bytes
//   4 Large  15000 bytes
//   5 Medium  6000 bytes
//   6 Small     4 bytes
enum TestType : uint16_t { kItem = 1, kPart = 2, kMark = 3, kLarge = 4, kMedium = 5, kSmall = 6 };
SchemaSpec TestSchema();

// Writes the schema file and creates the database from it; the path of the
// database.
std::string MakeDatabase(const TempDir& dir, const SchemaSpec& spec = TestSchema(),
                         const std::string& name = "test.db");

// A data buffer of the type's size whose first bytes hold text.
std::vector<uint8_t> Value(uint16_t size, const std::string& text);

// Appends an element whose data starts with text to the list of root field
// `field`; its id.
RecordId Append(DatabaseDescriptor& d, uint16_t field, const std::string& text);

// The state of an entry, erased ones included; Unused when the id is not in
// the map.
EntryState StateOf(DatabaseDescriptor& d, RecordId id);

// The texts of the list of root field `field`, in list order.
std::vector<std::string> Texts(DatabaseDescriptor& d, uint16_t field);

// Expects act to stop the program with that status; a descriptor that the
// stop left open can then be abandoned.
template <typename Act>
void ExpectStop(Act act, uint16_t expectedStatus, const std::string& what = "") {
  bool stopped = false;
  try {
    act();
  } catch (const platform::StopRequest& stop) {
    stopped = true;
    EXPECT_EQ(stop.status, expectedStatus) << what;
  }
  EXPECT_TRUE(stopped) << what << ": no stop";
}

// A text as the engine takes it.
inline std::span<const char> Text(const std::string& s) { return {s.c_str(), s.size() + 1}; }

constexpr uint16_t kHaltStatus = 4;
constexpr uint16_t kFatalStatus = 1;

}  // namespace database_kit

#endif  // TIFF2VOR_TESTS_DATABASE_DATABASETESTKIT_H_
