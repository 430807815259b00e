#include "http.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "ascii.h"
#include "support/certs.h"
#include "support/environment.h"
#include "support/nginx.h"
#include "support/server.h"

using testsupport::Certs;
using testsupport::Fault;
using testsupport::Nginx;
using testsupport::Reply;
using testsupport::Request;
using testsupport::Server;
using testsupport::ServerOptions;

namespace {

// Clears the proxy and certificate variables for each test and puts the
// outer values back afterwards. Each test builds its own clients, which read
// the environment at their first request.
class Http : public ::testing::Test {
 protected:
  static void set(const char* name, const std::string& value) {
    testsupport::ClearedVariables::set(name, value);
  }

  testsupport::ClearedVariables variables_{"HTTP_PROXY",    "http_proxy",  "HTTPS_PROXY",
                                           "https_proxy",   "NO_PROXY",    "no_proxy",
                                           "SSL_CERT_FILE", "SSL_CERT_DIR"};
};

Reply ok(std::string body) { return Reply{200, {}, std::move(body)}; }

// `data` gzip-compressed for real (gzipStored only stores).
std::string gzipCompressed(std::string_view data) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::string out(libdeflate_gzip_compress_bound(c, data.size()), '\0');
  out.resize(libdeflate_gzip_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST(FormEncode, EscapesBytesAndSortsByName) {
  struct Case {
    testsupport::Headers fields;
    std::string want;
  } cases[] = {
      {{{"text", "£950\nhttps://x.example/p/1"}, {"chat_id", "-42"}},
       "chat_id=-42&text=%C2%A3950%0Ahttps%3A%2F%2Fx.example%2Fp%2F1"},
      {{{"a", "1 250"}}, "a=1+250"},
      {{{"a", "1+2"}}, "a=1%2B2"},
      {{{"a", "me@host"}}, "a=me%40host"},
      {{{"a", ""}}, "a="},
      {{{"a", "AZaz09-._~"}}, "a=AZaz09-._~"},
      {{{"a", "&=,;!*'()"}}, "a=%26%3D%2C%3B%21%2A%27%28%29"},
      {{{"a b", "\x7f\x01"}}, "a+b=%7F%01"},
      {{{"b", "2"}, {"B", "1"}, {"a", "3"}}, "B=1&a=3&b=2"},
      {{{"\xc3\xa9", "x"}, {"z", "y"}}, "z=y&%C3%A9=x"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(formEncode(c.fields), c.want);
}

TEST_F(Http, SendsOnlyItsOwnFewHeaderFields) {
  Server server([](const Request&) { return ok("fine"); });
  httpClient client;
  auto got = client.get(server.url("/page?q=1"));
  ASSERT_TRUE(got) << got.error().Text;
  EXPECT_EQ(got->Status, 200);
  EXPECT_EQ(got->Body, "fine");

  std::string big(5000, 'x');
  auto posted = client.postForm(server.url("/form"), {{"text", big}, {"chat_id", "@me"}});
  ASSERT_TRUE(posted) << posted.error().Text;

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  const Request& g = seen[0];
  EXPECT_EQ(g.method, "GET");
  EXPECT_EQ(g.target, "/page?q=1");
  EXPECT_EQ(g.version, "HTTP/1.1");
  EXPECT_EQ(g.header("User-Agent"), "vandrel/0.1.0");
  EXPECT_EQ(g.header("Accept-Encoding"), "gzip");
  std::vector<std::string> names;
  for (const auto& h : g.headers) names.push_back(h.first);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "Accept-Encoding"}));

  const Request& p = seen[1];
  std::string form = "chat_id=%40me&text=" + big;
  EXPECT_EQ(p.method, "POST");
  EXPECT_EQ(p.body, form);
  EXPECT_EQ(p.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(p.header("Content-Length"), std::to_string(form.size()));
  EXPECT_FALSE(p.hasHeader("Transfer-Encoding"));
  EXPECT_FALSE(p.hasHeader("Expect"));
  EXPECT_FALSE(p.hasHeader("Cookie"));
  EXPECT_EQ(p.header("User-Agent"), "vandrel/0.1.0");
}

TEST_F(Http, DecodesGzipAndKeepsTheConnection) {
  const std::string page = "<html><body>flats and more flats</body></html>";
  Server server([&](const Request& r) {
    Reply reply = ok(page);
    if (r.header("Accept-Encoding") == "gzip") {
      reply.body = testsupport::gzipStored(page);
      reply.headers.emplace_back("Content-Encoding", "gzip");
    }
    reply.headers.emplace_back("Set-Cookie", "session=1");
    return reply;
  });
  httpClient client;
  for (int i = 0; i < 2; ++i) {
    auto got = client.get(server.url("/list"));
    ASSERT_TRUE(got) << got.error().Text;
    EXPECT_EQ(got->Body, page);
  }
  ASSERT_TRUE(client.postForm(server.url("/post"), {{"a", "b"}}));
  ASSERT_TRUE(client.get(server.url("/list")));
  // The pages share one connection, before and after the post, which has
  // one of its own.
  EXPECT_EQ(server.connections(), 2);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  const int want[] = {1, 1, 2, 1};
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].connection, want[i]) << seen[i].method << " " << seen[i].target;
    EXPECT_FALSE(seen[i].hasHeader("Cookie")) << "cookies must not be stored";
  }
}

// Bodies as the server encoded them, through the client's bound of 1000
// bytes: what they decode to, or the cause they fail with.
TEST_F(Http, DecodesBodiesByTheirContentEncoding) {
  const std::string text(900, 'f');
  const std::string gz = gzipCompressed(text);
  std::string badCRC = gz;
  badCRC[badCRC.size() - 8] ^= 1;
  struct Case {
    const char* name;
    testsupport::Headers headers;
    std::string body;
    std::string want;   // the body, when `cause` is empty
    std::string cause;  // what follows `Get "ADDRESS": `
  } cases[] = {
      {"gzip", {{"Content-Encoding", "gzip"}}, gz, text, ""},
      {"letter case", {{"Content-Encoding", "GZip"}}, gz, text, ""},
      {"two members",
       {{"Content-Encoding", "gzip"}},
       gzipCompressed(text.substr(0, 600)) + gzipCompressed(text.substr(600)),
       text,
       ""},
      {"two fields",
       {{"Content-Encoding", "gzip"}, {"Content-Encoding", "gzip"}},
       gzipCompressed(gz),
       text,
       ""},
      {"identity", {{"Content-Encoding", "identity"}}, text, text, ""},
      {"no body", {{"Content-Encoding", "gzip"}}, "", "", ""},
      {"bomb",
       {{"Content-Encoding", "gzip"}},
       gzipCompressed(std::string(256 << 10, 'x')),
       "",
       "response body larger than 1000 bytes"},
      {"just past the bound",
       {{"Content-Encoding", "gzip"}},
       gzipCompressed(std::string(1001, 'f')),
       "",
       "response body larger than 1000 bytes"},
      {"corrupt",
       {{"Content-Encoding", "gzip"}},
       badCRC,
       "",
       "error while processing content unencoding: invalid or truncated gzip data"},
      {"cut short",
       {{"Content-Encoding", "gzip"}},
       gz.substr(0, gz.size() - 6),
       "",
       "error while processing content unencoding: invalid or truncated gzip data"},
      {"not gzip",
       {{"Content-Encoding", "gzip"}},
       text,
       "",
       "error while processing content unencoding: not gzip data"},
      {"unknown coding",
       {{"Content-Encoding", "br"}},
       gz,
       "",
       "unrecognized content encoding type \"br\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server([&](const Request&) { return Reply{200, c.headers, c.body}; });
    httpLimits limits;
    limits.MaxBody = 1000;
    httpClient client(limits);
    auto got = client.get(server.url("/list"));
    if (c.cause.empty()) {
      ASSERT_TRUE(got) << got.error().Text;
      EXPECT_EQ(got->Body, c.want);
    } else {
      ASSERT_FALSE(got) << got->Body.size() << " bytes";
      EXPECT_EQ(got.error().Text, "Get \"" + server.url("/list") + "\": " + c.cause);
    }
    // A body that fails to decode does not spoil the connection.
    auto again = client.get(server.url("/list"));
    EXPECT_EQ(static_cast<bool>(again), c.cause.empty());
    EXPECT_EQ(server.connections(), 1);
  }
}

TEST_F(Http, RedirectsFollowTheirOwnRules) {
  struct Case {
    int status;
    bool location;
    bool followed;
    std::string method;  // of the second request
    bool keepsBody;
  } cases[] = {
      {301, true, true, "GET", false}, {302, true, true, "GET", false},
      {303, true, true, "GET", false}, {307, true, true, "POST", true},
      {308, true, true, "POST", true}, {300, true, false, "", false},
      {304, true, false, "", false},   {302, false, false, "", false},
      {307, false, false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.location ? " with Location" : " without Location"));
    Server server([&](const Request& r) {
      if (r.target == "/end") return ok("arrived");
      Reply reply{c.status, {}, "redirect body"};
      if (c.location) reply.headers.emplace_back("Location", "/end");
      return reply;
    });
    httpClient client;
    auto got = client.postForm(server.url("/start"), {{"text", "hello"}});
    ASSERT_TRUE(got) << got.error().Text;
    auto seen = server.requests();
    if (!c.followed) {
      EXPECT_EQ(got->Status, c.status);
      EXPECT_EQ(seen.size(), 1u);
      continue;
    }
    EXPECT_EQ(got->Status, 200);
    EXPECT_EQ(got->Body, "arrived");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, "/end");
    EXPECT_EQ(seen[1].method, c.method);
    EXPECT_EQ(seen[1].body, c.keepsBody ? "text=hello" : "");
    EXPECT_EQ(seen[1].hasHeader("Content-Type"), c.keepsBody);
    EXPECT_EQ(seen[1].hasHeader("Content-Length"), c.keepsBody);
  }
}

TEST_F(Http, AGetRedirectedAcrossServersStaysAGet) {
  Server target([](const Request&) { return ok("there"); });
  Server first([&](const Request&) { return Reply{307, {{"Location", target.url("/x")}}, ""}; });
  httpClient client;
  auto got = client.get(first.url("/"));
  ASSERT_TRUE(got) << got.error().Text;
  EXPECT_EQ(got->Body, "there");
  ASSERT_EQ(target.requests().size(), 1u);
  EXPECT_EQ(target.requests()[0].method, "GET");
}

// The admin's fields as a request carries them: name, value, and how many
// User-Agent fields it has (one, whoever set it).
std::string pageFields(const Request& r) {
  std::string out;
  int agents = 0;
  for (const auto& [name, value] : r.headers) {
    if (lowerASCII(name) == "user-agent") ++agents;
  }
  for (const char* name :
       {"User-Agent", "Accept-Language", "Cookie", "Authorization", "Accept", "X-Empty"}) {
    out += std::string(name) + (r.hasHeader(name) ? "=" + r.header(name) : " absent") + "; ";
  }
  return out + std::to_string(agents) + " user agent(s)";
}

const requestHeaders kPageHeaders = {
    {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64)"},
    {"Accept-Language", "en-GB,en;q=0.8"},
    {"cookie", "sid=S3CR3T"},
    {"Authorization", "Bearer T0K3N"},
    {"Accept", "text/html"},
    {"X-Empty", ""},
};
const std::string kAllFields =
    "User-Agent=Mozilla/5.0 (X11; Linux x86_64); Accept-Language=en-GB,en;q=0.8; "
    "Cookie=sid=S3CR3T; Authorization=Bearer T0K3N; Accept=text/html; X-Empty=; 1 user agent(s)";
const std::string kWithoutCredentials =
    "User-Agent=Mozilla/5.0 (X11; Linux x86_64); Accept-Language=en-GB,en;q=0.8; "
    "Cookie absent; Authorization absent; Accept=text/html; X-Empty=; 1 user agent(s)";
const std::string kClientsOwn =
    "User-Agent=vandrel/0.1.0; Accept-Language absent; Cookie absent; Authorization absent; "
    "Accept absent; X-Empty absent; 1 user agent(s)";

TEST_F(Http, PageHeadersGoWithPageDownloadsOnly) {
  Server server([](const Request&) { return ok(R"({"ok":true})"); });
  httpClient client;
  ASSERT_TRUE(client.setPageHeaders(kPageHeaders));
  ASSERT_TRUE(client.get(server.url("/page")));
  ASSERT_TRUE(client.postForm(server.url("/send"), {{"text", "hi"}}, {}, 200));
  ASSERT_TRUE(client.get(server.url("/page")));
  ASSERT_TRUE(client.postText(server.url("/ping"), "Last cycle: £1\nline two\n"));
  // Set again, the new fields replace the old ones.
  ASSERT_TRUE(client.setPageHeaders({}));
  ASSERT_TRUE(client.get(server.url("/page")));

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(pageFields(seen[0]), kAllFields);
  EXPECT_EQ(seen[0].header("Accept-Encoding"), "gzip");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(pageFields(seen[1]), kClientsOwn);
  EXPECT_EQ(seen[1].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(pageFields(seen[2]), kAllFields);
  // A text post: its body as given, and none of the admin's fields.
  EXPECT_EQ(seen[3].method, "POST");
  EXPECT_EQ(seen[3].body, "Last cycle: £1\nline two\n");
  EXPECT_EQ(seen[3].header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(pageFields(seen[3]), kClientsOwn);
  EXPECT_EQ(pageFields(seen[4]), kClientsOwn);
}

// Cookie and Authorization go only to the origin of the call's first
// address: a redirect elsewhere (another port, another host name) gets the
// other fields without them, and one back home gets them again.
TEST_F(Http, CredentialsStayWithTheFirstOriginAcrossRedirects) {
  std::string homeURL;  // set before the first request
  Server other([&](const Request& r) {
    if (r.target == "/back") return Reply{302, {{"Location", homeURL + "end"}}, ""};
    return ok("elsewhere");
  });
  Server home([&](const Request& r) {
    if (r.target == "/same") return Reply{301, {{"Location", "/end"}}, ""};
    if (r.target == "/port") return Reply{307, {{"Location", other.url("/end")}}, ""};
    if (r.target == "/host") {
      return Reply{
          302, {{"Location", "http://localhost:" + r.header("Host").substr(10) + "/end"}}, ""};
    }
    if (r.target == "/away") return Reply{302, {{"Location", other.url("/back")}}, ""};
    return ok("arrived");
  });
  homeURL = home.url("/");
  struct Case {
    std::string start;
    bool endsHome;     // the last request went to `home`, else to `other`
    std::string want;  // the fields of the last request
  } cases[] = {
      {"/same", true, kAllFields},
      {"/port", false, kWithoutCredentials},
      {"/host", true, kWithoutCredentials},
      {"/away", true, kAllFields},
  };
  httpClient client;
  ASSERT_TRUE(client.setPageHeaders(kPageHeaders));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    const size_t homeBefore = home.requests().size(), otherBefore = other.requests().size();
    auto got = client.get(home.url(c.start));
    ASSERT_TRUE(got) << got.error().Text;
    EXPECT_EQ(got->Status, 200);
    std::vector<Request> atHome = home.requests(), atOther = other.requests();
    ASSERT_GT(atHome.size(), homeBefore);
    EXPECT_EQ(atHome[homeBefore].target, c.start);
    EXPECT_EQ(pageFields(atHome[homeBefore]), kAllFields);
    const Request& last = c.endsHome ? atHome.back() : atOther.back();
    EXPECT_EQ(last.target, "/end");
    EXPECT_EQ(pageFields(last), c.want);
    EXPECT_EQ(atHome.size() - homeBefore + atOther.size() - otherBefore,
              c.start == "/away" ? 3u : 2u);
  }
}

TEST_F(Http, StopsAfterTenRequests) {
  Server server([](const Request&) { return Reply{302, {{"Location", "/loop"}}, ""}; });
  httpClient client;
  auto got = client.get(server.url("/loop"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text, "Get \"http://127.0.0.1:" + std::to_string(server.port()) +
                                  "/loop\": stopped after 10 redirects");
  EXPECT_EQ(server.requests().size(), 10u);

  auto posted = client.postForm(server.url("/loop"), {{"a", "b"}});
  ASSERT_FALSE(posted);
  EXPECT_TRUE(posted.error().Text.starts_with("Post \"http://127.0.0.1:")) << posted.error().Text;
  EXPECT_EQ(server.requests().size(), 20u);
}

TEST_F(Http, ErrorTextNamesMethodAddressAndCause) {
  httpClient client;
  auto got = client.get("http://127.0.0.1:1/");
  ASSERT_FALSE(got);
  const std::string prefix = "Get \"http://127.0.0.1:1/\": ";
  ASSERT_TRUE(got.error().Text.starts_with(prefix)) << got.error().Text;
  std::string cause = got.error().Text.substr(prefix.size());
  ASSERT_FALSE(cause.empty());
  EXPECT_TRUE(std::islower(static_cast<unsigned char>(cause[0]))) << cause;

  auto file = client.get("file:///etc/passwd");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().Text, "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\"");
}

// An address without a scheme is not guessed to be http, and no other
// protocol is spoken: the call fails before anything reaches the network.
// The proxy serves every request that goes out, so it would see one.
TEST_F(Http, OnlyHttpAndHttpsAddressesAreRequested) {
  Server proxy([](const Request& r) { return ok("via proxy " + r.target); });
  set("HTTP_PROXY", proxy.hostPort());
  set("HTTPS_PROXY", proxy.hostPort());
  const std::string port = std::to_string(proxy.port());
  struct Case {
    std::string address;
    std::string scheme;
  } cases[] = {
      {"listings.test/search", ""},
      {"127.0.0.1:" + port + "/search", ""},
      {"//listings.test/search", ""},
      {" http://listings.test/", ""},
      {"", ""},
      {"listings.test:80/search", "listings.test"},
      {"ftp://listings.test/", "ftp"},
      {"FILE:///etc/passwd", "file"},
      {"gopher://127.0.0.1:" + port + "/", "gopher"},
      {"http+x://listings.test/", "http+x"},
  };
  for (const Case& c : cases) {
    for (bool post : {false, true}) {
      httpClient client;
      auto got = post ? client.postForm(c.address, {{"a", "b"}}) : client.get(c.address);
      ASSERT_FALSE(got) << c.address;
      EXPECT_EQ(got.error().Text, std::string(post ? "Post" : "Get") + " \"" + c.address +
                                      "\": unsupported protocol scheme \"" + c.scheme + "\"");
    }
  }
  EXPECT_EQ(proxy.connections(), 0);

  // The scheme's letter case does not matter.
  for (std::string path : {"a", "b"}) {
    httpClient client;
    auto got =
        client.get((path == "a" ? "HTTP" : "hTtP") + std::string("://listings.test/") + path);
    ASSERT_TRUE(got) << got.error().Text;
    EXPECT_EQ(got->Body, "via proxy http://listings.test/" + path);
  }
}

TEST_F(Http, PostErrorMasksTheSecret) {
  httpClient client;
  const std::string secret = "123:SECRET-token";
  auto got =
      client.postForm("http://127.0.0.1:1/bot" + secret + "/sendMessage", {{"a", "b"}}, secret);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Text.starts_with("Post \"http://127.0.0.1:1/bot<token>/sendMessage\": "))
      << got.error().Text;
  EXPECT_EQ(got.error().Text.find("SECRET"), std::string::npos) << got.error().Text;

  // An address that does not parse makes curl quote it in the cause.
  std::string bad = "http://[" + secret + "/sendMessage";
  auto refused = client.postForm(bad, {}, secret);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text.find("SECRET"), std::string::npos) << refused.error().Text;
}

// A password in an address never shows, neither in the address of the
// error line nor in a cause that quotes a proxy address: it is written as
// "***", as in "http://user:***@host/".
TEST_F(Http, PasswordsInAddressesAreWrittenAsStars) {
  std::string loopTarget;
  Server server([&](const Request& r) {
    if (r.target == "/cut") return Reply{200, {}, std::string(800, 'x'), Fault::closeMidBody};
    return Reply{302, {{"Location", loopTarget}}, ""};
  });
  const std::string withPassword = "http://user:secret@" + server.hostPort();
  const std::string masked = "http://user:***@" + server.hostPort();
  loopTarget = withPassword + "/loop";
  httpClient client;
  struct Case {
    std::string address;
    std::string error;
  } cases[] = {
      {withPassword + "/cut",
       "Get \"" + masked + "/cut\": transfer closed with 400 bytes remaining to read"},
      // The password comes with a redirect.
      {server.url("/loop"), "Get \"" + masked + "/loop\": stopped after 10 redirects"},
  };
  for (const Case& c : cases) {
    auto got = client.get(c.address);
    ASSERT_FALSE(got) << c.address;
    EXPECT_EQ(got.error().Text, c.error);
  }
  auto posted =
      client.postForm("http://user:secret@127.0.0.1:1/bot42:abc/sendMessage", {}, "42:abc");
  ASSERT_FALSE(posted);
  EXPECT_TRUE(posted.error().Text.starts_with(
      "Post \"http://user:***@127.0.0.1:1/bot<token>/sendMessage\": "))
      << posted.error().Text;
  EXPECT_EQ(posted.error().Text.find("secret"), std::string::npos) << posted.error().Text;

  // libcurl quotes a proxy address it cannot read in its cause.
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY"}) {
    SCOPED_TRACE(name);
    unsetenv("HTTP_PROXY");
    unsetenv("HTTPS_PROXY");
    set(name, "http://user:secret@[::1");
    httpClient fresh;
    std::string address =
        std::string(name) == "HTTP_PROXY" ? "http://listings.test/" : "https://listings.test/";
    auto refused = fresh.get(address);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text,
              "Get \"" + address + "\": unsupported proxy syntax in 'http://user:***@[::1'");
  }
}

TEST_F(Http, ResponseFaultsFailWithClearCauses) {
  struct Case {
    const char* name;
    Reply reply;
    std::string cause;  // part of the error text
    double atMost;      // seconds
  } cases[] = {
      {"never answers", Reply{200, {}, "", Fault::neverAnswer}, "no data received for 1s", 8},
      {"hangs in the body", Reply{200, {}, std::string(100, 'x'), Fault::hangAfterBytes, 60},
       "no data received for 1s", 8},
      {"body too large", ok(std::string(1001, 'x')), "response body larger than 1000 bytes", 8},
      {"endless chunked body", Reply{200, {}, "", Fault::endlessChunked},
       "response body larger than 1000 bytes", 8},
      {"closed mid-body", Reply{200, {}, std::string(800, 'x'), Fault::closeMidBody}, "", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server([&](const Request&) { return c.reply; });
    httpLimits limits;
    limits.Stall = std::chrono::seconds(1);
    limits.MaxBody = 1000;
    httpClient client(limits);
    auto start = std::chrono::steady_clock::now();
    auto got = client.get(server.url("/"));
    ASSERT_FALSE(got);
    EXPECT_LT(secondsSince(start), c.atMost);
    EXPECT_TRUE(got.error().Text.starts_with("Get \"" + server.url("/") + "\": "))
        << got.error().Text;
    EXPECT_NE(got.error().Text.find(c.cause), std::string::npos) << got.error().Text;
  }
}

// Bytes that keep trickling in hold off the stall guard, but not the
// deadline of the whole call: a page, a post, and a chain of redirects each
// quick on its own.
TEST_F(Http, TotalDeadlineEndsASlowDrip) {
  Server server([](const Request& r) {
    // 0.8 s a hop.
    if (r.target == "/hop")
      return Reply{302, {{"Location", "/hop"}}, std::string(8, ' '), Fault::drip};
    // Ten bytes a second: 100 seconds for the whole answer.
    return Reply{r.method == "POST" ? 403 : 200, {}, std::string(1000, 'x'), Fault::drip};
  });
  httpLimits limits;
  limits.Stall = std::chrono::seconds(1);
  limits.Total = std::chrono::seconds(2);
  httpClient client(limits);
  struct Case {
    const char* method;
    std::string path;
  } cases[] = {{"Get", "/page"}, {"Post", "/send"}, {"Get", "/hop"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto start = std::chrono::steady_clock::now();
    auto got = std::string(c.method) == "Post"
                   ? client.postForm(server.url(c.path), {{"a", "b"}}, {}, 200)
                   : client.get(server.url(c.path));
    double took = secondsSince(start);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text, std::string(c.method) + " \"" + server.url(c.path) +
                                    "\": no complete response within 2s");
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 6);
  }
  EXPECT_GE(server.requests().size(), 4u) << "the chain of redirects made more than one request";
  EXPECT_EQ(kHttpTotalTime, std::chrono::minutes(10));
}

TEST_F(Http, PostWhoseAcceptedBodyIsUnneededIgnoresWhatHappensToTheBody) {
  struct Case {
    const char* name;
    Reply reply;
    bool ok;  // the post gives a response
    long status;
  } cases[] = {
      {"whole body", Reply{200, {}, R"({"ok":true})"}, true, 200},
      {"closed mid-body", Reply{200, {}, std::string(800, 'x'), Fault::closeMidBody}, true, 200},
      {"hangs in the body", Reply{200, {}, std::string(100, 'x'), Fault::hangAfterBytes, 60}, true,
       200},
      {"endless chunked body", Reply{200, {}, "", Fault::endlessChunked}, true, 200},
      {"dropped before the status line", Reply{200, {}, "", Fault::dropConnection}, false, 0},
      {"other status keeps its body", Reply{403, {}, R"({"error_code":403})"}, true, 403},
      {"other status broken off", Reply{403, {}, std::string(800, 'x'), Fault::closeMidBody}, false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server([&](const Request& r) { return r.target == "/ok" ? ok("fine") : c.reply; });
    httpLimits limits;
    limits.Stall = std::chrono::seconds(1);
    limits.MaxBody = 1000;
    httpClient client(limits);
    // A response of the previous request on the same handle must not count.
    ASSERT_TRUE(client.get(server.url("/ok")));
    auto start = std::chrono::steady_clock::now();
    auto got = client.postForm(server.url("/send"), {{"a", "b"}}, {}, 200);
    EXPECT_LT(secondsSince(start), 8);
    ASSERT_EQ(got.has_value(), c.ok)
        << (got ? "status " + std::to_string(got->Status) : got.error().Text);
    if (!got) continue;
    EXPECT_EQ(got->Status, c.status);
    EXPECT_EQ(got->Body, c.status == 403 ? R"({"error_code":403})" : "");
  }
}

// A post goes out on a connection of its own that is not kept, so that
// libcurl never sends it again by itself: it does so for a request whose
// reused connection closes before a byte of the answer, and a chat message
// that the server took before the close would arrive twice.
TEST_F(Http, EachPostHasAConnectionOfItsOwn) {
  Server server([](const Request&) { return ok(R"({"ok":true,"result":{}})"); });
  httpClient client;
  for (int i = 0; i < 3; ++i) {
    auto got = client.postForm(server.url("/send"), {{"n", std::to_string(i)}}, {}, 200);
    ASSERT_TRUE(got) << got.error().Text;
    EXPECT_EQ(got->Status, 200);
  }
  EXPECT_EQ(server.connections(), 3);
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(Http, PostCutOffBeforeItsAnswerIsNotSentAgain) {
  Server server([](const Request& r) {
    if (r.method == "POST") return Reply{200, {}, "", Fault::dropConnection};
    return ok("<html></html>");
  });
  httpClient client;
  // A page first, so that a connection is there to be reused.
  ASSERT_TRUE(client.get(server.url("/list")));
  auto got = client.postForm(server.url("/send"), {{"text", "£1"}}, {}, 200);
  ASSERT_FALSE(got) << got->Status;
  size_t posts = 0;
  for (const Request& r : server.requests()) posts += r.method == "POST";
  EXPECT_EQ(posts, 1u) << "the message reached the server " << posts << " times";
  // Pages go on reusing their connection.
  ASSERT_TRUE(client.get(server.url("/list")));
  const std::vector<Request> seen = server.requests();
  EXPECT_EQ(seen.back().connection, seen.front().connection);
}

TEST_F(Http, BodyAtTheBoundIsAccepted) {
  Server server([](const Request&) { return ok(std::string(1000, 'y')); });
  httpLimits limits;
  limits.MaxBody = 1000;
  httpClient client(limits);
  auto got = client.get(server.url("/"));
  ASSERT_TRUE(got) << got.error().Text;
  EXPECT_EQ(got->Body.size(), 1000u);
}

TEST_F(Http, ProxyServesNonLoopbackHostsAndLoopbackGoesDirect) {
  Server proxy([](const Request& r) { return ok("via proxy " + r.target); });
  Server direct([](const Request&) { return ok("direct"); });
  struct Case {
    const char* upper;
    const char* lowerValue;
  } cases[] = {{"good", nullptr}, {nullptr, "good"}, {"good", "bad"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.upper ? "HTTP_PROXY" : "") + (c.lowerValue ? " http_proxy" : ""));
    auto value = [&](const char* which) {
      return std::string(which) == "good" ? proxy.hostPort() : std::string("127.0.0.1:1");
    };
    unsetenv("HTTP_PROXY");
    unsetenv("http_proxy");
    if (c.upper) set("HTTP_PROXY", value(c.upper));
    if (c.lowerValue) set("http_proxy", value(c.lowerValue));
    httpClient client;
    auto got = client.get("http://listings.test/search?page=2");
    ASSERT_TRUE(got) << got.error().Text;
    EXPECT_EQ(got->Body, "via proxy http://listings.test/search?page=2");
    auto loop = client.get(direct.url("/x"));
    ASSERT_TRUE(loop) << loop.error().Text;
    EXPECT_EQ(loop->Body, "direct");
  }
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const Request& r : seen) {
    EXPECT_TRUE(r.proxied);
    EXPECT_EQ(r.header("Host"), "listings.test");
    EXPECT_EQ(r.header("User-Agent"), "vandrel/0.1.0");
    EXPECT_FALSE(r.hasHeader("Proxy-Connection"));
  }
  EXPECT_EQ(direct.requests().size(), 3u);
}

TEST_F(Http, EnvironmentIsReadAtTheFirstRequest) {
  Server proxy([](const Request&) { return ok("via proxy"); });
  httpClient client;
  set("HTTP_PROXY", proxy.hostPort());
  ASSERT_TRUE(client.get("http://listings.test/1"));
  unsetenv("HTTP_PROXY");
  auto second = client.get("http://listings.test/2");
  ASSERT_TRUE(second) << second.error().Text;
  EXPECT_EQ(proxy.requests().size(), 2u);
}

TEST_F(Http, HttpsGoesThroughTheProxyByConnect) {
  Certs certs;
  auto leaf = certs.leaf({"api.telegram.org"});
  ServerOptions options;
  options.tunnelCertFile = leaf.certFile;
  options.tunnelKeyFile = leaf.keyFile;
  Server proxy(
      [](const Request& r) {
        return Reply{403, {}, "{\"seen\":\"" + r.target + "\"}"};
      },
      options);
  set("HTTPS_PROXY", "http://" + proxy.hostPort());
  set("SSL_CERT_FILE", certs.caFile());
  httpClient client;
  const std::string secret = "42:abc";
  auto got = client.postForm("https://api.telegram.org/bot" + secret + "/sendMessage",
                             {{"text", "hi"}}, secret);
  ASSERT_TRUE(got) << got.error().Text;
  EXPECT_EQ(got->Status, 403);
  EXPECT_EQ(got->Body, "{\"seen\":\"/bot42:abc/sendMessage\"}");
  ASSERT_TRUE(client.get("https://api.telegram.org/again"));
  ASSERT_TRUE(client.get("https://api.telegram.org/again"));
  // The post's tunnel was its own and closed after it; the two gets share
  // one.
  EXPECT_EQ(proxy.connectTargets(),
            (std::vector<std::string>{"api.telegram.org:443", "api.telegram.org:443"}));
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].tls);
  EXPECT_EQ(seen[0].tunnel, "api.telegram.org:443");
  EXPECT_EQ(seen[0].body, "text=hi");
  EXPECT_NE(seen[1].connection, seen[0].connection);
  EXPECT_EQ(seen[2].connection, seen[1].connection);
  EXPECT_EQ(proxy.handshakes(), 2);
}

TEST_F(Http, CertificatesComeFromTheSystemOrTheNamedBundle) {
  Certs certs;
  Certs otherCA;
  auto good = certs.leaf({"127.0.0.1"});
  auto wrongName = certs.leaf({"elsewhere.test"});
  struct Case {
    const char* name;
    const testsupport::Leaf* leaf;
    const char* file;
    const char* dir;
    bool accepted;
  } cases[] = {
      {"system roots only", &good, nullptr, nullptr, false},
      {"SSL_CERT_FILE", &good, "ca", nullptr, true},
      {"SSL_CERT_DIR", &good, nullptr, "ca", true},
      {"SSL_CERT_FILE of another CA", &good, "other", nullptr, false},
      {"host name mismatch", &wrongName, "ca", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    if (c.file)
      set("SSL_CERT_FILE", std::string(c.file) == "ca" ? certs.caFile() : otherCA.caFile());
    if (c.dir) set("SSL_CERT_DIR", certs.caDir());
    Server server([](const Request&) { return ok("secret page"); },
                  ServerOptions{c.leaf->certFile, c.leaf->keyFile, "", ""});
    httpClient client;
    auto got = client.get(server.url("/"));
    EXPECT_EQ(got.has_value(), c.accepted) << (got ? "accepted" : got.error().Text);
    EXPECT_EQ(server.requests().size(), c.accepted ? 1u : 0u);
    if (!got) {
      EXPECT_TRUE(got.error().Text.starts_with("Get \"" + server.url("/") + "\": "))
          << got.error().Text;
    }
  }
}

TEST_F(Http, TlsHandshakeHasItsOwnBound) {
  Certs certs;
  auto leaf = certs.leaf({"127.0.0.1"});
  set("SSL_CERT_FILE", certs.caFile());
  httpLimits limits;
  limits.TLSHandshake = std::chrono::seconds(1);
  limits.Stall = std::chrono::seconds(30);

  // A plain server never answers a ClientHello.
  Server silent([](const Request&) { return ok(""); });
  httpClient client(limits);
  auto start = std::chrono::steady_clock::now();
  auto got = client.get("https://" + silent.hostPort() + "/");
  ASSERT_FALSE(got);
  EXPECT_LT(secondsSince(start), 6);
  EXPECT_NE(got.error().Text.find("TLS handshake timeout after 1s"), std::string::npos)
      << got.error().Text;

  // A slow answer on a connection whose handshake is long done is no handshake timeout.
  Server slow(
      [](const Request& r) {
        if (r.target == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        return ok("late");
      },
      ServerOptions{leaf.certFile, leaf.keyFile, "", ""});
  httpClient fresh(limits);
  ASSERT_TRUE(fresh.get(slow.url("/fast")));
  auto late = fresh.get(slow.url("/slow"));
  ASSERT_TRUE(late) << late.error().Text;
  EXPECT_EQ(late->Body, "late");
  EXPECT_EQ(slow.handshakes(), 1);
}

TEST_F(Http, Http2GzipAndReuseWithNginx) {
  Certs certs;
  Nginx nginx(certs.leaf({"127.0.0.1"}));
  ASSERT_TRUE(nginx.running());
  std::string page = "<html><body>";
  for (int i = 0; i < 200; ++i)
    page += "<a data-test=\"listing\" href=\"/p/" + std::to_string(i) + "\">£9" +
            std::to_string(i) + "</a>";
  page += "</body></html>";
  nginx.put("list.html", page);
  set("SSL_CERT_FILE", certs.caFile());
  httpClient client;
  for (int i = 0; i < 2; ++i) {
    auto got = client.get(nginx.url("/list.html"));
    ASSERT_TRUE(got) << got.error().Text;
    EXPECT_EQ(got->Status, 200);
    EXPECT_EQ(got->Body, page);
  }
  auto missing = client.get(nginx.url("/none.html"));
  ASSERT_TRUE(missing) << missing.error().Text;
  EXPECT_EQ(missing->Status, 404);

  auto log = nginx.accessLog(3);
  ASSERT_EQ(log.size(), 3u) << nginx.errorLog();
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].protocol, "HTTP/2.0");
    EXPECT_EQ(log[i].connection, log[0].connection);
    EXPECT_EQ(log[i].requests, static_cast<long>(i + 1));
    EXPECT_EQ(log[i].acceptEncoding, "gzip");
    EXPECT_EQ(log[i].userAgent, "vandrel/0.1.0");
  }
  EXPECT_NE(log[0].gzipRatio, "-") << "the page should have gone compressed";
  EXPECT_GT(std::stod(log[0].gzipRatio), 2.0);
}

}  // namespace

namespace {

TEST(RetryAfter, SecondsOrAnHttpDate) {
  const std::time_t now = 1767225600;  // Thu, 01 Jan 2026 00:00:00 GMT
  struct Case {
    const char* value;
    int64_t want;
  } cases[] = {
      {"120", now + 120},
      {" 0 ", now},
      {"Thu, 01 Jan 2026 01:00:00 GMT", now + 3600},     // IMF-fixdate
      {"Thursday, 01-Jan-26 01:00:00 GMT", now + 3600},  // RFC 850
      {"Thu Jan  1 01:00:00 2026", now + 3600},          // asctime
      {"99999999999999999999999", now + 366 * 86400},    // past any clock: as a year
      {"", 0},
      {"soon", 0},
      {"-5", 0},
      {"1.5", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(retryAfterTime(c.value, now), c.want) << c.value;
}

TEST(SiteOf, SchemeHostAndPort) {
  struct Case {
    const char* address;
    const char* want;
  } cases[] = {
      {"https://Listings.Example/search?a=1", "https://listings.example:443"},
      {"HTTP://listings.example:8080/x", "http://listings.example:8080"},
      {"http://user:pw@listings.example/x", "http://listings.example:80"},
      {"http://[::1]:81/x", "http://[::1]:81"},
      {"not an address", "not an address"},
  };
  for (const Case& c : cases) EXPECT_EQ(siteOf(c.address), c.want) << c.address;
}

}  // namespace
