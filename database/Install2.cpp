#include "database/Install2.h"

#include "database/Database.h"
#include "database/Install.h"
#include "database/SetupSchema.h"
#include "database/SetupStrings.h"
#include "database/StatusDef.h"
#include "system/DOS.h"
#include "system/FIO.h"
#include "system/Fast.h"
#include "system/RawStrings.h"
#include "system/System.h"

namespace Install2 {

char ProductDir[128];

namespace {

constexpr char kInvalidVersion[] = "Invalid version of Install database";
constexpr char kNoProductDir[] = "ZV string not found in DOS environment";
constexpr char kProductDirTooLong[] =
    "ZV directory too long: setup file names must fit in 39 characters";

using namespace SetupSchema;

constexpr uint16_t kWorkTexts = StatusDef::kStatusTextCount;
constexpr uint16_t kWorkTextSize = StatusDef::kLoadedTextSize;

// The setup database while LoadSetup reads it. A refusal closes it before
// the program stops (it was opened read-only: nothing is written).
Database::DatabaseDescriptor* setupDatabase = nullptr;

void CloseSetup() {
  if (setupDatabase != nullptr) Database::CloseDatabase(setupDatabase);
}

[[noreturn]] void Refuse(const char* message) {
  CloseSetup();
  FIO::FatalError(0, std::span<const char>(message, RawStrings::LengthRaw(message) + 1));
}

[[noreturn]] void Halt() {
  CloseSetup();
  HALT();
}

// Copies the first element of root field `field` to destination, which has
// room for the field's record type. A value that would not fit is a setup of
// another layout.
void LoadRootField(uint16_t field, void* destination) {
  const uint16_t room = Type(field).dataSize;
  Database::DatabaseDescriptor& d = *setupDatabase;
  Database::SelectRoot(d);
  Database::SelectField(d, field);
  if (Database::NextRecord(d) != Database::Status::Done) Halt();
  if (Database::GetDataLength(d) > room) Refuse(kInvalidVersion);
  if (Database::ReadCurrent(d, destination) != Database::Status::Done) Halt();
}

std::span<char> SettingsField(uint16_t offset, uint16_t size) {
  return {Install::InstallSettings + offset, size};
}

}  // namespace

void PrefixProductDir(std::span<char> name) {
  char kept[128];
  RawStrings::Assign(name, kept);
  // A name that did not fit would be cut short, and a file looked for in
  // the wrong place: refuse it instead.
  const uint32_t needed = RawStrings::Length(ProductDir) + 1u + RawStrings::Length(kept);
  if (name.empty() || needed > name.size() - 1) Refuse(kProductDirTooLong);
  RawStrings::Assign(ProductDir, name);
  RawStrings::Append("\\", name);
  RawStrings::Append(kept, name);
}

void LoadSetup() {
  // One left by a run that an engine stop ended belongs to that run's heap.
  setupDatabase = nullptr;
  if (!DOS::GetEnv("ZV", ProductDir)) Refuse(kNoProductDir);
  const std::span<char> path = SettingsField(Install::kDatabasePathOffset, Install::kNameFieldSize);
  PrefixProductDir(path);
  if (Database::CheckDatabase(path, kName, kVersion) != Database::kCheckOk) {
    Refuse(kInvalidVersion);
  }
  Database::ReadDatabase(path, setupDatabase);
  for (uint16_t table = kSortWeights; table <= kTable5; ++table) {
    LoadRootField(table, SetupStrings::Tables[table - 1]);
  }
  LoadRootField(kInstallation, Install::InstallSettings + Install::kRecordOffset);
  for (uint16_t offset : Install::kNameFieldOffsets) {
    PrefixProductDir(SettingsField(offset, Install::kNameFieldSize));
  }
  LoadRootField(kSettings7, Install::InstallSettings + Install::kField7Offset);
  LoadRootField(kSettings8, Install::InstallSettings + Install::kField8Offset);
  char work[kWorkTexts][kWorkTextSize] = {};
  static_assert(sizeof work == Type(kStatusTexts).dataSize);
  LoadRootField(kStatusTexts, work);
  for (uint16_t k = 0; k < kWorkTexts; ++k) {
    Fast::MoveBlock(work[k], StatusDef::StatusTexts[k], kWorkTextSize);
  }
  CloseSetup();
}

}  // namespace Install2
