// Module RawStrings: bounded copy, length, append and comparison of
// fixed-capacity strings. A string is a character array; its text ends at
// the first NUL or at the array's end. HIGH(s) is s.size() - 1. A raw string
// is an address only and ends at its first NUL. Characters compare as
// unsigned bytes; case folding touches only a-z.

#ifndef TIFF2VOR_SYSTEM_RAWSTRINGS_H_
#define TIFF2VOR_SYSTEM_RAWSTRINGS_H_

#include <cstdint>
#include <span>

namespace RawStrings {

// destination := the first min(Length(source), HIGH(destination))
// characters and a NUL. Writes nothing into an array of size 0.
void Assign(std::span<const char> source, std::span<char> destination);
void CopyRaw(const char* source, char* destination);
void CopyRawMax(const char* source, char* destination, uint16_t max);
uint16_t Length(std::span<const char> s);
uint16_t LengthRaw(const char* s);
// Appends source after the destination's text and a NUL. The caller
// guarantees room; the copy never passes the destination array's end (the
// last element is then the NUL).
void Append(std::span<const char> source, std::span<char> destination);
bool Equal(std::span<const char> a, std::span<const char> b);
int16_t Compare(bool caseSensitive, std::span<const char> a, std::span<const char> b);
int16_t CompareRaw(bool caseSensitive, const char* a, const char* b);
void MatchPrefix(std::span<const char> prefix, std::span<const char> s, bool caseSensitive,
                 bool& isPrefix, bool& isEqual);
void MatchPrefixRaw(const char* prefix, const char* s, bool caseSensitive, bool& isPrefix,
                    bool& isEqual);

}  // namespace RawStrings

#endif  // TIFF2VOR_SYSTEM_RAWSTRINGS_H_
