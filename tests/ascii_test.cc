/*
 * Checks the ASCII helpers byte by byte and through tables of inputs with the results written out.
 * The tests share no state and can run in any order. Two of them walk through the 256 byte values,
 * so a helper that took a Latin-1 letter or space would be caught; the tables instead pick the
 * values next to a range's ends.
 */
#include "ascii.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Ascii, LowerCaseTouchesOnlyAsciiLetters) {
  struct Case {
    std::string in, lower;
  } cases[] = {
      {"", ""},
      {"Content-Length: 12", "content-length: 12"},
      {"AZ@[`az{", "az@[`az{"},  // the bytes around the letter ranges stay
      // Latin-1 and UTF-8 letters are not ASCII: \xC4 is Ä in Latin-1, and
      // \xE2\x84\xAA the Kelvin sign, which Unicode folds to 'k'.
      {"\xC4\xE2\x84\xAA\xFF", "\xC4\xE2\x84\xAA\xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(lowerASCII(c.in), c.lower) << c.in;
}

TEST(Ascii, EqualFold) {
  const std::pair<std::string, std::string> same[] = {
      {"", ""}, {"NoScript", "noscript"}, {"ID", "id"}, {"Content-Length", "content-LENGTH"}};
  // 0x40 and 0x60, '[' and '{' differ by the case bit but are no letters;
  // Latin-1 Ä and ä, and the Kelvin sign, are no ASCII letters.
  const std::pair<std::string, std::string> different[] = {
      {"id", "ids"}, {"@", "`"}, {"[", "{"}, {"\xC4", "\xE4"}, {"k", "\xE2\x84\xAA"}};
  // Both orders are tried because folding only one argument would pass one of them: lowering just
  // the first turns "NoScript" into "noscript", but fails once the two are swapped.
  for (const auto& [a, b] : same) {
    EXPECT_TRUE(equalFoldASCII(a, b)) << a << " / " << b;
    EXPECT_TRUE(equalFoldASCII(b, a)) << b << " / " << a;
  }
  for (const auto& [a, b] : different) {
    EXPECT_FALSE(equalFoldASCII(a, b)) << a << " / " << b;
    EXPECT_FALSE(equalFoldASCII(b, a)) << b << " / " << a;
  }
}

TEST(Ascii, SpaceIsTheCLocalesSixBytes) {
  std::string spaces;
  // The counter is an int because a char could never reach 256 and the loop would not end. The
  // matches are gathered in byte order, 9 to 13 and then 32, which is the order of the expected
  // string.
  for (int c = 0; c < 256; ++c) {
    if (isSpaceASCII(static_cast<char>(c))) spaces += static_cast<char>(c);
  }
  // No-break space (0xA0 in Latin-1) and 0x85 are not ASCII.
  EXPECT_EQ(spaces, "\t\n\v\f\r ");
}

TEST(Ascii, HexDigits) {
  std::string lower, upper;
  for (unsigned v = 0; v < 16; ++v) {
    lower += hexDigit(v);
    upper += upperHexDigit(v);
  }
  EXPECT_EQ(lower, "0123456789abcdef");
  EXPECT_EQ(upper, "0123456789ABCDEF");
  EXPECT_EQ(hexDigit(0x1f), 'f') << "only the low four bits count";
  EXPECT_EQ(upperHexDigit(0xa0), '0');

  // -1 means no hex digit. '/' and ':' lie on either side of the decimal digits, '@' and '`' just
  // before the letters, 'G' and 'g' just after 'F' and 'f', so a range one too wide fails here.
  struct Case {
    char c;
    int value;
  } cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1},
               {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}};
  for (const Case& c : cases) EXPECT_EQ(hexValue(c.c), c.value) << c.c;
  EXPECT_TRUE(isDigitASCII('0') && isDigitASCII('9'));
  EXPECT_FALSE(isDigitASCII('/') || isDigitASCII(':') || isDigitASCII('a'));
}

TEST(Ascii, SplitList) {
  using Pieces = std::vector<std::string_view>;
  // A list gives one piece more than it has commas, empty pieces included: "a,,b," has three
  // commas and gives four pieces, and the empty list gives one empty piece.
  struct Case {
    std::string_view list;
    Pieces want;
  } cases[] = {
      {"", {""}},
      {"gzip", {"gzip"}},
      {" gzip ,\tx-gzip\r\n", {"gzip", "x-gzip"}},
      {"a,,b,", {"a", "", "b", ""}},
      {" , ", {"", ""}},
      {"\xc2\xa0"
       "a",
       {"\xc2\xa0"
        "a"}},  // only ASCII white space is trimmed
  };
  for (const Case& c : cases) EXPECT_EQ(splitList(c.list), c.want) << c.list;
}

}  // namespace

TEST(Ascii, DecimalTakesOnlyDigitsUpToTheBound) {
  constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
  // The bound itself is accepted, and leading zeros do not count against it. 18446744073709551616
  // is 2^64: a sum left to wrap would come out as 0 and pass as a small number.
  struct Case {
    const char* text;
    uint64_t max;
    std::optional<uint64_t> want;
  } cases[] = {
      {"0", 0, 0},
      {"7", 0, std::nullopt},
      {"00080", 65535, 80},
      {"65535", 65535, 65535},
      {"65536", 65535, std::nullopt},
      {"9223372036854775807", INT64_MAX, INT64_MAX},
      {"9223372036854775808", INT64_MAX, std::nullopt},
      {"18446744073709551615", kMax64, kMax64},
      {"18446744073709551616", kMax64, std::nullopt},
      {"99999999999999999999999", kMax64, std::nullopt},
      {"", 10, std::nullopt},
      {"+1", 10, std::nullopt},
      {"-1", 10, std::nullopt},
      {" 1", 10, std::nullopt},
      {"1 ", 10, std::nullopt},
      {"1x", 10, std::nullopt},
      {"\xD9\xA1", 10, std::nullopt},  // ARABIC-INDIC DIGIT ONE
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decimalASCII(c.text, c.max), c.want) << '"' << c.text << "\" up to " << c.max;
  }
}

TEST(Ascii, LettersAreTheFiftyTwoOfASCII) {
  int letters = 0;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool want = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    EXPECT_EQ(isLetterASCII(c), want) << b;
    // Adds 0 or 1 a byte; 26 capitals and 26 small letters make 52.
    letters += isLetterASCII(c);
  }
  EXPECT_EQ(letters, 52);
}
