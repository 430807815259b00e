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
struct ipAddress {
  std::array<unsigned char, 16> Bytes{};
  bool V4 = false;
};

std::optional<ipAddress> parseIP(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  ipAddress ip;
  if (inet_pton(AF_INET, host.c_str(), ip.Bytes.data() + 12) == 1) {
    ip.V4 = true;
    return ip;
  }
  if (inet_pton(AF_INET6, host.c_str(), ip.Bytes.data()) == 1) return ip;
  return std::nullopt;
}

bool isLoopback(const std::string& host) {
  if (host == "localhost") return true;
  std::optional<ipAddress> ip = parseIP(host);
  if (!ip) return false;
  if (ip->V4) return ip->Bytes[12] == 127;
  static const std::array<unsigned char, 16> kOne = {0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 1};
  return ip->Bytes == kOne;
}

// One NO_PROXY entry: a domain, an address, or an address range.
struct noProxyRule {
  std::string Domain;  // lower case, without a leading "." or "*."
  std::optional<ipAddress> IP;
  int PrefixBits = -1;  // for a range; -1 for a single address
  std::string Port;     // empty: any port
};

bool prefixMatches(const ipAddress& a, const ipAddress& b, int bits) {
  for (int i = 0; i < 128 && bits > 0; i += 8, bits -= 8) {
    unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
    if ((a.Bytes[i / 8] & mask) != (b.Bytes[i / 8] & mask)) return false;
  }
  return true;
}

struct proxySettings {
  bool NoProxyAll = false;
  std::vector<noProxyRule> NoProxy;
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

noProxyRule parseNoProxyEntry(const std::string& entry) {
  noProxyRule rule;
  // address/bits: the bits in decimal digits alone, up to the address's
  // length.
  if (size_t slash = entry.find('/'); slash != std::string::npos) {
    std::optional<ipAddress> ip = parseIP(entry.substr(0, slash));
    if (ip) {
      std::string_view digits = std::string_view(entry).substr(slash + 1);
      if (std::optional<uint64_t> bits = decimalASCII(digits, ip->V4 ? 32 : 128)) {
        rule.IP = ip;
        rule.PrefixBits = static_cast<int>(*bits) + (ip->V4 ? 96 : 0);
        return rule;
      }
    }
  }
  std::string host = entry;
  if (std::optional<ipAddress> ip = parseIP(host)) {
    rule.IP = ip;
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
    rule.Port = port;
    host = host.substr(0, colon);
    if (std::optional<ipAddress> ip = parseIP(host)) {
      rule.IP = ip;
      return rule;
    }
  }
  if (host.starts_with("*."))
    host.erase(0, 2);
  else if (host.starts_with("."))
    host.erase(0, 1);
  rule.Domain = host;
  return rule;
}

proxySettings parseNoProxy(const std::string& list) {
  proxySettings s;
  for (std::string_view piece : splitList(list)) {
    std::string entry = lowerASCII(piece);
    if (entry.empty()) continue;
    if (entry == "*") {
      s.NoProxyAll = true;
      continue;
    }
    noProxyRule rule = parseNoProxyEntry(entry);
    if (rule.IP || !rule.Domain.empty()) s.NoProxy.push_back(std::move(rule));
  }
  return s;
}

bool excluded(const proxySettings& s, const std::string& host, const std::string& port) {
  if (s.NoProxyAll) return true;
  std::optional<ipAddress> ip = parseIP(host);
  std::string name = lowerASCII(host);
  if (!name.empty() && name.back() == '.') name.pop_back();
  for (const noProxyRule& rule : s.NoProxy) {
    if (!rule.Port.empty() && rule.Port != port) continue;
    if (rule.IP) {
      if (!ip || ip->V4 != rule.IP->V4) continue;
      int bits = rule.PrefixBits >= 0 ? rule.PrefixBits : 128;
      if (prefixMatches(*ip, *rule.IP, bits)) return true;
    } else if (!ip) {
      if (name == rule.Domain) return true;
      if (name.size() > rule.Domain.size() && name.ends_with(rule.Domain) &&
          name[name.size() - rule.Domain.size() - 1] == '.') {
        return true;
      }
    }
  }
  return false;
}

struct requestTarget {
  std::string Scheme;
  std::string Host;
  std::string Port;
};

std::optional<requestTarget> splitURL(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<requestTarget> target;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      target = requestTarget{lowerASCII(scheme), host, port};
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return target;
}

}  // namespace

proxyVariables proxyEnvironment() {
  return proxyVariables{envAny("HTTP_PROXY", "http_proxy"), envAny("HTTPS_PROXY", "https_proxy"),
                        envAny("NO_PROXY", "no_proxy")};
}

std::string proxyFor(const proxyVariables& env, const std::string& url) {
  std::optional<requestTarget> t = splitURL(url);
  if (!t) return {};
  std::string proxy = t->Scheme == "https"  ? env.HTTPSProxy
                      : t->Scheme == "http" ? env.HTTPProxy
                                            : std::string();
  if (proxy.empty() || isLoopback(lowerASCII(t->Host)) ||
      excluded(parseNoProxy(env.NoProxy), t->Host, t->Port))
    return {};
  return proxyURL(proxy);
}
