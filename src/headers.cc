/*
 * Turns header text into an ordered list of name and value pairs, one line at a time, and stops at
 * the first line that breaks a rule, so a caller gets either the whole list or a single error. It
 * also tells whether a name carries credentials and whether two addresses share an origin, for
 * which libcurl takes each address apart. Nothing is kept between calls, so they may come in any
 * order.
 */
#include "headers.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <utility>

#include "ascii.h"

namespace {

// Fields the client keeps to itself: given by the admin, each would break
// every download (a wrong host, a body length for a GET, a framing or a
// connection rule of its own, codings the client cannot undo).
constexpr std::string_view kClientHeaders[] = {"Host", "Content-Length", "Transfer-Encoding",
                                               "Connection", "Accept-Encoding"};

bool isTokenCharacter(char c) {
  if (isLetterASCII(c) || isDigitASCII(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be negative
// there and count as below 0x20.
bool isControl(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\t') || u == 0x7f;
}

struct origin {
  std::string Scheme;
  std::string Host;
  std::string Port;
};

std::optional<origin> originOf(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(u.get(), which, &text, flags) != CURLUE_OK) return std::nullopt;
    // libcurl allocates the text, so it must go back through curl_free, also when the copy below
    // throws.
    std::unique_ptr<char, decltype(&curl_free)> owned(text, &curl_free);
    return lowerASCII(text);
  };
  std::optional<std::string> scheme = part(CURLUPART_SCHEME, 0);
  std::optional<std::string> host = part(CURLUPART_HOST, 0);
  // With this flag an https address without a port yields "443" and matches one that spells it
  // out; without it the lookup would fail and leave the address no origin.
  std::optional<std::string> port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return origin{std::move(*scheme), std::move(*host), std::move(*port)};
}

}  // namespace

bool sameHeaderName(std::string_view a, std::string_view b) { return equalFoldASCII(a, b); }

bool isCredentialHeader(std::string_view name) {
  return sameHeaderName(name, "Cookie") || sameHeaderName(name, "Authorization");
}

Result<requestHeaders> parseHeaders(std::string_view text, std::string_view source) {
  requestHeaders headers;
  size_t number = 0;
  while (!text.empty()) {
    // Counted before any skip, so blank and comment lines keep the reported number true to the
    // file.
    ++number;
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // On a last line without a line feed, end + 1 would wrap to 0, remove nothing and loop
    // forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (trimBlanks(line).empty() || line.starts_with('#')) continue;

    auto refuse = [&](const std::string& cause) {
      return fail(std::string(source) + ", line " + std::to_string(number) + ": " + cause);
    };
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return refuse("not a \"Name: value\" line");
    std::string_view name = line.substr(0, colon);
    if (name.empty()) return refuse("no header name before the colon");
    for (char c : name) {
      // Also refuses a blank before the colon, as in "Name : x". Later causes quote the name, so
      // this check must precede them.
      if (!isTokenCharacter(c)) {
        return refuse(
            "the header name holds a character other than letters, digits and "
            "!#$%&'*+-.^_`|~");
      }
    }
    for (std::string_view own : kClientHeaders) {
      if (sameHeaderName(name, own)) {
        return refuse("header \"" + std::string(name) +
                      "\" cannot be given: the client sets it itself");
      }
    }
    std::string_view value = trimBlanks(line.substr(colon + 1));
    for (char c : value) {
      if (isControl(c)) {
        return refuse("the value of \"" + std::string(name) + "\" holds a control character");
      }
    }
    headers.push_back(requestHeader{std::string(name), std::string(value)});
  }
  return headers;
}

bool sameOrigin(const std::string& a, const std::string& b) {
  std::optional<origin> first = originOf(a);
  std::optional<origin> second = originOf(b);
  // Both must have parsed: two failures are not a match.
  return first && second && first->Scheme == second->Scheme && first->Host == second->Host &&
         first->Port == second->Port;
}
