// The character classes and ASCII case folding the tokenizer and the tree
// builder share. Both read decoded input (see decodeInput), in which no CR
// is left: CR LF and a lone CR have become LF.
#pragma once

#include <string_view>

namespace html {

// ASCII white space: tab, LF, FF, CR and space.
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The number of white-space characters that start s.
inline size_t spacePrefix(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

inline bool allSpace(std::string_view s) { return spacePrefix(s) == s.size(); }

// c in ASCII lower case; any other byte unchanged.
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

inline bool startsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace html
