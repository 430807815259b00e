#include "ascii.h"

#include <gtest/gtest.h>

#include <string>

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
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"NoScript", "noscript", true},
      {"ID", "id", true},
      {"id", "ids", false},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are no letters
      {"[", "{", false},
      {"\xC4", "\xE4", false},  // Ä and ä in Latin-1
      {"k", "\xE2\x84\xAA", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalFoldASCII(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equalFoldASCII(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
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

  struct Case {
    char c;
    int value;
  } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
               {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}};
  for (const Case& c : cases) EXPECT_EQ(hexValue(c.c), c.value) << c.c;
  EXPECT_TRUE(isDigitASCII('0') && isDigitASCII('9'));
  EXPECT_FALSE(isDigitASCII('/') || isDigitASCII(':') || isDigitASCII('a'));
}

}  // namespace
