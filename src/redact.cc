#include "redact.h"

namespace {

// The text with every occurrence of `what` (not empty) replaced, from left
// to right, by `with`.
std::string replaceAll(const std::string& text, std::string_view what, std::string_view with) {
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
    out.append(text, from, at - from);
    out += with;
    from = at + what.size();
  }
  out.append(text, from);
  return out;
}

// The "user:password" of an address, or "" when it has no password.
std::string_view userAndPassword(std::string_view address) {
  size_t start = address.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t end = address.find_first_of("/?#", start);
  std::string_view authority =
      address.substr(start, end == std::string_view::npos ? end : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos || colon + 1 == userinfo.size()) return {};
  return userinfo;
}

}  // namespace

std::string maskToken(std::string text, std::string_view token) {
  if (token.empty()) return text;
  return replaceAll(text, token, "<token>");
}

std::string maskPassword(std::string text, std::string_view address) {
  std::string_view userinfo = userAndPassword(address);
  if (userinfo.empty()) return text;
  std::string masked(userinfo.substr(0, userinfo.find(':') + 1));
  masked += "***";
  return replaceAll(text, userinfo, masked);
}
