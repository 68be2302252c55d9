#include "database/Install.h"

#include "system/RawStrings.h"
#include "system/Startup.h"

namespace Install {

char InstallSettings[kSettingsSize];

void InitInstall() {
  RawStrings::Assign("Install.DB",
                     std::span<char>(InstallSettings + kDatabasePathOffset, kNameFieldSize));
}

namespace {
[[maybe_unused]] const bool joined = (Startup::Join(Startup::Module::Install, InitInstall), true);
}  // namespace

}  // namespace Install
