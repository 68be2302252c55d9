// Module Conv: numbers to text and back, and measurements in 1/900 inch.
// Number texts are right-aligned in a width with leading blanks. Characters
// go only below HIGH(s) and a NUL always follows them, so a text too long
// for s keeps its first HIGH(s) characters; nothing is written past s.

#ifndef TIFF2VOR_SYSTEM_CONV_H_
#define TIFF2VOR_SYSTEM_CONV_H_

#include <cstdint>
#include <span>

#include "system/Startup.h"

namespace Conv {

void NumToStr(uint16_t value, uint16_t base, std::span<char> s, uint16_t width);
void CardToStr(uint16_t value, std::span<char> s, uint16_t width);
void IntToStr(int16_t value, std::span<char> s, uint16_t width);
void LongToStr(int32_t value, std::span<char> s, uint16_t width);
void LongToStrSep(int32_t value, char decimalMark, char groupMark, std::span<char> s);
// Blanks, one sign, blanks, then digits of base (a-z folded) to the text's
// end. A non-digit gives 0 and FALSE, a value above 65535 gives 65535 and
// FALSE; with "-" the value is negated as a 16-bit quantity (above 32768:
// 0 and FALSE). No digits at all give 0 and TRUE.
void StrToNum(std::span<const char> s, uint16_t base, uint16_t& value, bool& ok);
void StrToCard(std::span<const char> s, uint16_t& value, bool& ok);
// As StrToNum in base 10, and a positive value above 32767 gives 32767 and
// FALSE rather than reading back as a negative number.
void StrToInt(std::span<const char> s, int16_t& value, bool& ok);

// Unit kinds 0..4 (steps per inch 254, 254, 100, 60, 72; decimals 1, 2, 2,
// 1, 0); other kinds stop with HALT. -32767 means "no value" (empty text).
// UnitsToStr: steps := (|value| + 1) * steps per inch DIV 900, shown with the
// kind's decimals and a "-" before a negative value's non-zero steps.
// StrToUnits takes blanks, a sign, digits, and the decimal character with
// at most the kind's decimals; more steps than 32767 units hold give FALSE.
constexpr int16_t kNoValue = -32767;
void UnitsToStr(uint16_t kind, int16_t value, bool trim, std::span<char> s);
void StrToUnits(uint16_t kind, std::span<const char> s, int16_t& value, bool& ok);
int16_t PointsToUnits(int16_t value);
int16_t UnitsToPoints(int16_t value);

// The decimal character used by UnitsToStr and StrToUnits ('.' unless a
// setting changes it).
extern char DecimalChar;

// The module's start-up, place 16 (after Conv2): the unit table and
// DecimalChar.
void InitConv();
inline const Startup::Step startupStep{16, InitConv};

}  // namespace Conv

#endif  // TIFF2VOR_SYSTEM_CONV_H_
