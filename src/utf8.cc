/*
 * Steps through text by character, adding up UTF-16 units. utf8Length validates a sequence,
 * characterAt turns its answer into a byte step and a unit cost, and the counting and cutting
 * functions sum those. Each step is at least one byte, so the loops end on malformed input too.
 */
#include "utf8.h"

namespace {

// The bytes and the UTF-16 units of the character at text[i]: a byte that
// starts no valid sequence is a character of its own.
struct character {
  size_t Bytes;
  size_t Units;
};

character characterAt(std::string_view text, size_t i) {
  if (static_cast<unsigned char>(text[i]) < 0x80) return {1, 1};
  size_t n = utf8Length(text, i);
  if (n == 0) return {1, 1};
  return {n, n == 4 ? size_t{2} : size_t{1}};
}

}  // namespace

size_t utf8Length(std::string_view s, size_t i) {
  auto byte = [&](size_t k) -> unsigned {
    // Past the end reads as 0, which is no continuation byte, so a truncated sequence fails
    // without further bounds checks.
    return k < s.size() ? static_cast<unsigned char>(s[k]) : 0;
  };
  auto cont = [&](size_t k) { return (byte(k) & 0xC0) == 0x80; };
  unsigned c = byte(i);
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // The second byte's range excludes overlong forms after E0 and surrogates after ED: ED A0 80
    // would be U+D800, and A0 exceeds 9F.
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned hi = c == 0xED ? 0x9F : 0xBF;
    unsigned c1 = byte(i + 1);
    return c1 >= lo && c1 <= hi && cont(i + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    unsigned c1 = byte(i + 1);
    return c1 >= lo && c1 <= hi && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

size_t utf16Units(std::string_view text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    character c = characterAt(text, i);
    units += c.Units;
    i += c.Bytes;
  }
  return units;
}

std::string_view prefixWithinUnits(std::string_view text, size_t maxUnits) {
  size_t units = 0;
  size_t i = 0;
  while (i < text.size()) {
    character c = characterAt(text, i);
    if (units + c.Units > maxUnits) break;
    units += c.Units;
    i += c.Bytes;
  }
  return text.substr(0, i);
}

std::string shortenedTo(std::string_view text, size_t maxUnits) {
  std::string_view within = prefixWithinUnits(text, maxUnits);
  if (within.size() == text.size()) return std::string(text);
  // Must precede the subtraction below, which would wrap at 0.
  if (maxUnits == 0) return {};
  // One unit is reserved for the ellipsis: "abcd" within 3 becomes "ab" and the ellipsis.
  std::string out(prefixWithinUnits(within, maxUnits - 1));
  out += kEllipsis;
  return out;
}
