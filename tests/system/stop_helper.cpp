// A program that ends in the way its first argument names, so that the
// tests can watch the stop rules from outside: exit code, status line on
// standard output, messages on standard error, and the termination
// procedures, which mark their run on standard output ("T2" then "T1").

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/Platform.h"
#include "system/BIOS.h"
#include "system/Console.h"
#include "system/DOS.h"
#include "system/FIO.h"
#include "system/Fast.h"
#include "system/Storage.h"
#include "system/System.h"

namespace {

char mode[128];
char detail[128];
char third[128];
char fourth[128];

void Mark(const char* text) { platform::StandardOutputWrite(text, std::strlen(text)); }
void T1() { Mark("T1\n"); }
void T2() { Mark("T2\n"); }
void Quiet() {}
void Halting() {
  Mark("H\n");
  HALT();
}

bool Is(const char* name) { return std::strcmp(mode, name) == 0; }

void Body() {
  DOS::NextArg(mode);
  DOS::NextArg(detail);
  DOS::NextArg(third);
  DOS::NextArg(fourth);
  System::InstallTermProc(T1);
  if (Is("termstop")) System::InstallTermProc(Halting);
  System::InstallTermProc(T2);

  if (Is("normal")) return;
  if (Is("terminate")) System::Terminate(static_cast<uint16_t>(std::atoi(detail)));
  if (Is("halt")) HALT();
  if (Is("fatal")) FIO::FatalError(0, "Invalid version of Install database");
  if (Is("muldiv")) BIOS::WriteInt(Fast::MulDiv(1, 1, static_cast<int16_t>(std::atoi(detail))));
  if (Is("overflow")) BIOS::WriteInt(Fast::MulDiv(32767, 2, 1));
  if (Is("heap")) {
    void* block = nullptr;
    Storage::Allocate(block, 65521);
  }
  if (Is("termprocs")) {
    for (int k = 0; k < std::atoi(detail); ++k) System::InstallTermProc(Quiet);
  }
  if (Is("raise")) {
    int signal = SIGINT;
    if (std::strcmp(detail, "TERM") == 0) signal = SIGTERM;
    if (std::strcmp(detail, "HUP") == 0) signal = SIGHUP;
    std::raise(signal);
    // The stop is taken on the way out of the next platform call.
    BIOS::WriteChar('x');
    BIOS::WriteString("not reached");
  }
  if (Is("wait")) {
    Mark("ready\n");
    for (int k = 0; k < 2000; ++k) DOS::Delay(1);
    Mark("no signal came\n");
  }
  if (Is("copy")) {
    // copy SOURCE DESTINATION [shortwrite | failread]
    if (std::strcmp(fourth, "shortwrite") == 0) {
      platform::faults::Arm(platform::faults::Kind::kShortWrite, 1);
    }
    if (std::strcmp(fourth, "failread") == 0) {
      platform::faults::Arm(platform::faults::Kind::kFailedRead, 2);
    }
    FIO::CopyFile(detail, third);
  }
  if (Is("key")) {  // the first key, then the end of the input
    BIOS::WriteCard(DOS::ReadKey());
    BIOS::WriteChar(' ');
    BIOS::WriteCard(DOS::ReadKey());
  }
  if (Is("beep")) DOS::Beep();
  if (Is("bios")) {
    BIOS::WriteString("");
    BIOS::WriteString("a\rb\nc");
    const char full[3] = {'x', 'y', 'z'};  // no NUL
    BIOS::WriteString(full);
    BIOS::WriteLn();
    BIOS::WriteInt(-32768);
    BIOS::WriteChar(' ');
    BIOS::WriteCard(65535);
    BIOS::WriteChar(' ');
    BIOS::WriteBool(true);
    BIOS::WriteBool(false);
    BIOS::WriteRect({1, 2, 3, 4});
    BIOS::WritePoint({5, 6});
    BIOS::WriteRatio({1, 2});
    BIOS::WriteInt(0);
    Console::WriteChar('c');
    Console::WriteString("console");
    Console::WriteLn();
    Console::WriteInt(-1);
    Console::WriteCard(1);
    Console::WriteBool(true);
    Console::WriteRect({1, 2, 3, 4});
    Console::WritePoint({5, 6});
    Console::WriteRatio({1, 2});
    Console::WriteHex(0xABCD);
    Console::WriteLong(-100000);
    Console::WriteAddress(mode);
  }
}

}  // namespace

int main(int argc, char** argv) { return System::Run(argc, argv, Body); }
