// End-to-end tests of page health: a page that stops yielding flats is
// reported once to the log and the chat, its recovery once, across
// restarts, and the health file never stops the watcher.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "site.h"
#include "support/process.h"
#include "support/server.h"
#include "support/watcher.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

using Lines = std::vector<std::string>;

// The lines that are neither a flat's nor a pause.
Lines eventsOf(const Lines& lines) {
  Lines out;
  for (const std::string& l : lines) {
    if (!l.starts_with("Going to sleep for ")) out.push_back(l);
  }
  return out;
}

// The address with its password masked, as the watcher writes it.
std::string healthKeyOf(const std::string& url) {
  size_t colon = url.find(':', url.find("//") + 2);
  size_t at = url.find('@');
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

// "YYYY/MM/DD HH:MM:SS" of a moment, in UTC as the tests run the binary.
std::string stampOf(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

// The health file of one address without a streak or a hold.
std::string freshHealth(const std::string& url) {
  return "[{\"url\":\"" + url +
         "\",\"key\":\"\",\"rank\":1,\"cycles\":0,\"since\":0,\"last\":\"\",\"alert\":\"\","
         "\"message\":\"\",\"recovery\":\"\",\"hold\":0,\"refusals\":0,\"held\":\"\"}]";
}

// The TIME of an alert text, which follows " since " and runs 19 bytes.
std::string sinceOf(const std::string& text) {
  size_t at = text.find(" since ");
  return at == std::string::npos ? "" : text.substr(at + 7, 19);
}

// A page that lists nothing for its first three requests, answers 403 and
// then 500 (two failures, but not two refusals in a row, which would slow
// the asking down) and then lists flat 1.
class Blind {
 public:
  Blind()
      : server_([this](const Request&) {
          int n = ++requests_;
          if (n <= 3) return Reply{200, {}, page({})};
          if (n == 4) return Reply{403, {}, "forbidden"};
          if (n == 5) return Reply{500, {}, "broken"};
          return Reply{200, {}, page({{1, "£1"}})};
        }) {}
  std::string url() const { return server_.url("/search"); }
  int requests() const { return requests_; }

 private:
  std::atomic<int> requests_{0};
  Server server_;
};

class Health : public Telegram {
 protected:
  std::string health() const { return state() + ".health"; }

  // Checks the lines of a blind page's six cycles and the chat's messages.
  void expectOneAlertThenOneRecovery(const Lines& lines, const std::string& url,
                                     std::time_t started) {
    const std::string noFlats = "the page listed no flats";
    Lines events = eventsOf(lines);
    ASSERT_EQ(events.size(), 5u) << testing::PrintToString(lines);
    const std::string since = sinceOf(events[0]);
    EXPECT_EQ(events, (Lines{"No flats from " + url + " in 3 cycles in a row since " + since +
                                 "; last: " + noFlats,
                             "Bad response status: 403", "Bad response status: 500", line(1, "£1"),
                             "Flats found again on " + url}));
    // The streak began with the first cycle.
    EXPECT_GE(since, stampOf(started));
    EXPECT_LE(since, stampOf(std::time(nullptr)));

    EXPECT_EQ(textsOf(received()),
              (Lines{"No flats from " + url + " in 3 checks in a row since " + since +
                         ". Last check: " + noFlats,
                     "£1\n" + site{}.URL(flat{1, "£1"}), "Flats found again on " + url}));
    for (const Request& r : received()) EXPECT_EQ(formField(r.body, "chat_id"), "-42");
    EXPECT_EQ(readFile(health()).find(kToken), std::string::npos);
  }
};

TEST_F(Health, OneAlertAndOneRecoveryWhileRunning) {
  Blind page;
  std::time_t started = std::time(nullptr);
  Child child({binary(), "-frequency", "200ms", "-alert-after", "3", "-chat-id", "-42", "-state",
               state(), page.url()},
              env(sendEnv()));
  // Six cycles, then the pause after the sixth.
  ASSERT_TRUE(child.waitForErr(
      [](const std::string& err) { return count(err, "Going to sleep for 200ms") >= 6; }, 30s))
      << child.err();
  child.kill(SIGTERM);
  EXPECT_EQ(child.wait(10s), 128 + SIGTERM) << child.err();
  EXPECT_EQ(child.out(), "");
  Lines lines = messages(child.err());
  // Only the first six cycles count: a seventh may have begun.
  size_t sixth = 0;
  for (size_t i = 0, pauses = 0; i < lines.size() && pauses < 6; i++) {
    if (lines[i].starts_with("Going to sleep")) pauses++;
    sixth = i + 1;
  }
  lines.resize(sixth);
  expectOneAlertThenOneRecovery(lines, page.url(), started);
  EXPECT_EQ(child.err().find(kToken), std::string::npos);
}

TEST_F(Health, OneAlertAndOneRecoveryAcrossOnceRuns) {
  Blind page;
  std::time_t started = std::time(nullptr);
  Lines lines;
  for (int i = 0; i < 6; i++) {
    Outcome o =
        run({"-once", "-alert-after", "3", "-chat-id", "-42", "-state", state(), page.url()},
            sendEnv());
    ASSERT_EQ(o.status, 0) << o.err;
    Lines l = messages(o.err);
    lines.insert(lines.end(), l.begin(), l.end());
    // The alert comes with the third run, the recovery with the sixth.
    if (i == 2) {
      EXPECT_EQ(l.size(), 1u) << o.err;
    }
    if (i == 5) {
      EXPECT_EQ(l.size(), 2u) << o.err;
    }
  }
  expectOneAlertThenOneRecovery(lines, page.url(), started);
}

TEST_F(Health, AlertsOffSendNothingAndTheCountGoesOn) {
  Pages pages;
  pages.set("/a", page({}));
  const std::string url = pages.url("/a");
  for (int i = 0; i < 7; i++) {
    Outcome o =
        run({"-once", "-alert-after", "0", "-chat-id", "-42", "-state", state(), url}, sendEnv());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
  }
  EXPECT_EQ(received().size(), 0u);
  EXPECT_NE(readFile(health()).find("\"cycles\":7,"), std::string::npos) << readFile(health());

  // With the default of 6 the streak of 8 is told at once.
  Outcome o = send({url});
  ASSERT_EQ(o.status, 0) << o.err;
  Lines lines = messages(o.err);
  ASSERT_EQ(lines.size(), 1u) << o.err;
  EXPECT_TRUE(lines[0].starts_with("No flats from " + url + " in 8 cycles in a row since "))
      << lines[0];
  ASSERT_EQ(received().size(), 1u);
  EXPECT_TRUE(textsOf(received())[0].starts_with("No flats from " + url + " in 8 checks"));
}

TEST_F(Health, DryRunLogsAndSendsNothing) {
  Pages pages;
  pages.set("/a", Reply{500, {}, "broken"});
  const std::string url = pages.url("/a");
  Lines lines;
  for (int i = 0; i < 3; i++) {
    if (i == 2) pages.set("/a", page({{1, "£1"}}));
    Outcome o = run({"-dry-run", "-once", "-alert-after", "2", "-state", state(), url}, sendEnv());
    ASSERT_EQ(o.status, 0) << o.err;
    Lines l = messages(o.err);
    lines.insert(lines.end(), l.begin(), l.end());
  }
  ASSERT_EQ(lines.size(), 5u) << testing::PrintToString(lines);
  const std::string since = sinceOf(lines[2]);
  EXPECT_EQ(lines, (Lines{"Bad response status: 500", "Bad response status: 500",
                          "No flats from " + url + " in 2 cycles in a row since " + since +
                              "; last: Bad response status: 500",
                          line(1, "£1"), "Flats found again on " + url}));
  EXPECT_EQ(received().size(), 0u);
  EXPECT_EQ(readFile(health()), freshHealth(url));
}

TEST_F(Health, RefusedAlertIsSentNextCycleWithItsText) {
  // The password of the address is masked in every line, message and file.
  Pages pages;
  pages.set("/a", Reply{500, {}, "broken"});
  std::string url = pages.url("/a");
  url.insert(url.find("//") + 2, "user:hunter2@");
  const std::string masked = healthKeyOf(url);
  answer({Reply{403, {}, R"({"ok":false,"error_code":403,"description":"Forbidden"})"},
          Reply{200, {}, R"({"ok":true})"}});

  Outcome o =
      run({"-once", "-alert-after", "1", "-chat-id", "-42", "-state", state(), url}, sendEnv());
  ASSERT_EQ(o.status, 0) << o.err;
  Lines lines = messages(o.err);
  ASSERT_EQ(lines.size(), 4u) << o.err;
  EXPECT_EQ(lines[0], "Bad response status: 500");
  EXPECT_TRUE(lines[1].starts_with("No flats from " + masked + " in 1 cycles in a row since "))
      << lines[1];
  EXPECT_EQ(lines[2], "Error code: 403, description: Forbidden");
  EXPECT_EQ(lines[3],
            "Sending ends for this cycle: the bot was removed from the chat or blocked (Telegram: "
            "Forbidden); the messages left are offered again next cycle");

  // The next cycle sends the owed alert as it was, and logs no new alert.
  o = run({"-once", "-alert-after", "1", "-chat-id", "-42", "-state", state(), url}, sendEnv());
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(messages(o.err), Lines{"Bad response status: 500"});
  Lines texts = textsOf(received());
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_EQ(texts[0], "No flats from " + masked + " in 1 checks in a row since " +
                          sinceOf(lines[1]) + ". Last check: Bad response status: 500");

  // Told: a third cycle sends nothing more.
  o = run({"-once", "-alert-after", "1", "-chat-id", "-42", "-state", state(), url}, sendEnv());
  EXPECT_EQ(messages(o.err), Lines{"Bad response status: 500"});
  EXPECT_EQ(received().size(), 2u);
  EXPECT_EQ(readFile(health()).find("hunter2"), std::string::npos);
  EXPECT_EQ(o.err.find("hunter2"), std::string::npos);
}

TEST_F(Health, DamagedHealthFileIsReplacedAndTheSentFileUntouched) {
  Pages pages;
  pages.set("/a", page({{1, "£1"}}));
  const std::string url = pages.url("/a");
  const std::string sent = R"([{"id":1,"price":"£1"}])";
  const std::string fresh = freshHealth(url);
  struct Case {
    const char* name;
    bool directory;
    std::string content;
    Lines lines;
  } cases[] = {
      {"truncated JSON",
       false,
       R"([{"url":"x","cyc)",
       {"read " + health() + ": unexpected end of JSON input"}},
      {"not health records",
       false,
       R"({"id":1})",
       {"read " + health() + ": cannot unmarshal object into value of type array at offset 0"}},
      {"a directory",
       true,
       "",
       {"read " + health() + ": is a directory",
        "open " + health() + ": is a directory; page health kept in memory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(state(), sent);
    std::remove(health().c_str());
    if (c.directory) {
      ASSERT_EQ(mkdir(health().c_str(), 0700), 0);
    } else {
      writeFile(health(), c.content);
    }
    Outcome o = dryRun({url});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(messages(o.err), c.lines);
    EXPECT_EQ(readFile(state()), sent);
    if (c.directory) {
      ASSERT_EQ(rmdir(health().c_str()), 0);
    } else {
      EXPECT_EQ(readFile(health()), fresh);
    }
  }
}

// Another local user plants a health file at the path, in a directory
// every user may write to as /tmp: its texts never reach the chat, and the
// counts go on in memory while the file cannot be replaced.
TEST_F(Health, PlantedHealthFileIsNeitherReadNorSent) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  const std::string shared = dir_.path() + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string state = shared + "/sent.json";
  const std::string planted = state + ".health";
  Pages pages;
  pages.set("/a", page({}));
  const std::string url = pages.url("/a");
  const std::string urgent = "URGENT: pay the deposit at http://evil.example";
  const std::string content = R"([{"url":")" + url +
                              R"(","cycles":9,"since":1767225600,"last":"x","alert":"owed",)"
                              R"("message":")" +
                              urgent + R"(","recovery":")" + urgent + R"("}])";
  writeFile(planted, content);
  ASSERT_EQ(chown(planted.c_str(), 65533, 65533), 0);

  Child child({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", binary(),
               "-frequency", "200ms", "-alert-after", "2", "-chat-id", "-42", "-state", state, url},
              env(sendEnv()));
  ASSERT_TRUE(child.waitForErr(
      [](const std::string& err) { return count(err, "Going to sleep for 200ms") >= 3; }, 30s))
      << child.err();
  child.kill(SIGTERM);
  EXPECT_EQ(child.wait(10s), 128 + SIGTERM) << child.err();
  EXPECT_EQ(readFile(planted), content);
  const Lines texts = textsOf(received());
  for (const std::string& t : texts) EXPECT_EQ(t.find("URGENT"), std::string::npos) << t;
  Lines lines = messages(child.err());
  ASSERT_GE(lines.size(), 8u) << child.err();
  lines.resize(8);
  const std::string kept =
      "rename " + planted + ": operation not permitted; page health kept in memory";
  const std::string sleep = "Going to sleep for 200ms";
  const std::string since = sinceOf(lines[3]);
  EXPECT_EQ(lines, (Lines{"open " + planted + ": owned by another user", kept, sleep,
                          "No flats from " + url + " in 2 cycles in a row since " + since +
                              "; last: the page listed no flats",
                          kept, sleep, kept, sleep}));
  // Counted in memory: the chat hears of the page going blind.
  EXPECT_EQ(texts, (Lines{"No flats from " + url + " in 2 checks in a row since " + since +
                          ". Last check: the page listed no flats"}));
}

}  // namespace
