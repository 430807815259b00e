// The proxy rules of the HTTP client: which proxy, if any, a request to an
// address goes through, by the environment's HTTP_PROXY, HTTPS_PROXY and
// NO_PROXY. libcurl's own reading of these differs from ours, so the client
// asks here for every request, redirects included.
#pragma once

#include <string>

// The proxy variables as the environment holds them: for each, the
// upper-case name first, then the lower-case one; an empty value is unset.
struct proxyVariables {
  std::string HTTPProxy;
  std::string HTTPSProxy;
  std::string NoProxy;
};

proxyVariables proxyEnvironment();

// The proxy for a request to `url` ("http://" added to a bare host:port),
// or "" to go direct: always for loopback hosts (localhost, 127.0.0.0/8,
// ::1) and for hosts that NO_PROXY names. NO_PROXY is a comma-separated
// list of "*" (everything), domains (the domain and its subdomains, with an
// optional leading "." or "*."), addresses and CIDR ranges, each domain or
// address optionally with ":port".
std::string proxyFor(const proxyVariables& env, const std::string& url);
