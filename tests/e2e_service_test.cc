// End-to-end tests of the binary under a service manager: the notification
// protocol through a socket the test owns (ready before the first
// download, the watchdog fed through a slow page and the pause, stopping on
// SIGTERM), a manager that hangs or cannot be reached, and the journal's
// form of the log lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "site.h"
#include "support/notify_socket.h"
#include "support/process.h"
#include "support/server.h"
#include "support/watcher.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

using Wall = std::chrono::system_clock;

size_t countOf(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

// The keep-alives among `got` that arrived within [from, to].
std::vector<Wall::time_point> pings(const std::vector<Notification>& got, Wall::time_point from,
                                    Wall::time_point to) {
  std::vector<Wall::time_point> out;
  for (const Notification& n : got) {
    if (n.text == "WATCHDOG=1" && n.at >= from && n.at <= to) out.push_back(n.at);
  }
  return out;
}

// Checks that consecutive keep-alives are at most `most` apart.
void expectGapsAtMost(const std::vector<Wall::time_point>& at, std::chrono::milliseconds most) {
  for (size_t i = 1; i < at.size(); ++i) {
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(at[i] - at[i - 1]);
    EXPECT_LE(gap, most) << "between keep-alives " << i - 1 << " and " << i;
  }
}

// Polls `done` every 10 ms until it holds or the limit passes.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Waits until the child has logged `n` pauses between cycles; false, at
// once, if it ends first.
bool waitForSleeps(Child& child, size_t n, std::chrono::milliseconds limit) {
  auto enough = [&] { return count(child.err(), "Going to sleep") >= n; };
  return waitUntil([&] { return enough() || child.wait(0ms) != -1; }, limit) && enough();
}

// The CPU time a process has used so far (user and system), from
// /proc/PID/stat; -1 ms when it cannot be read.
std::chrono::milliseconds cpuTime(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return -1ms;
  // After the command's closing parenthesis come the fields from the third
  // (state) on; utime and stime are the 14th and 15th.
  std::istringstream fields(stat.substr(paren + 1));
  std::vector<std::string> f;
  for (std::string field; fields >> field && f.size() < 13;) f.push_back(field);
  if (f.size() < 13) return -1ms;
  const long ticks = std::stol(f[11]) + std::stol(f[12]);
  return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

using Service = Watcher;
using ServiceWithChat = Telegram;

// READY=1 only once the state file has been read, and before the first
// request; a start-up that fails says nothing of the kind.
TEST_F(Service, ReadyGoesOutAfterStartUpAndBeforeTheFirstDownload) {
  struct Case {
    const char* name;
    bool stateIsDirectory;
    int status;
    bool ready;
  } cases[] = {
      {"readable state", false, 0, true},
      {"state file that cannot be read", true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NotifySocket manager;
    std::atomic<int> requests{0};
    std::atomic<bool> readyBefore{false};
    Server pages([&](const Request&) {
      if (requests++ == 0) readyBefore = countOf(manager.texts(), "READY=1") == 1;
      return Reply{200, {}, page({{1, "£1"}})};
    });
    TempDir dir;
    const std::string state = dir.path() + "/sent.json";
    if (c.stateIsDirectory) {
      ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
    }
    // The watchdog is meant for another process: none is fed here.
    Outcome o = run({"-dry-run", "-once", "-state", state, pages.url("/a")},
                    {"NOTIFY_SOCKET=" + manager.path(), "WATCHDOG_USEC=100000", "WATCHDOG_PID=1"});
    EXPECT_EQ(o.status, c.status) << o.err;
    std::vector<std::string> texts = manager.texts();
    EXPECT_EQ(countOf(texts, "READY=1"), c.ready ? 1u : 0u);
    EXPECT_EQ(countOf(texts, "WATCHDOG=1"), 0u);
    EXPECT_EQ(requests, c.ready ? 1 : 0);
    EXPECT_EQ(readyBefore, c.ready);
  }
}

// A page that takes two seconds to arrive, with a watchdog of 400 ms: the
// keep-alive goes out from READY=1 on, never more than 200 ms apart.
TEST_F(Service, WatchdogIsFedThroughASlowPage) {
  NotifySocket manager;
  Pages pages;
  Reply slow{200, {}, "<!DOCTYPE html><title>Results</title><p>" + std::string(60, 'x')};
  slow.fault = Fault::drip;
  slow.pause = std::chrono::milliseconds(2000 / slow.body.size());
  pages.set("/slow", slow);
  const Wall::time_point start = Wall::now();
  Outcome o = run({"-dry-run", "-once", "-state", state(), pages.url("/slow")},
                  {"NOTIFY_SOCKET=" + manager.path(), "WATCHDOG_USEC=400000"});
  const Wall::time_point end = Wall::now();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_GE(end - start, 2s) << "the page came faster than it should";

  std::vector<Notification> got = manager.received();
  // Readiness and the first cycle's status, in either order; then the
  // keep-alives.
  ASSERT_GE(got.size(), 3u);
  std::vector<std::string> first = {got[0].text, got[1].text};
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first[0], "READY=1");
  EXPECT_TRUE(first[1].starts_with("STATUS=First cycle (dry run) running")) << first[1];
  EXPECT_EQ(got[2].text, "WATCHDOG=1");
  std::vector<Wall::time_point> at = pings(got, start, end);
  EXPECT_GE(at.size(), 10u);
  expectGapsAtMost(at, 200ms);
}

// Asleep between cycles the watchdog is fed at the same rate; SIGTERM then
// gives STOPPING=1, and the process ends by the signal.
TEST_F(Service, WatchdogIsFedAsleepAndSigtermSaysStopping) {
  NotifySocket manager;
  Pages pages;
  pages.set("/a", page({{1, "£1"}}));
  Child child({binary(), "-dry-run", "-frequency", "1h", "-state", state(), pages.url("/a")},
              env({"NOTIFY_SOCKET=" + manager.path(), "WATCHDOG_USEC=400000"}));
  ASSERT_TRUE(child.waitForErr(
      [](const std::string& err) { return err.find("Going to sleep") != std::string::npos; }, 30s))
      << child.err();
  const Wall::time_point asleep = Wall::now();
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(countOf(manager.texts(), "STOPPING=1"), 0u);
  const Wall::time_point signalled = Wall::now();
  child.kill(SIGTERM);
  EXPECT_EQ(child.wait(10s), 128 + SIGTERM) << child.err();

  std::vector<Notification> got = manager.received();
  std::vector<Wall::time_point> at = pings(got, asleep, signalled);
  EXPECT_GE(at.size(), 6u);
  expectGapsAtMost(at, 200ms);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().text, "STOPPING=1");
  EXPECT_GE(got.back().at, signalled);
}

// sd_watchdog_enabled accepts any interval below 2^64 µs. One of 2^62 µs is
// fed once, at READY=1, and not again over a second of short cycles; the
// stop still ends the process by its signal.
TEST_F(Service, HugeWatchdogIntervalIsFedOnce) {
  NotifySocket manager;
  Pages pages;
  pages.set("/a", page({{1, "£1"}}));
  Child child({binary(), "-dry-run", "-frequency", "200ms", "-state", state(), pages.url("/a")},
              env({"NOTIFY_SOCKET=" + manager.path(), "WATCHDOG_USEC=4611686018427387904"}));
  ASSERT_TRUE(waitForSleeps(child, 5, 30s))
      << "exit status (-1: running) " << child.wait(0ms) << "\n"
      << child.err();
  child.kill(SIGTERM);
  EXPECT_EQ(child.wait(10s), 128 + SIGTERM) << child.err();
  std::vector<std::string> texts = manager.texts();
  EXPECT_EQ(countOf(texts, "READY=1"), 1u);
  EXPECT_EQ(countOf(texts, "WATCHDOG=1"), 1u);
}

// A manager that stops reading its socket: once its queue is full, a
// notification would wait for it for good. The cycles go on regardless,
// and SIGTERM still ends the process at once.
TEST_F(Service, ManagerThatNeverReadsHoldsNothingUp) {
  NotifySocket manager(NotifySocket::Reading::never);
  Pages pages;
  pages.set("/a", page({{1, "£1"}}));
  Child child({binary(), "-dry-run", "-frequency", "200ms", "-state", state(), pages.url("/a")},
              env({"NOTIFY_SOCKET=" + manager.path(), "WATCHDOG_USEC=2000000"}));
  ASSERT_TRUE(waitForSleeps(child, 20, 20s))
      << "exit status (-1: running) " << child.wait(0ms) << "\n"
      << child.err();
  child.kill(SIGTERM);
  EXPECT_EQ(child.wait(2s), 128 + SIGTERM) << child.err();
}

// Started with standard input and error closed, as some schedulers and
// scripts start programs: the pause between cycles waits without using the
// CPU, and the process still stops on SIGTERM. The log goes nowhere, so the
// page server counts the cycles.
TEST_F(Service, ClosedStandardDescriptorsLeaveThePauseIdle) {
  Pages pages;
  pages.set("/a", page({{1, "£1"}}));
  Child child({"/bin/sh", "-c", "exec \"$0\" \"$@\" <&- 2>&-", binary(), "-dry-run", "-frequency",
               "200ms", "-state", state(), pages.url("/a")},
              env());
  ASSERT_TRUE(waitUntil([&] { return pages.requests() >= 2; }, 30s))
      << "exit status (-1: running) " << child.wait(0ms);
  const size_t from = pages.requests();
  const std::chrono::milliseconds cpuFrom = cpuTime(child.pid());
  const auto wallFrom = std::chrono::steady_clock::now();
  ASSERT_GE(cpuFrom, 0ms);
  // Five more cycles: a second of pauses.
  ASSERT_TRUE(waitUntil([&] { return pages.requests() >= from + 5; }, 20s))
      << "exit status (-1: running) " << child.wait(0ms);
  const std::chrono::milliseconds cpu = cpuTime(child.pid()) - cpuFrom;
  const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - wallFrom);
  EXPECT_LT(cpu, wall / 4) << "CPU time over " << wall.count() << " ms";
  child.kill(SIGTERM);
  EXPECT_EQ(child.wait(10s), 128 + SIGTERM);
}

// NOTIFY_SOCKET set but libsystemd not loadable (here a file that is no
// library comes first in the search path; glibc fails the load on it
// rather than searching on): one line says why the manager is not told,
// however many cycles follow.
TEST_F(Service, UnloadableLibsystemdIsSaidOnce) {
  NotifySocket manager;
  Pages pages;
  pages.set("/a", page({{1, "£1"}}));
  TempDir libs;
  writeFile(libs.path() + "/libsystemd.so.0", std::string(256, 'x'));
  Child child({binary(), "-dry-run", "-frequency", "200ms", "-state", state(), pages.url("/a")},
              env({"NOTIFY_SOCKET=" + manager.path(), "LD_LIBRARY_PATH=" + libs.path()}));
  ASSERT_TRUE(waitForSleeps(child, 3, 30s))
      << "exit status (-1: running) " << child.wait(0ms) << "\n"
      << child.err();
  child.kill(SIGTERM);
  EXPECT_EQ(child.wait(10s), 128 + SIGTERM) << child.err();
  std::vector<std::string> said;
  for (const std::string& m : messages(child.err())) {
    if (m.starts_with("Cannot tell the service manager: ")) said.push_back(m);
  }
  ASSERT_EQ(said.size(), 1u) << child.err();
  EXPECT_NE(said[0].find(libs.path() + "/libsystemd.so.0: invalid ELF header"), std::string::npos)
      << said[0];
  EXPECT_EQ(manager.texts(), std::vector<std::string>{});
}

// A flood-control wait shows in the status, and the wait feeds the
// watchdog like the pause between cycles.
TEST_F(ServiceWithChat, FloodControlWaitShowsInTheStatusAndFeedsTheWatchdog) {
  NotifySocket manager;
  Pages pages;
  pages.set("/a", page({{1, "£1"}}));
  answer({Reply{429,
                {},
                R"({"ok":false,"error_code":429,"description":"Too Many Requests: retry after 1",)"
                R"("parameters":{"retry_after":1}})"},
          Reply{200, {}, R"({"ok":true})"}});
  std::vector<std::string> args = {"-once", "-chat-id", "-42", "-state", state(), pages.url("/a")};
  std::vector<std::string> extra = sendEnv();
  extra.push_back("NOTIFY_SOCKET=" + manager.path());
  extra.push_back("WATCHDOG_USEC=400000");
  Outcome o = run(args, extra);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(received().size(), 2u);

  std::vector<Notification> got = manager.received();
  auto status = std::find_if(got.begin(), got.end(), [](const Notification& n) {
    return n.text == "STATUS=Flood control: waiting 1 s before sending again";
  });
  ASSERT_NE(status, got.end()) << o.err;
  // The wait lasts a second and a quarter: the keep-alives through it.
  std::vector<Wall::time_point> at = pings(got, status->at, status->at + 1250ms);
  EXPECT_GE(at.size(), 6u);
  expectGapsAtMost(at, 200ms);
}

// One STATUS= line after each cycle, with the cycle's counts: pages checked,
// failed (a refused download or a page too complex), read without flats;
// flats accepted, and new ones not sent. Without -once it names the next
// cycle's time.
TEST_F(ServiceWithChat, StatusAfterEachCycleCountsItsPages) {
  Pages pages;
  pages.set("/ok", page({{1, "£1"}, {2, "£2"}, {3, "£3"}}));
  pages.set("/empty", "<!DOCTYPE html><title>Results</title><p>No results");
  pages.set("/gone", Reply{403, {}, "no"});
  // The first message goes out, the second is refused, the third goes out.
  answer({Reply{200, {}, R"({"ok":true})"},
          Reply{400, {}, R"({"ok":false,"error_code":400,"description":"Bad Request: nope"})"},
          Reply{200, {}, R"({"ok":true})"}});
  std::vector<std::string> urls = {pages.url("/ok"), pages.url("/empty"), pages.url("/gone"),
                                   "ftp://listings.test/x"};
  const std::string counts =
      "STATUS=Last cycle: 4 pages, 2 failed, 1 without flats; 2 flats announced, 1 not sent";
  {
    SCOPED_TRACE("-once");
    NotifySocket manager;
    std::vector<std::string> extra = sendEnv();
    extra.push_back("NOTIFY_SOCKET=" + manager.path());
    std::vector<std::string> args = {"-once", "-chat-id", "-42", "-state", state()};
    args.insert(args.end(), urls.begin(), urls.end());
    Outcome o = run(args, extra);
    EXPECT_EQ(o.status, 0) << o.err;
    std::vector<std::string> statuses;
    for (const std::string& t : manager.texts()) {
      if (t.starts_with("STATUS=")) statuses.push_back(t);
    }
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_TRUE(statuses[0].starts_with("STATUS=First cycle running, started at ")) << statuses[0];
    EXPECT_EQ(statuses[1], counts);
  }
  {
    SCOPED_TRACE("running");
    std::remove(state().c_str());
    NotifySocket manager;
    std::vector<std::string> argv = {binary(), "-dry-run", "-frequency", "1h", "-state", state()};
    argv.insert(argv.end(), urls.begin(), urls.end());
    Child child(argv, env({"NOTIFY_SOCKET=" + manager.path(), "TZ=UTC"}));
    const Wall::time_point start = Wall::now();
    ASSERT_TRUE(child.waitForErr(
        [](const std::string& err) { return err.find("Going to sleep") != std::string::npos; },
        30s))
        << child.err();
    ASSERT_TRUE(manager.waitFor(
        [](const std::vector<Notification>& got) {
          return std::any_of(got.begin(), got.end(), [](const Notification& n) {
            return n.text.starts_with("STATUS=Last cycle");
          });
        },
        5s));
    child.kill(SIGTERM);
    EXPECT_EQ(child.wait(10s), 128 + SIGTERM) << child.err();
    std::vector<std::string> statuses;
    for (const std::string& t : manager.texts()) {
      if (t.starts_with("STATUS=")) statuses.push_back(t);
    }
    ASSERT_EQ(statuses.size(), 2u);
    const std::string dryCounts =
        "STATUS=Last cycle (dry run): 4 pages, 2 failed, 1 without flats; 3 flats announced, 0 not "
        "sent";
    EXPECT_TRUE(statuses[1].starts_with(dryCounts + "; next cycle at ")) << statuses[1];
    // An hour after the cycle, in the log's form and time zone (UTC here).
    std::time_t next = Wall::to_time_t(start + 1h);
    char want[32];
    std::tm utc{};
    gmtime_r(&next, &utc);
    std::strftime(want, sizeof want, "%Y/%m/%d %H:%M", &utc);
    EXPECT_NE(statuses[1].find(std::string("; next cycle at ") + want), std::string::npos)
        << statuses[1] << " wanted about " << want;
  }
}

// Standard error is the journal when JOURNAL_STREAM names its device and
// inode: every line starts with its priority and has no time stamp. With
// any other value, lines stay as they are anywhere else.
TEST_F(Service, JournalLinesCarryTheirPriorityOnlyInTheJournal) {
  Pages pages;
  pages.set("/ok", page({{1, "£1"}}));
  pages.set("/gone", Reply{403, {}, "no"});
  const std::string refusal = "Going to send messages to Telegram, but no API token was provided";
  // The usage text after an option error: information, its cause the error.
  // Help asked for is the whole of a failed start.
  std::string usageInJournal, usageAsError;
  {
    const std::string usage = usageText();
    for (size_t at = 0; at < usage.size();) {
      size_t end = usage.find('\n', at);
      usageInJournal += "<6>" + usage.substr(at, end - at + 1);
      usageAsError += "<3>" + usage.substr(at, end - at + 1);
      at = end + 1;
    }
  }
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool matching;
    int status;
    std::string want;  // the whole of standard error; "" to check the stamped form
    std::vector<std::string> wantMessages;
  } cases[] = {
      {"cycle in the journal",
       {"-dry-run", "-once", "-state", state(), pages.url("/ok"), pages.url("/gone")},
       true,
       0,
       "<6>" + line(1, "£1") + "\n<3>Bad response status: 403\n",
       {}},
      {"cycle elsewhere",
       {"-dry-run", "-once", "-state", state(), pages.url("/ok"), pages.url("/gone")},
       false,
       0,
       "",
       {line(1, "£1"), "Bad response status: 403"}},
      {"refusal to start in the journal",
       {"-once", "-state", state(), pages.url("/ok")},
       true,
       1,
       "<3>" + refusal + "\n",
       {}},
      {"refusal to start elsewhere",
       {"-once", "-state", state(), pages.url("/ok")},
       false,
       1,
       refusal + "\n",
       {}},
      {"option error in the journal",
       {"-frequncy", "10m", pages.url("/ok")},
       true,
       2,
       "<3>flag provided but not defined: -frequncy\n" + usageInJournal,
       {}},
      {"option error elsewhere",
       {"-frequncy", "10m", pages.url("/ok")},
       false,
       2,
       "flag provided but not defined: -frequncy\n" + usageText(),
       {}},
      {"help asked for in the journal", {"-h"}, true, 2, usageAsError, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(state().c_str());
    // Each case starts afresh: no page's refusals carried over.
    std::remove((state() + ".health").c_str());
    const std::string errFile = dir_.path() + "/stderr";
    writeFile(errFile, "");
    struct stat st {};
    ASSERT_EQ(stat(errFile.c_str(), &st), 0);
    const std::string stream =
        std::to_string(st.st_dev) + ":" + std::to_string(c.matching ? st.st_ino : st.st_ino + 1);
    // The shell opens the file as standard error (same inode) and becomes
    // the binary.
    std::vector<std::string> argv = {"/bin/sh", "-c",    "f=$1; shift; exec \"$@\" 2>\"$f\"",
                                     "sh",      errFile, binary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Outcome o = runCommand(argv, {"JOURNAL_STREAM=" + stream});
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(o.err, "");
    std::string err = readFile(errFile);
    if (!c.want.empty()) {
      EXPECT_EQ(err, c.want);
    } else {
      EXPECT_EQ(messages(err), c.wantMessages) << err;
    }
  }
}

// Under a service manager the first line says what runs and how, and the
// status says the first cycle is running from readiness until that
// cycle's own line; a dry run says so in both. Without a manager, neither.
TEST_F(Service, FirstLineAndStatusSayWhatRuns) {
  Pages pages;
  pages.set("/a", page({{1, "£1"}}));
  NotifySocket manager;
  Outcome o = run({"-dry-run", "-once", "-state", state(), pages.url("/a"), pages.url("/a")},
                  {"NOTIFY_SOCKET=" + manager.path()});
  EXPECT_EQ(o.status, 0) << o.err;
  std::vector<std::string> lines = messages(o.err);
  ASSERT_EQ(lines.size(), 2u) << o.err;
  EXPECT_EQ(lines[1], line(1, "£1"));
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex("vandrel [0-9]+\\.[0-9]+\\.[0-9]+[^ ]*: 2 pages on " +
                                            std::string(kSiteBase) + ", dry run: nothing is sent")))
      << lines[0];
  std::vector<std::string> texts = manager.texts();
  auto ready = std::find(texts.begin(), texts.end(), "READY=1");
  ASSERT_NE(ready, texts.end());
  // The first status goes out with readiness (just before or after it),
  // and the cycle's own line at its end.
  auto first = std::find_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.starts_with("STATUS="); });
  ASSERT_NE(first, texts.end());
  EXPECT_LE(std::abs(first - ready), 1);
  EXPECT_TRUE(
      std::regex_match(*first, std::regex("STATUS=First cycle \\(dry run\\) running, started at "
                                          "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
      << *first;
  EXPECT_EQ(texts.back(),
            "STATUS=Last cycle (dry run): 2 pages, 0 failed, 0 without flats; 1 flats announced, 0 "
            "not sent");

  // Without a manager: the lines scripts always saw.
  std::remove(state().c_str());
  o = run({"-dry-run", "-once", "-state", state(), pages.url("/a")});
  EXPECT_EQ(messages(o.err), std::vector<std::string>{line(1, "£1")});
}

// The manager's status keeps an option error's cause in view, since the
// journal's last lines are the usage text.
TEST_F(Service, OptionErrorIsTheStatus) {
  NotifySocket manager;
  Outcome o = run({"-frequncy", "10m", "http://127.0.0.1:1/"}, {"NOTIFY_SOCKET=" + manager.path()});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(manager.texts(), std::vector<std::string>{
                                 "STATUS=Not started: flag provided but not defined: -frequncy"});
}

TEST_F(Service, VersionIsSaidAndNothingElseHappens) {
  Outcome o = run({"-version"});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(std::regex_match(o.err, std::regex("vandrel [0-9]+\\.[0-9]+\\.[0-9]+[^ \n]*\n")))
      << o.err;
  // Before anything else is looked at: the addresses, the token.
  Outcome with = run({"-version", "-state", "/nonexistent/x", "http://127.0.0.1:1/"});
  EXPECT_EQ(with.status, 0);
  EXPECT_EQ(with.err, o.err);
}

}  // namespace
