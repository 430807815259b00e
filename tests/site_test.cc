#include "site.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

TEST(SiteBase, AcceptedValuesLoseOneTrailingSlashAndKeepTheirText) {
  struct Case {
    std::string value;
    std::string base;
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
      {"http://[::ffff:192.0.2.1]", "http://[::ffff:192.0.2.1]"},
      {"http://0.0.0.0", "http://0.0.0.0"},
      {"http://255.255.255.255:8080", "http://255.255.255.255:8080"},
      {"http://localhost", "http://localhost"},
      {"https://www.site.co.uk", "https://www.site.co.uk"},
      {"https://3com.example", "https://3com.example"},
      {"https://x.example2", "https://x.example2"},
      {"https://a-b.c-d.example", "https://a-b.c-d.example"},
      {"https://" + std::string(63, 'a') + ".example",
       "https://" + std::string(63, 'a') + ".example"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = parseSiteBase(c.value);
    ASSERT_TRUE(got) << c.value << ": " << got.error().Text;
    EXPECT_EQ(*got, c.base);
  }
}

TEST(SiteBase, RefusedValuesGiveOneLineNamingTheVariableAndTheValue) {
  const std::string scheme = "want http:// or https:// and a host";
  const std::string path = "want no path, query or fragment";
  const std::string user = "want no user or password";
  const std::string port = "want a port from 1 to 65535";
  const std::string host =
      "want a host name of letters, digits, '-' and '_' in dot-separated labels, an IPv4 address, "
      "or an IPv6 address in brackets";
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
      // Hosts of the right letters that are no host: every link of every
      // message would be broken.
      {"http://[:]", host},
      {"http://[1::2::3]", host},
      {"http://[12345::1]", host},
      {"http://.", host},
      {"http://-", host},
      {"http://h..", host},
      {"http://h.", host},
      {"http://.h", host},
      {"https://www.site..co.uk", host},
      {"http://-x.example", host},
      {"http://x-.example", host},
      {"http://x.-example", host},
      {"http://1.2.3.4.5.6", host},
      {"http://1.2.3", host},
      {"http://1.2.3.256", host},
      {"http://01.2.3.4", host},
      {"http://123", host},
      {"http://x.example.123", host},
      {"http://" + std::string(64, 'a') + ".example", host},
      {"http://" + std::string(250, 'a') + ".example", host},
      {"http://h:00000000000000000080", port},
      {"http://h:000080", port},
  };
  for (const Case& c : cases) {
    Result<std::string> got = parseSiteBase(c.value);
    ASSERT_FALSE(got) << c.value << " gave " << *got;
    std::string shown = c.shown.empty() ? "\"" + c.value + "\"" : c.shown;
    EXPECT_EQ(got.error().Text, "invalid VANDREL_SITE_BASE " + shown + ": " + c.why);
  }
}

TEST(SiteBase, TheEnvironmentReplacesTheBuildsBaseOnlyWithAValidValue) {
  const std::string build = kSiteBase;
  EXPECT_EQ(site{}.Base, build);
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    Result<site> s = siteFromEnvironment(unset);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Base, build);
  }
  Result<site> bad = siteFromEnvironment("ftp://x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text,
            "invalid VANDREL_SITE_BASE \"ftp://x\": want http:// or https:// and a host");

  Result<site> local = siteFromEnvironment("http://127.0.0.1:8080/");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->URL(flat{42, "£1"}), "http://127.0.0.1:8080/properties/42");
}

TEST(Site, URLIsBaseThenPropertiesThenDecimalID) {
  const std::string base = kSiteBase;
  ASSERT_FALSE(base.empty());
  EXPECT_NE(base.back(), '/');
  struct Case {
    int64_t id;
    const char* tail;
  } cases[] = {
      {123, "/properties/123"},
      {-5, "/properties/-5"},
      {0, "/properties/0"},
      {std::numeric_limits<int64_t>::min(), "/properties/-9223372036854775808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(site{}.URL(flat{c.id, "ignored"}), base + c.tail);
    EXPECT_EQ((site{"https://other.example"}.URL(flat{c.id, "ignored"})),
              std::string("https://other.example") + c.tail);
  }
}

TEST(ParseID, AcceptsListingLinks) {
  struct Case {
    std::string link;
    int64_t want;
  } cases[] = {
      {"/properties/123", 123},
      {"123", 123},
      {"/properties/007", 7},
      {"/properties/+7", 7},
      {"/properties/-7", -7},
      {"/properties/123#/?channel=RES_LET", 123},
      {"/properties/123#/?channel=RES_BUY", 123},
      {"456#/?channel=RES_BUY", 456},
      {"/properties/9223372036854775807", INT64_MAX},
      {"/properties/-9223372036854775808", INT64_MIN},
      {"/properties/+0009223372036854775807#/?channel=RES_LET", INT64_MAX},
  };
  for (const Case& c : cases) {
    Result<int64_t> id = parseID(c.link);
    ASSERT_TRUE(id.has_value()) << c.link << ": " << id.error().Text;
    EXPECT_EQ(*id, c.want) << c.link;
  }
}

TEST(ParseID, RejectsAnythingElseQuotingTheWholeLink) {
  const std::string cases[] = {
      "",
      "/properties/",
      "/properties/+",
      "/properties/-",
      "/properties/+-7",
      "/properties/--7",
      "/properties/123/",
      "/properties/123?channel=RES_LET",
      "/properties/123#/?channel=RES_RENT",
      "/properties/123#/?channel=RES_let",
      "/properties/123#/?channel=RES_LET#/?channel=RES_LET",
      "/properties/123#/?channel=RES_BUY#/?channel=RES_LET",
      "/properties/#/?channel=RES_LET",
      "https://listings.example/properties/123",
      "/properties//properties/123",
      "/PROPERTIES/123",
      "/properties/ 123",
      "/properties/123 ",
      "/properties/1 23",
      "/properties/1,234",
      "/properties/1_234",
      "/properties/12.5",
      "/properties/0x1F",
      "/properties/9223372036854775808",
      "/properties/-9223372036854775809",
      "/properties/99999999999999999999999",
  };
  for (const std::string& link : cases) {
    Result<int64_t> id = parseID(link);
    ASSERT_FALSE(id.has_value()) << link << " gave " << *id;
    EXPECT_EQ(id.error().Text, "Couldn't extract ID from \"" + link + "\"");
  }
  // Special characters are escaped in the quoted link.
  Result<int64_t> id = parseID("/properties/\"1\"\n");
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().Text, "Couldn't extract ID from \"/properties/\\\"1\\\"\\n\"");
}

}  // namespace
