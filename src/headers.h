// The admin's own request header fields for the listing pages: the text of
// a headers file read into name/value pairs, held to the rules that keep
// every download working, and the origin rule that keeps a cookie or a
// password with the site it was given for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

struct requestHeader {
  std::string Name;   // as written in the file
  std::string Value;  // without the blanks around it; may be empty
};

using requestHeaders = std::vector<requestHeader>;

// The largest headers file read.
inline constexpr size_t kMaxHeadersBytes = size_t{64} << 10;

// Reads the text of a headers file: one "Name: value" per line, lines
// ended by LF or CR LF, the last line feed optional. A line that is empty
// or holds only blanks (space, tab), and a line whose first character is
// '#', is skipped. The name is what comes before the first colon and must
// be an HTTP token (letters, digits and !#$%&'*+-.^_`|~); the blanks around
// the value are not part of it. The fields come out in the order of the
// file, repeated names included.
//
// Refused, with "SOURCE, line N: " and the cause, never the value (a
// cookie is a secret), and the name only when it is a valid one:
//   not a "Name: value" line                      (no colon)
//   no header name before the colon
//   the header name holds a character other than letters, digits and
//   !#$%&'*+-.^_`|~                               (one line)
//   the value of "NAME" holds a control character (other than tab; a CR
//                                                  anywhere but the line end)
//   header "NAME" cannot be given: the client sets it itself
//                                                  (Host, Content-Length,
//                                                  Transfer-Encoding,
//                                                  Connection, Accept-Encoding,
//                                                  in any letter case)
// `source` names where the text came from, as "request headers FILE".
Result<requestHeaders> parseHeaders(std::string_view text, std::string_view source);

// Whether two header names are the same, letter case aside.
bool sameHeaderName(std::string_view a, std::string_view b);

// Whether a field carries the user's credentials for its site: Cookie and
// Authorization, which go only to the origin of the first request.
bool isCredentialHeader(std::string_view name);

// Whether two absolute addresses have the same origin: the same scheme and
// host (letter case aside) and the same port, a missing one taken as the
// scheme's (80, 443). An address that does not parse has no origin and
// matches none.
bool sameOrigin(const std::string& a, const std::string& b);
