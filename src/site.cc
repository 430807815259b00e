#include "site.h"

#include <utility>

#include "ascii.h"
#include "quote.h"
#include "redact.h"

#ifndef VANDREL_SITE_BASE
#error "VANDREL_SITE_BASE must be set by the build"
#endif

const char* const kSiteBase = VANDREL_SITE_BASE;

namespace {

// Set at most once a run, before the first cycle; each flat's URL() reads
// it. Constant-initialised, so that it is the build's base address before
// any other initialiser could run.
constinit std::string_view currentBase = VANDREL_SITE_BASE;
std::string configuredBase;

bool isHostNameChar(char c) {
  return isDigitASCII(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '.' || c == '_';
}

bool isIPv6Char(char c) { return hexValue(c) >= 0 || c == ':' || c == '.'; }

bool allOf(std::string_view s, bool (*pred)(char)) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

// Decimal digits of a number from 1 to 65535 (leading zeros allowed).
bool isPort(std::string_view s) {
  if (s.empty() || !allOf(s, isDigitASCII)) return false;
  unsigned long n = 0;
  for (char c : s) {
    n = n * 10 + static_cast<unsigned long>(c - '0');
    if (n > 65535) return false;
  }
  return n >= 1;
}

// Why `authority` ("host" or "host:port") is no host and port, or "".
std::string_view authorityProblem(std::string_view authority) {
  static constexpr std::string_view kNoHost = "want http:// or https:// and a host";
  static constexpr std::string_view kBadHost =
      "want a host of letters, digits, '-', '.' and '_', or an IPv6 address in brackets";
  std::string_view host = authority;
  std::string_view rest;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return kBadHost;
    host = authority.substr(1, close - 1);
    rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return kBadHost;
    if (host.empty()) return kNoHost;
    if (!allOf(host, isIPv6Char) || host.find(':') == std::string_view::npos) return kBadHost;
  } else {
    size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      rest = authority.substr(colon);
    }
    if (host.empty()) return kNoHost;
    if (!allOf(host, isHostNameChar)) return kBadHost;
  }
  if (!rest.empty() && !isPort(rest.substr(1))) return "want a port from 1 to 65535";
  return {};
}

}  // namespace

std::string_view siteBase() { return currentBase; }

void useSiteBase(std::string base) {
  configuredBase = std::move(base);
  currentBase = configuredBase;
}

Result<std::string> parseSiteBase(std::string_view value) {
  auto refuse = [&](std::string_view why) {
    return fail("invalid VANDREL_SITE_BASE " + quote(maskPassword(std::string(value), value)) +
                ": " + std::string(why));
  };
  size_t sep = value.find("://");
  if (sep == std::string_view::npos || !(equalFoldASCII(value.substr(0, sep), "http") ||
                                         equalFoldASCII(value.substr(0, sep), "https"))) {
    return refuse("want http:// or https:// and a host");
  }
  std::string_view authority = value.substr(sep + 3);
  if (authority.ends_with('/')) authority.remove_suffix(1);
  if (authority.find_first_of("/?#") != std::string_view::npos) {
    return refuse("want no path, query or fragment");
  }
  if (authority.find('@') != std::string_view::npos) return refuse("want no user or password");
  if (std::string_view why = authorityProblem(authority); !why.empty()) return refuse(why);
  return std::string(value.substr(0, sep + 3 + authority.size()));
}

Result<void> configureSiteBase(const char* value) {
  if (value == nullptr || *value == '\0') return {};
  Result<std::string> base = parseSiteBase(value);
  if (!base) return std::unexpected(base.error());
  useSiteBase(std::move(*base));
  return {};
}
