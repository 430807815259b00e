// quote() on arbitrary bytes: the result is valid UTF-8 in double quotes,
// uses only the escapes it promises, and reading the escapes back gives the
// input again.
#include <optional>

#include "ascii.h"
#include "json.h"
#include "quote.h"
#include "support.h"

namespace {

// The value of lower-case hex digits; nothing for upper case or no hex.
std::optional<uint32_t> lowerHexValue(std::string_view digits) {
  uint32_t v = 0;
  for (char c : digits) {
    if (hexValue(c) < 0 || lowerASCII(c) != c) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(hexValue(c));
  }
  return v;
}

// Reads a quoted text back. Fails with a reason on anything quote() must
// not produce: a bare quote or control byte inside, an unknown escape,
// upper-case hex, \x for a byte that has a letter escape or needs none.
std::optional<std::string> unquote(std::string_view q, std::string& why) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') {
    why = "not in double quotes";
    return std::nullopt;
  }
  std::string_view s = q.substr(1, q.size() - 2);
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      why = "bare quote inside";
      return std::nullopt;
    }
    if (c < 0x20 || c == 0x7f) {
      why = "bare control byte inside";
      return std::nullopt;
    }
    if (c != '\\') {
      out += static_cast<char>(c);
      i++;
      continue;
    }
    if (i + 1 >= s.size()) {
      why = "backslash at the end";
      return std::nullopt;
    }
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'a': out += '\a'; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'v': out += '\v'; continue;
      case '\\': out += '\\'; continue;
      case '"': out += '"'; continue;
      default: break;
    }
    size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0) {
      why = "unknown escape";
      return std::nullopt;
    }
    if (s.size() - i < digits) {
      why = "short escape";
      return std::nullopt;
    }
    std::optional<uint32_t> v = lowerHexValue(s.substr(i, digits));
    i += digits;
    if (!v) {
      why = "escape digits not lower-case hex";
      return std::nullopt;
    }
    if (e == 'x') {
      bool control = *v < 0x20 || *v == 0x7f;
      bool lettered = *v >= 0x07 && *v <= 0x0d;
      if ((!control && *v < 0x80) || lettered) {
        why = "\\x for a byte that needs no such escape";
        return std::nullopt;
      }
      out += static_cast<char>(*v);
    } else {
      if (*v < 0x80 || *v > 0x10ffff || (*v >= 0xd800 && *v <= 0xdfff) ||
          (e == 'U' && *v <= 0xffff)) {
        why = "\\u or \\U for a value that cannot take it";
        return std::nullopt;
      }
      appendUtf8(out, *v);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = bytesOf(data, size);
  std::string quoted = quote(input);
  FUZZ_CHECK(validUtf8(quoted), visible(quoted));
  std::string why;
  std::optional<std::string> back = unquote(quoted, why);
  FUZZ_CHECK(back.has_value(), why + ": " + visible(quoted));
  FUZZ_CHECK(*back == input, visible(quoted));
  // Text that needs no escape at all comes back unchanged inside the quotes.
  bool plain = !input.empty();
  for (unsigned char c : input) plain = plain && c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  if (plain) FUZZ_CHECK(quoted.size() == input.size() + 2, visible(quoted));
  return 0;
}
