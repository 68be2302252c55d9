/*
 * Copies, joins and compares NUL-ended text in two forms, bounded spans and bare addresses. The
 * span functions first find the text's end through Length or stop at the array's end, while the
 * raw ones rely on a NUL being there. Nothing is kept between calls, and results go into arrays
 * the caller owns.
 */
#include "system/RawStrings.h"

#include <cstring>

namespace RawStrings {
namespace {

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int16_t Order(char a, char b) {
  auto x = static_cast<unsigned char>(a);
  auto y = static_cast<unsigned char>(b);
  return static_cast<int16_t>(x < y ? -1 : x > y ? 1 : 0);
}

}  // namespace

void Assign(std::span<const char> source, std::span<char> destination) {
  if (destination.empty()) return;
  size_t n = Length(source);
  // One element is held back for the NUL: "ABCDE" into an array of 4 gives n = 5, cut to 3, so
  // "ABC" and a NUL.
  if (n > destination.size() - 1) n = destination.size() - 1;
  std::memmove(destination.data(), source.data(), n);
  destination[n] = '\0';
}

void CopyRaw(const char* source, char* destination) { std::strcpy(destination, source); }

// The destination needs max + 1 bytes, since the NUL comes on top of the max characters: with max
// 3, "ABCDE" fills indexes 0 to 2 and the NUL goes to 3.
void CopyRawMax(const char* source, char* destination, uint16_t max) {
  uint16_t i = 0;
  for (; i < max && source[i] != '\0'; ++i) destination[i] = source[i];
  destination[i] = '\0';
}

uint16_t Length(std::span<const char> s) {
  const void* nul = s.empty() ? nullptr : std::memchr(s.data(), '\0', s.size());
  size_t n = nul != nullptr ? static_cast<const char*>(nul) - s.data() : s.size();
  return static_cast<uint16_t>(n);
}

uint16_t LengthRaw(const char* s) { return static_cast<uint16_t>(std::strlen(s)); }

void Append(std::span<const char> source, std::span<char> destination) {
  if (destination.empty()) return;
  size_t at = Length(destination);
  size_t n = Length(source);
  size_t last = destination.size() - 1;
  if (at > last) at = last;  // a full array: its last element becomes the NUL
  // With "ABCDE" in an array of 8, at is 5 and last is 7, so at most 2 more characters fit.
  if (n > last - at) n = last - at;
  std::memmove(destination.data() + at, source.data(), n);
  destination[at + n] = '\0';
}

bool Equal(std::span<const char> a, std::span<const char> b) {
  uint16_t n = Length(a);
  // The length test comes first, so memcmp stays within both texts.
  return n == Length(b) && (n == 0 || std::memcmp(a.data(), b.data(), n) == 0);
}

int16_t Compare(bool caseSensitive, std::span<const char> a, std::span<const char> b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    char x = caseSensitive ? a[i] : Fold(a[i]);
    char y = caseSensitive ? b[i] : Fold(b[i]);
    // Folding goes to upper case, which decides the order against characters between the cases:
    // '_' (95) sorts before 'a' (97), but after it once 'a' is folded to 'A' (65).
    if (x != y) return Order(x, y);
    if (x == '\0') return 0;
  }
  return 0;
}

int16_t CompareRaw(bool caseSensitive, const char* a, const char* b) {
  for (size_t i = 0;; ++i) {
    char x = caseSensitive ? a[i] : Fold(a[i]);
    char y = caseSensitive ? b[i] : Fold(b[i]);
    if (x != y) return Order(x, y);
    // Reached only when both characters are equal, so both texts end here; if just one had ended,
    // its NUL would have differed above.
    if (x == '\0') return 0;
  }
}

void MatchPrefix(std::span<const char> prefix, std::span<const char> s, bool caseSensitive,
                 bool& isPrefix, bool& isEqual) {
  isPrefix = false;
  isEqual = false;
  uint16_t n = Length(prefix);
  for (uint16_t i = 0; i < n; ++i) {
    if (i >= s.size()) return;
    char x = caseSensitive ? prefix[i] : Fold(prefix[i]);
    char y = caseSensitive ? s[i] : Fold(s[i]);
    if (x != y) return;
  }
  isPrefix = true;
  // The first n characters already match, so equal lengths are enough. An empty prefix matches
  // every s and equals only an empty one.
  isEqual = Length(s) == n;
}

void MatchPrefixRaw(const char* prefix, const char* s, bool caseSensitive, bool& isPrefix,
                    bool& isEqual) {
  isPrefix = false;
  isEqual = false;
  uint16_t n = LengthRaw(prefix);
  for (uint16_t i = 0; i < n; ++i) {
    char x = caseSensitive ? prefix[i] : Fold(prefix[i]);
    char y = caseSensitive ? s[i] : Fold(s[i]);
    if (x != y) return;  // also at the end of s, whose NUL differs
  }
  isPrefix = true;
  isEqual = LengthRaw(s) == n;
}

}  // namespace RawStrings
