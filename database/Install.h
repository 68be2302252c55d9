// Module Install: the installation settings, 2,352 bytes.
//
//   offset    size  content
//   0         40    path of the setup database ("Install.DB" at start-up)
//   40        2294  the installation record (root field 6 of Install.DB)
//   2334      14    root field 7
//   2348      4     root field 8
//
// Inside the installation record, fourteen 40-character name fields are
// prefixed with the product directory by the setup loader; the one at 2225
// is TempDirectory, where the picture writer makes its temporary file.

#ifndef TIFF2VOR_DATABASE_INSTALL_H_
#define TIFF2VOR_DATABASE_INSTALL_H_

#include <cstdint>
#include <span>

#include "system/Startup.h"

namespace Install {

constexpr uint16_t kSettingsSize = 2352;
constexpr uint16_t kDatabasePathOffset = 0;
constexpr uint16_t kRecordOffset = 40;
constexpr uint16_t kRecordSize = 2294;
constexpr uint16_t kField7Offset = 2334;
constexpr uint16_t kField7Size = 14;
constexpr uint16_t kField8Offset = 2348;
constexpr uint16_t kField8Size = 4;
constexpr uint16_t kNameFieldSize = 40;
constexpr uint16_t kTempDirectoryOffset = 2225;

// The fourteen name fields that the setup loader prefixes with the product
// directory, by offset in InstallSettings, in the order it processes them.
constexpr uint16_t kNameFieldCount = 14;
inline constexpr uint16_t kNameFieldOffsets[kNameFieldCount] = {
    123, 163, 203, 1715, 1505, 1905, 1945, 1985, 2025, 2065, 2105, 2145, 2185, 2225};

extern char InstallSettings[kSettingsSize];

// The module's start-up, place 14 (after MenuDef, before Conv2): the
// database path := "Install.DB".
void InitInstall();
inline const Startup::Step startupStep{14, InitInstall};

inline std::span<char> TempDirectory() {
  return {InstallSettings + kTempDirectoryOffset, kNameFieldSize};
}

}  // namespace Install

#endif  // TIFF2VOR_DATABASE_INSTALL_H_
