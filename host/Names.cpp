/*
 * Makes file names fit for one-line messages and puts them in counting order. ShownName steps
 * through a name by UTF-8 sequences and quotes it only if some byte needs an escape. NameBefore
 * compares by number first and by bytes only to break a tie.
 */
#include "host/Names.h"

#include <cstdint>

namespace host {

namespace {

bool IsControl(uint8_t c) { return c < 0x20 || c == 0x7F; }

// The length of the UTF-8 sequence starting at name[i], or 0 when the bytes
// there are not one (a stray continuation, an overlong or surrogate form, a
// sequence cut short).
size_t SequenceAt(std::string_view name, size_t i) {
  const uint8_t c = static_cast<uint8_t>(name[i]);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t code;
  // C0 and C1 could only begin overlong forms, so two-byte sequences start at C2.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  if (name.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    const uint8_t d = static_cast<uint8_t>(name[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
    code = (code << 6) | (d & 0x3F);
  }
  if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
      (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return n;
}

bool NeedsQuotes(std::string_view name) {
  for (size_t i = 0; i < name.size();) {
    const size_t n = SequenceAt(name, i);
    if (n == 0 || (n == 1 && IsControl(static_cast<uint8_t>(name[i])))) return true;
    i += n;
  }
  return false;
}

void Escape(uint8_t c, std::string& out) {
  static constexpr char kLetters[] = "abtnvfr";  // 7 to 13
  out += '\\';
  if (c >= 7 && c <= 13) {
    out += kLetters[c - 7];
  } else {
    // Three octal digits from the top bits down: 0xFF gives 3, 7, 7.
    out += static_cast<char>('0' + (c >> 6));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
  }
}

}  // namespace

std::string ShownName(std::string_view name) {
  if (!NeedsQuotes(name)) return std::string(name);
  std::string out = "'";
  for (size_t i = 0; i < name.size();) {
    const size_t n = SequenceAt(name, i);
    const uint8_t c = static_cast<uint8_t>(name[i]);
    if (n == 0 || (n == 1 && IsControl(c))) {
      Escape(c, out);
      // Only one byte is passed, so a valid sequence right after a bad byte is still shown as it
      // is.
      ++i;
      continue;
    }
    if (c == '\\' || c == '\'') out += '\\';
    out.append(name.substr(i, n));
    i += n;
  }
  out += '\'';
  return out;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// -1, 0 or 1 as a comes before, with or after b, runs of digits by value.
int NaturalCompare(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (!IsDigit(a[i]) || !IsDigit(b[j])) {
      if (a[i] != b[j])
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
      ++i, ++j;
      continue;
    }
    size_t ei = i, ej = j;
    while (ei < a.size() && IsDigit(a[ei])) ++ei;
    while (ej < b.size() && IsDigit(b[ej])) ++ej;
    while (i + 1 < ei && a[i] == '0') ++i;  // the value's own digits
    while (j + 1 < ej && b[j] == '0') ++j;
    // Without leading zeros the longer run is the larger number, and equal lengths compare as
    // text. Nothing is converted, so no run of digits can overflow.
    if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
    const int digits = a.substr(i, ei - i).compare(b.substr(j, ej - j));
    if (digits != 0) return digits < 0 ? -1 : 1;
    i = ei;
    j = ej;
  }
  if (i < a.size()) return 1;
  return j < b.size() ? -1 : 0;
}

}  // namespace

bool NameBefore(std::string_view a, std::string_view b) {
  const int order = NaturalCompare(a, b);
  // "vol07" and "vol7" tie by number; by bytes "vol07" comes first.
  return order != 0 ? order < 0 : a < b;
}

}  // namespace host
