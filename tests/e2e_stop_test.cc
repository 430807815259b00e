// End-to-end tests of stopping: the built binary gets SIGTERM (or SIGINT)
// while it sends, downloads or sleeps, and must end by that signal soon,
// with every flat announced once over its runs; SIGHUP asks for the next
// cycle at once instead; and a second watcher on the same state file must
// refuse to start.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/server.h"
#include "support/watcher.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

#ifdef VANDREL_SANITIZED
constexpr auto kSlack = 3;
#else
constexpr auto kSlack = 1;
#endif
// A stop takes the message in flight plus at most a second.
constexpr std::chrono::milliseconds kStopTime = 1500ms * kSlack;

using Clock = std::chrono::steady_clock;

std::vector<std::pair<int64_t, std::string>> flats(int64_t first, int n) {
  std::vector<std::pair<int64_t, std::string>> out;
  for (int64_t id = first; id < first + n; ++id) out.emplace_back(id, "£" + std::to_string(id));
  return out;
}

bool asleep(const std::string& err) { return err.find("Going to sleep") != std::string::npos; }

class Stopping : public Telegram {
 protected:
  std::vector<std::string> sendingEnv() {
    return env({"VANDREL_TELEGRAM_BOT_API_TOKEN=" + kToken, "HTTPS_PROXY=http://" + api_.hostPort(),
                "SSL_CERT_FILE=" + certs_.caFile()});
  }

  // The flat IDs of the messages the chat got, in order.
  std::vector<int64_t> chat() {
    static const std::regex id("%2Fproperties%2F([0-9]+)");
    std::vector<int64_t> ids;
    for (const Request& r : received()) {
      std::smatch m;
      if (std::regex_search(r.body, m, id)) ids.push_back(std::stoll(m[1]));
    }
    return ids;
  }

  // Signals the child and checks that it ends by that signal within
  // kStopTime.
  void stop(Child& child, int sig) {
    child.kill(sig);
    auto start = Clock::now();
    EXPECT_EQ(child.wait(10s), 128 + sig) << child.err();
    EXPECT_LT(Clock::now() - start, kStopTime) << child.err();
    EXPECT_EQ(child.out(), "");
  }
};

TEST_F(Stopping, SigtermWhileSendingAnnouncesEveryFlatOnceOverTheRuns) {
  Pages pages;
  pages.set("/a", page(flats(1, 12)));
  pages.set("/b", page(flats(101, 12)));
  // Each answer takes about 100 ms, so that the signal lands amid sending.
  Reply slow{200, {}, R"({"ok":true})"};
  slow.fault = Fault::drip;
  slow.pause = 9ms;
  answer({slow});

  std::vector<int64_t> want;
  for (const auto& [id, price] : flats(1, 12)) want.push_back(id);
  for (const auto& [id, price] : flats(101, 12)) want.push_back(id);

  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment(0, 700);
  const std::vector<std::string> argv = {binary(),   "-frequency",    "1h",
                                         "-chat-id", "-42",           "-state",
                                         state(),    pages.url("/a"), pages.url("/b")};
  int rounds = 0;
  for (; rounds < 8 && chat().size() < want.size(); ++rounds) {
    Child child(argv, sendingEnv());
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    stop(child, SIGTERM);
  }
  // A last run sends what is left and is stopped asleep.
  Child child(argv, sendingEnv());
  ASSERT_TRUE(child.waitForErr(asleep, 60s)) << child.err();
  stop(child, SIGTERM);
  std::printf("%d runs stopped before the last one\n", rounds);
  EXPECT_GE(rounds, 2) << "the signals came after all was sent";
  EXPECT_EQ(chat(), want);
}

TEST_F(Stopping, SignalWhileAsleepEndsAtOnce) {
  Pages pages;
  pages.set("/a", page({{1, "£1"}}));
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    std::remove(state().c_str());
    Child child({binary(), "-dry-run", "-frequency", "1h", "-state", state(), pages.url("/a")},
                env());
    ASSERT_TRUE(child.waitForErr(asleep, 30s)) << child.err();
    stop(child, sig);
    EXPECT_EQ(messages(child.err()),
              (std::vector<std::string>{line(1, "£1"), "Going to sleep for 1h0m0s"}));
    EXPECT_EQ(readFile(state()), R"([{"id":1,"price":"£1"}])");
  }
}

// SIGHUP is "check now": asleep, the next cycle starts at once; during a
// cycle, the pause after it is skipped; it never stops the watcher.
TEST_F(Stopping, HangupStartsTheNextCycleAtOnce) {
  Pages pages;
  pages.set("/a", page({{1, "£1"}}));
  Child child({binary(), "-dry-run", "-frequency", "1h", "-state", state(), pages.url("/a")},
              env());
  ASSERT_TRUE(child.waitForErr(asleep, 30s)) << child.err();
  ASSERT_EQ(pages.requests(), 1u);
  auto asked = Clock::now();
  child.kill(SIGHUP);
  auto deadline = Clock::now() + 10s;
  while (pages.requests() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pages.requests(), 2u) << child.err();
  EXPECT_LT(Clock::now() - asked, 2s);
  deadline = Clock::now() + 10s;
  while (count(child.err(), "Going to sleep") < 2 && Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(child.wait(0ms), -1) << "a hangup stopped the watcher";
  stop(child, SIGTERM);
  EXPECT_EQ(messages(child.err()),
            (std::vector<std::string>{line(1, "£1"), "Going to sleep for 1h0m0s",
                                      "Checking again now, as asked (SIGHUP)",
                                      "Going to sleep for 1h0m0s"}));
}

// The page being downloaded is abandoned and counts as failed: the cycle
// keeps what it announced and forgets nothing, and the next page is not
// asked for.
TEST_F(Stopping, SigtermWhileDownloadingAbandonsThePageAndWritesTheState) {
  Pages pages;
  pages.set("/a", page({{1, "£1"}, {2, "£2"}}));
  pages.set("/c", page({{3, "£3"}}));
  Server silent([](const Request&) {
    Reply r;
    r.fault = Fault::neverAnswer;
    return r;
  });
  writeFile(state(), R"([{"id":5,"price":"£5"}])");
  Child child({binary(), "-dry-run", "-frequency", "1h", "-state", state(), pages.url("/a"),
               silent.url("/b"), pages.url("/c")},
              env());
  auto deadline = Clock::now() + 30s;
  while (silent.requests().empty() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(silent.requests().size(), 1u) << child.err();
  std::this_thread::sleep_for(100ms);
  stop(child, SIGTERM);
  EXPECT_EQ(
      messages(child.err()),
      (std::vector<std::string>{line(1, "£1"), line(2, "£2"),
                                "Get \"" + silent.url("/b") + "\": abandoned on a stop signal"}));
  EXPECT_EQ(readFile(state()),
            R"([{"id":1,"price":"£1"},{"id":2,"price":"£2"},{"id":5,"price":"£5"}])");
  EXPECT_EQ(pages.requests(), 1u) << "the page after the stop was downloaded";
}

// A stop waits for the message in flight; a second signal does not.
TEST_F(Stopping, SecondSignalEndsTheProcessAtOnce) {
  Pages pages;
  pages.set("/a", page({{1, "£1"}, {2, "£2"}}));
  Reply slow{200, {}, R"({"ok":true})"};
  slow.fault = Fault::drip;
  slow.pause = 1s;  // about 11 s for the answer
  answer({slow});
  Child child({binary(), "-once", "-chat-id", "-42", "-state", state(), pages.url("/a")},
              sendingEnv());
  auto deadline = Clock::now() + 30s;
  while (received().empty() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(received().size(), 1u) << child.err();
  child.kill(SIGTERM);
  EXPECT_EQ(child.wait(1500ms), -1) << "the message in flight was not let finish";
  stop(child, SIGINT);
  EXPECT_EQ(received().size(), 1u);
  // The file holds the list as loaded, written before the first message;
  // the message cut off by the second signal is not recorded.
  EXPECT_EQ(readFile(state()), "[]");
}

TEST_F(Stopping, SecondWatcherOnTheSameStateFileRefusesToStart) {
  Pages pages;
  pages.set("/a", page({{1, "£1"}}));
  Child first({binary(), "-dry-run", "-frequency", "1h", "-state", state(), pages.url("/a")},
              env());
  ASSERT_TRUE(first.waitForErr(asleep, 30s)) << first.err();
  pages.set("/a", page({{1, "£1"}, {2, "£2"}}));
  const std::string busy = "State file " + state() + " is in use by another vandrel process";
  for (const Outcome& o : {dryRun({pages.url("/a")}), send({pages.url("/a")})}) {
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(messages(o.err), std::vector<std::string>{busy});
  }
  EXPECT_EQ(pages.requests(), 1u);
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(readFile(state()), R"([{"id":1,"price":"£1"}])");

  // Once the first has ended, the lock is free again.
  stop(first, SIGTERM);
  Outcome o = send({pages.url("/a")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(messages(o.err), std::vector<std::string>{line(2, "£2")});
}

}  // namespace
