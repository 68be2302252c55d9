// A small program on the system services: it echoes its arguments, shows a
// few conversions, writes a temporary file, reads it back and removes it.

#include "system/BIOS.h"
#include "system/Conv.h"
#include "system/DOS.h"
#include "system/FIO.h"
#include "system/Fast.h"
#include "system/RawStrings.h"
#include "system/System.h"

namespace {

void Line(const char* text) {
  BIOS::WriteString(std::span<const char>(text, RawStrings::LengthRaw(text)));
  BIOS::WriteLn();
}

void Body() {
  char argument[128];
  // The first empty text ends the loop, so the arguments need no count.
  for (DOS::NextArg(argument); argument[0] != '\0'; DOS::NextArg(argument)) {
    BIOS::WriteString("Argument: ");
    BIOS::WriteString(argument);
    BIOS::WriteLn();
  }

  char text[32];
  Conv::LongToStrSep(1234567, '.', ',', text);
  BIOS::WriteString("Grouped: ");
  Line(text);
  Conv::UnitsToStr(1, 900, false, text);
  BIOS::WriteString("One inch in millimetres: ");
  Line(text);
  BIOS::WriteString("MulDiv (7, 5, 2) = ");
  BIOS::WriteInt(Fast::MulDiv(7, 5, 2));
  BIOS::WriteLn();

  char name[128];
  FIO::Handle h = FIO::CreateTemp("/tmp/", name);
  // A negative handle means no file was made; Terminate leaves Body by a throw, so the calls below
  // never see it.
  if (h < 0) {
    Line("Cannot create a temporary file in /tmp");
    System::Terminate(1);
  }
  const char message[] = "Hello from the file layer";
  FIO::WriteText(h, message);
  // The write left the position behind the text; without this step the read would start there.
  FIO::Seek(h, 0, FIO::kFromStart);
  char back[64] = {};
  // At most 63 bytes go into the 64 zeroed ones, which leaves a NUL to end the text for Line.
  FIO::ReadBlock(h, back, sizeof back - 1);
  FIO::Close(h);
  FIO::Delete(name);
  BIOS::WriteString("Read back: ");
  Line(back);

  uint16_t date = DOS::GetPackedDate();
  BIOS::WriteString("Today: ");
  // Bits 9 to 15 hold the years since 1980, bits 5 to 8 the month, bits 0 to 4 the day: 22639
  // gives 44 + 1980, 3 and 15, shown as 2024-3-15.
  BIOS::WriteCard(static_cast<uint16_t>(date >> 9) + 1980);
  BIOS::WriteChar('-');
  BIOS::WriteCard((date >> 5) & 15);
  BIOS::WriteChar('-');
  BIOS::WriteCard(date & 31);
  BIOS::WriteLn();
}

}  // namespace

int main(int argc, char** argv) { return System::Run(argc, argv, Body); }
