#include "quote.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>

namespace {

bool validUtf8(const std::string& s) {
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  for (size_t i = 0; i < s.size();) {
    utf8proc_int32_t c;
    utf8proc_ssize_t n = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(s.size() - i), &c);
    if (n <= 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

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
      {"\xc2", R"("\xc2")"},                       // truncated sequence
      {"\xe2\x82", R"("\xe2\x82")"},               // truncated three-byte sequence
      {"\xe2\x82x", R"("\xe2\x82x")"},             // sequence cut by ASCII
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},               // overlong '/'
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},       // overlong '/', three bytes
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},       // surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\u0085", R"("\u0085")"},                   // C1 control
      {"\u00a0", R"("\u00a0")"},                   // no-break space (Zs)
      {"\u3000", R"("\u3000")"},                   // ideographic space (Zs)
      {"\u2028", R"("\u2028")"},                   // line separator (Zl)
      {"\u200b", R"("\u200b")"},                   // zero width space (Cf)
      {"\ue000", R"("\ue000")"},                   // private use (Co)
      {"\uffff", R"("\uffff")"},                   // noncharacter (Cn)
      {"\U000E0001", R"("\U000e0001")"},           // language tag (Cf)
      {"\U0001F600", "\"\U0001F600\""},            // emoji (So)
      {"e\u0301", "\"e\u0301\""},                  // combining mark (Mn)
      {"\u65e5\u672c", "\"\u65e5\u672c\""},
      {"\u00bd\u2160", "\"\u00bd\u2160\""},        // numbers No, Nl
      {"\u20ac\u00ab\u00bb", "\"\u20ac\u00ab\u00bb\""},  // Sc, Pi, Pf
      {"x\xffy\u00a0z", R"("x\xffy\u00a0z")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote(c.input), c.quoted) << "input bytes: " << testing::PrintToString(c.input);
  }
}

// Undoes quote() for the escapes it writes; nothing when the text is not
// something quote() could have written.
std::optional<std::string> unquote(const std::string& q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  std::string out;
  auto hex = [&](size_t at, size_t digits) -> std::optional<uint32_t> {
    if (at + digits > q.size() - 1) return std::nullopt;
    uint32_t v = 0;
    for (size_t k = at; k < at + digits; ++k) {
      char c = q[k];
      if (c >= '0' && c <= '9') v = v * 16 + static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<uint32_t>(c - 'a' + 10);
      else return std::nullopt;  // quote() writes lower-case hex only
    }
    return v;
  };
  auto encode = [&](uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  };
  for (size_t i = 1; i + 1 < q.size();) {
    unsigned char c = static_cast<unsigned char>(q[i]);
    if (c == '"' || c < 0x20 || c == 0x7f) return std::nullopt;  // must have been escaped
    if (c != '\\') {
      out += q[i++];
      continue;
    }
    if (i + 2 >= q.size()) return std::nullopt;
    char e = q[i + 1];
    std::optional<uint32_t> v;
    switch (e) {
      case 'a': out += '\a'; i += 2; continue;
      case 'b': out += '\b'; i += 2; continue;
      case 'f': out += '\f'; i += 2; continue;
      case 'n': out += '\n'; i += 2; continue;
      case 'r': out += '\r'; i += 2; continue;
      case 't': out += '\t'; i += 2; continue;
      case 'v': out += '\v'; i += 2; continue;
      case '"': out += '"'; i += 2; continue;
      case '\\': out += '\\'; i += 2; continue;
      case 'x':
        if (!(v = hex(i + 2, 2))) return std::nullopt;
        out += static_cast<char>(*v);
        i += 4;
        continue;
      case 'u':
        if (!(v = hex(i + 2, 4))) return std::nullopt;
        encode(*v);
        i += 6;
        continue;
      case 'U':
        if (!(v = hex(i + 2, 8))) return std::nullopt;
        encode(*v);
        i += 10;
        continue;
      default:
        return std::nullopt;
    }
  }
  return out;
}

// Random byte strings, with runs of well-formed multi-byte characters mixed
// in so that valid, invalid and non-printable text all come up.
TEST(Quote, RoundTripsRandomBytes) {
  std::mt19937 rng(20240611);
  const std::string pieces[] = {"\u00a3", "\u00a0", "\u2028", "\u65e5", "\U0001F600", "\U000E0001",
                                "\u0085", "\"", "\\", "\xed\xa0\x80", "\xc0\x80", "\xf0\x9f"};
  std::uniform_int_distribution<int> length(0, 24);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> pick(0, 3 + static_cast<int>(std::size(pieces)));
  for (int round = 0; round < 5000; ++round) {
    std::string s;
    for (int n = length(rng); n > 0; --n) {
      int p = pick(rng);
      if (p < 4) s += static_cast<char>(byte(rng));
      else s += pieces[p - 4];
    }
    std::string q = quote(s);
    ASSERT_TRUE(validUtf8(q)) << "quoted text is not UTF-8: " << testing::PrintToString(q);
    auto back = unquote(q);
    ASSERT_TRUE(back.has_value()) << "not decodable: " << q;
    ASSERT_EQ(*back, s) << "quoted as " << q;
  }
}

}  // namespace
