#include "vandrel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "sent.h"
#include "support/certs.h"
#include "support/watcher.h"

using namespace std::chrono_literals;

TEST(Status, LineForTheServiceManager) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    cycleReport report;
    std::optional<std::time_t> next;
    const char* want;
  } cases[] = {
      {{20, 2, 1, 5, 3, ""},
       1767312000,  // 2026-01-02 00:00:00 UTC
       "Last cycle: 20 pages, 2 failed, 1 without flats; 5 flats announced, 3 not sent; "
       "next cycle at 2026/01/02 00:00:00"},
      {{1, 0, 0, 1, 0, ""},
       std::nullopt,
       "Last cycle: 1 pages, 0 failed, 0 without flats; 1 flats announced, 0 not sent"},
      {{3, 0, 0, 0, 4, "the chat id is wrong (Telegram: Bad Request: chat not found)"},
       1767312000,
       "Last cycle: 3 pages, 0 failed, 0 without flats; 0 flats announced, 4 not sent; "
       "not sending: the chat id is wrong (Telegram: Bad Request: chat not found); "
       "next cycle at 2026/01/02 00:00:00"},
      {{3, 1, 0, 0, 0, "", false, 2},
       std::nullopt,
       "Last cycle: 3 pages, 1 failed, 0 without flats, 2 held back; 0 flats announced, 0 not "
       "sent"},
      {{},
       std::nullopt,
       "Last cycle: 0 pages, 0 failed, 0 without flats; 0 flats announced, 0 not sent"},
      {{2, 0, 0, 1, 0, "the bot was blocked", false, 0, true, 3, 1},
       std::nullopt,
       "Last cycle: 2 pages, 0 failed, 0 without flats; 1 flats announced, 0 not sent; 3 price "
       "drops, 1 not sent; not sending: the bot was blocked"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatStatus(c.report, c.next), c.want);
}

// A cycle is bad for its ping when a page's streak reached the alert, a
// message (a flat's, or page health's) was not sent or the chat is
// closed; a page that failed on the
// way, or a streak short of the alert, is only told.
TEST(Ping, WhatMakesACycleBad) {
  auto record = [](int64_t cycles, std::string last) {
    pageHealth r;
    r.URL = "http://user:***@listings.test/a";
    r.Cycles = cycles;
    r.Last = std::move(last);
    return r;
  };
  pageHealth recovered = record(0, "");
  recovered.Recovery = "Flats found again on http://user:***@listings.test/a";
  const std::string streak =
      "No flats from http://user:***@listings.test/a in 3 cycles in a row; last: Bad response "
      "status: 500";
  struct Case {
    std::string name;
    cycleReport report;
    std::vector<pageHealth> health;
    int64_t alertAfter;
    std::vector<std::string> problems;
  } cases[] = {
      {"all well", {4, 0, 0, 2, 0, ""}, {record(0, "")}, 3, {}},
      {"one page failed", {4, 1, 0, 2, 0, ""}, {record(1, "Bad response status: 500")}, 3, {}},
      {"streak short of the alert",
       {4, 1, 0, 0, 0, ""},
       {record(2, "Bad response status: 500")},
       3,
       {}},
      {"streak at the alert",
       {4, 1, 0, 0, 0, ""},
       {record(0, ""), record(3, "Bad response status: 500")},
       3,
       {streak}},
      {"streak past the alert, cause unknown",
       {4, 0, 1, 0, 0, ""},
       {record(9, "")},
       3,
       {"No flats from http://user:***@listings.test/a in 9 cycles in a row"}},
      {"alerts off", {4, 1, 0, 0, 0, ""}, {record(50, "Bad response status: 500")}, 0, {}},
      {"a message refused", {4, 0, 0, 1, 1, ""}, {}, 3, {"New flats not sent: 1"}},
      {"a recovery still owed to the chat",
       {4, 0, 0, 1, 0, ""},
       {recovered},
       3,
       {"Page health messages not sent: 1"}},
      {"the chat closed",
       {4, 0, 0, 0, 2, "the bot was blocked"},
       {},
       3,
       {"New flats not sent: 2", "Not sending: the bot was blocked"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cycleOutcome o = outcomeOf(c.report, c.health, c.alertAfter, {{"an error line"}, 1});
    EXPECT_EQ(o.Bad, !c.problems.empty());
    EXPECT_EQ(o.Problems, c.problems);
    EXPECT_EQ(o.Status, formatStatus(c.report, std::nullopt));
    EXPECT_EQ(o.Errors.First, std::vector<std::string>{"an error line"});
  }

  cycleOutcome failed = failedCycle("open /x/sent.json: permission denied", {{"e1", "e2"}, 4});
  EXPECT_TRUE(failed.Bad);
  EXPECT_EQ(failed.Status, "Cycle failed: open /x/sent.json: permission denied");
  EXPECT_EQ(failed.Errors.Count, 4);
}

// Pauses drawn with a seeded generator stay within the interval plus or
// minus the jitter, never below zero, and spread evenly over that range.
TEST(Pause, JitterSpreadsThePauseAroundTheInterval) {
  using std::chrono::nanoseconds;
  const nanoseconds kMax = nanoseconds::max();
  struct Case {
    nanoseconds interval, jitter;
    nanoseconds low, high;  // every pause lies in [low, high]
    bool even;              // and each quarter of [interval -+ jitter] gets its share
  } cases[] = {
      {300ms, 200ms, 100ms, 500ms, true},
      {5min, 2min, 3min, 7min, true},
      // A negative jitter spreads as its absolute value.
      {1s, -250ms, 750ms, 1250ms, true},
      {1s, 1ns, 1s - 1ns, 1s + 1ns, false},
      // More jitter than interval: the pauses that would be negative are zero.
      {100ms, 1s, 0ns, 1100ms, false},
      {0ns, 5s, 0ns, 5s, false},
      {-1min, 30s, 0ns, 0ns, false},
      // Sums beyond the range stop at its end.
      {kMax - 1ms, 1h, kMax - 1ms - 1h, kMax, false},
      {0ns, nanoseconds::min(), 0ns, kMax, false},
      {nanoseconds::min() + 1s, 2s, 0ns, 0ns, false},
  };
  constexpr int kDraws = 4000;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.interval.count()) + "ns +- " + std::to_string(c.jitter.count()) +
                 "ns");
    std::mt19937_64 random(20240611);
    std::set<nanoseconds> distinct;
    const nanoseconds middle = c.low + (c.high - c.low) / 2;
    int below = 0, above = 0;
    int quarters[4] = {};
    // The jitter's size (the most negative one has no negation: as the
    // largest).
    const nanoseconds spread = c.jitter == nanoseconds::min() ? kMax
                               : c.jitter < 0ns               ? -c.jitter
                                                              : c.jitter;
    for (int i = 0; i < kDraws; ++i) {
      const nanoseconds p = jitteredPause(c.interval, c.jitter, random);
      ASSERT_GE(p, c.low);
      ASSERT_LE(p, c.high);
      ASSERT_GE(p, 0ns);
      distinct.insert(p);
      if (p < middle) ++below;
      if (p > middle) ++above;
      if (c.even) {
        const nanoseconds from = p - (c.interval - spread);
        ++quarters[std::min<int64_t>(3, from * 4 / (2 * spread))];
      }
    }
    if (c.low == c.high) continue;
    // Not one value again and again: both halves of the range are reached.
    EXPECT_GT(distinct.size(), 2u);
    EXPECT_GT(below, kDraws / 10);
    EXPECT_GT(above, kDraws / 10);
    if (c.even) {
      for (int q : quarters) {
        EXPECT_GT(q, kDraws / 5);
        EXPECT_LT(q, kDraws * 3 / 10);
      }
    }
  }
}

// Without jitter the pause is the interval itself, whatever it is.
TEST(Pause, ZeroJitterKeepsTheInterval) {
  std::mt19937_64 random(7);
  for (std::chrono::nanoseconds interval :
       {std::chrono::nanoseconds(5min), std::chrono::nanoseconds(300ms),
        std::chrono::nanoseconds::zero(), std::chrono::nanoseconds(-1min),
        std::chrono::nanoseconds::max()}) {
    for (int i = 0; i < 10; ++i) EXPECT_EQ(jitteredPause(interval, 0ns, random), interval);
  }
}

namespace {

using testsupport::page;
using Ids = std::vector<int64_t>;

// A cycle's world played from a script: pages by address, the Bot API's
// answers in turn (then acceptance), a stop that comes after a number of
// downloads or messages, and waits that take no time. It records what the
// cycle did, and at each message which flats the state file held.
class Script : public cycleWorld {
 public:
  std::map<std::string, pageResult> pages;
  std::vector<std::expected<void, sendFailure>> answers;
  int stopAfterFetches = -1;
  int stopAfterSends = -1;
  bool stopInWait = false;
  std::string statePath;

  std::vector<std::string> fetched;
  std::vector<std::string> sent;
  std::vector<Ids> fileAtSend;
  std::vector<std::vector<flat>> flatsAtSend;
  std::vector<std::chrono::nanoseconds> waits;

  pageResult fetch(const std::string& address) override {
    fetched.push_back(address);
    auto it = pages.find(address);
    if (it == pages.end()) return fail("no page " + address);
    return it->second;
  }
  std::expected<void, sendFailure> send(const std::string& text) override {
    Result<sortedFlats> now = readSent(statePath);
    fileAtSend.push_back(now ? ids(*now) : Ids{-999});
    flatsAtSend.push_back(now ? now->flats() : std::vector<flat>{});
    sent.push_back(text);
    if (sent.size() <= answers.size()) return answers[sent.size() - 1];
    return {};
  }
  bool stopAsked() override {
    return stopped || (stopAfterFetches >= 0 && int(fetched.size()) >= stopAfterFetches) ||
           (stopAfterSends >= 0 && int(sent.size()) >= stopAfterSends);
  }
  bool wait(std::chrono::nanoseconds d) override {
    waits.push_back(d);
    if (stopInWait) stopped = true;
    return stopAsked();
  }

  static Ids ids(const sortedFlats& flats) {
    Ids out;
    for (const flat& f : flats) out.push_back(f.ID);
    return out;
  }

 private:
  bool stopped = false;
};

std::string message(int64_t id, const std::string& price) {
  return price + "\n" + kSiteBase + "/properties/" + std::to_string(id);
}

std::expected<void, sendFailure> refused(int status, int64_t retryAfter = -1) {
  sendFailure f;
  f.Text = "Refused with " + std::to_string(status);
  f.Trouble = status == 429 ? sendTrouble::floodLimit : sendTrouble::message;
  f.RetryAfter = retryAfter;
  return std::unexpected(f);
}

// A refusal that a person must mend.
std::expected<void, sendFailure> closed() {
  sendFailure f;
  f.Text = "Refused with 403";
  f.Trouble = sendTrouble::chatClosed;
  f.Cause = "the bot was removed";
  return std::unexpected(f);
}

// The Bot API out of reach: a transfer that failed before or after a byte
// of the request left, or an answer that is not the Bot API's.
std::expected<void, sendFailure> down(bool transfer, bool written) {
  sendFailure f;
  f.Text = "Down";
  f.Trouble = sendTrouble::unavailable;
  f.Transfer = transfer;
  f.RequestWritten = written;
  return std::unexpected(f);
}

// The rules of one cycle's sending, on scripted pages and answers: the
// state file checked before the first message and written after each one,
// refusals, flood-control waits, stop signals, and what empty and failed
// pages keep from being forgotten.
TEST(Cycle, SendingRules) {
  const std::string a = "http://pages.test/a", b = "http://pages.test/b";
  const std::string p1 = page({{1, "£1"}}), p123 = page({{3, "£3"}, {1, "£1"}, {2, "£2"}});
  const std::string empty = "<!DOCTYPE html><title>Results</title><p>No results";
  // Only what a case changes is named; the rest keeps the defaults below.
  struct Case {
    const char* name;
    Ids before;  // the state file at the start
    std::vector<std::pair<std::string, Result<std::string>>> pages;
    std::vector<std::expected<void, sendFailure>> answers = {};
    int stopAfterFetches = -1, stopAfterSends = -1;
    bool stopInWait = false, dryRun = false, unwritable = false;
    // What the cycle did.
    std::vector<std::string> sent = {};
    std::vector<Ids> fileAtSend = {};
    std::vector<std::string> fetched = {};
    std::vector<std::chrono::milliseconds> waits = {};
    Ids after = {};  // the state file at the end; {} with `fails`
    bool fails = false;
    int64_t announced = 0, notSent = 0;
    // Messages the Bot API did not take (a stop aside).
    int64_t refused = 0;
    // Why the chat takes no messages, before and after the cycle.
    std::string notSendingBefore = "", notSending = "";
  } cases[] = {
      {.name = "new flats go out in ID order, each recorded before the next",
       .before = {1},
       .pages = {{a, p123}},
       .sent = {message(2, "£2"), message(3, "£3")},
       .fileAtSend = {{1}, {1, 2}},
       .fetched = {a},
       .after = {1, 2, 3},
       .announced = 2},
      {.name = "a state file that cannot be written stops the cycle before any message",
       .before = {},
       .pages = {{a, p123}},
       .unwritable = true,
       .fetched = {a},
       .fails = true},
      {.name = "a refused message is not recorded; the next still goes out",
       .before = {},
       .pages = {{a, p123}},
       .answers = {refused(400)},
       .sent = {message(1, "£1"), message(2, "£2"), message(3, "£3")},
       .fileAtSend = {{}, {}, {2}},
       .fetched = {a},
       .after = {2, 3},
       .announced = 2,
       .notSent = 1,
       .refused = 1},
      {.name = "a short flood limit is waited out and the same message sent again",
       .before = {},
       .pages = {{a, p1}},
       .answers = {refused(429, 5)},
       .sent = {message(1, "£1"), message(1, "£1")},
       .fileAtSend = {{}, {}},
       .fetched = {a},
       .waits = {5250ms},
       .after = {1},
       .announced = 1},
      {.name = "a long flood limit ends the sending; pages are still read",
       .before = {},
       .pages = {{a, p123}, {b, p1}},
       .answers = {refused(429, 3600)},
       .sent = {message(1, "£1")},
       .fileAtSend = {{}},
       .fetched = {a, b},
       .notSent = 3,
       .refused = 1},
      {.name = "at most three waits for one message",
       .before = {},
       .pages = {{a, p1}},
       .answers = {refused(429, 1), refused(429, 1), refused(429, 1), refused(429, 1)},
       .sent = {message(1, "£1"), message(1, "£1"), message(1, "£1"), message(1, "£1")},
       .fileAtSend = {{}, {}, {}, {}},
       .fetched = {a},
       .waits = {1250ms, 1250ms, 1250ms},
       .notSent = 1,
       .refused = 1},
      {.name = "a closed chat ends the sending at once and is kept as the cause",
       .before = {},
       .pages = {{a, p123}, {b, p1}},
       .answers = {closed()},
       .sent = {message(1, "£1")},
       .fileAtSend = {{}},
       .fetched = {a, b},
       .notSent = 3,
       .refused = 1,
       .notSending = "the bot was removed"},
      {.name = "the cause stays while no message is tried, and goes once one is taken",
       .before = {1},
       .pages = {{a, p1}},
       .fetched = {a},
       .after = {1},
       .notSendingBefore = "the bot was removed",
       .notSending = "the bot was removed"},
      {.name = "a message that went through ends a closed chat's cause",
       .before = {},
       .pages = {{a, p1}},
       .sent = {message(1, "£1")},
       .fileAtSend = {{}},
       .fetched = {a},
       .after = {1},
       .announced = 1,
       .notSendingBefore = "the bot was removed"},
      {.name = "an answer that is not the Bot API's ends the sending, without a retry",
       .before = {},
       .pages = {{a, p123}},
       .answers = {down(false, false)},
       .sent = {message(1, "£1")},
       .fileAtSend = {{}},
       .fetched = {a},
       .notSent = 3,
       .refused = 1},
      {.name = "a message that may have been delivered is not sent again this cycle",
       .before = {},
       .pages = {{a, p123}},
       .answers = {down(true, true)},
       .sent = {message(1, "£1")},
       .fileAtSend = {{}},
       .fetched = {a},
       .notSent = 3,
       .refused = 1},
      {.name = "a message that never left is sent again after 1 s and 2 s",
       .before = {},
       .pages = {{a, p123}},
       .answers = {down(true, false), down(true, false), down(true, false)},
       .sent = {message(1, "£1"), message(1, "£1"), message(1, "£1")},
       .fileAtSend = {{}, {}, {}},
       .fetched = {a},
       .waits = {1000ms, 2000ms},
       .notSent = 3,
       .refused = 1},
      {.name = "a message that left on its second try is recorded, and the rest go",
       .before = {},
       .pages = {{a, p123}},
       .answers = {down(true, false)},
       .sent = {message(1, "£1"), message(1, "£1"), message(2, "£2"), message(3, "£3")},
       .fileAtSend = {{}, {}, {1}, {1, 2}},
       .fetched = {a},
       .waits = {1000ms},
       .after = {1, 2, 3},
       .announced = 3},
      {.name = "a stop lets the message in flight finish, then nothing more",
       .before = {},
       .pages = {{a, p123}, {b, p1}},
       .stopAfterSends = 1,
       .sent = {message(1, "£1")},
       .fileAtSend = {{}},
       .fetched = {a},
       .after = {1},
       .announced = 1,
       .notSent = 2},
      {.name = "a stop during a flood-control wait ends the sending",
       .before = {},
       .pages = {{a, p1}},
       .answers = {refused(429, 5)},
       .stopInWait = true,
       .sent = {message(1, "£1")},
       .fileAtSend = {{}},
       .fetched = {a},
       .waits = {5250ms},
       .notSent = 1},
      {.name = "a stop after a download reads no further page and forgets nothing",
       .before = {7},
       .pages = {{a, p1}, {b, p1}},
       .stopAfterFetches = 1,
       .fetched = {a},
       .after = {7},
       .notSent = 1},
      {.name = "every page listing flats: the delisted are forgotten",
       .before = {1, 7},
       .pages = {{a, p1}, {b, p1}},
       .fetched = {a, b},
       .after = {1}},
      {.name = "a page listing nothing forgets nothing",
       .before = {1, 7},
       .pages = {{a, p1}, {b, empty}},
       .fetched = {a, b},
       .after = {1, 7}},
      {.name = "a failed page forgets nothing",
       .before = {1, 7},
       .pages = {{a, p1}, {b, fail("Bad response status: 403")}},
       .fetched = {a, b},
       .after = {1, 7}},
      {.name = "a dry run sends nothing and records the flats",
       .before = {},
       .pages = {{a, p123}},
       .dryRun = true,
       .fetched = {a},
       .after = {1, 2, 3},
       .announced = 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    Script world;
    world.statePath = dir.path() + (c.unwritable ? "/missing/sent.json" : "/sent.json");
    if (!c.unwritable) {
      std::vector<flat> before;
      for (int64_t id : c.before) before.push_back({id, "£" + std::to_string(id)});
      ASSERT_TRUE(writeSent(sortedFlats(before), world.statePath));
    }
    for (const auto& [address, reply] : c.pages) world.pages.emplace(address, reply);
    world.answers = c.answers;
    world.stopAfterFetches = c.stopAfterFetches;
    world.stopAfterSends = c.stopAfterSends;
    world.stopInWait = c.stopInWait;
    settings config;
    config.State = world.statePath;
    config.DryRun = c.dryRun;
    config.AlertAfter = 0;
    for (const auto& [address, reply] : c.pages) config.URLs.push_back(address);
    std::vector<pageHealth> health;
    sendingState sending{c.notSendingBefore};

    Result<cycleReport> r = loopOnce(config, world, health, sending);
    EXPECT_EQ(sending.NotSending, c.notSending);
    EXPECT_EQ(sending.Refused, c.refused);
    EXPECT_EQ(r.has_value(), !c.fails) << (r ? "" : r.error().Text);
    EXPECT_EQ(world.sent, c.sent);
    EXPECT_EQ(world.fileAtSend, c.fileAtSend);
    EXPECT_EQ(world.fetched, c.fetched);
    std::vector<std::chrono::milliseconds> waits;
    for (auto w : world.waits)
      waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(w));
    EXPECT_EQ(waits, c.waits);
    if (!c.fails) {
      Result<sortedFlats> after = readSent(world.statePath);
      ASSERT_TRUE(after) << after.error().Text;
      EXPECT_EQ(Script::ids(*after), c.after);
      EXPECT_EQ(r->Announced, c.announced);
      EXPECT_EQ(r->NotSent, c.notSent);
      EXPECT_EQ(r->NotSending, c.notSending);
    }
  }
}

std::string dropText(int64_t id, const std::string& line) {
  return "Price drop: " + line + "\n" + kSiteBase + "/properties/" + std::to_string(id);
}

// With -price-drops, a flat already told whose listed price is lower gets
// one message after the page's new flats, in ID order; the state file
// takes the new price once the message is accepted, before the next one.
TEST(Cycle, PriceDrops) {
  const std::string a = "http://pages.test/a", b = "http://pages.test/b";
  using Flats = std::vector<flat>;
  const Flats told = {{1, "£1,250"}, {2, "£900"}, {5, "£500"}};
  const std::string listed = page({{5, "£450"}, {1, "£1,100"}, {2, "£950"}, {3, "£700"}});
  const std::string drop1 = dropText(1, "£1,250 → £1,100 (−12%)");
  const std::string drop5 = dropText(5, "£500 → £450 (−10%)");
  struct Case {
    const char* name;
    Flats before = {};
    std::vector<std::pair<std::string, std::string>> pages = {};
    bool priceDrops = true, dryRun = false;
    std::vector<std::expected<void, sendFailure>> answers = {};
    int stopAfterSends = -1;
    std::vector<std::string> sent = {};
    std::vector<Flats> flatsAtSend = {};
    Flats after = {};
    int64_t drops = 0, dropsNotSent = 0, notSent = 0;
  } cases[] = {
      {.name = "drops follow the new flats, each recorded before the next; a rise is not told",
       .before = told,
       .pages = {{a, listed}},
       .sent = {message(3, "£700"), drop1, drop5},
       .flatsAtSend = {told,
                       {{1, "£1,250"}, {2, "£900"}, {3, "£700"}, {5, "£500"}},
                       {{1, "£1,100"}, {2, "£900"}, {3, "£700"}, {5, "£500"}}},
       .after = {{1, "£1,100"}, {2, "£900"}, {3, "£700"}, {5, "£450"}},
       .drops = 2},
      {.name = "without the option prices are not looked at",
       .before = told,
       .pages = {{a, listed}},
       .priceDrops = false,
       .sent = {message(3, "£700")},
       .flatsAtSend = {told},
       .after = {{1, "£1,250"}, {2, "£900"}, {3, "£700"}, {5, "£500"}}},
      {.name = "a refused drop keeps the told price, to be offered again",
       .before = told,
       .pages = {{a, listed}},
       .answers = {{}, refused(400)},
       .sent = {message(3, "£700"), drop1, drop5},
       .flatsAtSend = {told,
                       {{1, "£1,250"}, {2, "£900"}, {3, "£700"}, {5, "£500"}},
                       {{1, "£1,250"}, {2, "£900"}, {3, "£700"}, {5, "£500"}}},
       .after = {{1, "£1,250"}, {2, "£900"}, {3, "£700"}, {5, "£450"}},
       .drops = 1,
       .dropsNotSent = 1},
      {.name = "a closed chat leaves the flats and the drops for the next cycle",
       .before = told,
       .pages = {{a, listed}},
       .answers = {closed()},
       .sent = {message(3, "£700")},
       .flatsAtSend = {told},
       .after = told,
       .dropsNotSent = 2,
       .notSent = 1},
      {.name = "a stop lets the drop in flight be recorded and sends no more",
       .before = told,
       .pages = {{a, listed}},
       .stopAfterSends = 2,
       .sent = {message(3, "£700"), drop1},
       .flatsAtSend = {told, {{1, "£1,250"}, {2, "£900"}, {3, "£700"}, {5, "£500"}}},
       .after = {{1, "£1,100"}, {2, "£900"}, {3, "£700"}, {5, "£500"}},
       .drops = 1,
       .dropsNotSent = 1},
      {.name = "a flat on a second page compares with the price just told",
       .before = {{1, "£1,250"}},
       .pages = {{a, page({{1, "£1,100"}})}, {b, page({{1, "£1,000"}})}},
       .sent = {drop1, dropText(1, "£1,100 → £1,000 (−9%)")},
       .flatsAtSend = {{{1, "£1,250"}}, {{1, "£1,100"}}},
       .after = {{1, "£1,000"}},
       .drops = 2},
      {.name = "the same price on a second page is no second drop",
       .before = {{1, "£1,250"}},
       .pages = {{a, page({{1, "£1,100"}})}, {b, page({{1, "£1,100"}})}},
       .sent = {drop1},
       .flatsAtSend = {{{1, "£1,250"}}},
       .after = {{1, "£1,100"}},
       .drops = 1},
      {.name = "a dry run records the drop without sending it",
       .before = told,
       .pages = {{a, listed}},
       .dryRun = true,
       .after = {{1, "£1,100"}, {2, "£900"}, {3, "£700"}, {5, "£450"}},
       .drops = 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    Script world;
    world.statePath = dir.path() + "/sent.json";
    ASSERT_TRUE(writeSent(sortedFlats(c.before), world.statePath));
    for (const auto& [address, reply] : c.pages) world.pages.emplace(address, reply);
    world.answers = c.answers;
    world.stopAfterSends = c.stopAfterSends;
    settings config;
    config.State = world.statePath;
    config.DryRun = c.dryRun;
    config.PriceDrops = c.priceDrops;
    config.AlertAfter = 0;
    for (const auto& [address, reply] : c.pages) config.URLs.push_back(address);
    std::vector<pageHealth> health;
    sendingState sending;

    Result<cycleReport> r = loopOnce(config, world, health, sending);
    ASSERT_TRUE(r) << r.error().Text;
    EXPECT_EQ(world.sent, c.sent);
    EXPECT_EQ(world.flatsAtSend, c.flatsAtSend);
    Result<sortedFlats> after = readSent(world.statePath);
    ASSERT_TRUE(after) << after.error().Text;
    EXPECT_EQ(after->flats(), c.after);
    EXPECT_EQ(r->Drops, c.drops);
    EXPECT_EQ(r->DropsNotSent, c.dropsNotSent);
    EXPECT_EQ(r->NotSent, c.notSent);
    EXPECT_EQ(r->PriceDrops, c.priceDrops);
  }
}

// A page answered with a status other than 200; a 429 or 503 with when
// its Retry-After says to ask again.
pageResult statusPage(long status, int64_t retryAt = 0) {
  pageFailure f(errorLine{"Bad response status: " + std::to_string(status)});
  f.Status = status;
  f.RetryAt = retryAt;
  return std::unexpected(f);
}

// A page whose tree would outgrow its work budget: it does not parse.
std::string tooComplex() {
  std::string p;
  for (int i = 0; i < 800; ++i) p += "<p><b id=" + std::to_string(i) + "></p>";
  for (int i = 0; i < 800; ++i) p += "<p>x</p>";
  return p + page({{9, "£9"}});
}

// The metrics of two cycles and a failed one: one series per distinct
// address in command-line order (two that differ only in their password
// told apart by rank), the flats of the last cycle, when each page last
// listed flats (kept across a cycle in which it did not), the streaks, the
// failures by kind, the messages not taken, and the last good cycle.
TEST(Metrics, CyclesGatherThePagesAndTheCounts) {
  const std::string a = "http://ann:pw@pages.test/a", second = "http://ann:other@pages.test/a";
  const std::string b = "http://pages.test/b", c = "http://pages.test/c", d = "http://pages.test/d";
  const std::string e = "http://other.test/e", f = "http://other.test/f";
  testsupport::TempDir dir;
  Script world;
  world.statePath = dir.path() + "/sent.json";
  settings config;
  config.State = world.statePath;
  config.AlertAfter = 2;
  config.URLs = {a, b, c, d, e, f, second, a};
  const int64_t later = std::time(nullptr) + 3600;
  world.pages = {{a, page({{3, "£3"}, {1, "£1"}, {2, "£2"}})},
                 {b, statusPage(403)},
                 {c, fail("Get \"http://pages.test/c\": Could not connect")},
                 {d, tooComplex()},
                 {e, statusPage(429, later)},
                 {f, page({{5, "£5"}})},
                 {second, page({{1, "£1"}})}};
  // The first message is refused; the rest go.
  world.answers = {refused(400)};
  std::vector<pageHealth> health;
  sendingState sending;
  metricsSnapshot m;

  // 1: a lists three flats, of which flat 1 is refused and then taken
  // through the second address; b 403, c fails in the transfer, d does not
  // parse, e 429 holds back its site, so f is not asked for. Every streak
  // is at 1 and nothing is left unsent: a good cycle.
  const int64_t before = std::time(nullptr);
  Result<cycleReport> r = loopOnce(config, world, health, sending);
  ASSERT_TRUE(r) << r.error().Text;
  const int64_t after = std::time(nullptr);
  EXPECT_TRUE(goodCycle(config, &*r, health));
  noteCycle(m, config, &*r, health, sending, 1000, 1500ms);
  EXPECT_EQ(m.LastCycle, 1000);
  EXPECT_EQ(m.LastGoodCycle, 1000);
  EXPECT_DOUBLE_EQ(m.CycleSeconds, 1.5);
  ASSERT_EQ(m.Pages.size(), 7u);
  // One member of every page, in order.
  auto column = [&m](auto member) {
    std::vector<std::decay_t<decltype(m.Pages[0].*member)>> out;
    for (const pageMetrics& p : m.Pages) out.push_back(p.*member);
    return out;
  };
  EXPECT_EQ(column(&pageMetrics::URL), (std::vector<std::string>{a, b, c, d, e, f, second}));
  EXPECT_EQ(column(&pageMetrics::Rank), (std::vector<int64_t>{1, 1, 1, 1, 1, 1, 2}));
  EXPECT_EQ(column(&pageMetrics::Flats), (std::vector<int64_t>{3, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(column(&pageMetrics::CyclesWithoutFlats), (std::vector<int64_t>{0, 1, 1, 1, 1, 1, 0}));
  const int64_t aListed = m.Pages[0].LastListed;
  EXPECT_GE(aListed, before);
  EXPECT_LE(aListed, after);
  EXPECT_EQ(m.Pages[1].LastListed, 0);
  const metricsTotals first{
      .Announced = 3, .Refused = 1, .BadStatus = 2, .Transfer = 1, .Unparsed = 1, .HeldBack = 1};
  auto totals = [](const metricsTotals& t) {
    return std::vector<int64_t>{t.Announced, t.Refused,  t.BadStatus,
                                t.Transfer,  t.Unparsed, t.HeldBack};
  };
  EXPECT_EQ(totals(m.Totals), totals(first));

  // 2: a fails in the transfer (its flats stay as last listed), the second
  // address lists its flat again, b refuses again, c and d fail as before,
  // and the site of e and f is held back: streaks at 2, not a good cycle.
  world.pages.erase(a);
  r = loopOnce(config, world, health, sending);
  ASSERT_TRUE(r) << r.error().Text;
  EXPECT_FALSE(goodCycle(config, &*r, health));
  noteCycle(m, config, &*r, health, sending, 2000, 250ms);
  EXPECT_EQ(m.LastCycle, 2000);
  EXPECT_EQ(m.LastGoodCycle, 1000);
  EXPECT_DOUBLE_EQ(m.CycleSeconds, 0.25);
  ASSERT_EQ(m.Pages.size(), 7u);
  EXPECT_EQ(column(&pageMetrics::Flats), (std::vector<int64_t>{0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(column(&pageMetrics::CyclesWithoutFlats), (std::vector<int64_t>{1, 2, 2, 2, 2, 2, 0}));
  EXPECT_EQ(m.Pages[0].LastListed, aListed);
  EXPECT_GE(m.Pages[6].LastListed, aListed);
  // Each download counts: a, twice on the command line, failed twice.
  EXPECT_EQ(totals(m.Totals), (std::vector<int64_t>{3, 1, 3, 4, 2, 3}));  // +b; +a, c, a; +d; +e, f

  // A cycle that failed (the state file could not be read) moves only the
  // cycle's times.
  const metricsTotals kept = m.Totals;
  noteCycle(m, config, nullptr, health, sending, 3000, 10ms);
  EXPECT_EQ(m.LastCycle, 3000);
  EXPECT_EQ(m.LastGoodCycle, 1000);
  EXPECT_DOUBLE_EQ(m.CycleSeconds, 0.01);
  EXPECT_EQ(totals(m.Totals), totals(kept));
  EXPECT_FALSE(goodCycle(config, nullptr, health));
}

// A good cycle leaves nothing unsent, the chat open and no streak at
// -alert-after; with alerts off (0) no streak counts.
TEST(Metrics, GoodCycle) {
  pageHealth streak;
  streak.Key = "k";
  streak.Cycles = 3;
  pageHealth owed = streak;
  owed.Cycles = 1;
  owed.Recovery = "Flats found again on http://pages.test/a";
  struct Case {
    const char* name;
    int64_t alertAfter;
    int64_t notSent;
    std::vector<pageHealth> health;
    bool good;
    std::string notSending = "";
  } cases[] = {
      {"nothing amiss", 6, 0, {}, true},
      {"a streak below the threshold", 4, 0, {streak}, true},
      {"a streak at the threshold", 3, 0, {streak}, false},
      {"a streak past it", 2, 0, {streak}, false},
      {"alerts off", 0, 0, {streak}, true},
      {"a flat not sent", 6, 1, {}, false},
      {"a health message still owed", 6, 0, {owed}, false},
      {"the chat closed", 6, 0, {}, false, "the bot was blocked"},
  };
  for (const Case& c : cases) {
    settings config;
    config.AlertAfter = c.alertAfter;
    cycleReport report;
    report.NotSent = c.notSent;
    report.NotSending = c.notSending;
    EXPECT_EQ(goodCycle(config, &report, c.health), c.good) << c.name;
  }
}

}  // namespace
