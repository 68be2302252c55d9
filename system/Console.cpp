// Every operation takes its arguments and writes nothing: the database
// engine's diagnostics are meant never to reach the user.

#include "system/Console.h"

namespace Console {

void WriteChar(char) {}
void WriteString(std::span<const char>) {}
void WriteLn() {}
void WriteInt(int16_t) {}
void WriteCard(uint16_t) {}
void WriteBool(bool) {}
void WriteRect(const BIOS::Rect&) {}
void WritePoint(const BIOS::Point&) {}
void WriteRatio(const BIOS::Point&) {}
void WriteHex(uint16_t) {}
void WriteLong(int32_t) {}
void WriteAddress(const void*) {}

}  // namespace Console
