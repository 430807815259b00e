// ASCII character helpers that, unlike <cctype>, give the same answer in
// every locale and leave bytes of 0x80 and above alone: letter case, digits,
// decimal numbers, white space and hexadecimal digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// 'A' to 'Z' made 'a' to 'z'; every other byte as it is.
char lowerASCII(char c);
std::string lowerASCII(std::string_view s);

// Whether a and b are the same once their ASCII letters are lower case.
bool equalFoldASCII(std::string_view a, std::string_view b);

bool isDigitASCII(char c);
// 'A' to 'Z' and 'a' to 'z'.
bool isLetterASCII(char c);

// The number that `s` writes as one or more ASCII decimal digits and
// nothing else (no sign, no blanks; leading zeros allowed), when it is at
// most `max`; nothing otherwise, however many digits there are.
std::optional<uint64_t> decimalASCII(std::string_view s, uint64_t max);

// Space, tab, line feed, vertical tab, form feed or carriage return: what
// <cctype>'s isspace says in the "C" locale.
bool isSpaceASCII(char c);

// The pieces of a comma-separated list (a header's value, an environment
// variable), each without the ASCII white space around it, in order; empty
// pieces are kept, so "a,,b" gives three.
std::vector<std::string_view> splitList(std::string_view list);

// The hexadecimal digit for the low four bits of v, with lower-case or
// upper-case letters.
char hexDigit(unsigned v);
char upperHexDigit(unsigned v);

// The value of a hexadecimal digit of either case, or -1.
int hexValue(char c);
