#include "health.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "support/certs.h"
#include "support/health_record.h"
#include "support/process.h"
#include "utf8.h"

namespace {

using testsupport::healthRecord;

using Lines = std::vector<std::string>;

const std::string kURL = "http://127.0.0.1:1/a";
// 2026/01/01 00:00:00 UTC; the cycles of a script run a minute apart.
constexpr std::time_t kStart = 1767225600;

class Health : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

std::string stamp(int cycle) {
  std::time_t t = kStart + cycle * 60;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

// Runs a script of cycles for one address: L listed flats, E listed none,
// F failed with a 403, A abandoned on a stop (not reported), d a dry run
// that listed none, and S: the messages owed so far went out. Gives the
// lines logged and the records.
struct Script {
  Lines lines;
  std::vector<pageHealth> records;
};

Script play(const std::string& steps, int64_t alertAfter, bool dryRun) {
  Script s;
  for (size_t i = 0; i < steps.size(); i++) {
    char c = steps[i];
    if (c == 'S') {
      for (const owedMessage& m : owedMessages(s.records)) markSent(s.records, m);
      continue;
    }
    std::vector<pageSeen> seen;
    std::time_t when = kStart + static_cast<std::time_t>(i) * 60;
    if (c == 'L') seen.push_back({kURL, pageCheck::listed, "", when});
    if (c == 'E' || c == 'd') seen.push_back({kURL, pageCheck::noFlats, "", when});
    if (c == 'F') seen.push_back({kURL, pageCheck::failed, "Bad response status: 403", when});
    Lines got = recordCycle(s.records, {kURL}, seen, alertAfter, dryRun || c == 'd');
    s.lines.insert(s.lines.end(), got.begin(), got.end());
  }
  return s;
}

std::string alertLine(int n, int since, const std::string& last) {
  return "No flats from " + kURL + " in " + std::to_string(n) + " cycles in a row since " +
         stamp(since) + "; last: " + last;
}
std::string alertText(int n, int since, const std::string& last) {
  return "No flats from " + kURL + " in " + std::to_string(n) + " checks in a row since " +
         stamp(since) + ". Last check: " + last;
}

const std::string kRecovered = "Flats found again on " + kURL;
const std::string k403 = "Bad response status: 403";
const std::string kNone = "the page listed no flats";

TEST_F(Health, Rules) {
  struct Case {
    const char* name;
    std::string steps;
    int64_t alertAfter;
    bool dryRun;
    Lines lines;
    Lines owed;  // texts still owed after the script
    int64_t cycles;
  } cases[] = {
      {"alert at the Nth cycle, cause of the last",
       "EEF",
       3,
       false,
       {alertLine(3, 0, k403)},
       {alertText(3, 0, k403)},
       3},
      {"one alert per streak",
       "EEFFEF",
       3,
       false,
       {alertLine(3, 0, k403)},
       {alertText(3, 0, k403)},
       6},
      {"a page that lists flats ends the streak", "EELEEL", 3, false, {}, {}, 0},
      {"a new streak starts its own count and time",
       "EELFEE",
       3,
       false,
       {alertLine(3, 3, kNone)},
       {alertText(3, 3, kNone)},
       3},
      {"told, then recovered: one recovery message",
       "EEESEL",
       3,
       false,
       {alertLine(3, 0, kNone), kRecovered},
       {kRecovered},
       0},
      {"recovery sent: nothing more",
       "EEESLSL",
       3,
       false,
       {alertLine(3, 0, kNone), kRecovered},
       {},
       0},
      {"recovered while the alert is owed: alert dropped, no recovery message",
       "EEEL",
       3,
       false,
       {alertLine(3, 0, kNone), kRecovered},
       {},
       0},
      {"dry run logs both lines and owes nothing",
       "FFFFL",
       2,
       true,
       {alertLine(2, 0, k403), kRecovered},
       {},
       0},
      {"alerts off", "EEEEEEEEL", 0, false, {}, {}, 0},
      {"an abandoned page changes nothing",
       "EAEAE",
       3,
       false,
       {alertLine(3, 0, kNone)},
       {alertText(3, 0, kNone)},
       3},
      {"an abandoned page does not end a streak either",
       "EEASAL",
       2,
       false,
       {alertLine(2, 0, kNone), kRecovered},
       {kRecovered},
       0},
      {"alert after one cycle", "F", 1, false, {alertLine(1, 0, k403)}, {alertText(1, 0, k403)}, 1},
      {"a streak alerted by a dry run is told by the first real run",
       "dddE",
       3,
       false,
       {alertLine(3, 0, kNone), alertLine(4, 0, kNone)},
       {alertText(4, 0, kNone)},
       4},
      {"and only once",
       "dddESE",
       3,
       false,
       {alertLine(3, 0, kNone), alertLine(4, 0, kNone)},
       {},
       5},
      {"a recovery owed comes before the next streak's alert",
       "EESLEE",
       2,
       false,
       {alertLine(2, 0, kNone), kRecovered, alertLine(2, 4, kNone)},
       {kRecovered, alertText(2, 4, kNone)},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script s = play(c.steps, c.alertAfter, c.dryRun);
    EXPECT_EQ(s.lines, c.lines);
    Lines owed;
    for (const owedMessage& m : owedMessages(s.records)) owed.push_back(m.Text);
    EXPECT_EQ(owed, c.owed);
    ASSERT_EQ(s.records.size(), 1u);
    EXPECT_EQ(s.records[0].Cycles, c.cycles);
  }
}

TEST_F(Health, RecordsFollowTheCommandLine) {
  const std::string secret = "http://user:hunter2@127.0.0.1:1/s";
  const std::string masked = "http://user:***@127.0.0.1:1/s";
  std::vector<pageHealth> records = {
      healthRecord("http://127.0.0.1:1/gone", 9, kStart, k403),
      healthRecord(kURL, 1, kStart, kNone),
  };
  // The same address twice, one download listing flats: the page listed.
  // The address with a password is kept under its masked form.
  std::vector<pageSeen> seen = {
      {secret, pageCheck::failed, "Get \"" + masked + "\": refused", kStart + 60},
      {kURL, pageCheck::listed, "", kStart + 60},
      {kURL, pageCheck::noFlats, "", kStart + 60},
  };
  Lines lines = recordCycle(records, {secret, kURL, secret, kURL}, seen, 6, false);
  EXPECT_EQ(lines, Lines{});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].URL, masked);
  EXPECT_EQ(records[0].Cycles, 1);
  EXPECT_EQ(records[0].Since, kStart + 60);
  EXPECT_EQ(records[1].URL, kURL);
  EXPECT_EQ(records[1].Cycles, 0);
  EXPECT_EQ(encodeHealth(records).find("hunter2"), std::string::npos);
}

TEST_F(Health, LoweredThresholdAlertsWithTheStreakSoFar) {
  Script s = play("EEEE", 6, false);
  EXPECT_EQ(s.lines, Lines{});
  Lines lines =
      recordCycle(s.records, {kURL}, {{kURL, pageCheck::noFlats, "", kStart + 240}}, 2, false);
  EXPECT_EQ(lines, Lines{alertLine(5, 0, kNone)});
  // Alerts turned off drop an owed alert.
  lines = recordCycle(s.records, {kURL}, {}, 0, false);
  EXPECT_EQ(lines, Lines{});
  EXPECT_TRUE(owedMessages(s.records).empty());
}

// The alert and the recovery of one address whose page failed once with
// `cause` (alerts after one cycle), then listed flats again: the lines
// logged and the texts owed to the chat.
struct Told {
  Lines lines;
  std::string alert;
  std::string recovery;
};

Told alertAndRecovery(const std::string& address, const std::string& cause) {
  Told t;
  std::vector<pageHealth> records;
  t.lines =
      recordCycle(records, {address}, {{address, pageCheck::failed, cause, kStart}}, 1, false);
  std::vector<owedMessage> owed = owedMessages(records);
  EXPECT_EQ(owed.size(), 1u);
  if (owed.size() != 1) return t;
  t.alert = owed[0].Text;
  markSent(records, owed[0]);
  Lines more =
      recordCycle(records, {address}, {{address, pageCheck::listed, "", kStart + 60}}, 1, false);
  t.lines.insert(t.lines.end(), more.begin(), more.end());
  owed = owedMessages(records);
  EXPECT_EQ(owed.size(), 1u);
  if (owed.size() == 1) t.recovery = owed[0].Text;
  return t;
}

// Chat messages stay within the Bot API's limit: the cause is shortened
// first and ends in an ellipsis, the page address stays whole; the log
// keeps the whole text.
TEST_F(Health, AlertsShortenTheirCauseToFitTheLimit) {
  const std::string dots = "\u2026";
  const std::string grin = "\U0001F600";  // two UTF-16 units
  // An address long enough that a cause within its room can pass the limit.
  const std::string address = "http://127.0.0.1:1/" + std::string(1600, 'p');
  const std::string head =
      "No flats from " + address + " in 1 checks in a row since " + stamp(0) + ". Last check: ";
  ASSERT_LT(head.size(), kMessageUnits);
  const size_t room = kMessageUnits - head.size();
  const std::string quoted = "Get \"" + address + "\": ";
  struct Case {
    const char* name;
    std::string cause;
    std::string shown;  // the cause as the alert shows it
  } cases[] = {
      {"short", k403, k403},
      {"exactly the room", std::string(room, 'x'), std::string(room, 'x')},
      {"one unit over", std::string(room + 1, 'x'), std::string(room - 1, 'x') + dots},
      // The emoji would straddle the limit: it goes whole, and one unit
      // stays unused.
      {"emoji at the cut", std::string(room - 2, 'x') + grin + grin,
       std::string(room - 2, 'x') + dots},
      {"the address quoted, then far more", quoted + std::string(1000, '-'),
       (quoted + std::string(1000, '-')).substr(0, room - 1) + dots},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.cause.size(), address.size() + kCauseRoom);  // kept whole in the record
    Told t = alertAndRecovery(address, c.cause);
    EXPECT_EQ(t.alert, head + c.shown);
    EXPECT_LE(utf16Units(t.alert), kMessageUnits);
    EXPECT_EQ(t.recovery, "Flats found again on " + address);
    EXPECT_EQ(t.lines, (Lines{"No flats from " + address + " in 1 cycles in a row since " +
                                  stamp(0) + "; last: " + c.cause,
                              "Flats found again on " + address}));
  }
}

// An address too long to leave room for any cause: the texts themselves
// are cut, to the limit exactly.
TEST_F(Health, AddressPastTheLimitCutsTheWholeText) {
  const std::string dots = "\u2026";
  const std::string address = "http://127.0.0.1:1/" + std::string(5000, 'p');
  Told t = alertAndRecovery(address, k403);
  EXPECT_EQ(t.alert, ("No flats from " + address).substr(0, kMessageUnits - 1) + dots);
  EXPECT_EQ(t.recovery, ("Flats found again on " + address).substr(0, kMessageUnits - 1) + dots);
  EXPECT_EQ(utf16Units(t.alert), kMessageUnits);
  ASSERT_EQ(t.lines.size(), 2u);
  EXPECT_EQ(t.lines[1], "Flats found again on " + address);
}

// Addresses that differ only in their password, or that hold bytes that
// are not UTF-8, keep counts of their own through the file, which holds
// no password.
TEST_F(Health, EveryAddressKeepsItsCountThroughTheFile) {
  const std::string right = "http://u:right@127.0.0.1:1/a";
  const std::string wrong = "http://u:wrong@127.0.0.1:1/a";
  const std::string raw = "http://127.0.0.1:1/caf\xe9";
  const std::vector<std::string> addresses = {right, wrong, raw};
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/sent.json.health";
  std::vector<pageHealth> records;
  for (int cycle = 0; cycle < 3; cycle++) {
    std::time_t when = kStart + cycle * 60;
    recordCycle(records, addresses,
                {{right, pageCheck::listed, "", when},
                 {wrong, pageCheck::failed, "Bad response status: 401", when},
                 {raw, pageCheck::noFlats, "", when}},
                3, false);
    ASSERT_TRUE(writeHealth(records, path).has_value());
    Result<loadedHealth> back = readHealth(path, addresses);
    ASSERT_TRUE(back.has_value()) << back.error().Text;
    EXPECT_EQ(back->Note, "");
    records = back->Records;
  }
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].URL, "http://u:***@127.0.0.1:1/a");
  EXPECT_EQ(records[1].URL, "http://u:***@127.0.0.1:1/a");
  EXPECT_EQ(records[0].Cycles, 0);
  EXPECT_EQ(records[1].Cycles, 3);
  EXPECT_EQ(records[2].Cycles, 3);
  EXPECT_EQ(records[1].Alert, alertState::owed);
  EXPECT_EQ(records[2].Alert, alertState::owed);
  const std::string file = testsupport::readFile(path);
  EXPECT_EQ(file.find("right"), std::string::npos);
  EXPECT_EQ(file.find("wrong"), std::string::npos);
}

// Whatever the command line, the file written for it reads back: causes
// are cut, and the bound follows the addresses. (A file of 20,000 records
// once passed the fixed bound of 4 MiB.)
TEST_F(Health, WhatIsWrittenReadsBack) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/sent.json.health";
  // The worst bytes: each is written as six.
  const std::string worst = std::string(2000, '&') + std::string(2000, '\x01') +
                            std::string(2000, '\xff') + "\xe2\x80\xa8";
  std::vector<std::string> addresses;
  for (int i = 0; i < 20000; i++) {
    addresses.push_back("http://u:p@127.0.0.1:1/search?area=" + std::to_string(i) + "&sort=new");
  }
  addresses.push_back("http://u:p@" + worst);
  std::vector<pageHealth> records;
  // A recovery owed from one streak and the next streak's alert owed, with
  // a cause far past its room: every text at its longest.
  for (char c : std::string("EESLEE")) {
    if (c == 'S') {
      for (const owedMessage& m : owedMessages(records)) markSent(records, m);
      continue;
    }
    std::vector<pageSeen> seen;
    for (const std::string& a : addresses) {
      if (c == 'L') {
        seen.push_back({a, pageCheck::listed, "", kStart});
      } else if (a == addresses.back()) {
        seen.push_back({a, pageCheck::failed, "Get \"" + worst + worst + "\": " + worst, kStart});
      } else {
        seen.push_back({a, pageCheck::failed, "Get \"" + a + "\": connection refused", kStart});
      }
    }
    recordCycle(records, addresses, seen, 2, false);
  }
  ASSERT_EQ(records.size(), addresses.size());
  const pageHealth& last = records.back();
  EXPECT_FALSE(last.Recovery.empty());
  EXPECT_EQ(last.Alert, alertState::owed);
  EXPECT_LE(last.Last.size(), last.URL.size() + kCauseRoom + 3);
  // The longest record stays within what the bound allows it.
  std::string one = encodeHealth({last});
  EXPECT_LE(one.size(), healthReadBound({addresses.back()}) - (size_t{4} << 20));

  ASSERT_TRUE(writeHealth(records, path).has_value());
  Result<loadedHealth> back = readHealth(path, addresses);
  ASSERT_TRUE(back.has_value()) << back.error().Text;
  ASSERT_EQ(back->Records.size(), records.size());
  EXPECT_EQ(back->Records[7].Cycles, 2);
  EXPECT_EQ(back->Records[7].Alert, alertState::owed);
}

}  // namespace

namespace {

// One cycle's answer from a page of `site`, a minute after the one before.
pageSeen answered(const std::string& url, int cycle, long status, int64_t retryAt = 0,
                  const std::string& site = "http://127.0.0.1:1") {
  const std::time_t when = kStart + cycle * 60;
  if (status == 200) return pageSeen(url, pageCheck::listed, "", when, 0, 0, site);
  return pageSeen(url, pageCheck::failed, "Bad response status: " + std::to_string(status), when,
                  status, retryAt, site);
}

// The back-off after refusals in a row: from the second on, the interval
// doubled each time up to the cap; another failure or a page read ends it.
TEST_F(Health, RefusalsInARowBackOffToTheCap) {
  const pacing pace{std::chrono::minutes(10)};
  const std::vector<std::string> addresses = {kURL};
  std::vector<pageHealth> records;
  struct Step {
    long status;
    int64_t holdFor;  // seconds after the answer; 0: no hold
    Lines lines;
  } steps[] = {
      {403, 0, {}},    {403, 600, {}},
      {503, 1200, {}}, {429, 2400, {}},
      {403, 3600, {}},  // the cap: an hour, more than the interval
      {403, 3600, {}}, {200, 0, {"Asking " + kURL + " at the plain pace again"}},
      {403, 0, {}},    {500, 0, {}},  // another failure breaks the row
      {403, 0, {}},
  };
  for (int i = 0; i < static_cast<int>(std::size(steps)); i++) {
    SCOPED_TRACE(i);
    Lines lines =
        recordCycle(records, addresses, {answered(kURL, i, steps[i].status)}, 0, false, pace);
    ASSERT_EQ(records.size(), 1u);
    const int64_t when = kStart + i * 60;
    EXPECT_EQ(records[0].HoldUntil, steps[i].holdFor == 0 ? 0 : when + steps[i].holdFor);
    if (steps[i].holdFor != 0) {
      std::optional<pageHold> hold = holdOf(records, addresses, kURL, when);
      ASSERT_TRUE(hold.has_value());
      EXPECT_EQ(hold->Until, when + steps[i].holdFor);
      EXPECT_FALSE(holdOf(records, addresses, kURL, when + steps[i].holdFor).has_value());
      // The line names the hold's end.
      std::tm tm{};
      std::time_t until = when + steps[i].holdFor;
      gmtime_r(&until, &tm);
      char buf[32];
      std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], "Asking " + kURL + " less often: not before " + buf +
                              " (back-off after " + std::to_string(records[0].Refusals) +
                              " refusals)");
    } else {
      EXPECT_EQ(lines, steps[i].status == 200 ? steps[i].lines : Lines{});
    }
  }
}

// A Retry-After holds back every page of its site, capped at a day, and
// leaves other sites alone; a page held back keeps its hold and counts as
// a cycle without flats, with the cause.
TEST_F(Health, RetryAfterHoldsBackTheWholeSite) {
  const std::string a = "http://127.0.0.1:1/a", b = "http://127.0.0.1:1/b",
                    c = "http://127.0.0.1:2/c";
  const std::vector<std::string> addresses = {a, b, c};
  const std::string site = "http://127.0.0.1:1", other = "http://127.0.0.1:2";
  std::vector<pageHealth> records;
  Lines lines = recordCycle(records, addresses,
                            {answered(a, 0, 429, kStart + 90, site), answered(b, 0, 200, 0, site),
                             answered(c, 0, 200, 0, other)},
                            3, false);
  EXPECT_EQ(lines, Lines{"Holding back the pages of " + site + " until 2026/01/01 00:01:30 " +
                         "(Retry-After)"});
  EXPECT_EQ(holdOf(records, addresses, a, kStart + 89)->Until, kStart + 90);
  EXPECT_EQ(holdOf(records, addresses, b, kStart + 89)->Reason, "Retry-After");
  EXPECT_FALSE(holdOf(records, addresses, c, kStart + 89).has_value());
  EXPECT_FALSE(holdOf(records, addresses, a, kStart + 90).has_value());

  // Held back for two more cycles: the alert comes with the cause.
  const pageHold hold{kStart + 90, "Retry-After"};
  for (int cycle = 1; cycle <= 2; cycle++) {
    lines = recordCycle(
        records, addresses,
        {pageSeen(a, pageCheck::heldBack, heldBackCause(hold), kStart + cycle * 60, 0, 0, site),
         answered(b, cycle, 200, 0, site), answered(c, cycle, 200, 0, other)},
        3, false);
  }
  EXPECT_EQ(records[0].HoldUntil, kStart + 90);
  EXPECT_EQ(lines, Lines{"No flats from " + a + " in 3 cycles in a row since " + stamp(0) +
                         "; last: held back until 2026/01/01 00:01:30 (Retry-After)"});

  // A date a week away counts as a day.
  records.clear();
  recordCycle(records, addresses, {answered(c, 0, 503, kStart + 7 * 86400, other)}, 0, false);
  EXPECT_EQ(holdOf(records, addresses, c, kStart)->Until, kStart + 86400);
}

}  // namespace
