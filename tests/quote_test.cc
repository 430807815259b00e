#include "quote.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  std::string input;
  std::string quoted;
};

TEST(Quote, Table) {
  const Case cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a b", R"("a b")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\n\t\r\a\b\f\v", R"("\n\t\r\a\b\f\v")"},
      {std::string("\0", 1), R"("\x00")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"'", R"("'")"},
      {"\u00a3950 pcm", R"("£950 pcm")"},
      {"\xc2", R"("\xc2")"},            // truncated sequence
      {"\xe2\x82", R"("\xe2\x82")"},    // truncated three-byte sequence
      {"\xe2\x82x", R"("\xe2\x82x")"},  // sequence cut by ASCII
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong '/'
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong '/', three bytes
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\u0085", R"("\u0085")"},                      // C1 control
      {"\u00a0", R"("\u00a0")"},                      // no-break space (Zs)
      {"\u3000", R"("\u3000")"},                      // ideographic space (Zs)
      {"\u2028", R"("\u2028")"},                      // line separator (Zl)
      {"\u200b", R"("\u200b")"},                      // zero width space (Cf)
      {"\ue000", R"("\ue000")"},                      // private use (Co)
      {"\uffff", R"("\uffff")"},                      // noncharacter (Cn)
      {"\U000E0001", R"("\U000e0001")"},              // language tag (Cf)
      {"\U0001F600", "\"\U0001F600\""},               // emoji (So)
      {"e\u0301", "\"e\u0301\""},                     // combining mark (Mn)
      {"\u65e5\u672c", "\"\u65e5\u672c\""},
      {"\u00bd\u2160", "\"\u00bd\u2160\""},              // numbers No, Nl
      {"\u20ac\u00ab\u00bb", "\"\u20ac\u00ab\u00bb\""},  // Sc, Pi, Pf
      {"x\xffy\u00a0z", R"("x\xffy\u00a0z")"},
      // Valid, invalid and non-printable text run together.
      {"\xc0\x80", R"("\xc0\x80")"},                       // overlong NUL
      {"\xf0\x9f", R"("\xf0\x9f")"},                       // first half of an emoji
      {"\xf0\x9f\x98", R"("\xf0\x9f\x98")"},               // three quarters of one
      {"\xf0\x9f\U0001F600", "\"\\xf0\\x9f\U0001F600\""},  // then a whole one
      {"\xed\xa0\x80\"\\\u00a3", R"("\xed\xa0\x80\"\\£")"},
      {"\u2028\U0001F600\xff\U000E0001\u0085", "\"\\u2028\U0001F600\\xff\\U000e0001\\u0085\""},
      {"\u65e5\xc3\u00a0\x01\t", "\"\u65e5\\xc3\\u00a0\\x01\\t\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote(c.input), c.quoted) << "input bytes: " << testing::PrintToString(c.input);
  }
}

}  // namespace
