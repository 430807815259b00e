// Our own "%q" quoting: no Debian library quotes text with exactly these
// escapes and this notion of printable characters.
#include "quote.h"

#include <cstdint>

#include <utf8proc.h>

#include "ascii.h"

namespace {

// Appends "\" + letter + the lowest `digits` hex digits of v.
void appendHex(std::string& out, char letter, uint32_t v, int digits) {
  out += '\\';
  out += letter;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += hexDigit(v >> shift);
  }
}

// Letters, marks, numbers, punctuation and symbols are shown as they are;
// of the separators only the ASCII space is.
bool printable(int32_t c) {
  if (c == ' ') return true;
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO: return true;
    default: return false;
  }
}

void appendControl(std::string& out, int32_t c) {
  switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: appendHex(out, 'x', static_cast<uint32_t>(c), 2); return;
  }
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    int32_t c = -1;
    utf8proc_ssize_t n =
        utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(s.size() - i), &c);
    if (n <= 0) {
      // Not UTF-8 (stray byte, truncated or overlong sequence, encoded
      // surrogate): show this one byte and try again from the next.
      appendHex(out, 'x', bytes[i], 2);
      i += 1;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      appendControl(out, c);
    } else if (printable(c)) {
      out.append(s.substr(i, static_cast<size_t>(n)));
    } else if (c <= 0xffff) {
      appendHex(out, 'u', static_cast<uint32_t>(c), 4);
    } else {
      appendHex(out, 'U', static_cast<uint32_t>(c), 8);
    }
    i += static_cast<size_t>(n);
  }
  out += '"';
  return out;
}
