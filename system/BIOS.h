// Module BIOS: text for the user, written character by character through
// the video teletype, so it always reaches the screen.

#ifndef TIFF2VOR_SYSTEM_BIOS_H_
#define TIFF2VOR_SYSTEM_BIOS_H_

#include <cstdint>
#include <span>

namespace BIOS {

struct Rect {
  int16_t x1, y1, x2, y2;
};
struct Point {
  int16_t x, y;
};

void WriteChar(char c);
void WriteString(std::span<const char> text);  // up to the first NUL
void WriteLn();                                // CR LF
void WriteInt(int16_t i);
void WriteCard(uint16_t c);
void WriteBool(bool b);           // TRUE / FALSE
void WriteRect(const Rect& r);    // (1, 2, 3, 4)
void WritePoint(const Point& p);  // (5,6)
void WriteRatio(const Point& p);  // (1/2)

}  // namespace BIOS

#endif  // TIFF2VOR_SYSTEM_BIOS_H_
