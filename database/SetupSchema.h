// The schema of the setup database Install.DB, schema "[QXINST]" version
// "2.24": nine record types, and under the root one list of each. Root
// field f holds the list of record type f; the data of its first element is
// the value that the setup loader copies:
//
//   field  record type     data size  copied to
//   1-5    character table       256  SetupStrings tables 1 to 5
//   6      Installation         2294  InstallSettings from offset 40
//   7      Settings7              14  InstallSettings from offset 2334
//   8      Settings8               4  InstallSettings from offset 2348
//   9      StatusTexts          1152  nine 128-byte texts, then StatusDef
//
// A value may be shorter than its type's data size, never longer. Inside the
// installation record lie the fourteen 40-character name fields of Install.h.

#ifndef TIFF2VOR_DATABASE_SETUPSCHEMA_H_
#define TIFF2VOR_DATABASE_SETUPSCHEMA_H_

#include <cstdint>

#include "database/Install.h"
#include "database/SetupStrings.h"
#include "database/StatusDef.h"

namespace SetupSchema {

inline constexpr char kName[] = "[QXINST]";
inline constexpr char kVersion[] = "2.24";

// Root fields, which are also the numbers of their record types.
enum Field : uint16_t {
  kSortWeights = 1,
  kFoldingMap = 2,
  kSecondCaseMap = 3,
  kTable4 = 4,
  kTable5 = 5,
  kInstallation = 6,
  kSettings7 = 7,
  kSettings8 = 8,
  kStatusTexts = 9,
};

struct RecordType {
  const char* label;  // at most 29 characters: the label field holds 30 bytes
  uint16_t dataSize;  // the room for the value
};

constexpr uint16_t kTypeCount = 9;
// kTypes[f - 1] is record type f.
inline constexpr RecordType kTypes[kTypeCount] = {
    {"SortWeights", SetupStrings::kTableSize},
    {"FoldingMap", SetupStrings::kTableSize},
    {"SecondCaseMap", SetupStrings::kTableSize},
    {"Table4", SetupStrings::kTableSize},
    {"Table5", SetupStrings::kTableSize},
    {"Installation", Install::kRecordSize},
    {"Settings7", Install::kField7Size},
    {"Settings8", Install::kField8Size},
    {"StatusTexts", StatusDef::kStatusTextCount* StatusDef::kLoadedTextSize},
};

constexpr const RecordType& Type(uint16_t field) { return kTypes[field - 1]; }

static_assert(kTable5 == SetupStrings::kTableCount, "root fields 1 to 5 fill the tables");
static_assert(Type(kStatusTexts).dataSize == 1152);
static_assert(Install::kRecordOffset + Install::kRecordSize == Install::kField7Offset);
static_assert(Install::kField7Offset + Install::kField7Size == Install::kField8Offset);

}  // namespace SetupSchema

#endif  // TIFF2VOR_DATABASE_SETUPSCHEMA_H_
