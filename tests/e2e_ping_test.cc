// End-to-end tests of the ping after every cycle: what a monitor hears of
// good and bad cycles, a failed cycle's ping before the process ends, and
// a monitor that fails or never answers, which holds the watcher up no
// longer than the ping's limit and is logged once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/server.h"
#include "support/watcher.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

using Lines = std::vector<std::string>;

// The key in the ping addresses: it must never show in any output.
const std::string kKey = "0f4c9a2e-7d1b-4c3a-9e7f";

// A monitor: records the pings and answers each by `reply`.
class Monitor {
 public:
  explicit Monitor(std::function<Reply(int)> reply =
                       [](int) {
                         return Reply{200, {}, "OK"};
                       })
      : reply_(std::move(reply)), server_([this](const Request&) { return reply_(++count_); }) {}
  std::string url(const std::string& path = "/" + kKey) const { return server_.url(path); }
  std::string shown() const { return "http://" + server_.hostPort() + "/***"; }
  std::vector<Request> received() const { return server_.requests(); }

 private:
  std::function<Reply(int)> reply_;
  std::atomic<int> count_{0};
  Server server_;
};

// The lines of a run that name the monitor, and a check that none shows
// its key.
Lines pingLines(const std::string& err) {
  EXPECT_EQ(err.find(kKey), std::string::npos) << err;
  Lines out;
  for (const std::string& l : messages(err)) {
    if (l.starts_with("Ping to ")) out.push_back(l);
  }
  return out;
}

Reply refusal(int status, const std::string& description) {
  return Reply{status,
               {},
               R"({"ok":false,"error_code":)" + std::to_string(status) + R"(,"description":")" +
                   description + "\"}"};
}

// One cycle each, through the fake Bot API: the monitor hears the address
// after a good cycle and the address with /fail after a bad one, with the
// status line, the reasons and the error lines as the body; an Uptime Kuma
// push address hears the same as status and msg.
TEST_F(Telegram, EachCycleIsFollowedByItsPing) {
  Pages pages;
  pages.set("/a", page({{1, "£1"}}));
  pages.set("/b", Reply{500, {}, "broken"});
  const std::string a = pages.url("/a"), b = pages.url("/b");
  const std::string kuma = "/api/push/" + kKey;
  // The page server's port, as a form-encoded address shows it.
  const std::string port = b.substr(std::string("http://127.0.0.1:").size(), b.size() - 19);
  struct Case {
    std::string name;
    Lines urls;
    std::string alertAfter;
    std::vector<Reply> chat;  // the Bot API's answers, none: all 200
    std::string path;         // the ping address's
    std::string method, target, body;
  } cases[] = {
      {"good",
       {a},
       "3",
       {},
       "/" + kKey,
       "POST",
       "/" + kKey,
       "Last cycle: 1 pages, 0 failed, 0 without flats; 1 flats announced, 0 not sent\n"},
      {"a page failed once among several",
       {a, b},
       "3",
       {},
       "/" + kKey,
       "POST",
       "/" + kKey,
       "Last cycle: 2 pages, 1 failed, 0 without flats; 1 flats announced, 0 not sent\n"
       "Bad response status: 500\n"},
      {"a failed page reached -alert-after",
       {b},
       "1",
       {},
       "/" + kKey,
       "POST",
       "/" + kKey + "/fail",
       "Last cycle: 1 pages, 1 failed, 0 without flats; 0 flats announced, 0 not sent\n"
       "No flats from " +
           b +
           " in 1 cycles in a row; last: Bad response status: 500\n"
           "Bad response status: 500\n"},
      {"a message refused",
       {a},
       "3",
       {refusal(400, "Bad Request: message is too long")},
       "/" + kKey,
       "POST",
       "/" + kKey + "/fail",
       "Last cycle: 1 pages, 0 failed, 0 without flats; 0 flats announced, 1 not sent\n"
       "New flats not sent: 1\n"
       "Error code: 400, description: Bad Request: message is too long\n"},
      {"Uptime Kuma, good",
       {a},
       "3",
       {},
       kuma + "?status=up&msg=OK&ping=",
       "GET",
       kuma +
           "?ping=&status=up&msg=Last+cycle%3A+1+pages%2C+0+failed%2C+0+without+flats%3B+1+flats+"
           "announced%2C+0+not+sent",
       ""},
      {"Uptime Kuma, bad",
       {b},
       "1",
       {},
       kuma,
       "GET",
       kuma +
           "?status=down&msg=Last+cycle%3A+1+pages%2C+1+failed%2C+0+without+flats%3B+0+flats+"
           "announced%2C+0+not+sent%3B+No+flats+from+" +
           std::string("http%3A%2F%2F127.0.0.1%3A") + port +
           "%2Fb+in+1+cycles+in+a+row%3B+last%3A+Bad+response+status%3A+500",
       ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.chat);
    Monitor monitor;
    Lines args = {"-once",
                  "-alert-after",
                  c.alertAfter,
                  "-chat-id",
                  "-42",
                  "-state",
                  dir_.path() + "/state" + std::to_string(n++) + ".json"};
    args.insert(args.end(), c.urls.begin(), c.urls.end());
    std::vector<std::string> e = sendEnv();
    e.push_back("VANDREL_PING_URL=" + monitor.url(c.path));
    Outcome o = run(args, e);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(pingLines(o.err), Lines{});
    std::vector<Request> got = monitor.received();
    ASSERT_EQ(got.size(), 1u) << o.err;
    EXPECT_EQ(got[0].method, c.method);
    EXPECT_EQ(got[0].target, c.target);
    EXPECT_EQ(got[0].body, c.body);
    if (c.method == "POST") {
      EXPECT_EQ(got[0].header("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

// A state file that cannot be read or written ends the process with
// status 1, and the monitor hears /fail first.
TEST_F(Telegram, FailedCycleIsPingedBeforeTheProcessEnds) {
  Pages pages;
  pages.set("/a", page({{1, "£1"}, {2, "£2"}}));
  struct Case {
    std::string name;
    bool needsRoot;
  } cases[] = {{"the state path is a directory", false},
               {"the state directory cannot be written", true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) {
      std::printf("skipped: %s needs root to switch to an unprivileged user\n", c.name.c_str());
      continue;
    }
    const std::string dir = dir_.path() + "/state" + std::to_string(n++);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string path = dir + "/sent.json";
    std::vector<std::string> argv = {binary()};
    if (c.needsRoot) {
      // As in the delivery tests: the file and its lock the user's, the
      // directory not, so the run gets as far as its first write.
      writeFile(path, "[]");
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
      writeFile(path + ".lock", "");
      ASSERT_EQ(chmod((path + ".lock").c_str(), 0666), 0);
      argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", binary()};
    } else {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    Monitor monitor;
    for (const std::string& arg :
         {std::string("-once"), std::string("-chat-id"), std::string("-42"), std::string("-state"),
          path, std::string("-ping"), monitor.url(), pages.url("/a")}) {
      argv.push_back(arg);
    }
    Outcome o = runCommand(argv, sendEnv());
    EXPECT_EQ(o.status, 1) << o.err;
    Lines lines = messages(o.err);
    ASSERT_EQ(lines.size(), 1u) << o.err;
    EXPECT_EQ(pingLines(o.err), Lines{});
    std::vector<Request> got = monitor.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].target, "/" + kKey + "/fail");
    EXPECT_EQ(got[0].body, "Cycle failed: " + lines[0] + "\n");
  }
}

// A monitor that fails is logged once when it starts failing and once when
// a ping goes through again, however many cycles lie between; each
// failing ping is tried twice.
TEST_F(Watcher, FailingMonitorIsLoggedOncePerStreak) {
  Pages pages;
  pages.set("/a", page({{1, "£1"}}));
  Monitor monitor([](int n) {
    if (n <= 4) return Reply{200, {}, "", Fault::dropConnection};
    return Reply{200, {}, "OK"};
  });
  Child child({binary(), "-dry-run", "-frequency", "200ms", "-state", state(), "-ping",
               monitor.url(), pages.url("/a")},
              env());
  ASSERT_TRUE(child.waitForErr(
      [](const std::string& err) { return count(err, "Going to sleep for 200ms") >= 4; }, 60s))
      << child.err();
  child.kill(SIGTERM);
  EXPECT_EQ(child.wait(10s), 128 + SIGTERM) << child.err();
  Lines lines = pingLines(child.err());
  ASSERT_EQ(lines.size(), 2u) << child.err();
  EXPECT_TRUE(lines[0].starts_with("Ping to " + monitor.shown() + " failed: ")) << lines[0];
  EXPECT_EQ(lines[1], "Ping to " + monitor.shown() + " goes through again");
  // Two cycles of two tries each, then one a cycle.
  EXPECT_GE(monitor.received().size(), 6u);
}

// A monitor that never answers holds each cycle up for about the ping's
// limit (10 s) and no longer, is logged once, and a stop signal does not
// wait for it.
TEST_F(Watcher, SilentMonitorHoldsTheWatcherUpNoLongerThanItsLimit) {
  Pages pages;
  pages.set("/a", page({{1, "£1"}}));
  Monitor monitor([](int) { return Reply{200, {}, "", Fault::neverAnswer}; });
  Child child({binary(), "-dry-run", "-frequency", "200ms", "-state", state(), "-ping",
               monitor.url(), pages.url("/a")},
              env());
  // The third cycle's ping is under way.
  for (int i = 0; i < 450 && monitor.received().size() < 3; i++) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(monitor.received().size(), 3u) << child.err();
  std::this_thread::sleep_for(500ms);
  const auto stopped = std::chrono::steady_clock::now();
  child.kill(SIGTERM);
  EXPECT_EQ(child.wait(10s), 128 + SIGTERM) << child.err();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 3s);

  // One try a cycle: no time is left for a second. The next cycle's page
  // comes within the limit, the pause and some slack after the ping.
  std::vector<Request> pings = monitor.received(), asked = pages.received();
  ASSERT_EQ(pings.size(), 3u);
  ASSERT_EQ(asked.size(), 3u);
  for (size_t i = 0; i + 1 < asked.size(); i++) {
    EXPECT_LT(asked[i + 1].at - pings[i].at, 14s) << "cycle " << i + 1;
    EXPECT_GT(asked[i + 1].at - pings[i].at, 9s) << "cycle " << i + 1;
  }
  Lines lines = pingLines(child.err());
  ASSERT_EQ(lines.size(), 1u) << child.err();
  EXPECT_TRUE(lines[0].starts_with("Ping to " + monitor.shown() + " failed: ")) << lines[0];
}

}  // namespace
