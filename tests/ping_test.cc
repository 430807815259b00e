#include "ping.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "log.h"
#include "support/server.h"

using testsupport::Reply;
using testsupport::Request;
using testsupport::Server;

namespace {

using Lines = std::vector<std::string>;

const std::string kStatus =
    "Last cycle: 3 pages, 1 failed, 0 without flats; 2 flats announced, 0 not sent";

cycleOutcome good() {
  cycleOutcome o;
  o.Status = kStatus;
  o.Errors = {{"Bad response status: 500"}, 1};
  return o;
}

cycleOutcome bad() {
  cycleOutcome o;
  o.Bad = true;
  o.Status = kStatus;
  o.Problems = {"No flats from http://listings.test/a in 3 cycles in a row; last: broken",
                "New flats not sent: 2"};
  o.Errors = {{"Bad response status: 500", "Error code: 400, description: Bad Request"}, 2};
  return o;
}

TEST(PingRequest, FollowsTheMonitorsConvention) {
  const std::string hc = "https://hc-ping.test/0f4c9a2e-77b1";
  const std::string kuma = "http://kuma.test:3001/api/push/Xk3P9q";
  const std::string goodMsg =
      "msg=Last+cycle%3A+3+pages%2C+1+failed%2C+0+without+flats%3B+2+flats+announced%2C+0+not+sent";
  const std::string badMsg = goodMsg +
                             "%3B+No+flats+from+http%3A%2F%2Flistings.test%2Fa+in+3+cycles+in+a+"
                             "row%3B+last%3A+broken";
  struct Case {
    std::string url;
    bool bad;
    pingMethod method;
    std::string want;
  } cases[] = {
      // healthchecks-style: the address itself, or with /fail, before any
      // query; a fragment is never sent.
      {hc, false, pingMethod::post, hc},
      {hc, true, pingMethod::post, hc + "/fail"},
      {hc + "/", true, pingMethod::post, hc + "/fail"},
      {hc + "?rid=7#top", true, pingMethod::post, hc + "/fail?rid=7"},
      {hc + "?rid=7#top", false, pingMethod::post, hc + "?rid=7"},
      {"https://hc-ping.test", true, pingMethod::post, "https://hc-ping.test/fail"},
      // An Uptime Kuma push address: status and msg in the query, added to
      // one it has, whose own status and msg (as Kuma shows the address)
      // give way.
      {kuma, false, pingMethod::get, kuma + "?status=up&" + goodMsg},
      {kuma, true, pingMethod::get, kuma + "?status=down&" + badMsg},
      {kuma + "?status=up&msg=OK&ping=", true, pingMethod::get,
       kuma + "?ping=&status=down&" + badMsg},
      {kuma + "?token=a&msg=", false, pingMethod::get, kuma + "?token=a&status=up&" + goodMsg},
      // "/api/push/" in the host or the query is no push address.
      {"https://api.test/x?next=/api/push/1", false, pingMethod::post,
       "https://api.test/x?next=/api/push/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + (c.bad ? " bad" : " good"));
    const cycleOutcome outcome = c.bad ? bad() : good();
    pingRequest r = pingRequestFor(c.url, outcome);
    EXPECT_EQ(r.Method, c.method);
    EXPECT_EQ(r.URL, c.want);
    EXPECT_EQ(r.Body, c.method == pingMethod::post ? pingBody(outcome) : "");
  }
}

TEST(PingBody, SaysTheStatusWhyAndTheFirstErrors) {
  // A good cycle with a page that failed on the way names it.
  EXPECT_EQ(pingBody(good()), kStatus + "\nBad response status: 500\n");
  EXPECT_EQ(pingBody(bad()),
            kStatus +
                "\nNo flats from http://listings.test/a in 3 cycles in a row; last: broken\n"
                "New flats not sent: 2\n"
                "Bad response status: 500\nError code: 400, description: Bad Request\n");

  // More error lines than were kept are counted; a long line is cut.
  cycleOutcome many;
  many.Bad = true;
  many.Status = "Cycle failed: open /x: permission denied";
  many.Errors.First = {std::string(kPingLineUnits + 10, 'x'), "second"};
  many.Errors.Count = 9;
  EXPECT_EQ(pingBody(many), "Cycle failed: open /x: permission denied\n" +
                                std::string(kPingLineUnits - 1, 'x') +
                                "\u2026\nsecond\n(7 more error lines)\n");

  // The whole body stays within its bound.
  cycleOutcome huge;
  huge.Status = "s";
  huge.Problems.assign(20, std::string(kPingLineUnits, 'p'));
  const std::string body = pingBody(huge);
  EXPECT_LE(body.size(), kPingBodyUnits + 2);
  EXPECT_TRUE(body.ends_with("\u2026")) << body.substr(body.size() - 10);
}

TEST(PingRequest, KumaMessageStaysWithinItsBound) {
  cycleOutcome o = bad();
  o.Problems = {std::string(2000, 'z')};
  pingRequest r = pingRequestFor("https://kuma.test/api/push/k", o);
  const size_t msg = r.URL.find("&msg=");
  ASSERT_NE(msg, std::string::npos) << r.URL;
  // kPushMessageUnits characters at most, the last the ellipsis (%E2%80%A6).
  const std::string value = r.URL.substr(msg + 5);
  EXPECT_TRUE(value.ends_with("%E2%80%A6")) << value;
  EXPECT_LT(value.size(), kPushMessageUnits * 3);
}

// A ping that fails is logged once, masked, until one goes through; a
// refusal of the address (404) is not tried again, a 500 is, once.
TEST(Pinger, FailureIsLoggedOnceAndTheAddressNeverShows) {
  std::atomic<int> status{500};
  Server server([&](const Request&) { return Reply{status.load(), {}, "OK"}; });
  const std::string url = server.url("/0f4c9a2e-secret");
  pinger p(url);
  takeErrorLines();

  p.ping(good());
  EXPECT_EQ(server.requests().size(), 2u);
  const std::string shown = "http://" + server.hostPort() + "/***";
  EXPECT_EQ(takeErrorLines().First,
            Lines{"Ping to " + shown + " failed: Bad response status: 500"});
  p.ping(bad());
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(takeErrorLines().Count, 0);

  status = 200;
  p.ping(good());
  EXPECT_EQ(server.requests().size(), 5u);
  EXPECT_EQ(takeErrorLines().Count, 0);

  status = 404;
  p.ping(bad());
  EXPECT_EQ(server.requests().size(), 6u);
  EXPECT_EQ(takeErrorLines().First,
            Lines{"Ping to " + shown + " failed: Bad response status: 404"});

  std::vector<Request> seen = server.requests();
  EXPECT_EQ(seen[0].target, "/0f4c9a2e-secret");
  EXPECT_EQ(seen[2].target, "/0f4c9a2e-secret/fail");
  EXPECT_EQ(seen[2].body, pingBody(bad()));
  EXPECT_EQ(seen[2].header("Content-Type"), "text/plain; charset=utf-8");
}

// A transfer that fails names its cause, not the address.
TEST(Pinger, UnreachableMonitorIsLoggedWithoutItsKey) {
  pinger p("http://user:pw@127.0.0.1:1/0f4c9a2e-secret");
  takeErrorLines();
  p.ping(bad());
  loggedErrors got = takeErrorLines();
  ASSERT_EQ(got.First.size(), 1u);
  const std::string& line = got.First[0];
  EXPECT_TRUE(line.starts_with("Ping to http://127.0.0.1:1/*** failed: ")) << line;
  EXPECT_EQ(line.find("0f4c9a2e"), std::string::npos) << line;
  EXPECT_EQ(line.find("pw"), std::string::npos) << line;
}

// No address, no ping.
TEST(Pinger, EmptyAddressPingsNothing) {
  pinger p("");
  takeErrorLines();
  p.ping(bad());
  EXPECT_EQ(takeErrorLines().Count, 0);
}

}  // namespace
