#include "headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kSource[] = "request headers /etc/h";

// The fields as "Name=[value]" lines, or "error: LINE".
std::string read(std::string_view text) {
  Result<requestHeaders> r = parseHeaders(text, kSource);
  if (!r) return "error: " + r.error().Text;
  std::string out;
  for (const requestHeader& h : *r) out += h.Name + "=[" + h.Value + "]\n";
  return out;
}

TEST(ParseHeaders, ReadsNameValueLines) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"", ""},
      {"\n\n", ""},
      {"User-Agent: Mozilla/5.0 (X11; Linux x86_64)\n",
       "User-Agent=[Mozilla/5.0 (X11; Linux x86_64)]\n"},
      // The last line feed is optional; CR LF ends a line as LF does.
      {"Accept-Language: en-GB", "Accept-Language=[en-GB]\n"},
      {"A: 1\r\nB: 2\r\n", "A=[1]\nB=[2]\n"},
      // Blanks around the value are not part of it; a tab inside is.
      {"Cookie:\t sid=abc; lang=en \t\n", "Cookie=[sid=abc; lang=en]\n"},
      {"X-Tab: a\tb\n", "X-Tab=[a\tb]\n"},
      {"X-Empty:\n", "X-Empty=[]\n"},
      {"X-Empty:   \r\n", "X-Empty=[]\n"},
      // The first colon ends the name; later ones are the value's.
      {"Referer: https://listings.example:8443/a?b=c\n",
       "Referer=[https://listings.example:8443/a?b=c]\n"},
      // Every token character is allowed in a name; bytes past ASCII in a value.
      {"!#$%&'*+-.^_`|~09azAZ: v\n", "!#$%&'*+-.^_`|~09azAZ=[v]\n"},
      {"X-Name: caf\xC3\xA9\n", "X-Name=[caf\xC3\xA9]\n"},
      // Comments and blank lines are skipped; repeated names are kept in order.
      {"# a comment: with a colon\n\n   \n\t\nA: 1\n#B: 2\nA: 3\n", "A=[1]\nA=[3]\n"},
      // Names the client sets itself are refused only as whole names.
      {"Hostname: x\nX-Host: y\nConnection-Id: z\n",
       "Hostname=[x]\nX-Host=[y]\nConnection-Id=[z]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read(c.text), c.want);
  }
}

// Each refusal names the source, the line and, when the name is a valid
// one, the name; never the value, which may be a secret.
TEST(ParseHeaders, RefusesWhatWouldBreakADownloadWithoutShowingTheValue) {
  const std::string secret = "sid=S3CR3T";
  const std::string badName =
      "the header name holds a character other than letters, digits and !#$%&'*+-.^_`|~";
  struct Case {
    std::string text;
    std::string want;  // after "request headers /etc/h, "
  } cases[] = {
      {"Cookie " + secret + "\n", "line 1: not a \"Name: value\" line"},
      {"A: 1\n\n# c\nCookie=" + secret, "line 4: not a \"Name: value\" line"},
      {": " + secret + "\n", "line 1: no header name before the colon"},
      {"Cookie : " + secret + "\n", "line 1: " + badName},
      {" Cookie: " + secret + "\n", "line 1: " + badName},
      {"Set Cookie " + secret + ": x\n", "line 1: " + badName},
      {"Caf\xC3\xA9: " + secret + "\n", "line 1: " + badName},
      {"Cookie: " + secret + "\x01\n", "line 1: the value of \"Cookie\" holds a control character"},
      {"Cookie: " + secret + "\x7f", "line 1: the value of \"Cookie\" holds a control character"},
      {"Cookie: " + secret + std::string(1, '\0'),
       "line 1: the value of \"Cookie\" holds a control character"},
      {"A: 1\r\nCookie: a\rb" + secret + "\r\n",
       "line 2: the value of \"Cookie\" holds a control character"},
      {"Cookie: " + secret + "\r\r\n", "line 1: the value of \"Cookie\" holds a control character"},
      {"Host: " + secret + "\n",
       "line 1: header \"Host\" cannot be given: the client sets it itself"},
      {"A: 1\nhOST: " + secret,
       "line 2: header \"hOST\" cannot be given: the client sets it itself"},
      {"content-length: 5\n",
       "line 1: header \"content-length\" cannot be given: the client sets it itself"},
      {"Transfer-Encoding: chunked\n",
       "line 1: header \"Transfer-Encoding\" cannot be given: the client sets it itself"},
      {"CONNECTION: close\n",
       "line 1: header \"CONNECTION\" cannot be given: the client sets it itself"},
      {"Accept-Encoding: br\n",
       "line 1: header \"Accept-Encoding\" cannot be given: the client sets it itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<requestHeaders> r = parseHeaders(c.text, kSource);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text, std::string(kSource) + ", " + c.want);
    EXPECT_EQ(r.error().Text.find("S3CR3T"), std::string::npos);
  }
}

TEST(HeaderNames, CaseAndCredentials) {
  EXPECT_TRUE(sameHeaderName("user-agent", "User-Agent"));
  EXPECT_FALSE(sameHeaderName("User-Agent", "User-Agents"));
  for (const char* name : {"Cookie", "cookie", "AUTHORIZATION", "Authorization"}) {
    EXPECT_TRUE(isCredentialHeader(name)) << name;
  }
  for (const char* name : {"Cookie2", "Proxy-Authorization", "X-Cookie", "Set-Cookie"}) {
    EXPECT_FALSE(isCredentialHeader(name)) << name;
  }
}

TEST(SameOrigin, SchemeHostAndPort) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"https://listings.example/a", "https://listings.example/b?c=d", true},
      {"https://listings.example/a", "HTTPS://Listings.EXAMPLE:443/x", true},
      {"http://listings.example/", "http://listings.example:80/", true},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b", true},
      {"http://u:p@listings.example/", "http://listings.example/", true},
      {"https://listings.example/", "http://listings.example/", false},
      {"http://listings.example/", "http://listings.example:8080/", false},
      {"https://listings.example/", "https://www.listings.example/", false},
      {"https://listings.example/", "https://listings.example.evil.example/", false},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8081/", false},
      {"http://[::1]:8080/", "http://[::1]:8080/x", true},
      {"http://[::1]:8080/", "http://127.0.0.1:8080/", false},
      // An address that does not parse has no origin.
      {"/relative", "/relative", false},
      {"http://listings.example/", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " " + c.b);
    EXPECT_EQ(sameOrigin(c.a, c.b), c.same);
    EXPECT_EQ(sameOrigin(c.b, c.a), c.same);
  }
}

}  // namespace
