// Real input files cut short at every length: a libtiff-written page (whose
// directory and its arrays lie behind the image data) and the setup tool's
// Install.DB. Every cut must end in a refusal or a stop with exit code 1,
// never a crash or a hang; a cut that still leaves the program everything
// it reads may succeed, but then with exactly the result of the whole file.

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>

#include "converter/TIFF2Vorlan.h"
#include "database/DatabaseInternal.h"
#include "database/Install.h"
#include "database/Install2.h"
#include "database/SetupStrings.h"
#include "database/StatusDef.h"
#include "tests/hardening/HardeningTestKit.h"

namespace {

using hardening_kit::Bytes;
namespace fs = hardening_kit::fs;

Bytes Cut(const Bytes& whole, size_t length) {
  return Bytes(whole.begin(), whole.begin() + length);
}

struct Tally {
  size_t refused = 0;
  size_t converted = 0;
};

class Truncation : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(hardening_kit::MakeProductDir(product_.path())); }

  hardening_kit::TempDir work_;
  hardening_kit::TempDir product_;
};

// Every length of a page from nothing to one byte short. Strips of one row,
// so that the StripOffsets and StripByteCounts arrays lie outside the
// directory, and the page's description text too.
TEST_F(Truncation, LibtiffPageAtEveryLength) {
  for (const char* rowsPerStrip : {"1", "8"}) {
    SCOPED_TRACE(std::string("rows per strip ") + rowsPerStrip);
    ASSERT_TRUE(hardening_kit::MakeSamplePage(work_ / "whole.tif", {"--width", "40", "--length", "24",
                                                           "--rows-per-strip", rowsPerStrip}));
    const Bytes whole = hardening_kit::ReadFile(work_ / "whole.tif");
    auto convert = [&] {
      std::error_code ec;
      fs::remove(work_ / "out.pic", ec);
      return hardening_kit::RunInProcess(work_.path(), product_.path(), {"TIFF2Vor", "in.tif", "out.pic"},
                                TIFF2Vorlan::Main);
    };
    hardening_kit::WriteFile(work_ / "in.tif", whole);
    ASSERT_EQ(convert().code, 0);
    const Bytes picture = hardening_kit::ReadFile(work_ / "out.pic");

    Tally t;
    for (size_t length = 0; length < whole.size(); ++length) {
      SCOPED_TRACE("cut at " + std::to_string(length) + " of " + std::to_string(whole.size()));
      hardening_kit::WriteFile(work_ / "in.tif", Cut(whole, length));
      const hardening_kit::RunResult r = convert();
      if (r.code == 0) {
        ++t.converted;
        ASSERT_TRUE(hardening_kit::ReadFile(work_ / "out.pic") == picture) << "converted to another picture";
      } else {
        ++t.refused;
        ASSERT_EQ(r.code, 1) << r.out << r.err;
        // A cut file is refused before the output is touched.
        ASSERT_FALSE(fs::exists(work_ / "out.pic"));
      }
      ASSERT_FALSE(fs::exists(work_ / "SWAPFILE"));
    }
    std::cout << "[ cut      ] page of " << whole.size() << " bytes: " << t.refused << " refused, "
              << t.converted << " converted as the whole file\n";
  }
}

// What LoadSetup leaves behind for the program.
struct LoadedSetup {
  char settings[Install::kSettingsSize];
  uint8_t strings[SetupStrings::kTableCount][SetupStrings::kTableSize];
  char status[StatusDef::kStatusTextCount][StatusDef::kLoadedTextSize];
  bool operator==(const LoadedSetup& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};
LoadedSetup loaded;

void LoadAndKeep() {
  Install2::LoadSetup();
  std::memcpy(loaded.settings, Install::InstallSettings, sizeof loaded.settings);
  std::memcpy(loaded.strings, SetupStrings::Tables, sizeof loaded.strings);
  for (uint16_t k = 0; k < StatusDef::kStatusTextCount; ++k)
    std::memcpy(loaded.status[k], StatusDef::StatusTexts[k], StatusDef::kLoadedTextSize);
}

TEST_F(Truncation, InstallDatabaseAtEveryLength) {
  const fs::path db = product_ / "Install.DB";
  const Bytes whole = hardening_kit::ReadFile(db);
  ASSERT_GT(whole.size(), 1000u);
  auto load = [&] {
    std::memset(&loaded, 0, sizeof loaded);
    return hardening_kit::RunInProcess(work_.path(), product_.path(), {"TIFF2Vor"}, LoadAndKeep);
  };
  ASSERT_EQ(load().code, 0);
  const LoadedSetup reference = loaded;

  Tally t;
  for (size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE("cut at " + std::to_string(length) + " of " + std::to_string(whole.size()));
    hardening_kit::WriteFile(db, Cut(whole, length));
    const hardening_kit::RunResult r = load();
    if (r.code == 0) {
      ++t.converted;
      ASSERT_TRUE(loaded == reference) << "loaded another setup";
    } else {
      ++t.refused;
      ASSERT_EQ(r.code, 1) << r.out << r.err;
    }
    ASSERT_FALSE(fs::exists(work_ / "SWAPFILE"));
    // A stop inside the engine gives the setup database back all the same.
    ASSERT_EQ(Database::OpenDescriptorCount(), 0);
  }
  std::cout << "[ cut      ] Install.DB of " << whole.size() << " bytes: " << t.refused
            << " stopped, " << t.converted << " loaded as the whole file\n";
}

}  // namespace
