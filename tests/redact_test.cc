#include "redact.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MaskToken, ReplacesEveryOccurrence) {
  struct Case {
    std::string text, token, want;
  } cases[] = {
      {R"(Post "https://api.telegram.org/bot123:abc/sendMessage": refused)", "123:abc",
       R"(Post "https://api.telegram.org/bot<token>/sendMessage": refused)"},
      {"123:abc 123:abc123:abc", "123:abc", "<token> <token><token>"},
      {"no token here", "123:abc", "no token here"},
      {"an empty token masks nothing", "", "an empty token masks nothing"},
      // The mark itself holds the token: each occurrence is replaced once.
      {"ok", "o", "<token>k"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskToken(c.text, c.token), c.want) << c.text;
}

TEST(MaskPassword, ReplacesThePasswordOfTheAddress) {
  struct Case {
    std::string text, address, want;
  } cases[] = {
      // The address itself, as written out in an error line.
      {"http://user:secret@listings.test/a?b#c", "http://user:secret@listings.test/a?b#c",
       "http://user:***@listings.test/a?b#c"},
      {"HTTPS://u:p@h:8443", "HTTPS://u:p@h:8443", "HTTPS://u:***@h:8443"},
      // The last '@' of the authority ends the user part; '@' and ':' in the
      // path are no user part.
      {"http://user:p@ss:w@host/x", "http://user:p@ss:w@host/x", "http://user:***@host/x"},
      {"https://host/a:b@c", "https://host/a:b@c", "https://host/a:b@c"},
      {"https://host?q=a:b@c", "https://host?q=a:b@c", "https://host?q=a:b@c"},
      // No password, or an empty one: nothing to hide.
      {"http://user@host/", "http://user@host/", "http://user@host/"},
      {"http://user:@host/", "http://user:@host/", "http://user:@host/"},
      {"http://host/", "http://host/", "http://host/"},
      // A proxy given without a scheme, and an address that does not parse.
      {"user:secret@proxy.test:3128", "user:secret@proxy.test:3128", "user:***@proxy.test:3128"},
      {"unsupported proxy syntax in 'http://user:secret@[::1'", "http://user:secret@[::1",
       "unsupported proxy syntax in 'http://user:***@[::1'"},
      // Inside a longer text, every time it shows.
      {"user:secret@a and user:secret@b", "http://user:secret@a/", "user:***@a and user:***@b"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskPassword(c.text, c.address), c.want) << c.text;
}

}  // namespace
