#include "system/Conv.h"

#include "system/Fast.h"
#include "system/RawStrings.h"
#include "system/System.h"

namespace Conv {

char DecimalChar = '.';

namespace {

struct UnitKind {
  int16_t stepsPerInch;
  int16_t decimals;
};

UnitKind unitKinds[5] = {{254, 1}, {254, 2}, {100, 2}, {60, 1}, {72, 0}};
constexpr uint16_t kUnitKinds = 5;
constexpr int32_t kUnitsPerInch = 900;

const UnitKind& KindOf(uint16_t kind) {
  if (kind >= kUnitKinds) HALT();
  return unitKinds[kind];
}

// Writes the text right-aligned in width. Characters go only below
// HIGH(s) and the NUL follows them, so the result is always terminated and
// a text too long for s keeps its first characters.
void Place(const char* text, uint16_t length, uint16_t width, std::span<char> s) {
  if (s.empty()) return;
  size_t last = s.size() - 1;
  size_t at = 0;
  for (uint32_t b = length; b < width && at < last; ++b) s[at++] = ' ';
  for (uint16_t k = 0; k < length && at < last; ++k) s[at++] = text[k];
  s[at] = '\0';
}

// Digits of value in base, most significant first; returns their number.
uint16_t Digits(uint32_t value, uint32_t base, char* out) {
  char reversed[33];
  uint16_t n = 0;
  do {
    uint32_t d = value % base;
    reversed[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
    value /= base;
  } while (value != 0);
  for (uint16_t k = 0; k < n; ++k) out[k] = reversed[n - 1 - k];
  return n;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// StrToNum with the sign told apart, for StrToInt's own range.
void Parse(std::span<const char> s, uint16_t base, uint16_t& value, bool& ok, bool& negative) {
  value = 0;
  ok = false;
  negative = false;
  if (base < 2 || base > 36) return;
  size_t n = RawStrings::Length(s);
  size_t i = 0;
  while (i < n && s[i] == ' ') ++i;
  if (i < n && (s[i] == '-' || s[i] == '+')) {
    negative = s[i] == '-';
    ++i;
    while (i < n && s[i] == ' ') ++i;
  }
  uint32_t v = 0;
  for (; i < n; ++i) {
    int d = DigitValue(s[i]);
    if (d >= base) {
      value = 0;
      return;
    }
    v = v * base + static_cast<uint32_t>(d);
    if (v > 65535) {
      value = 65535;
      return;
    }
  }
  if (negative) {
    if (v > 32768) {
      value = 0;
      return;
    }
    v = (65536 - v) & 0xFFFF;
  }
  value = static_cast<uint16_t>(v);
  ok = true;
}

}  // namespace

void InitConv() {
  const UnitKind table[kUnitKinds] = {{254, 1}, {254, 2}, {100, 2}, {60, 1}, {72, 0}};
  for (uint16_t k = 0; k < kUnitKinds; ++k) unitKinds[k] = table[k];
  DecimalChar = '.';
}

void NumToStr(uint16_t value, uint16_t base, std::span<char> s, uint16_t width) {
  if (base < 2 || base > 36) HALT();
  char text[33];
  uint16_t n = Digits(value, base, text);
  Place(text, n, width, s);
}

void CardToStr(uint16_t value, std::span<char> s, uint16_t width) { NumToStr(value, 10, s, width); }

void IntToStr(int16_t value, std::span<char> s, uint16_t width) {
  if (value >= 0) {
    CardToStr(static_cast<uint16_t>(value), s, width);
    return;
  }
  char text[8];
  text[0] = '-';
  uint16_t n = Digits(static_cast<uint32_t>(-static_cast<int32_t>(value)), 10, text + 1);
  Place(text, static_cast<uint16_t>(n + 1), width, s);
}

void LongToStr(int32_t value, std::span<char> s, uint16_t width) {
  char text[12];
  uint16_t n = 0;
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0) {
    text[n++] = '-';
    magnitude = 0u - magnitude;
  }
  n = static_cast<uint16_t>(n + Digits(magnitude, 10, text + n));
  Place(text, n, width, s);
}

void LongToStrSep(int32_t value, char /*decimalMark*/, char groupMark, std::span<char> s) {
  char plain[12];
  LongToStr(value, plain, 1);
  uint16_t length = RawStrings::Length(plain);
  uint16_t first = plain[0] == '-' ? 1 : 0;
  uint16_t digits = static_cast<uint16_t>(length - first);
  char text[16];
  uint16_t n = 0;
  for (uint16_t k = 0; k < length; ++k) {
    if (k > first && (digits - (k - first)) % 3 == 0) text[n++] = groupMark;
    text[n++] = plain[k];
  }
  Place(text, n, 1, s);
}

void StrToNum(std::span<const char> s, uint16_t base, uint16_t& value, bool& ok) {
  bool negative;
  Parse(s, base, value, ok, negative);
}

void StrToCard(std::span<const char> s, uint16_t& value, bool& ok) { StrToNum(s, 10, value, ok); }

void StrToInt(std::span<const char> s, int16_t& value, bool& ok) {
  uint16_t v;
  bool negative;
  Parse(s, 10, v, ok, negative);
  if (ok && !negative && v > 32767) {  // would read back as a negative number
    ok = false;
    v = 32767;
  }
  value = static_cast<int16_t>(v);
}

void UnitsToStr(uint16_t kind, int16_t value, bool trim, std::span<char> s) {
  const UnitKind& unit = KindOf(kind);
  if (value == kNoValue) {
    RawStrings::Assign("", s);
    return;
  }
  // The 1 added before scaling makes a value read back by StrToUnits show
  // the steps it was read from; a negative value shows as the negation of
  // its magnitude, so the rule holds on both sides of 0.
  int32_t magnitude = value < 0 ? -static_cast<int32_t>(value) : value;
  int32_t steps = (magnitude + 1) * unit.stepsPerInch / kUnitsPerInch;
  char digits[8];
  uint16_t n = Digits(static_cast<uint32_t>(steps), 10, digits);
  char text[16];
  uint16_t at = 0;
  if (value < 0 && steps != 0) text[at++] = '-';
  int16_t decimals = unit.decimals;
  if (decimals == 0) {
    for (uint16_t k = 0; k < n; ++k) text[at++] = digits[k];
  } else {
    int16_t whole = static_cast<int16_t>(n - decimals);
    if (whole <= 0) {
      text[at++] = '0';
      text[at++] = DecimalChar;
      for (int16_t k = whole; k < 0; ++k) text[at++] = '0';
      for (uint16_t k = 0; k < n; ++k) text[at++] = digits[k];
    } else {
      for (int16_t k = 0; k < whole; ++k) text[at++] = digits[k];
      text[at++] = DecimalChar;
      for (uint16_t k = static_cast<uint16_t>(whole); k < n; ++k) text[at++] = digits[k];
    }
    if (trim && value != 0) {
      while (at > 0 && text[at - 1] == '0') --at;
      if (at > 0 && text[at - 1] == DecimalChar) --at;
    }
  }
  text[at] = '\0';
  RawStrings::Assign(text, s);
}

void StrToUnits(uint16_t kind, std::span<const char> s, int16_t& value, bool& ok) {
  const UnitKind& unit = KindOf(kind);
  ok = false;
  size_t n = RawStrings::Length(s);
  size_t i = 0;
  while (i < n && s[i] == ' ') ++i;
  while (n > i && s[n - 1] == ' ') --n;
  if (i == n) {
    value = kNoValue;
    ok = true;
    return;
  }
  bool negative = false;
  if (s[i] == '-' || s[i] == '+') {
    negative = s[i] == '-';
    ++i;
  }
  // Accepted: digits, then optionally the decimal character and at most as
  // many digits as the kind shows; at least one digit in all.
  int32_t steps = 0;
  int16_t fraction = -1;  // digits after the decimal character; -1 before it
  bool anyDigit = false;
  int32_t maxSteps = 32767 * static_cast<int32_t>(unit.stepsPerInch) / kUnitsPerInch;
  for (; i < n; ++i) {
    char c = s[i];
    if (c == DecimalChar && fraction < 0 && unit.decimals > 0) {
      fraction = 0;
      continue;
    }
    if (c < '0' || c > '9') return;
    if (fraction >= 0 && ++fraction > unit.decimals) return;
    steps = steps * 10 + (c - '0');
    anyDigit = true;
    if (steps > 100000) return;  // far beyond any kind's range
  }
  if (!anyDigit) return;
  for (int16_t k = fraction < 0 ? 0 : fraction; k < unit.decimals; ++k) steps *= 10;
  if (steps > maxSteps) return;
  if (negative) steps = -steps;
  value = Fast::MulDiv(static_cast<int16_t>(steps), static_cast<int16_t>(kUnitsPerInch),
                       unit.stepsPerInch);
  ok = true;
}

int16_t PointsToUnits(int16_t value) { return Fast::MulDiv(value, 900, 72); }

int16_t UnitsToPoints(int16_t value) {
  // Formed in 32 bits so that 32767 + 1 does not wrap to a negative value.
  return static_cast<int16_t>((static_cast<int32_t>(value) + 1) * 72 / 900);
}

}  // namespace Conv
