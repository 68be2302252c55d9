// Loads the setup as the converter does, first thing, then looks at its
// command line: with no argument it prints a usage line and stops with 1;
// otherwise it prints TempDirectory and the database path.

#include <string>

#include "database/Install.h"
#include "database/Install2.h"
#include "system/DOS.h"
#include "system/FIO.h"
#include "system/RawStrings.h"
#include "system/System.h"

namespace {

void Say(const std::string& text) { FIO::WriteBlock(1, text.data(), static_cast<uint16_t>(text.size())); }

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
  Say(std::string(Install::InstallSettings, RawStrings::Length({Install::InstallSettings, 40})) + "\n");
}

}  // namespace

int main(int argc, char** argv) { return System::Run(argc, argv, Body); }
