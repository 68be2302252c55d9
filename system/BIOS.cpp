/*
 * Turns values into characters for the teletype. Numbers become text in a local buffer through
 * Conv, and the rectangle and point writers build on the integer and character ones, so all output
 * ends in WriteChar.
 */
#include "system/BIOS.h"

#include "platform/Platform.h"
#include "system/Conv.h"
#include "system/Global.h"

namespace BIOS {

void WriteChar(char c) { platform::TeletypeWrite(c); }

void WriteString(std::span<const char> text) {
  for (char c : text) {
    // Spans of literals and number buffers run past their text, so the NUL, not the span's size,
    // ends the output.
    if (c == '\0') break;
    WriteChar(c);
  }
}

void WriteLn() {
  WriteChar(Global::CrLf[0]);
  WriteChar(Global::CrLf[1]);
}

void WriteInt(int16_t i) {
  char buffer[51];
  Conv::IntToStr(i, buffer, 1);
  WriteString(buffer);
}

void WriteCard(uint16_t c) {
  char buffer[51];
  Conv::CardToStr(c, buffer, 1);
  WriteString(buffer);
}

void WriteBool(bool b) {
  if (b) {
    WriteString("TRUE");
  } else {
    WriteString("FALSE");
  }
}

void WriteRect(const Rect& r) {
  WriteChar('(');
  WriteInt(r.x1);
  WriteString(", ");
  WriteInt(r.y1);
  WriteString(", ");
  WriteInt(r.x2);
  WriteString(", ");
  WriteInt(r.y2);
  WriteChar(')');
}

void WritePoint(const Point& p) {
  WriteChar('(');
  WriteInt(p.x);
  WriteChar(',');
  WriteInt(p.y);
  WriteChar(')');
}

void WriteRatio(const Point& p) {
  WriteChar('(');
  WriteInt(p.x);
  WriteChar('/');
  WriteInt(p.y);
  WriteChar(')');
}

}  // namespace BIOS
