// RawStrings and Conv: bounded copies, comparisons, number texts and
// measurements.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/Platform.h"
#include "system/Conv.h"
#include "system/RawStrings.h"

namespace {

using RawStrings::Assign;
using RawStrings::Compare;
using RawStrings::Equal;

// An array of exactly the given bytes (no NUL added).
template <size_t N>
std::span<const char> Bytes(const char (&text)[N], size_t n = N - 1) {
  // N counts the literal's own NUL, so the default n leaves it out of the view. A literal passed
  // directly as a span keeps its NUL inside, and several tests below turn on that difference.
  return {text, n};
}

TEST(Assign, CopiesAtMostHighCharactersAndANul) {
  char small[4];
  Assign("HELLO", small);
  EXPECT_STREQ(small, "HEL");
  char big[10];
  Assign(Bytes("ABCD"), big);  // a source with no NUL
  EXPECT_STREQ(big, "ABCD");
  char same[4];
  Assign(Bytes("WXYZ"), same);  // exactly fills: the last character is lost
  EXPECT_STREQ(same, "WXY");
  char guard[3] = {'#', '#', '#'};
  Assign("X", std::span<char>(guard, 0));  // nothing written
  EXPECT_EQ(guard[0], '#');
  // With room for one element the NUL takes it and the X is dropped.
  Assign("X", std::span<char>(guard, 1));
  EXPECT_EQ(guard[0], '\0');
  EXPECT_EQ(guard[1], '#');
}

TEST(Raw, CopyAndLength) {
  char out[8];
  RawStrings::CopyRaw("abc", out);
  EXPECT_STREQ(out, "abc");
  // The filler shows how far the next copy writes: with a limit of 3 it stores three characters
  // and a NUL at index 3, and index 4 keeps its mark. The limit therefore does not count the NUL,
  // and the target needs one element more.
  std::memset(out, '#', sizeof out);
  RawStrings::CopyRawMax("abcdef", out, 3);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(out[4], '#');
  RawStrings::CopyRawMax("ab", out, 5);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(RawStrings::LengthRaw("hello"), 5);
  EXPECT_EQ(RawStrings::Length(Bytes("12345678")), 8);  // no NUL: the whole array
  EXPECT_EQ(RawStrings::Length("abc"), 3);
}

TEST(Append, AfterTheTextAndNeverPastTheArray) {
  char s[8] = "ab";
  RawStrings::Append("cd", s);
  EXPECT_STREQ(s, "abcd");
  RawStrings::Append(Bytes("efghij"), s);
  EXPECT_STREQ(s, "abcdefg");  // the last element holds the NUL
  // An array with no NUL is already full: nothing is appended, and its last character gives way to
  // a NUL. Comparing four counted bytes checks that NUL without reading past the array.
  char full[4] = {'w', 'x', 'y', 'z'};
  RawStrings::Append("q", full);
  EXPECT_EQ(std::string(full, 4), std::string("wxy\0", 4));
}

struct CompareCase {
  const char* name;
  bool caseSensitive;
  std::span<const char> a, b;
  int16_t expected;
};

TEST(Compare, FirstDifferenceOrCommonEnd) {
  // The comparison ends at a difference, at a NUL in both, or where either array runs out. "AB" as
  // a literal still has its NUL, which sorts below the C and gives -1; Bytes("AB") runs out after
  // two equal characters and gives 0.
  const CompareCase cases[] = {
      {"folded", false, "abc", "ABC", 0},
      {"exact", true, "abc", "ABC", 1},
      {"shorter", true, "AB", "ABC", -1},
      {"longer", true, "ABC", "AB", 1},
      {"filled array equals longer", true, Bytes("AB"), "ABC", 0},
      {"bytes above 7Fh sort last", true, "\x80", "z", 1},
      {"only a-z fold", false, "\xe4", "\xc4", 1},
      {"empty arrays", true, Bytes("", 0), "x", 0},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Compare(c.caseSensitive, c.a, c.b), c.expected);
  }
  // The raw form is given no sizes, so only a NUL can end a text and the result for a filled array
  // cannot arise.
  EXPECT_EQ(RawStrings::CompareRaw(false, "abc", "ABC"), 0);
  EXPECT_EQ(RawStrings::CompareRaw(true, "AB", "ABC"), -1);
  EXPECT_EQ(RawStrings::CompareRaw(true, "\x80", "a"), 1);
}

TEST(Equal, TreatsTheArrayEndLikeANul) {
  // Unlike Compare, which calls a filled AB and ABC the same, Equal needs both texts to end
  // together.
  EXPECT_TRUE(Equal(Bytes("AB"), "AB"));
  EXPECT_FALSE(Equal(Bytes("AB"), "ABC"));
  EXPECT_FALSE(Equal("ab", "AB"));
  EXPECT_TRUE(Equal(Bytes("", 0), ""));
  char padded[10] = "AB";
  EXPECT_TRUE(Equal(padded, Bytes("AB")));
}

TEST(MatchPrefix, PrefixAndEquality) {
  struct Case {
    std::span<const char> prefix, s;
    bool caseSensitive, isPrefix, isEqual;
  };
  // An empty prefix fits every text, but equality also needs both to end at the same place. Case
  // folding applies to both answers.
  const Case cases[] = {
      {"", "X", true, true, false},
      {"", "", true, true, true},
      {"ab", "abc", true, true, false},
      {"AB", "abc", false, true, false},
      {"AB", "abc", true, false, false},
      {"abc", "abc", true, true, true},
      {"abcd", Bytes("abc"), true, false, false},  // s ends first
  };
  for (const Case& c : cases) {
    bool isPrefix = false, isEqual = true;
    RawStrings::MatchPrefix(c.prefix, c.s, c.caseSensitive, isPrefix, isEqual);
    // Printing data() as a C string works because each view comes from a literal, whose NUL is in
    // storage even when the view stops short of it.
    EXPECT_EQ(isPrefix, c.isPrefix) << c.prefix.data() << " / " << c.s.data();
    EXPECT_EQ(isEqual, c.isEqual) << c.prefix.data() << " / " << c.s.data();
    // The raw form needs a NUL, which a view made by Bytes lacks, so each text is copied up to its
    // Length into a string. These temporaries live until the call has returned.
    RawStrings::MatchPrefixRaw(std::string(c.prefix.data(), RawStrings::Length(c.prefix)).c_str(),
                               std::string(c.s.data(), RawStrings::Length(c.s)).c_str(),
                               c.caseSensitive, isPrefix, isEqual);
    EXPECT_EQ(isPrefix, c.isPrefix) << "raw " << c.prefix.data();
    EXPECT_EQ(isEqual, c.isEqual) << "raw " << c.prefix.data();
  }
}

// ------------------------------------------------------------------ Conv

TEST(NumberToText, RightAlignedAndBounded) {
  char s[16];
  // The last argument is a least width: shorter numbers get blanks in front, longer ones are not
  // cut to it.
  Conv::IntToStr(-5, s, 4);
  EXPECT_STREQ(s, "  -5");
  Conv::LongToStr(-1, s, 1);
  EXPECT_STREQ(s, "-1");
  Conv::IntToStr(-32768, s, 1);
  EXPECT_STREQ(s, "-32768");
  Conv::CardToStr(65535, s, 0);
  EXPECT_STREQ(s, "65535");
  Conv::NumToStr(0xBEEF, 16, s, 6);
  EXPECT_STREQ(s, "  BEEF");
  Conv::NumToStr(5, 2, s, 1);
  EXPECT_STREQ(s, "101");
  Conv::NumToStr(35, 36, s, 1);
  EXPECT_STREQ(s, "Z");
  // The magnitude 2147483648 has no int32_t value, so simply negating the number would overflow.
  Conv::LongToStr(INT32_MIN, s, 1);
  EXPECT_STREQ(s, "-2147483648");
  Conv::LongToStr(0, s, 3);
  EXPECT_STREQ(s, "  0");
  // Too long for the array: the first characters and a NUL, nothing beyond.
  char small[8];
  std::memset(small, '#', sizeof small);
  Conv::LongToStr(123456789, std::span<char>(small, 5), 1);
  EXPECT_STREQ(small, "1234");
  EXPECT_EQ(small[5], '#');
  // The blanks are counted before the text is cut: five blanks and a 7 are due, only two
  // characters fit, and the digit is lost.
  Conv::IntToStr(7, std::span<char>(small, 3), 6);
  EXPECT_STREQ(small, "  ");
}

TEST(NumberToText, GroupMarks) {
  struct Case {
    int32_t value;
    const char* text;
  };
  // The marks count digits from the right and ignore the sign, so 123456 gets no mark in front.
  // The longest text has 14 characters and fits s with its NUL.
  for (Case c : {Case{0, "0"}, Case{999, "999"}, Case{1000, "1,000"}, Case{-1234567, "-1,234,567"},
                 Case{123456, "123,456"}, Case{INT32_MIN, "-2,147,483,648"}}) {
    char s[20];
    Conv::LongToStrSep(c.value, '.', ',', s);
    EXPECT_STREQ(s, c.text);
  }
}

struct ParseCase {
  const char* text;
  uint16_t base;
  // The expected value holds for refused texts too.
  uint16_t value;
  bool ok;
};

TEST(TextToNumber, StrToNum) {
  // Blanks may stand before the sign and after it, but not behind the digits. No digits at all
  // count as 0 and are accepted. A negative number is stored as 65536 minus its magnitude. When
  // refused, a number too large gives 65535; one below -32768 or a bad character gives 0.
  const ParseCase cases[] = {
      {"  -12", 10, 65524, true},  // -12 as a 16-bit value
      {"70000", 10, 65535, false}, {"12a", 10, 0, false},    {"65535", 10, 65535, true},
      {"65536", 10, 65535, false}, {"- 7", 10, 65529, true}, {"+42", 10, 42, true},
      {"-32768", 10, 32768, true}, {"-32769", 10, 0, false}, {"ff", 16, 255, true},
      {"FF", 16, 255, true},       {"12 ", 10, 0, false},    {"", 10, 0, true},
      {"  -", 10, 0, true},        {"z", 36, 35, true},      {"2", 2, 0, false},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Both results start out wrong, since no case expects 1, so a call that leaves either unset
    // fails.
    uint16_t value = 1;
    bool ok = !c.ok;
    Conv::StrToNum(std::span<const char>(c.text, std::strlen(c.text)), c.base, value, ok);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(ok, c.ok);
  }
  const char noNul[3] = {'1', '2', '3'};
  uint16_t value;
  bool ok;
  Conv::StrToCard(noNul, value, ok);
  EXPECT_EQ(value, 123);
  EXPECT_TRUE(ok);
}

TEST(TextToNumber, StrToIntRefusesWhatWouldReadBackNegative) {
  struct Case {
    const char* text;
    int16_t value;
    bool ok;
  };
  // 40000 fits 16 bits but would read back as -25536, so it is refused and the value held at
  // 32767.
  for (Case c : {Case{"-32768", -32768, true}, Case{"32767", 32767, true}, Case{"-1", -1, true},
                 Case{"40000", 32767, false}, Case{"x", 0, false}}) {
    SCOPED_TRACE(c.text);
    int16_t value;
    bool ok;
    Conv::StrToInt(std::span<const char>(c.text, std::strlen(c.text)), value, ok);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(ok, c.ok);
  }
}

struct UnitsCase {
  uint16_t kind;
  int16_t value;
  bool trim;
  const char* text;
};

TEST(Units, ToText) {
  // An inch is 900 units. Kinds 0 and 1 share 254 steps to the inch and differ only in where the
  // decimal point goes, so 17 units show as 0.5 or 0.05. Trimming drops trailing zeros and then a
  // bare point: 1.10 becomes 1.1 and 1.00 becomes 1.
  const UnitsCase cases[] = {
      {0, 900, false, "25.4"},  // an inch in millimetres, one decimal
      {1, 900, false, "2.54"},  // in centimetres
      {2, 900, false, "1.00"},  // in inches
      {2, 900, true, "1"},        {3, 900, false, "6.0"},
      {4, 900, false, "72"},                             // points
      {0, 17, false, "0.5"},                             // (17 + 1) * 254 / 900 = 5 steps
      {1, 17, false, "0.05"},     {1, 0, true, "0.00"},  // 0 is not trimmed
      {2, 450, true, "0.5"},      {2, 1800, true, "2"},
      {2, 990, true, "1.1"},      {0, Conv::kNoValue, false, ""},
      {2, -900, false, "-1.00"},  // negative: the sign before the magnitude's text
      {0, -17, false, "-0.5"},    {2, -1, false, "0.00"},  // no sign on a zero
      {0, 32767, false, "924.7"},                          // no 16-bit wrap of value + 1
  };
  for (const UnitsCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.value));
    char s[128];
    Conv::UnitsToStr(c.kind, c.value, c.trim, s);
    EXPECT_STREQ(s, c.text);
  }
}

TEST(Units, FromTextAndBack) {
  struct Case {
    uint16_t kind;
    const char* text;
    bool ok;
    int16_t value;
  };
  // Blank text is accepted as no value, and blanks on either side are ignored. The range is
  // checked in units: 36.40 inches are 32760, while 36.41 would be 32769, above 32767.
  const Case cases[] = {
      {2, "1.00", true, 900},
      {2, "1", true, 900},
      {2, " 1.5 ", true, 1350},
      {0, "25.4", true, 900},
      {4, "72", true, 900},
      {2, "", true, Conv::kNoValue},
      {2, "   ", true, Conv::kNoValue},
      {2, "-1.00", true, -900},
      {2, "1.234", false, 0},  // more decimals than the kind shows
      {4, "1.5", false, 0},    // points have none
      {2, "abc", false, 0},
      {2, "1.2.3", false, 0},
      {2, ".", false, 0},
      {2, "36.41", false, 0},  // more steps than 32767 units allow
      {2, "36.40", true, 32760},
      {2, "-36.41", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int16_t value = 0;
    bool ok = !c.ok;
    Conv::StrToUnits(c.kind, std::span<const char>(c.text, std::strlen(c.text)), value, ok);
    EXPECT_EQ(ok, c.ok);
    // After a refusal the value is not compared, so callers can rely on ok alone.
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
  // Every text UnitsToStr makes reads back to a value with the same text
  // (-32768, whose magnitude has no 16-bit value, is left out).
  for (uint16_t kind = 0; kind < 5; ++kind) {
    // The wide counter lets v pass 32767 and end the loop, which an int16_t could not do.
    for (int32_t v = -32766; v <= 32767; v += 97) {
      char text[128];
      Conv::UnitsToStr(kind, static_cast<int16_t>(v), false, text);
      int16_t back = 0;
      bool ok = false;
      Conv::StrToUnits(kind, text, back, ok);
      if (v == Conv::kNoValue) continue;
      ASSERT_TRUE(ok) << kind << " " << v << " " << text;
      char again[128];
      // Texts are compared, not values: a step of 0.01 inch covers nine units, so several values
      // share one text and v itself need not come back.
      Conv::UnitsToStr(kind, back, false, again);
      ASSERT_STREQ(again, text) << kind << " " << v;
    }
  }
}

TEST(Units, OtherKindsHalt) {
  char s[128];
  int16_t value;
  bool ok;
  for (uint16_t kind : {5, 6, 99}) {
    try {
      Conv::UnitsToStr(kind, 1, false, s);
      ADD_FAILURE() << kind;
    } catch (const platform::StopRequest& stop) {
      // Status 4 is that of HALT; catching the stop by hand lets the test read it.
      EXPECT_EQ(stop.status, 4);
    }
    EXPECT_THROW(Conv::StrToUnits(kind, "1", value, ok), platform::StopRequest);
  }
}

TEST(Units, Points) {
  EXPECT_EQ(Conv::PointsToUnits(72), 900);
  // A point is 12.5 units, so -8 gives exactly -100.
  EXPECT_EQ(Conv::PointsToUnits(-8), -100);
  EXPECT_EQ(Conv::UnitsToPoints(899), 72);
  // One unit is added before dividing: 32768 * 72 / 900 is 2621 with the rest dropped, and the
  // product needs more than 16 bits.
  EXPECT_EQ(Conv::UnitsToPoints(32767), 2621);
  // 3000 points would be 37500 units; the call stops rather than wrap to a negative number.
  EXPECT_THROW(Conv::PointsToUnits(3000), platform::StopRequest);  // beyond 16 bits
}

TEST(Units, DecimalCharacterIsASetting) {
  // DecimalChar is shared by the whole program, so it is put back before the checks and later
  // tests find the usual character.
  char saved = Conv::DecimalChar;
  Conv::DecimalChar = ',';
  char s[128];
  Conv::UnitsToStr(2, 1350, false, s);
  int16_t value = 0;
  bool ok = false;
  Conv::StrToUnits(2, "1,50", value, ok);
  Conv::DecimalChar = saved;
  EXPECT_STREQ(s, "1,50");
  EXPECT_TRUE(ok);
  EXPECT_EQ(value, 1350);
}

}  // namespace
