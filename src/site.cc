/*
 * Turns addresses and links into checked values and back. parseSiteBase splits a base address at
 * "://" and hands the rest to authorityProblem, which separates host from port and asks the small
 * predicates about each. siteFromEnvironment chooses between that result and the build's address,
 * and site::URL appends the property path. parseID goes the other way, stripping the same path
 * from a link to reach the number. No call changes shared state, and a refusal comes back as an
 * error result.
 */
#include "site.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "ascii.h"
#include "quote.h"
#include "redact.h"

#ifndef VANDREL_SITE_BASE
#error "VANDREL_SITE_BASE must be set by the build"
#endif

const char* const kSiteBase = VANDREL_SITE_BASE;

namespace {

// The path of a property page, and the start of a listing's link.
constexpr std::string_view kPropertyPath = "/properties/";
// What may follow the number in a listing's link.
constexpr std::string_view kChannels[] = {"#/?channel=RES_LET", "#/?channel=RES_BUY"};

constexpr std::string_view kNoHost = "want http:// or https:// and a host";
constexpr std::string_view kBadHost =
    "want a host name of letters, digits, '-' and '_' in dot-separated labels, an IPv4 "
    "address, or an IPv6 address in brackets";

// One to five decimal digits of a number from 1 to 65535.
bool isPort(std::string_view s) {
  // The length is bounded apart from the value, so a zero-padded "000080" is refused for its six
  // characters.
  if (s.size() > 5) return false;
  std::optional<uint64_t> n = decimalASCII(s, 65535);
  return n && *n >= 1;
}

// Four decimal parts from 0 to 255, "0" the only part that starts with 0.
bool isIPv4(std::string_view s) {
  for (int part = 0; part < 4; ++part) {
    size_t dot = s.find('.');
    // The first three parts need a dot after them and the fourth must have none: "1.2.3" fails at
    // part 2, "1.2.3.4.5" at part 3.
    if ((part < 3) != (dot != std::string_view::npos)) return false;
    std::string_view digits = s.substr(0, dot);
    if (digits.size() > 1 && digits[0] == '0') return false;
    if (!decimalASCII(digits, 255)) return false;
    s = part < 3 ? s.substr(dot + 1) : std::string_view{};
  }
  return true;
}

bool isIPv6(std::string_view s) {
  in6_addr address{};
  // inet_pton needs a terminated string, which a view does not promise, hence the copy.
  return inet_pton(AF_INET6, std::string(s).c_str(), &address) == 1;
}

bool isLabelChar(char c) { return isLetterASCII(c) || isDigitASCII(c) || c == '-' || c == '_'; }

// Dot-separated labels, none empty, none starting or ending with '-', at
// most 63 bytes each and 253 in all; the last one not all digits, which
// would make a mistyped IPv4 address ("1.2.3.4.5") look like a name.
bool isHostName(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  std::string_view last;
  // The bound is <= so that a trailing dot is seen: "a." leaves start at 2, equal to the size, and
  // the empty label there is refused. Without that dot, start ends one past the size.
  for (size_t start = 0; start <= s.size();) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) dot = s.size();
    std::string_view label = s.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      if (!isLabelChar(c)) return false;
    }
    last = label;
    start = dot + 1;
  }
  return !std::all_of(last.begin(), last.end(), isDigitASCII);
}

// Why `authority` ("host" or "host:port") is no host and port, or "".
std::string_view authorityProblem(std::string_view authority) {
  // The views returned point at string literals, so they outlive the call. `rest` keeps its colon,
  // so "host:" still has its empty port tested while "host" has none to test.
  std::string_view host = authority;
  std::string_view rest;
  if (authority.starts_with('[')) {
    // An IPv6 address contains colons itself, so a port is looked for only after the closing
    // bracket.
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return kBadHost;
    host = authority.substr(1, close - 1);
    rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return kBadHost;
    if (host.empty()) return kNoHost;
    if (!isIPv6(host)) return kBadHost;
  } else {
    size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      rest = authority.substr(colon);
    }
    if (host.empty()) return kNoHost;
    if (!isIPv4(host) && !isHostName(host)) return kBadHost;
  }
  if (!rest.empty() && !isPort(rest.substr(1))) return "want a port from 1 to 65535";
  return {};
}

// A decimal int64: an optional sign, then one or more ASCII digits only.
std::optional<int64_t> signedDecimal(std::string_view s) {
  const bool negative = s.starts_with('-');
  if (negative || s.starts_with('+')) s.remove_prefix(1);
  // The magnitude of INT64_MIN is one more than INT64_MAX.
  const uint64_t max = static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0);
  std::optional<uint64_t> n = decimalASCII(s, max);
  if (!n) return std::nullopt;
  // Negating while still unsigned avoids signed overflow for INT64_MIN, whose magnitude does not
  // fit an int64_t. For 5, 0 - 5 wraps to 2^64 - 5, which converts to -5.
  return negative ? static_cast<int64_t>(0 - *n) : static_cast<int64_t>(*n);
}

}  // namespace

std::string site::URL(const flat& f) const {
  return Base + std::string(kPropertyPath) + std::to_string(f.ID);
}

Result<std::string> parseSiteBase(std::string_view value) {
  // Each refusal is built here, so the password is masked before the value is quoted into the
  // error.
  auto refuse = [&](std::string_view why) {
    return fail("invalid VANDREL_SITE_BASE " + quote(maskPassword(std::string(value), value)) +
                ": " + std::string(why));
  };
  size_t sep = value.find("://");
  if (sep == std::string_view::npos || !(equalFoldASCII(value.substr(0, sep), "http") ||
                                         equalFoldASCII(value.substr(0, sep), "https"))) {
    return refuse(kNoHost);
  }
  std::string_view authority = value.substr(sep + 3);
  if (authority.ends_with('/')) authority.remove_suffix(1);
  if (authority.find_first_of("/?#") != std::string_view::npos) {
    return refuse("want no path, query or fragment");
  }
  // Tested before the host and port, because "u:p@h" would otherwise be cut at its colon and
  // reported as a bad port.
  if (authority.find('@') != std::string_view::npos) return refuse("want no user or password");
  if (std::string_view why = authorityProblem(authority); !why.empty()) return refuse(why);
  return std::string(value.substr(0, sep + 3 + authority.size()));
}

Result<site> siteFromEnvironment(const char* value) {
  // The build's address comes from the member's default and does not pass through parseSiteBase.
  if (value == nullptr || *value == '\0') return site{};
  Result<std::string> base = parseSiteBase(value);
  if (!base) return std::unexpected(base.error());
  return site{std::move(*base)};
}

bool isListingAnchor(const html::Node& n) {
  if (n.type != html::NodeType::Element || n.name() != "a") return false;
  const html::Attribute* testID = n.attribute("data-testid", html::kAnyNamespace);
  // This mark is enough without an href, so a true result does not promise a link for parseID.
  if (testID != nullptr && testID->value() == "property-price") return true;
  const html::Attribute* test = n.attribute("data-test", html::kAnyNamespace);
  if (test == nullptr || test->value() != "property-header") return false;
  const html::Attribute* href = n.attribute("href", html::kAnyNamespace);
  return href != nullptr && !href->value().empty();
}

Result<int64_t> parseID(std::string_view link) {
  std::string_view path = link;
  if (path.starts_with(kPropertyPath)) path.remove_prefix(kPropertyPath.size());
  // Each round starts again from the whole path. A bare number parses in the first round;
  // "123#/?channel=RES_BUY" keeps its suffix there, fails, and parses in the second.
  for (std::string_view channel : kChannels) {
    std::string_view number = path;
    if (number.ends_with(channel)) number.remove_suffix(channel.size());
    if (std::optional<int64_t> id = signedDecimal(number)) return *id;
  }
  return fail("Couldn't extract ID from " + quote(link));
}
