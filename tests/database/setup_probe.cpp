// Loads the setup as the converter does, first thing, then looks at its
// command line: with no argument it prints a usage line and stops with 1;
// otherwise it prints TempDirectory, the database path, the first name
// field, and what the folding and second case tables make of 'a' and 'A'.

#include <string>

#include "database/Install.h"
#include "database/Install2.h"
#include "database/SetupStrings.h"
#include "system/DOS.h"
#include "system/FIO.h"
#include "system/RawStrings.h"
#include "system/System.h"

namespace {

void Say(const std::string& text) {
  FIO::WriteBlock(1, text.data(), static_cast<uint16_t>(text.size()));
}

void Body() {
  Install2::LoadSetup();
  char arg[128];
  DOS::NextArg(arg);
  if (RawStrings::Length(arg) == 0) {
    Say("Usage: setup_probe ANYTHING\n");
    System::Terminate(1);
  }
  const std::span<char> temp = Install::TempDirectory();
  Say(std::string(temp.data(), RawStrings::Length(temp)) + "\n");
  for (uint16_t offset : {Install::kDatabasePathOffset, Install::kNameFieldOffsets[0]}) {
    const char* field = Install::InstallSettings + offset;
    Say(std::string(field, RawStrings::Length({field, Install::kNameFieldSize})) + "\n");
  }
  const auto& tables = SetupStrings::Tables;
  Say(std::string("a->") + static_cast<char>(tables[SetupStrings::kFolding - 1]['a']) + " A->" +
      static_cast<char>(tables[SetupStrings::kSecondCase - 1]['A']) + "\n");
}

}  // namespace

int main(int argc, char** argv) { return System::Run(argc, argv, Body); }
