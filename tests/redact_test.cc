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
      {"/botok/", "ok", "/bot<token>/"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskToken(c.text, c.token), c.want) << c.text;
}

// A real token is hidden wherever it can show: in the address, as libcurl
// may write it, in a refusal that repeats it, and in an address that did
// not parse.
TEST(MaskToken, HidesARealTokenWhereverItShows) {
  const std::string token = "123456:ABC-DEF1234ghIkl-zyx57W2v1u123ew11";
  const std::string url = "https://api.telegram.org/bot" + token + "/sendMessage";
  struct Case {
    std::string text, want;
  } cases[] = {
      {"Post \"" + url + "\": Could not resolve host: api.telegram.org",
       "Post \"https://api.telegram.org/bot<token>/sendMessage\": Could not resolve host: "
       "api.telegram.org"},
      {"Post \"" + url + "\": URL rejected: Malformed input to a URL function (" + url + ")",
       "Post \"https://api.telegram.org/bot<token>/sendMessage\": URL rejected: Malformed input "
       "to a URL function (https://api.telegram.org/bot<token>/sendMessage)"},
      // Percent-encoded, byte by byte or as a whole.
      {"GET /bot123456%3AABC-DEF1234ghIkl-zyx57W2v1u123ew11/sendMessage",
       "GET /bot<token>/sendMessage"},
      {"GET /bot%31%32%33%34%35%36%3a%41BC-DEF1234ghIkl-zyx57W2v1u123ew11/getMe",
       "GET /bot<token>/getMe"},
      {"Error code: 401, description: Unauthorized: " + token,
       "Error code: 401, description: Unauthorized: <token>"},
      {"Error code: 401, description: token '" + token + "' is not valid.",
       "Error code: 401, description: token '<token>' is not valid."},
      {"Post \"http://[" + token + "/sendMessage\": Port number was not a decimal number",
       "Post \"http://[<token>/sendMessage\": Port number was not a decimal number"},
      {token + token + " and " + token, "<token><token> and <token>"},
  };
  for (const Case& c : cases) {
    std::string got = maskToken(c.text, token);
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_EQ(got.find("ABC-DEF1234"), std::string::npos) << got;
  }
}

// A token that is ordinary text (a blank, a letter, a word, a short form
// that is part of an address) leaves the line as it is, and is still
// masked where the address holds it.
TEST(MaskToken, OrdinaryTextIsNeverGarbled) {
  const std::string line =
      "Post \"https://api.telegram.org/bot<token>/sendMessage\": Failed to connect to "
      "api.telegram.org port 443 after 3 ms: Couldn't connect to server (fe80::1:abcd, "
      "10.0.0.1:8080)";
  struct Case {
    std::string token;
    std::string urlForm;  // how the address holds the token
  } cases[] = {
      {" ", " "},
      {" ", "%20"},
      {"  ", "%20%20"},
      {"a", "a"},
      {"e", "e"},
      {"bot", "bot"},
      {"api.telegram.org", "api.telegram.org"},
      {"Failed to connect", "Failed%20to%20connect"},
      {"t", "%74"},
      {"1:abcd", "1:abcd"},
      {"0.1:8080", "0.1:8080"},
      {"1:8080", "1:8080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("token '" + c.token + "'");
    std::string text = line;
    text.replace(text.find("<token>"), 7, c.urlForm);
    EXPECT_EQ(maskToken(text, c.token), line);
    // Without the address, nothing at all changes.
    const std::string rest = line.substr(line.find(": ") + 2);
    EXPECT_EQ(maskToken(rest, c.token), rest);
  }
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

TEST(MaskSecretAddress, ShowsOnlyTheSchemeAndHost) {
  const std::string hc = "https://hc-ping.example/0f4c9a2e-77b1-4c1e-9d7a-1b2c3d4e5f60";
  const std::string kuma = "http://kuma.test:3001/api/push/Xk3P9q?status=up&msg=OK&ping=";
  struct Case {
    std::string text, address, want;
  } cases[] = {
      // The address as shown.
      {hc, hc, "https://hc-ping.example/***"},
      {kuma, kuma, "http://kuma.test:3001/***"},
      {"https://u:pw@host.test/k", "https://u:pw@host.test/k", "https://host.test/***"},
      {"https://host.test?key=s3cret", "https://host.test?key=s3cret", "https://host.test/***"},
      {"https://host.test", "https://host.test", "https://host.test/***"},
      // In an error line: the whole address, and its key in another
      // address, such as the one with /fail added or as libcurl wrote it.
      {"Post \"" + hc + "/fail\": failed to connect", hc,
       "Post \"https://hc-ping.example/***/fail\": failed to connect"},
      {"Get \"HTTPS://HC-PING.EXAMPLE/0f4c9a2e-77b1-4c1e-9d7a-1b2c3d4e5f60\": refused", hc,
       "Get \"HTTPS://HC-PING.EXAMPLE/***\": refused"},
      {"no address here", hc, "no address here"},
      // A path of "/" alone is no secret, and garbles nothing.
      {"a/b and /", "https://host.test/", "a/b and /"},
      {"user:pw and https://host.test/", "https://user:pw@host.test/",
       "user:*** and https://host.test/"},
      // Without a scheme the whole address is the secret.
      {"ping s3cret failed", "s3cret", "ping *** failed"},
      {"nothing to hide", "", "nothing to hide"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(maskSecretAddress(c.text, c.address), c.want) << c.text;
  }
}

}  // namespace
