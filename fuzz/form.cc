// Form encoding of arbitrary fields (the input split on NUL bytes into
// name, value, name, value, ...): the body holds only the characters the
// encoding allows and decodes back to the fields in name order.
#include <algorithm>
#include <optional>

#include "ascii.h"
#include "http.h"
#include "support.h"

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The value of a hex digit, nothing for a lower-case letter or no hex.
std::optional<int> upperHex(char c) {
  if (hexValue(c) < 0 || (c >= 'a' && c <= 'f')) return std::nullopt;
  return hexValue(c);
}

// application/x-www-form-urlencoded decoding of one name or value, strict
// about the escapes: "%" must be followed by two upper-case hex digits and
// must not stand for a byte that is written as itself.
std::optional<std::string> formDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] != '%') {
      out += s[i];
    } else {
      if (s.size() - i < 3) return std::nullopt;
      std::optional<int> hi = upperHex(s[i + 1]), lo = upperHex(s[i + 2]);
      if (!hi || !lo) return std::nullopt;
      auto byte = static_cast<unsigned char>(*hi * 16 + *lo);
      if (unreserved(byte) || byte == ' ') return std::nullopt;
      out += static_cast<char>(byte);
      i += 2;
    }
  }
  return out;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words =
      size == 0 ? std::vector<std::string>{} : splitNul(bytesOf(data, size));
  formFields fields;
  for (size_t i = 0; i < words.size(); i += 2) {
    fields.emplace_back(words[i], i + 1 < words.size() ? words[i + 1] : std::string());
  }

  std::string body = formEncode(fields);
  for (unsigned char c : body) {
    FUZZ_CHECK(unreserved(c) || c == '%' || c == '+' || c == '=' || c == '&', visible(body));
  }

  // Names in ascending byte order; fields of one name keep their order.
  formFields expected = fields;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (expected.empty()) {
    FUZZ_CHECK(body.empty(), visible(body));
    return 0;
  }
  std::vector<std::string_view> pairs = split(body, '&');
  FUZZ_CHECK(pairs.size() == expected.size(), visible(body));
  for (size_t i = 0; i < pairs.size(); i++) {
    std::vector<std::string_view> nameValue = split(pairs[i], '=');
    FUZZ_CHECK(nameValue.size() == 2, visible(body));
    std::optional<std::string> name = formDecode(nameValue[0]);
    std::optional<std::string> value = formDecode(nameValue[1]);
    FUZZ_CHECK(name && value, visible(body));
    FUZZ_CHECK(*name == expected[i].first, visible(body) + " field " + std::to_string(i));
    FUZZ_CHECK(*value == expected[i].second, visible(body) + " field " + std::to_string(i));
  }
  return 0;
}
