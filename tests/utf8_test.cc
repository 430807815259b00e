#include "utf8.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace {

// Characters of each length: é (2 bytes), € (3 bytes), 😀 (4 bytes,
// U+1F600, two UTF-16 units); and the ellipsis that ends a shortened text.
const std::string kE2 = "\xC3\xA9";
const std::string kEuro = "\xE2\x82\xAC";
const std::string kGrin = "\xF0\x9F\x98\x80";
const std::string kDots = "\xE2\x80\xA6";

TEST(Utf8, UnitsCountAsUtf16WithOneForEachInvalidByte) {
  struct Case {
    std::string text;
    size_t units;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {kE2, 1},
      {kEuro, 1},
      {"\xED\x9F\xBF", 1},      // U+D7FF
      {"\xEF\xBF\xBF", 1},      // U+FFFF, the last of the plane
      {"\xF0\x90\x80\x80", 2},  // U+10000, the first past it
      {"\xF4\x8F\xBF\xBF", 2},  // U+10FFFF
      {kGrin, 2},
      {"a" + kE2 + kEuro + kGrin + "b", 6},
      // Not valid: each byte is one U+FFFD.
      {"\xFF", 1},
      {"\x80\xBF", 2},                         // lone continuation bytes
      {"\xC3", 1},                             // cut short at the end
      {"\xE2\x82", 2},                         // cut short at the end
      {std::string("\xF0\x9F\x98") + 'a', 4},  // cut short before an ASCII byte
      {"\xC0\xAF", 2},                         // overlong '/'
      {"\xE0\x80\xAF", 3},                     // overlong '/'
      {"\xED\xA0\x80", 3},                     // an encoded surrogate
      {"\xF4\x90\x80\x80", 4},                 // past U+10FFFF
      {"\xFF" + kGrin + "\xFE", 4},            // invalid bytes around a valid one
  };
  for (const Case& c : cases)
    EXPECT_EQ(utf16Units(c.text), c.units) << testing::PrintToString(c.text);
}

TEST(Utf8, PrefixWithinUnitsEndsAtACharacterBoundary) {
  struct Case {
    std::string text;
    size_t maxUnits;
    std::string prefix;
  } cases[] = {
      {"", 0, ""},
      {"", 5, ""},
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 9, "abc"},
      {kE2 + kE2 + kE2, 2, kE2 + kE2},
      {kEuro + kEuro, 1, kEuro},
      // A character of two units that straddles the limit stays out whole.
      {"a" + kGrin, 2, "a"},
      {"a" + kGrin, 3, "a" + kGrin},
      {kGrin + kGrin, 3, kGrin},
      {kGrin, 1, ""},
      // Invalid bytes are one unit each and are cut between; a valid
      // sequence after them is not split.
      {"\xFF\xFE\xFD", 2, "\xFF\xFE"},
      {"\xE2\x82" + kEuro, 2, "\xE2\x82"},
      {"\xE2\x82" + kEuro, 3, "\xE2\x82" + kEuro},
      {kE2 + "\xC3", 1, kE2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prefixWithinUnits(c.text, c.maxUnits), c.prefix)
        << testing::PrintToString(c.text) << " within " << c.maxUnits;
  }
}

// Over a text of every kind of character, each limit gives the longest
// prefix that fits: the next character would not.
TEST(Utf8, PrefixIsTheLongestThatFitsForEveryLimit) {
  const std::string text =
      "a" + kE2 + kGrin + "\xFF" + kEuro + kGrin + kGrin + "\xC3" + "z" + "\xF0\x9F\x98" + kGrin;
  const size_t total = utf16Units(text);
  ASSERT_EQ(total, 1u + 1 + 2 + 1 + 1 + 2 + 2 + 1 + 1 + 3 + 2);
  for (size_t limit = 0; limit <= total + 1; ++limit) {
    std::string_view p = prefixWithinUnits(text, limit);
    SCOPED_TRACE("limit " + std::to_string(limit));
    ASSERT_EQ(text.compare(0, p.size(), p), 0);
    EXPECT_LE(utf16Units(p), limit);
    if (p.size() == text.size()) {
      EXPECT_LE(total, limit);
      continue;
    }
    // The character that follows, taken whole, goes past the limit.
    size_t n = utf8Length(text, p.size());
    if (static_cast<unsigned char>(text[p.size()]) < 0x80 || n == 0) n = 1;
    EXPECT_GT(utf16Units(std::string_view(text).substr(0, p.size() + n)), limit);
    // And the prefix is a whole sequence of characters: counted alone it
    // gives as many units as it did within the text.
    EXPECT_EQ(utf16Units(p) + utf16Units(std::string_view(text).substr(p.size())), total);
  }
}

TEST(Utf8, ShortenedToEndsWithAnEllipsisWithinTheLimit) {
  struct Case {
    std::string text;
    size_t maxUnits;
    std::string shortened;
  } cases[] = {
      {"abc", 3, "abc"},  // fits: as it is
      {"abc", 4, "abc"},
      {"", 0, ""},
      {"abcd", 3, "ab" + kDots},
      {"abc", 1, kDots},
      {"abc", 0, ""},
      {kGrin + kGrin, 3, kGrin + kDots},
      // The grin would take units 2 and 3 of 3, leaving none for the dots.
      {"a" + kGrin + "b", 3, "a" + kDots},
      {kEuro + kEuro + kEuro, 2, kEuro + kDots},
      {"\xFF\xFF\xFF", 2, "\xFF" + kDots},
  };
  for (const Case& c : cases) {
    std::string got = shortenedTo(c.text, c.maxUnits);
    EXPECT_EQ(got, c.shortened) << testing::PrintToString(c.text) << " to " << c.maxUnits;
    EXPECT_LE(utf16Units(got), c.maxUnits);
  }
}

}  // namespace
