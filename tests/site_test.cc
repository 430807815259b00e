#include "site.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SiteBase, AcceptedValuesLoseOneTrailingSlashAndKeepTheirText) {
  struct Case {
    const char* value;
    const char* base;
  } cases[] = {
      {"https://listings.example", "https://listings.example"},
      {"https://x.example/", "https://x.example"},
      {"HTTP://Flats.Example:8080/", "HTTP://Flats.Example:8080"},
      {"hTTpS://x.example:1", "hTTpS://x.example:1"},
      {"http://127.0.0.1:65535", "http://127.0.0.1:65535"},
      {"http://x.example:00080", "http://x.example:00080"},
      {"https://my_site.intra-net.example", "https://my_site.intra-net.example"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"https://[2001:DB8::1]", "https://[2001:DB8::1]"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = parseSiteBase(c.value);
    ASSERT_TRUE(got) << c.value << ": " << got.error().text;
    EXPECT_EQ(*got, c.base);
  }
}

TEST(SiteBase, RefusedValuesGiveOneLineNamingTheVariableAndTheValue) {
  const std::string scheme = "want http:// or https:// and a host";
  const std::string path = "want no path, query or fragment";
  const std::string user = "want no user or password";
  const std::string port = "want a port from 1 to 65535";
  const std::string host =
      "want a host of letters, digits, '-', '.' and '_', or an IPv6 address in brackets";
  struct Case {
    std::string value;
    std::string why;
    std::string shown = "";  // the value as the line quotes it, when not as given
  } cases[] = {
      {"ftp://x", scheme},
      {"listings.example", scheme},
      {"//listings.example", scheme},
      {"https:/listings.example", scheme},
      {"httpss://x.example", scheme},
      {" https://x.example", scheme},
      {"https://", scheme},
      {"https:///", scheme},
      {"https://:443", scheme},
      {"https://[]:443", scheme},
      {"https://x.example//", path},
      {"https://x.example/search", path},
      {"https://x.example?area=north", path},
      {"https://x.example#top", path},
      {"https://x.example/a@b", path},
      {"https://user@x.example", user},
      {"https://user:secret@x.example/", user, "\"https://user:***@x.example/\""},
      {"https://x.example:", port},
      {"https://x.example:0", port},
      {"https://x.example:65536", port},
      {"https://x.example:99999999999999999999999", port},
      {"https://x.example:-1", port},
      {"https://x.example:8o", port},
      {"https://x.example:80:81", port},
      {"https://[::1]:0", port},
      {"https://x .example", host},
      {"https://b\xC3\xBC"
       "cher.example",
       host},
      {"https://x%2Eexample", host},
      {"https://[::1", host},
      {"https://[::1]x", host},
      {"https://[x.example]", host},
      {"https://[fe80::1%25eth0]", host},
      {"https://x\n.example", host, "\"https://x\\n.example\""},
  };
  for (const Case& c : cases) {
    Result<std::string> got = parseSiteBase(c.value);
    ASSERT_FALSE(got) << c.value << " gave " << *got;
    std::string shown = c.shown.empty() ? "\"" + c.value + "\"" : c.shown;
    EXPECT_EQ(got.error().text, "invalid VANDREL_SITE_BASE " + shown + ": " + c.why);
  }
}

TEST(SiteBase, ConfiguringReplacesTheBuildsBaseOnlyWithAValidValue) {
  const std::string build = kSiteBase;
  ASSERT_EQ(siteBase(), build);
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_TRUE(configureSiteBase(unset));
    EXPECT_EQ(siteBase(), build);
  }
  Result<void> bad = configureSiteBase("ftp://x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text,
            "invalid VANDREL_SITE_BASE \"ftp://x\": want http:// or https:// and a host");
  EXPECT_EQ(siteBase(), build);

  ASSERT_TRUE(configureSiteBase("http://127.0.0.1:8080/"));
  EXPECT_EQ(siteBase(), "http://127.0.0.1:8080");
  useSiteBase(build);
  EXPECT_EQ(siteBase(), build);
}

}  // namespace
