#include "proxy.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "support/environment.h"

namespace {

// Clears the proxy variables for each test and puts the outer values back
// afterwards.
class ProxyVariables : public ::testing::Test {
 protected:
  static void set(const char* name, const std::string& value) {
    testsupport::ClearedVariables::set(name, value);
  }

  testsupport::ClearedVariables variables_{"HTTP_PROXY",  "http_proxy", "HTTPS_PROXY",
                                           "https_proxy", "NO_PROXY",   "no_proxy"};
};

TEST(ProxyFor, ChoosesByEnvironmentRules) {
  struct Case {
    std::string noProxy;
    std::string url;
    bool proxied;
  } cases[] = {
      {"", "http://listings.test/a", true},
      {"", "http://localhost:8080/", false},
      {"", "http://127.0.0.1/", false},
      {"", "http://127.9.8.7:81/", false},
      {"", "http://[::1]:81/", false},
      {"*", "http://listings.test/", false},
      {"listings.test", "http://listings.test/", false},
      {"listings.test", "http://www.listings.test/", false},
      {"listings.test", "http://LISTINGS.TEST/", false},
      {"listings.test", "http://otherlistings.test/", true},
      {"listings.test", "http://listings.test.evil/", true},
      {".listings.test", "http://a.b.listings.test/", false},
      {"*.listings.test", "http://www.listings.test/", false},
      {" other.test , LISTINGS.test ", "http://listings.test/", false},
      {"listings.test:8080", "http://listings.test:8080/", false},
      {"listings.test:8080", "http://listings.test/", true},
      {"listings.test:80", "http://listings.test/", false},
      {"10.1.2.3", "http://10.1.2.3/", false},
      {"10.1.2.3", "http://10.1.2.4/", true},
      {"10.0.0.0/8", "http://10.200.3.4:9/", false},
      {"10.0.0.0/8", "http://11.0.0.1/", true},
      {"10.0.0.0/8", "http://ten.test/", true},
      {"fd00::/8", "http://[fd12::5]/", false},
      {"fd00::/8", "http://[fe80::1]/", true},
      {"10.1.2.3:81", "http://10.1.2.3:81/", false},
      {"10.1.2.3:81", "http://10.1.2.3/", true},
  };
  for (const Case& c : cases) {
    proxyVariables env{"proxy.test:3128", "", c.noProxy};
    EXPECT_EQ(proxyFor(env, c.url), c.proxied ? "http://proxy.test:3128" : "")
        << "NO_PROXY=" << c.noProxy << " url=" << c.url;
  }
}

TEST(ProxyFor, EachSchemeHasItsOwnProxy) {
  proxyVariables env{"http://plain.test:1", "https://secure.test:2", ""};
  EXPECT_EQ(proxyFor(env, "http://listings.test/"), "http://plain.test:1");
  EXPECT_EQ(proxyFor(env, "https://listings.test/"), "https://secure.test:2");
  EXPECT_EQ(proxyFor(proxyVariables{"", "", ""}, "http://listings.test/"), "");
  EXPECT_EQ(proxyFor(proxyVariables{"", "p.test:1", ""}, "http://listings.test/"), "");
}

// A range's bits are decimal digits and nothing else, at most the length
// of its address; an entry that is no range is read as a name, which no
// address matches.
TEST(ProxyFor, RangesTakeDecimalBitsUpToTheAddressLength) {
  struct Case {
    std::string noProxy;
    std::string url;
    bool proxied;
  } cases[] = {
      {"10.0.0.0/32", "http://10.0.0.0/", false},
      {"10.0.0.0/32", "http://10.0.0.1/", true},
      {"10.0.0.0/0", "http://192.0.2.1/", false},
      {"10.0.0.0/008", "http://10.200.3.4/", false},
      {"10.0.0.0/33", "http://10.200.3.4/", true},
      {"10.0.0.0/", "http://10.200.3.4/", true},
      {"10.0.0.0/8x", "http://10.200.3.4/", true},
      {"10.0.0.0/+8", "http://10.200.3.4/", true},
      {"10.0.0.0/-0", "http://10.200.3.4/", true},
      {"10.0.0.0/99999999999999999999", "http://10.200.3.4/", true},
      {"fd00::/128", "http://[fd00::]/", false},
      {"fd00::/129", "http://[fd00::]/", true},
      {"::/0", "http://[2001:db8::1]/", false},
      // A range holds addresses of its own family only.
      {"::/0", "http://10.200.3.4/", true},
      {"0.0.0.0/0", "http://[2001:db8::1]/", true},
  };
  for (const Case& c : cases) {
    proxyVariables env{"proxy.test:3128", "", c.noProxy};
    EXPECT_EQ(proxyFor(env, c.url), c.proxied ? "http://proxy.test:3128" : "")
        << "NO_PROXY=" << c.noProxy << " url=" << c.url;
  }
}

TEST_F(ProxyVariables, UpperCaseComesFirst) {
  set("HTTP_PROXY", "upper:1");
  set("http_proxy", "lower:1");
  set("https_proxy", "lower:2");
  set("NO_PROXY", "");
  set("no_proxy", "lower.test");
  proxyVariables env = proxyEnvironment();
  EXPECT_EQ(env.HTTPProxy, "upper:1");
  EXPECT_EQ(env.HTTPSProxy, "lower:2");
  EXPECT_EQ(env.NoProxy, "lower.test");
}

}  // namespace
