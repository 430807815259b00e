// The proxy rules. An address is split by libcurl's URL parser, the one the
// transfer itself uses, so that the host and port judged here are those the
// request goes to.
#include "proxy.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "ascii.h"

namespace {

// An address as 16 bytes (IPv4 as the last four), or nothing for a name.
struct IP {
  std::array<unsigned char, 16> bytes{};
  bool v4 = false;
};

std::optional<IP> parseIP(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  IP ip;
  if (inet_pton(AF_INET, host.c_str(), ip.bytes.data() + 12) == 1) {
    ip.v4 = true;
    return ip;
  }
  if (inet_pton(AF_INET6, host.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

bool isLoopback(const std::string& host) {
  if (host == "localhost") return true;
  std::optional<IP> ip = parseIP(host);
  if (!ip) return false;
  if (ip->v4) return ip->bytes[12] == 127;
  static const std::array<unsigned char, 16> one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip->bytes == one;
}

// One NO_PROXY entry: a domain, an address, or an address range.
struct NoProxyRule {
  std::string domain;  // lower case, without a leading "." or "*."
  std::optional<IP> ip;
  int prefixBits = -1;  // for a range; -1 for a single address
  std::string port;     // empty: any port
};

bool prefixMatches(const IP& a, const IP& b, int bits) {
  for (int i = 0; i < 128 && bits > 0; i += 8, bits -= 8) {
    unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
    if ((a.bytes[i / 8] & mask) != (b.bytes[i / 8] & mask)) return false;
  }
  return true;
}

struct ProxySettings {
  bool noProxyAll = false;
  std::vector<NoProxyRule> noProxy;
};

// The upper-case variable first, then the lower-case one; empty is unset.
std::string envAny(const char* upper, const char* lowerName) {
  for (const char* name : {upper, lowerName}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

std::string proxyURL(std::string value) {
  if (!value.empty() && value.find("://") == std::string::npos) value = "http://" + value;
  return value;
}

NoProxyRule parseNoProxyEntry(const std::string& entry) {
  NoProxyRule rule;
  // address/bits: the bits in decimal digits alone, up to the address's
  // length.
  if (size_t slash = entry.find('/'); slash != std::string::npos) {
    std::optional<IP> ip = parseIP(entry.substr(0, slash));
    if (ip) {
      std::string_view digits = std::string_view(entry).substr(slash + 1);
      if (std::optional<uint64_t> bits = decimalASCII(digits, ip->v4 ? 32 : 128)) {
        rule.ip = ip;
        rule.prefixBits = static_cast<int>(*bits) + (ip->v4 ? 96 : 0);
        return rule;
      }
    }
  }
  std::string host = entry;
  if (std::optional<IP> ip = parseIP(host)) {
    rule.ip = ip;
    return rule;
  }
  // host:port or [v6]:port
  size_t colon = std::string::npos;
  if (host.front() == '[') {
    if (size_t close = host.find("]:"); close != std::string::npos) colon = close + 1;
  } else if (std::count(host.begin(), host.end(), ':') == 1) {
    colon = host.find(':');
  }
  if (colon != std::string::npos) {
    std::string port = host.substr(colon + 1);
    if (port.empty() || !std::all_of(port.begin(), port.end(), isDigitASCII)) return rule;
    rule.port = port;
    host = host.substr(0, colon);
    if (std::optional<IP> ip = parseIP(host)) {
      rule.ip = ip;
      return rule;
    }
  }
  if (host.starts_with("*."))
    host.erase(0, 2);
  else if (host.starts_with("."))
    host.erase(0, 1);
  rule.domain = host;
  return rule;
}

ProxySettings parseNoProxy(const std::string& list) {
  ProxySettings s;
  for (std::string_view piece : splitList(list)) {
    std::string entry = lowerASCII(piece);
    if (entry.empty()) continue;
    if (entry == "*") {
      s.noProxyAll = true;
      continue;
    }
    NoProxyRule rule = parseNoProxyEntry(entry);
    if (rule.ip || !rule.domain.empty()) s.noProxy.push_back(std::move(rule));
  }
  return s;
}

bool excluded(const ProxySettings& s, const std::string& host, const std::string& port) {
  if (s.noProxyAll) return true;
  std::optional<IP> ip = parseIP(host);
  std::string name = lowerASCII(host);
  if (!name.empty() && name.back() == '.') name.pop_back();
  for (const NoProxyRule& rule : s.noProxy) {
    if (!rule.port.empty() && rule.port != port) continue;
    if (rule.ip) {
      if (!ip || ip->v4 != rule.ip->v4) continue;
      int bits = rule.prefixBits >= 0 ? rule.prefixBits : 128;
      if (prefixMatches(*ip, *rule.ip, bits)) return true;
    } else if (!ip) {
      if (name == rule.domain) return true;
      if (name.size() > rule.domain.size() && name.ends_with(rule.domain) &&
          name[name.size() - rule.domain.size() - 1] == '.') {
        return true;
      }
    }
  }
  return false;
}

struct Target {
  std::string scheme;
  std::string host;
  std::string port;
};

std::optional<Target> splitURL(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<Target> target;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      target = Target{lowerASCII(scheme), host, port};
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return target;
}

}  // namespace

ProxyEnvironment proxyEnvironment() {
  return ProxyEnvironment{envAny("HTTP_PROXY", "http_proxy"), envAny("HTTPS_PROXY", "https_proxy"),
                          envAny("NO_PROXY", "no_proxy")};
}

std::string proxyFor(const ProxyEnvironment& env, const std::string& url) {
  std::optional<Target> t = splitURL(url);
  if (!t) return {};
  std::string proxy = t->scheme == "https"  ? env.httpsProxy
                      : t->scheme == "http" ? env.httpProxy
                                            : std::string();
  if (proxy.empty() || isLoopback(lowerASCII(t->host)) ||
      excluded(parseNoProxy(env.noProxy), t->host, t->port))
    return {};
  return proxyURL(proxy);
}
