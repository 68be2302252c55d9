// LoadSetup on an arbitrary Install.DB: the schema check, the read-only
// opening, the nine root fields and the prefixing of the fourteen names.
//
// Each input becomes the Install.DB of a short product folder that ZV names;
// the run is the program's start-up chain and LoadSetup, through System::Run.
// A run must end with exit code 0 or 1 and leave no SWAPFILE. A run that
// loads the setup must leave the database path and every name field as the
// product folder, a backslash and a NUL-terminated rest inside its 40
// characters.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "database/Install.h"
#include "database/Install2.h"
#include "fuzz/FuzzSupport.h"
#include "system/RawStrings.h"

namespace {

fuzz::fs::path product;
bool loaded = false;

void CheckPrefixed(uint16_t offset) {
  const char* field = Install::InstallSettings + offset;
  const void* nul = std::memchr(field, 0, Install::kNameFieldSize);
  if (nul == nullptr) fuzz::Fail("name field " + std::to_string(offset) + " has no NUL");
  const std::string text(field);
  const std::string prefix = std::string(Install2::ProductDir) + "\\";
  if (text.compare(0, prefix.size(), prefix) != 0) {
    fuzz::Fail("name field " + std::to_string(offset) + " is not in the product folder: " + text);
  }
}

void Body() {
  loaded = false;
  Install2::LoadSetup();
  loaded = true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::EnterWorkFolder("loadsetup");
  product = fuzz::MakeShortFolder();
  fuzz::UseProductDir(product);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteFile(product / "Install.DB", data, size);
  const int code = fuzz::RunProgram({"TIFF2Vor"}, Body);
  if (loaded) {
    fuzz::Require(code == 0, "the setup loaded but the run failed");
    CheckPrefixed(Install::kDatabasePathOffset);
    for (uint16_t offset : Install::kNameFieldOffsets) CheckPrefixed(offset);
  } else {
    fuzz::Require(code == 1, "the setup did not load but the run succeeded");
  }
  return 0;
}
