/*
 * Classifies and converts single bytes by fixed ranges, and builds the text helpers on top of
 * those tests. Folding, number reading and list splitting go through the text byte by byte and
 * keep no state.
 */
#include "ascii.h"

namespace {

// Lower-case digits at 0 to 15, upper-case ones at 16 to 31; upperHexDigit relies on that offset
// of 16.
const char kHexDigits[] = "0123456789abcdef0123456789ABCDEF";

}  // namespace

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerASCII(c);
  return out;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
  }
  return true;
}

bool isDigitASCII(char c) { return c >= '0' && c <= '9'; }

bool isLetterASCII(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::optional<uint64_t> decimalASCII(std::string_view s, uint64_t max) {
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (!isDigitASCII(c)) return std::nullopt;
    // Testing digit against max first keeps max - digit from wrapping. With max 255, "256" stops
    // at n = 25, digit 6, since 25 > (255 - 6) / 10 = 24.
    const auto digit = static_cast<uint64_t>(c - '0');
    // n * 10 + digit > max, asked without overflowing.
    if (digit > max || n > (max - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

bool isSpaceASCII(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<std::string_view> splitList(std::string_view list) {
  std::vector<std::string_view> pieces;
  // The <= lets a trailing comma yield its empty last piece: "a," goes round again with start 2,
  // equal to the size. An empty list gives one empty piece.
  for (size_t start = 0; start <= list.size();) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view piece = list.substr(start, comma - start);
    while (!piece.empty() && isSpaceASCII(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && isSpaceASCII(piece.back())) piece.remove_suffix(1);
    // The pieces point into list's own text, which must outlive them.
    pieces.push_back(piece);
    start = comma + 1;
  }
  return pieces;
}

char hexDigit(unsigned v) { return kHexDigits[v & 15]; }

char upperHexDigit(unsigned v) { return kHexDigits[16 + (v & 15)]; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
