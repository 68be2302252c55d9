// Module Console: the same operations as BIOS, and three more; every one
// writes nothing. The database engine sends its diagnostics here.

#ifndef TIFF2VOR_SYSTEM_CONSOLE_H_
#define TIFF2VOR_SYSTEM_CONSOLE_H_

#include <cstdint>
#include <span>

#include "system/BIOS.h"

namespace Console {

void WriteChar(char c);
void WriteString(std::span<const char> text);
void WriteLn();
void WriteInt(int16_t i);
void WriteCard(uint16_t c);
void WriteBool(bool b);
void WriteRect(const BIOS::Rect& r);
void WritePoint(const BIOS::Point& p);
void WriteRatio(const BIOS::Point& p);
void WriteHex(uint16_t c);
void WriteLong(int32_t l);
void WriteAddress(const void* a);

}  // namespace Console

#endif  // TIFF2VOR_SYSTEM_CONSOLE_H_
