// End-to-end tests: the built binary runs as a real process against listing
// pages served on 127.0.0.1, and against a fake Bot API reached the way the
// real one is, through an HTTPS proxy with a throwaway CA.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "flat.h"
#include "http.h"
#include "interval.h"
#include "messenger.h"
#include "support/certs.h"
#include "support/emulation.h"
#include "support/listing_page.h"
#include "support/process.h"
#include "support/server.h"
#include "support/watcher.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

TEST_F(Watcher, DryRunAnnouncesNewFlatsInIDOrderAndCreatesTheStateFile) {
  Pages pages;
  pages.set("/search", page({{30, "£3,000"}, {10, "£1,000"}, {20, "£2,000"}}));
  ASSERT_FALSE(fileExists(state()));

  Outcome o = dryRun({pages.url("/search")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(messages(o.err),
            (std::vector<std::string>{line(10, "£1,000"), line(20, "£2,000"), line(30, "£3,000")}));
  EXPECT_EQ(
      readFile(state()),
      R"([{"id":10,"price":"£1,000"},{"id":20,"price":"£2,000"},{"id":30,"price":"£3,000"}])");

  // The next cycle finds nothing new and leaves the file as it was.
  o = dryRun({pages.url("/search")});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(
      readFile(state()),
      R"([{"id":10,"price":"£1,000"},{"id":20,"price":"£2,000"},{"id":30,"price":"£3,000"}])");
}

TEST_F(Watcher, RealisticPageIsExtracted) {
  std::vector<Listing> listings = makeListings(7);
  Pages pages;
  pages.set("/search", makeListingPage(listings, 7));
  Outcome o = dryRun({pages.url("/search")});
  EXPECT_EQ(o.status, 0) << o.err;

  std::sort(listings.begin(), listings.end(),
            [](const Listing& a, const Listing& b) { return a.id < b.id; });
  std::vector<std::string> want;
  for (const Listing& l : listings)
    want.push_back(line(l.id, l.price.substr(0, l.price.size() - 4)));
  EXPECT_EQ(messages(o.err), want);
}

TEST_F(Watcher, InvalidStateFileEndsTheProcessBeforeAnyDownload) {
  struct Case {
    const char* content;
    const char* message;  // exact, or "" when only one line is required
  } cases[] = {
      {R"([{"id":2,"price":"a"},{"id":1,"price":"b"}])", "Invalid sent: not sorted"},
      {"", ""},
      {"[{\"id\":\"5\"}]", ""},
      {"\xEF\xBB\xBF[]", ""},
  };
  Pages pages;
  pages.set("/search", page({{1, "£1"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    writeFile(state(), c.content);
    Outcome o = dryRun({pages.url("/search")});
    EXPECT_EQ(o.status, 1);
    std::vector<std::string> m = messages(o.err);
    ASSERT_EQ(m.size(), 1u) << o.err;
    if (*c.message) {
      EXPECT_EQ(m[0], c.message);
    }
    EXPECT_EQ(pages.requests(), 0u);
    EXPECT_EQ(readFile(state()), c.content);
  }
}

TEST_F(Watcher, UnwritableStateFileEndsTheProcess) {
  Pages pages;
  pages.set("/search", page({{1, "£1"}}));
  std::string missingDir = dir_.path() + "/no-such-dir/sent.json";
  Outcome o = run({"-dry-run", "-once", "-state", missingDir, pages.url("/search")});
  EXPECT_EQ(o.status, 1);
  // The lock file beside it cannot be made either: nothing is downloaded.
  EXPECT_EQ(messages(o.err),
            std::vector<std::string>{"open " + missingDir + ".lock: no such file or directory"});
  EXPECT_EQ(pages.requests(), 0u);
}

TEST_F(Watcher, FailedPagesAreLoggedAndTheOthersStillWorked) {
  Pages pages;
  pages.set("/a", page({{1, "£1"}, {2, "£2"}}));
  pages.set("/b", page({{3, "£3"}}));
  Outcome o = dryRun({pages.url("/a"), pages.url("/b")});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(readFile(state()),
            R"([{"id":1,"price":"£1"},{"id":2,"price":"£2"},{"id":3,"price":"£3"}])");

  // /b answers 503 and an address cannot be reached at all; /a lists a new flat.
  pages.set("/b", Reply{503, {}, "busy"});
  pages.set("/a", page({{1, "£1"}, {2, "£2"}, {4, "£4"}}));
  o = dryRun({pages.url("/b"), "http://127.0.0.1:1/search", pages.url("/a")});
  EXPECT_EQ(o.status, 0) << o.err;
  std::vector<std::string> m = messages(o.err);
  ASSERT_EQ(m.size(), 3u) << o.err;
  EXPECT_EQ(m[0], "Bad response status: 503");
  EXPECT_EQ(m[1].rfind("Get \"http://127.0.0.1:1/search\": ", 0), 0u) << m[1];
  EXPECT_GT(m[1].size(), std::string("Get \"http://127.0.0.1:1/search\": ").size());
  EXPECT_EQ(m[2], line(4, "£4"));
  // A cycle with a failed page forgets nothing: flat 3 stays remembered.
  EXPECT_EQ(
      readFile(state()),
      R"([{"id":1,"price":"£1"},{"id":2,"price":"£2"},{"id":3,"price":"£3"},{"id":4,"price":"£4"}])");

  // /b is back listing flat 5 instead of flat 3: after a cycle in which every
  // page was read and listed flats, the delisted flat is forgotten.
  pages.set("/b", page({{5, "£5"}}));
  o = dryRun({pages.url("/a"), pages.url("/b")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(messages(o.err), std::vector<std::string>{line(5, "£5")});
  EXPECT_EQ(
      readFile(state()),
      R"([{"id":1,"price":"£1"},{"id":2,"price":"£2"},{"id":4,"price":"£4"},{"id":5,"price":"£5"}])");
}

TEST_F(Watcher, FlatOnTwoPagesOrTheSameAddressTwiceIsAnnouncedOnce) {
  Pages pages;
  pages.set("/a", page({{2, "£2"}, {1, "£1"}}));
  pages.set("/b", page({{3, "£3"}, {2, "£2 again"}}));
  Outcome o = dryRun({pages.url("/a"), pages.url("/b"), pages.url("/a")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(messages(o.err),
            (std::vector<std::string>{line(1, "£1"), line(2, "£2"), line(3, "£3")}));
  EXPECT_EQ(pages.requests(), 3u);
  EXPECT_EQ(readFile(state()),
            R"([{"id":1,"price":"£1"},{"id":2,"price":"£2"},{"id":3,"price":"£3"}])");
}

TEST_F(Watcher, ChangedPriceIsNotAnnouncedAgainAndTheOldPriceIsKept) {
  writeFile(state(), R"([{"id":5,"price":"£900"}])");
  Pages pages;
  pages.set("/a", page({{5, "£950"}, {6, "£600"}}));
  Outcome o = dryRun({pages.url("/a")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(messages(o.err), std::vector<std::string>{line(6, "£600")});
  EXPECT_EQ(readFile(state()), R"([{"id":5,"price":"£900"},{"id":6,"price":"£600"}])");
}

TEST_F(Watcher, ArgumentsAfterTheFirstAddressAreAddresses) {
  Pages pages;
  pages.set("/a", page({{1, "£1"}}));
  // "-once false": the on/off option turns on and "false" is an address;
  // "-frequency" after an address is an address too.
  Outcome o = run({"-dry-run", "-state", state(), "-once", "false", pages.url("/a"), "-frequency"});
  EXPECT_EQ(o.status, 0) << o.err;
  std::vector<std::string> m = messages(o.err);
  ASSERT_EQ(m.size(), 3u) << o.err;
  EXPECT_EQ(m[0], "Get \"false\": unsupported protocol scheme \"\"");
  EXPECT_EQ(m[1], line(1, "£1"));
  EXPECT_EQ(m[2], "Get \"-frequency\": unsupported protocol scheme \"\"");
}

TEST_F(Watcher, UsageAndOptionErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;  // "" when the usage text comes alone
  } cases[] = {
      {{}, ""},
      {{"-dry-run", "-once"}, ""},
      {{"-h"}, ""},
      {{"--help", "http://127.0.0.1:1/"}, ""},
      {{"-verbose", "http://127.0.0.1:1/"}, "flag provided but not defined: -verbose"},
      {{"-frequency"}, "flag needs an argument: -frequency"},
      {{"-frequency", "5", "u"}, "invalid value \"5\" for flag -frequency: parse error"},
      {{"-once=maybe", "u"}, "invalid boolean value \"maybe\" for -once: parse error"},
      {{"-alert-after", "-1", "u"}, "invalid value \"-1\" for flag -alert-after: parse error"},
      {{"-alert-after=six", "u"}, "invalid value \"six\" for flag -alert-after: parse error"},
      {{"---x", "u"}, "bad flag syntax: ---x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, c.firstLine.empty() ? usageText() : c.firstLine + "\n" + usageText());
    EXPECT_FALSE(fileExists(state()));
  }
}

TEST_F(Watcher, EnvironmentDefaultsAndTheListing) {
  // The chat id from the environment is shown as the default; the token never is.
  Outcome o =
      run({"-h"}, {"VANDREL_TELEGRAM_BOT_API_TOKEN=" + kToken, "VANDREL_TELEGRAM_CHAT_ID=-100\"7"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(
      o.err.find(
          "    \tTelegram chat id where to send notification messages (default \"-100\\\"7\")\n"),
      std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("    \tTelegram Bot API token\n"), std::string::npos) << o.err;
}

TEST_F(Watcher, MissingCredentialsWithoutDryRun) {
  Pages pages;
  pages.set("/a", page({{1, "£1"}}));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err;
  } cases[] = {
      {{"-once"}, {}, "Going to send messages to Telegram, but no API token was provided\n"},
      {{"-once", "-api-token", kToken},
       {},
       "Going to send messages to Telegram, but no chat id was provided\n"},
      {{"-once"},
       {"VANDREL_TELEGRAM_BOT_API_TOKEN=" + kToken},
       "Going to send messages to Telegram, but no chat id was provided\n"},
      {{"-once", "-chat-id", "42"},
       {"VANDREL_TELEGRAM_BOT_API_TOKEN="},
       "Going to send messages to Telegram, but no API token was provided\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-state", state(), pages.url("/a")});
    Outcome o = run(args, c.env);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.err);
  }
  EXPECT_EQ(pages.requests(), 0u);
  EXPECT_FALSE(fileExists(state()));
}

TEST_F(Watcher, PauseLineShowsTheIntervalAndCyclesRepeat) {
  Pages pages;
  pages.set("/a", page({{1, "£1"}}));
  {
    Child child({binary(), "-dry-run", "-frequency", "90s", "-state", state(), pages.url("/a")},
                env());
    ASSERT_TRUE(child.waitForErr(
        [](const std::string& e) { return e.find("Going to sleep") != std::string::npos; }, 30s))
        << child.err();
    EXPECT_EQ(messages(child.err()),
              (std::vector<std::string>{line(1, "£1"), "Going to sleep for 1m30s"}));
    EXPECT_EQ(readFile(state()), R"([{"id":1,"price":"£1"}])");
    child.kill(SIGTERM);
    EXPECT_EQ(child.wait(10s), 128 + SIGTERM);
    EXPECT_EQ(child.out(), "");
  }
  // Zero and negative intervals do not pause: cycles follow one another.
  for (std::string frequency : {"0", "-1m"}) {
    Child child({binary(), "-dry-run", "-frequency", frequency, "-state", state(), pages.url("/a")},
                env());
    std::string want =
        "Going to sleep for " + std::string(frequency == "0" ? "0s" : "-1m0s") + "\n";
    ASSERT_TRUE(child.waitForErr(
        [&](const std::string& e) {
          size_t n = 0;
          for (size_t at = e.find(want); at != std::string::npos; at = e.find(want, at + 1)) ++n;
          return n >= 3;
        },
        30s))
        << child.err();
    child.kill(SIGKILL);
    child.wait(10s);
  }
}

// With -jitter each pause is drawn anew within the interval plus or minus
// the jitter (a negative jitter as its absolute value); the log names the
// pause taken, and the next download comes no sooner than that.
TEST_F(Watcher, JitterVariesThePausesWithinTheirRange) {
  Pages pages;
  pages.set("/a", page({{1, "£1"}}));
  constexpr size_t kPauses = 6;
  const std::string kSleep = "Going to sleep for ";
  for (std::string jitter : {"200ms", "-200ms"}) {
    SCOPED_TRACE("-jitter " + jitter);
    const size_t before = pages.requests();
    Child child({binary(), "-dry-run", "-frequency", "300ms", "-jitter", jitter, "-state", state(),
                 pages.url("/a")},
                env());
    // The line after the last pause counted follows the download it ended in.
    ASSERT_TRUE(
        child.waitForErr([&](const std::string& e) { return count(e, kSleep) > kPauses; }, 60s))
        << child.err();
    child.kill(SIGKILL);
    child.wait(10s);

    std::vector<std::chrono::nanoseconds> pauses;
    for (const std::string& m : messages(child.err())) {
      if (!m.starts_with(kSleep)) continue;
      Result<std::chrono::nanoseconds> d = parseInterval(m.substr(kSleep.size()));
      ASSERT_TRUE(d) << m;
      EXPECT_GE(*d, 100ms) << m;
      EXPECT_LE(*d, 500ms) << m;
      pauses.push_back(*d);
    }
    ASSERT_GT(pauses.size(), kPauses);
    auto [shortest, longest] = std::minmax_element(pauses.begin(), pauses.end());
    EXPECT_GT(*longest - *shortest, 1ms) << "the pauses do not vary";

    std::vector<Request> received = pages.received();
    received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_GT(received.size(), kPauses);
    for (size_t i = 0; i < kPauses; ++i) {
      const auto gap = received[i + 1].at - received[i].at;
      // The whole pause lies between two downloads, with the cycle's own
      // work; a busy machine may add some.
      EXPECT_GE(gap, pauses[i]) << "after pause " << i;
      EXPECT_LE(gap, pauses[i] + 2s) << "after pause " << i;
    }
  }
}

// The token is in the watcher's environment and memory. The process is not
// dumpable: no core file can hold the token, and another process of the
// same user cannot read /proc/PID/environ. (Root could; so when the tests
// run as root, both run as an unprivileged user.)
TEST_F(Watcher, OtherProcessesOfTheUserCannotReadItsEnvironment) {
  Pages pages;
  pages.set("/a", page({{1, "£1"}}));
  std::vector<std::string> as;
  std::string stateDir = dir_.path();
  if (geteuid() == 0) {
    as = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    stateDir += "/nobody";
    ASSERT_EQ(mkdir(stateDir.c_str(), 0700), 0);
    ASSERT_EQ(chown(stateDir.c_str(), 65534, 65534), 0);
  }
  std::vector<std::string> argv = as;
  argv.insert(argv.end(), {binary(), "-once=false", "-frequency", "1h", "-state",
                           stateDir + "/sent.json", "-chat-id", "1", "-dry-run", pages.url("/a")});
  Child child(argv, env({"VANDREL_TELEGRAM_BOT_API_TOKEN=" + kToken}));
  ASSERT_TRUE(child.waitForErr(
      [](const std::string& e) { return e.find("Going to sleep") != std::string::npos; }, 30s))
      << child.err();

  // setpriv execs the watcher in the same process.
  std::vector<std::string> reader = as;
  reader.insert(reader.end(),
                {"/usr/bin/cat", "/proc/" + std::to_string(child.pid()) + "/environ"});
  Outcome o = runCommand(reader);
  EXPECT_NE(o.status, 0);
  EXPECT_NE(o.err.find("Permission denied"), std::string::npos) << o.err;
  child.kill(SIGKILL);
  child.wait(10s);
}

// Resident memory of the process while it sleeps between cycles, in KiB.
long restingKiB(pid_t pid) {
  std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

TEST_F(Watcher, MemoryStaysFlatOverManyCycles) {
#ifdef VANDREL_SANITIZED
  GTEST_SKIP() << "the sanitizers keep freed memory in quarantine";
#endif
  Pages pages;
  pages.set("/a", makeListingPage(makeListings(3), 3));
  pages.set("/b", makeListingPage(makeListings(4), 4));
  Child child({binary(), "-dry-run", "-frequency", "150ms", "-state", state(), pages.url("/a"),
               pages.url("/b")},
              env());
  auto sampleAfter = [&](size_t cycles) {
    bool reached = child.waitForErr(
        [&](const std::string& e) { return count(e, "Going to sleep for 150ms") >= cycles; }, 60s);
    EXPECT_TRUE(reached) << child.err();
    std::this_thread::sleep_for(50ms);  // well inside the pause
    return restingKiB(child.pid());
  };
  long early = sampleAfter(10);
  long late = sampleAfter(50);
  child.kill(SIGKILL);
  child.wait(10s);
  ASSERT_GT(early, 0);
  RecordProperty("resting_rss_kib_after_10", static_cast<int>(early));
  RecordProperty("resting_rss_kib_after_50", static_cast<int>(late));
  EXPECT_LE(late, early + 256) << "resting memory grew from " << early << " KiB to " << late
                               << " KiB";
  // Under an emulator the process is the emulator, whose own memory (its
  // buffer of translated code among it) counts too: only the growth above
  // says something there.
  if (testsupport::underEmulation()) {
    std::cout << "under emulation: the bound of 16 MiB on resting memory is not checked (" << late
              << " KiB, the emulator's own memory included)\n";
  } else {
    EXPECT_LE(late, 16 * 1024) << "resting memory " << late << " KiB";
  }
}

TEST_F(Telegram, EachNewFlatIsPostedAsOneMessage) {
  Pages pages;
  pages.set("/a", page({{2, ""}, {1, "£1 250+"}}));
  Outcome o = send({pages.url("/a")}, "@chan");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(messages(o.err), (std::vector<std::string>{line(1, "£1 250+"), line(2, "")}));
  EXPECT_EQ(readFile(state()), R"([{"id":1,"price":"£1 250+"},{"id":2,"price":""}])");

  std::vector<Request> got = received();
  ASSERT_EQ(got.size(), 2u);
  // The site's base address is a build setting ("https://listings.example"
  // unless changed); its escaped form comes from the encoder, which
  // http_test checks byte by byte.
  const std::string base = formEncode({{"", kSiteBase}}).substr(1);
  const std::string wantBodies[] = {
      "chat_id=%40chan&text=%C2%A31+250%2B%0A" + base + "%2Fproperties%2F1",
      "chat_id=%40chan&text=%0A" + base + "%2Fproperties%2F2",
  };
  for (size_t i = 0; i < got.size(); ++i) {
    const Request& r = got[i];
    EXPECT_EQ(r.tunnel, "api.telegram.org:443");
    EXPECT_TRUE(r.tls);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/bot" + kToken + "/sendMessage");
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_FALSE(r.hasHeader("Transfer-Encoding"));
    EXPECT_EQ(r.body, wantBodies[i]);
  }
}

TEST_F(Telegram, RefusedMessagesAreLoggedAndOfferedAgain) {
  const std::string unavailable =
      "Sending ends for this cycle: the Bot API is unavailable; the messages left are offered "
      "again next cycle";
  struct Case {
    int status;
    std::string body;
    std::string want;  // the log line
    std::string then;  // the line after it, if any
  } cases[] = {
      {403, R"({"ok":false,"error_code":403,"description":"Forbidden"})",
       "Error code: 403, description: Forbidden",
       "Sending ends for this cycle: the bot was removed from the chat or blocked (Telegram: "
       "Forbidden); the messages left are offered again next cycle"},
      {400, R"({"ok":false,"error_code":400,"description":"Bad Request: message is too long"})",
       "Error code: 400, description: Bad Request: message is too long", ""},
      // Without the Bot API's error code the answer is not the Bot API's.
      {400, "null", "Error code: 0, description: ", unavailable},
      {400, "{}", "Error code: 0, description: ", unavailable},
      {429,
       R"({"Error_Code":429,"description":"Too Many Requests","parameters":{"retry_after":3600}})",
       "Error code: 429, description: Too Many Requests", ""},
      {201, "", decodeErrorResponse("").error().Text, unavailable},
      {502, "<html><body>Bad gateway</body></html>",
       decodeErrorResponse("<html><body>Bad gateway</body></html>").error().Text, unavailable},
      {400, R"({"error_code":"403"})", decodeErrorResponse(R"({"error_code":"403"})").error().Text,
       unavailable},
      // A refusal that repeats the token does not get it into the log.
      {401, R"({"error_code":401,"description":"Unauthorized: )" + kToken + R"("})",
       "Error code: 401, description: Unauthorized: <token>",
       "Sending ends for this cycle: the token was refused (Telegram: Unauthorized: <token>); the "
       "messages left are offered again next cycle"},
  };
  Pages pages;
  pages.set("/a", page({{7, "£700"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    std::remove(state().c_str());
    answer({Reply{c.status, {{"Content-Type", "application/json"}}, c.body}});
    Outcome o = send({pages.url("/a")});
    EXPECT_EQ(o.status, 0) << o.err;
    std::vector<std::string> want{c.want};
    if (!c.then.empty()) want.push_back(c.then);
    EXPECT_EQ(messages(o.err), want);
    EXPECT_EQ(readFile(state()), "[]");
  }

  // Refused once, accepted on the next cycle (with a body that is no JSON at
  // all: status 200 alone counts).
  std::remove(state().c_str());
  answer({Reply{400, {}, R"({"error_code":400,"description":"Bad Request: no"})"},
          Reply{200, {}, "<html>ok?</html>"}});
  Outcome o = send({pages.url("/a")});
  EXPECT_EQ(messages(o.err),
            std::vector<std::string>{"Error code: 400, description: Bad Request: no"});
  EXPECT_EQ(readFile(state()), "[]");
  o = send({pages.url("/a")});
  EXPECT_EQ(messages(o.err), std::vector<std::string>{line(7, "£700")});
  EXPECT_EQ(readFile(state()), R"([{"id":7,"price":"£700"}])");
  o = send({pages.url("/a")});
  EXPECT_EQ(o.err, "");
}

TEST_F(Telegram, FlatRefusedOnOnePageIsTriedAgainOnTheNext) {
  Pages pages;
  pages.set("/a", page({{7, "£700"}}));
  pages.set("/b", page({{7, "£700"}}));
  answer({Reply{400, {}, R"({"error_code":400,"description":"Bad Request: odd"})"},
          Reply{200, {}, ""}});
  Outcome o = send({pages.url("/a"), pages.url("/b")});
  EXPECT_EQ(messages(o.err),
            (std::vector<std::string>{"Error code: 400, description: Bad Request: odd",
                                      line(7, "£700")}));
  EXPECT_EQ(received().size(), 2u);
  EXPECT_EQ(readFile(state()), R"([{"id":7,"price":"£700"}])");
}

// A Bot API that cannot be reached: the request never left, so it is made
// three times in all, and no line holds the token.
TEST_F(Telegram, UnreachableBotAPIIsLoggedWithoutTheToken) {
  Pages pages;
  pages.set("/a", page({{7, "£700"}}));
  Outcome o = send({pages.url("/a")}, "-42", "http://127.0.0.1:1");
  EXPECT_EQ(o.status, 0) << o.err;
  std::vector<std::string> m = messages(o.err);
  ASSERT_EQ(m.size(), 6u) << o.err;
  for (size_t i : {0u, 2u, 4u}) {
    EXPECT_EQ(m[i].rfind("Post \"https://api.telegram.org/bot<token>/sendMessage\": ", 0), 0u)
        << m[i];
  }
  EXPECT_EQ(readFile(state()), "[]");
}

TEST_F(Telegram, UntrustedCertificateIsRefused) {
  Pages pages;
  pages.set("/a", page({{7, "£700"}}));
  std::vector<std::string> args = {"-once", "-chat-id", "1", "-state", state(), pages.url("/a")};
  // No SSL_CERT_FILE: the system roots do not know the test CA. The
  // handshake fails before any byte of the request: it is made again.
  Outcome o = run(
      args, {"VANDREL_TELEGRAM_BOT_API_TOKEN=" + kToken, "HTTPS_PROXY=http://" + api_.hostPort()});
  std::vector<std::string> m = messages(o.err);
  ASSERT_EQ(m.size(), 6u) << o.err;
  for (size_t i : {0u, 2u, 4u}) {
    EXPECT_EQ(m[i].rfind("Post \"https://api.telegram.org/bot<token>/sendMessage\": ", 0), 0u)
        << m[i];
  }
  EXPECT_EQ(m[1], "The message did not leave; sending it again in 1 s");
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(readFile(state()), "[]");
}

// What the environment adds at start-up: the site's base address
// (VANDREL_SITE_BASE) and the token from the service manager's credential
// in CREDENTIALS_DIRECTORY, which only a token given nowhere else is taken
// from. Each case runs one cycle: a dry run, or a real send through the fake
// Bot API with the token only where the case gives it.
TEST_F(Telegram, SiteBaseAndTokenCredentialAtStartUp) {
  const std::string dir = dir_.path() + "/credentials";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string credential = dir + "/telegram-bot-api-token";
  const std::string noToken = "Going to send messages to Telegram, but no API token was provided";
  const std::string twoLines = "credential telegram-bot-api-token: holds more than one line";
  auto flatAt = [](const std::string& base) {
    return "Should have been sent to chat: £1, " + base + "/properties/1";
  };
  struct Case {
    std::string name;
    bool dryRun;
    const char* siteBase;                   // VANDREL_SITE_BASE, or unset
    std::string token;                      // given in "env" or as an "option", or not
    std::optional<std::string> credential;  // the file's content, or no file
    int status;
    std::string want;              // the one log message, or the one line of a refusal to start
    std::string base = kSiteBase;  // of the message sent
  } cases[] = {
      {"base", true, "http://flats.example:8080/", "", std::nullopt, 0,
       flatAt("http://flats.example:8080")},
      {"IPv6 base", true, "HTTPS://[::1]", "", std::nullopt, 0, flatAt("HTTPS://[::1]")},
      {"empty base", true, "", "", std::nullopt, 0, line(1, "£1")},
      {"bad base", true, "ftp://x", "", std::nullopt, 2,
       "invalid VANDREL_SITE_BASE \"ftp://x\": want http:// or https:// and a host"},
      {"path in base", false, "https://x.example/a", "env", std::nullopt, 2,
       "invalid VANDREL_SITE_BASE \"https://x.example/a\": want no path, query or fragment"},
      {"no host in base", false, "https://www.site..co.uk", "env", std::nullopt, 2,
       "invalid VANDREL_SITE_BASE \"https://www.site..co.uk\": want a host name of letters, "
       "digits, '-' and '_' in dot-separated labels, an IPv4 address, or an IPv6 address in "
       "brackets"},
      {"credential", false, "https://flats.example", "", kToken + "\r\n", 0,
       flatAt("https://flats.example"), "https://flats.example"},
      {"environment first", false, nullptr, "env", "1:other\n", 0, line(1, "£1")},
      {"option first", false, nullptr, "option", "1:other\n", 0, line(1, "£1")},
      {"bad credential unread", false, nullptr, "env", "1:a\n1:b\n", 0, line(1, "£1")},
      {"bad credential", false, nullptr, "", "1:a\n1:b\n", 1, twoLines},
      {"bad credential, dry run", true, nullptr, "", "1:a\n1:b\n", 1, twoLines},
      {"empty credential", false, nullptr, "", "\n", 1, noToken},
      {"no credential", false, nullptr, "", std::nullopt, 1, noToken},
  };
  Pages pages;
  pages.set("/a", page({{1, "£1"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(state().c_str());
    std::remove(credential.c_str());
    if (c.credential) writeFile(credential, *c.credential);
    const size_t pagesBefore = pages.requests(), sentBefore = received().size();

    std::vector<std::string> args = {c.dryRun ? "-dry-run" : "-chat-id=-42", "-once", "-state",
                                     state()};
    std::vector<std::string> env = {"CREDENTIALS_DIRECTORY=" + dir};
    if (c.siteBase) env.push_back("VANDREL_SITE_BASE=" + std::string(c.siteBase));
    if (c.token == "env") env.push_back("VANDREL_TELEGRAM_BOT_API_TOKEN=" + kToken);
    if (c.token == "option") args.insert(args.end(), {"-api-token", kToken});
    if (!c.dryRun) {
      env.insert(env.end(),
                 {"HTTPS_PROXY=http://" + api_.hostPort(), "SSL_CERT_FILE=" + certs_.caFile()});
    }
    args.push_back(pages.url("/a"));
    Outcome o = run(args, env);
    EXPECT_EQ(o.status, c.status) << o.err;
    std::vector<Request> sent = received();
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(sentBefore));
    if (c.status != 0) {
      EXPECT_EQ(o.err, c.want + "\n");
      EXPECT_EQ(pages.requests(), pagesBefore);
      EXPECT_TRUE(sent.empty());
      EXPECT_FALSE(fileExists(state()));
      continue;
    }
    EXPECT_EQ(messages(o.err), std::vector<std::string>{c.want});
    if (c.dryRun) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1) continue;
    EXPECT_EQ(sent[0].target, "/bot" + kToken + "/sendMessage");
    EXPECT_EQ(sent[0].body,
              formEncode({{"chat_id", "-42"}, {"text", "£1\n" + c.base + "/properties/1"}}));
  }
}

// The admin's request headers: from -headers, else from the service
// manager's credential request-headers. They go with the page downloads
// alone, and no value shows in any output.
TEST_F(Telegram, RequestHeadersGoWithThePagesOnly) {
  const std::string secret = "S3CR3T-cookie";
  const std::string file = dir_.path() + "/headers";
  const std::string credentials = dir_.path() + "/credentials";
  ASSERT_EQ(mkdir(credentials.c_str(), 0700), 0);
  const std::string credential = credentials + "/request-headers";
  auto keep = [](const std::string& path, const std::string& content) {
    writeFile(path, content);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  };
  keep(file,
       "# for the listing site\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n\nCookie: sid=" +
           secret + "\nAccept-Language: en-GB\n");
  struct Case {
    std::string name;
    bool option;                            // -headers FILE
    std::optional<std::string> credential;  // the credential's content, or none
    std::string userAgent, cookie, language;
  } cases[] = {
      {"file", true, std::nullopt, "Mozilla/5.0 (X11; Linux x86_64)", "sid=" + secret, "en-GB"},
      {"file before credential", true, "Accept-Language: fr\n", "Mozilla/5.0 (X11; Linux x86_64)",
       "sid=" + secret, "en-GB"},
      {"credential", false, "User-Agent: Agent/2\nCookie: c=" + secret + "\n", "Agent/2",
       "c=" + secret, ""},
      {"the unit's default credential", false, "\n", "vandrel/0.1.0", "", ""},
      {"neither", false, std::nullopt, "vandrel/0.1.0", "", ""},
  };
  Pages pages;
  pages.set("/a", page({{1, "£1"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(state().c_str());
    std::remove(credential.c_str());
    if (c.credential) keep(credential, *c.credential);
    const size_t pagesBefore = pages.requests(), sentBefore = received().size();
    std::vector<std::string> args = {"-once", "-chat-id", "-42", "-state", state()};
    if (c.option) args.insert(args.end(), {"-headers", file});
    args.push_back(pages.url("/a"));
    std::vector<std::string> env = sendEnv();
    env.push_back("CREDENTIALS_DIRECTORY=" + credentials);
    Outcome o = run(args, env);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(messages(o.err), std::vector<std::string>{line(1, "£1")});
    EXPECT_EQ(o.err.find(secret), std::string::npos) << o.err;

    std::vector<Request> got = pages.received();
    ASSERT_EQ(got.size(), pagesBefore + 1);
    const Request& p = got.back();
    EXPECT_EQ(p.header("User-Agent"), c.userAgent);
    EXPECT_EQ(p.header("Cookie"), c.cookie);
    EXPECT_EQ(p.header("Accept-Language"), c.language);
    std::vector<Request> sent = received();
    ASSERT_EQ(sent.size(), sentBefore + 1);
    EXPECT_EQ(sent.back().target, "/bot" + kToken + "/sendMessage");
    EXPECT_FALSE(sent.back().hasHeader("Cookie"));
    EXPECT_FALSE(sent.back().hasHeader("Accept-Language"));
    EXPECT_EQ(sent.back().header("User-Agent"), "vandrel/0.1.0");
  }
}

// A headers file or credential that breaks the rules is a usage error: one
// line naming the file, the line and the name, status 2; one that cannot
// be read or trusted, status 1. Nothing is downloaded or sent, and no value
// shows.
TEST_F(Telegram, RefusedRequestHeadersStopTheStart) {
  const std::string secret = "S3CR3T";
  const std::string file = dir_.path() + "/headers";
  const std::string credentials = dir_.path() + "/credentials";
  ASSERT_EQ(mkdir(credentials.c_str(), 0700), 0);
  const std::string credential = credentials + "/request-headers";
  struct Case {
    std::string name;
    std::string content;
    bool asCredential;  // else as the -headers file
    unsigned mode;
    int status;
    std::string want;
  } cases[] = {
      {"no colon", "A: 1\nCookie sid=" + secret + "\n", false, 0600, 2,
       "request headers " + file + ", line 2: not a \"Name: value\" line"},
      {"control character", "# c\n\nCookie: sid=" + secret + "\x1b\n", false, 0600, 2,
       "request headers " + file + ", line 3: the value of \"Cookie\" holds a control character"},
      {"the client's own", "host: " + secret + "\n", false, 0600, 2,
       "request headers " + file +
           ", line 1: header \"host\" cannot be given: the client sets it "
           "itself"},
      {"credential", "Cookie: " + secret + "\nAccept-Encoding: br\n", true, 0600, 2,
       "credential request-headers, line 2: header \"Accept-Encoding\" cannot be given: the client "
       "sets it itself"},
      {"writable by every user", "Cookie: " + secret + "\n", false, 0666, 1,
       "request headers: open " + file + ": writable by every user"},
      {"too large", std::string(64 * 1024 + 1, '#'), false, 0600, 1,
       "request headers: read " + file + ": file larger than 65536 bytes"},
      {"missing", "", false, 0, 1, "request headers: open " + file + ": no such file or directory"},
  };
  Pages pages;
  pages.set("/a", page({{1, "£1"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(file.c_str());
    std::remove(credential.c_str());
    const std::string path = c.asCredential ? credential : file;
    if (c.mode != 0) {
      writeFile(path, c.content);
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    }
    std::vector<std::string> args = {"-once", "-chat-id", "-42", "-state", state()};
    if (!c.asCredential) args.insert(args.end(), {"-headers", file});
    args.push_back(pages.url("/a"));
    std::vector<std::string> env = sendEnv();
    env.push_back("CREDENTIALS_DIRECTORY=" + credentials);
    Outcome o = run(args, env);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, c.want + "\n");
    EXPECT_EQ(o.err.find(secret), std::string::npos);
  }
  EXPECT_EQ(pages.requests(), 0u);
  EXPECT_TRUE(received().empty());
  EXPECT_FALSE(fileExists(state()));
}

}  // namespace
