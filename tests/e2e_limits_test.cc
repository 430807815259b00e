// End-to-end tests of the site's limits: a Retry-After holds back the pages
// of its site for that long and no longer, across runs; refusals in a row
// slow the asking down until a good answer; other sites go on; and a page
// held back long enough brings the health alert.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/server.h"
#include "support/watcher.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

using Lines = std::vector<std::string>;

// A site whose answer per path a test sets, counting the requests per path.
class Site {
 public:
  Site()
      : server_([this](const Request& r) {
          std::lock_guard<std::mutex> lock(mu_);
          asked_[r.target]++;
          auto found = replies_.find(r.target);
          return found == replies_.end() ? Reply{404, {}, "no"} : found->second;
        }) {}
  void set(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    replies_[path] = std::move(reply);
  }
  int asked(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    return asked_[path];
  }
  std::string url(const std::string& path) const { return server_.url(path); }

 private:
  std::mutex mu_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, int> asked_;
  Server server_;
};

Reply refused(int status, const std::string& retryAfter = "") {
  Reply r{status, {}, "busy"};
  if (!retryAfter.empty()) r.headers.push_back({"Retry-After", retryAfter});
  return r;
}

// An HTTP date `seconds` from now.
std::string httpDate(int seconds) {
  std::time_t t = std::time(nullptr) + seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

class Limits : public Watcher {
 protected:
  // One dry cycle over the addresses; `extra` options go before them.
  Outcome cycle(const std::vector<std::string>& urls, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-dry-run", "-once", "-state", state()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), urls.begin(), urls.end());
    return run(args);
  }
  // Waits until the wall clock is past `seconds` from `from`.
  static void waitPast(std::chrono::system_clock::time_point from, std::chrono::milliseconds d) {
    std::this_thread::sleep_until(from + d);
  }
};

// A Retry-After in seconds and one as an HTTP date: the site's pages are
// not asked for until then, by a later run too, and asked again after; the
// other site's page is asked for every cycle.
TEST_F(Limits, RetryAfterHoldsTheSiteBackForThatLongAndNoLonger) {
  struct Case {
    const char* name;
    std::function<std::string()> value;
    std::chrono::milliseconds wait;
  } cases[] = {
      {"seconds", [] { return std::string("4"); }, 5200ms},
      {"HTTP date", [] { return httpDate(5); }, 5200ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(state().c_str());
    std::remove((state() + ".health").c_str());
    Site held, other;
    held.set("/a", refused(429, c.value()));
    held.set("/b", Reply{200, {}, page({{2, "£2"}})});
    other.set("/c", Reply{200, {}, page({{3, "£3"}})});
    const std::vector<std::string> urls = {held.url("/a"), held.url("/b"), other.url("/c")};
    const auto answeredAt = std::chrono::system_clock::now();
    Outcome o = cycle(urls);
    EXPECT_EQ(o.status, 0) << o.err;
    Lines lines = messages(o.err);
    ASSERT_GE(lines.size(), 3u) << o.err;
    EXPECT_EQ(lines[0], "Bad response status: 429");
    // The rest of the site waits within the same cycle too.
    EXPECT_EQ(held.asked("/b"), 0);
    EXPECT_TRUE(lines.back().starts_with("Holding back the pages of " + held.url("") + " until "))
        << lines.back();

    // A run right after skips the site, and asks the other one.
    held.set("/a", Reply{200, {}, page({{1, "£1"}})});
    o = cycle(urls);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(held.asked("/a"), 1);
    EXPECT_EQ(held.asked("/b"), 0);
    EXPECT_EQ(other.asked("/c"), 2);

    // Once the time has come, the site is asked again.
    waitPast(answeredAt, c.wait);
    o = cycle(urls);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(held.asked("/a"), 2);
    EXPECT_EQ(held.asked("/b"), 1);
    EXPECT_EQ(other.asked("/c"), 3);
  }
}

// A Retry-After a week away holds the site back for a day at most.
TEST_F(Limits, RetryAfterIsCappedAtADay) {
  Site site;
  site.set("/a", refused(503, "604800"));
  const std::time_t before = std::time(nullptr);
  Outcome o = cycle({site.url("/a")});
  EXPECT_EQ(o.status, 0) << o.err;
  const std::string health = readFile(state() + ".health");
  size_t at = health.find("\"hold\":");
  ASSERT_NE(at, std::string::npos) << health;
  const int64_t hold = std::stoll(health.substr(at + 7));
  EXPECT_GE(hold, before + 86400);
  EXPECT_LE(hold, std::time(nullptr) + 86400);
}

// A page that keeps refusing (403) is asked less often from its second
// refusal on, the pause doubling from the interval (3 s here); one good
// answer ends it. (Holds are kept to the second, and a run may be slow to
// start under an emulator: the margins allow for both.)
TEST_F(Limits, RefusalsInARowAreAskedLessOftenUntilAGoodAnswer) {
  Site site;
  site.set("/a", refused(403));
  const std::vector<std::string> urls = {site.url("/a")};
  const std::vector<std::string> pace = {"-frequency", "3s"};
  // The first refusal keeps the pace: the next run asks again.
  cycle(urls, pace);
  auto second = std::chrono::system_clock::now();
  Outcome o = cycle(urls, pace);
  EXPECT_EQ(site.asked("/a"), 2);
  EXPECT_NE(o.err.find("(back-off after 2 refusals)"), std::string::npos) << o.err;
  // Held back for the interval...
  o = cycle(urls, pace);
  EXPECT_EQ(site.asked("/a"), 2) << o.err;
  waitPast(second, 4200ms);
  auto third = std::chrono::system_clock::now();
  o = cycle(urls, pace);
  EXPECT_EQ(site.asked("/a"), 3) << o.err;
  EXPECT_NE(o.err.find("(back-off after 3 refusals)"), std::string::npos) << o.err;
  // ...then for twice the interval.
  waitPast(third, 4500ms);
  cycle(urls, pace);
  EXPECT_EQ(site.asked("/a"), 3) << "asked again before twice the interval";
  waitPast(third, 7200ms);
  site.set("/a", Reply{200, {}, page({{1, "£1"}})});
  o = cycle(urls, pace);
  EXPECT_EQ(site.asked("/a"), 4);
  EXPECT_NE(o.err.find("at the plain pace again"), std::string::npos) << o.err;
  cycle(urls, pace);
  EXPECT_EQ(site.asked("/a"), 5);
}

// Held back for long enough, a page's alert goes out with the cause.
TEST_F(Limits, HeldBackLongEnoughBringsTheAlert) {
  Site site;
  site.set("/a", refused(429, "3600"));
  const std::vector<std::string> urls = {site.url("/a")};
  cycle(urls, {"-alert-after", "3"});
  cycle(urls, {"-alert-after", "3"});
  Outcome o = cycle(urls, {"-alert-after", "3"});
  EXPECT_EQ(site.asked("/a"), 1);
  bool alerted = false;
  for (const std::string& l : messages(o.err)) {
    if (l.starts_with("No flats from " + site.url("/a") + " in 3 cycles in a row since ") &&
        l.find("; last: held back until ") != std::string::npos && l.ends_with(" (Retry-After)")) {
      alerted = true;
    }
  }
  EXPECT_TRUE(alerted) << o.err;
}

}  // namespace
