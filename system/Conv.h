// Module Conv: numbers to text and back, and measurements in 1/900 inch.
// Number texts are right-aligned in a width with leading blanks; nothing is
// written at or past HIGH(s).

#ifndef TIFF2VOR_SYSTEM_CONV_H_
#define TIFF2VOR_SYSTEM_CONV_H_

#include <cstdint>
#include <span>

namespace Conv {

void NumToStr(uint16_t value, uint16_t base, std::span<char> s, uint16_t width);
void CardToStr(uint16_t value, std::span<char> s, uint16_t width);
void IntToStr(int16_t value, std::span<char> s, uint16_t width);
void LongToStr(int32_t value, std::span<char> s, uint16_t width);
void LongToStrSep(int32_t value, char decimalMark, char groupMark, std::span<char> s);
void StrToNum(std::span<const char> s, uint16_t base, uint16_t& value, bool& ok);
void StrToCard(std::span<const char> s, uint16_t& value, bool& ok);
void StrToInt(std::span<const char> s, int16_t& value, bool& ok);

// Unit kinds 0..4 (steps per inch 254, 254, 100, 60, 72; decimals 1, 2, 2,
// 1, 0); kinds 5 and 6 stop with HALT. -32767 means "no value" (empty text).
constexpr int16_t kNoValue = -32767;
void UnitsToStr(uint16_t kind, int16_t value, bool trim, std::span<char> s);
void StrToUnits(uint16_t kind, std::span<const char> s, int16_t& value, bool& ok);
int16_t PointsToUnits(int16_t value);
int16_t UnitsToPoints(int16_t value);

// The decimal character used by UnitsToStr and StrToUnits ('.' unless a
// setting changes it).
extern char DecimalChar;

}  // namespace Conv

#endif  // TIFF2VOR_SYSTEM_CONV_H_
