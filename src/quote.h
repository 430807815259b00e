// Our own "%q" quoting: no Debian library quotes text with exactly these
// escapes and this notion of printable characters.
#pragma once

#include <string>
#include <string_view>

// Returns s in double quotes, with printable characters kept as they are,
// '"' and '\' escaped with a backslash, control characters as \a \b \f \n
// \r \t \v or \xHH, each byte of invalid UTF-8 as \xHH and any other
// non-printable character as \uHHHH or \UHHHHHHHH (lower-case hex).
std::string quote(std::string_view s);
