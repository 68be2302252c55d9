/*
 * Holds the settings in zero-filled static storage; start-up sets the path that LoadSetup later
 * prefixes.
 */
#include "database/Install.h"

#include "system/RawStrings.h"

namespace Install {

char InstallSettings[kSettingsSize];

void InitInstall() {
  RawStrings::Assign("Install.DB",
                     std::span<char>(InstallSettings + kDatabasePathOffset, kNameFieldSize));
}

}  // namespace Install
