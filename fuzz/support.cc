/*
 * Gives the fuzz targets their input as text, their tests on results and their way to stop. A
 * failed check ends in fuzzFailed, which prints to stderr and aborts, and visible makes arbitrary
 * bytes printable for that message. No state is kept between calls.
 */
#include "support.h"

#include <cstdio>
#include <cstdlib>

#include "ascii.h"

void fuzzFailed(const char* file, int line, const char* cond, std::string_view detail) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, cond);
  if (!detail.empty())
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::string_view bytesOf(const uint8_t* data, size_t size) {
  // A view of the caller's buffer, not a copy: it lasts only as long as data does.
  return {reinterpret_cast<const char*>(data), size};
}

std::vector<std::string> splitNul(std::string_view s) {
  std::vector<std::string> parts;
  for (;;) {
    size_t nul = s.find('\0');
    // Without a further NUL this takes the rest, so "a\0" gives {"a", ""}.
    parts.emplace_back(s.substr(0, nul));
    if (nul == std::string_view::npos) return parts;
    s.remove_prefix(nul + 1);
  }
}

bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t c;
    uint32_t min;
    if (b < 0x80) {
      i++;
      continue;
    } else if ((b & 0xe0) == 0xc0) {
      n = 2, c = b & 0x1f, min = 0x80;
    } else if ((b & 0xf0) == 0xe0) {
      n = 3, c = b & 0x0f, min = 0x800;
    } else if ((b & 0xf8) == 0xf0) {
      n = 4, c = b & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (s.size() - i < n) return false;
    for (size_t k = 1; k < n; k++) {
      auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xc0) != 0x80) return false;
      c = (c << 6) | (t & 0x3f);
    }
    // The lower bound refuses overlong forms: C0 80 decodes to 0, below its min of 0x80.
    if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return false;
    i += n;
  }
  return true;
}

std::string visible(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    // The backslash is escaped too, so a literal \x41 in the input shows as \x5cx41 and not as an
    // escaped byte.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hexDigit(c >> 4);
      out += hexDigit(c);
    }
  }
  return out;
}
