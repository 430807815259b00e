// End-to-end tests of delivery: each new flat reaches the chat once, through
// kills, a state file that cannot be written, flood limits and pages that
// list nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "flat.h"
#include "sent.h"
#include "site.h"
#include "support/process.h"
#include "support/server.h"
#include "support/watcher.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

std::string sentFile(std::vector<flat> flats) { return encodeSent(flats); }

// The flat IDs of the messages the chat received, in order.
std::vector<int64_t> idsOf(const std::vector<Request>& got) {
  // Reads the raw form body, where the slash is encoded as %2F. "properties%2F" is 13 characters
  // long, so a body ending in "properties%2F205" gives 205.
  std::vector<int64_t> ids;
  for (const Request& r : got) {
    size_t at = r.body.rfind("properties%2F");
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; hence
    // the second test of at before it is used.
    EXPECT_NE(at, std::string::npos) << r.body;
    if (at != std::string::npos) ids.push_back(std::stoll(r.body.substr(at + 13)));
  }
  return ids;
}

std::vector<std::pair<int64_t, std::string>> listing(int64_t first, int64_t last) {
  std::vector<std::pair<int64_t, std::string>> l;
  for (int64_t id = first; id <= last; ++id) l.emplace_back(id, "£" + std::to_string(id));
  return l;
}

// The same flats as listing(first, last) as the state records them; the two must agree on the
// price text.
std::vector<flat> flats(int64_t first, int64_t last) {
  std::vector<flat> l;
  for (int64_t id = first; id <= last; ++id) l.push_back({id, "£" + std::to_string(id)});
  return l;
}

std::vector<int64_t> range(int64_t first, int64_t last) {
  std::vector<int64_t> ids;
  for (int64_t id = first; id <= last; ++id) ids.push_back(id);
  return ids;
}

// Deliberately left open after "retry_after": flood() adds the number and the two closing braces.
// The N in the description is plain text and shows up in the log as it is.
const std::string kFlood = R"({"ok":false,"error_code":429,"description":"Too Many Requests: )"
                           R"(retry after N","parameters":{"retry_after":)";

Reply flood(int64_t seconds) { return Reply{429, {}, kFlood + std::to_string(seconds) + "}}"}; }

TEST_F(Telegram, KilledAtRandomMomentsNoFlatIsLostOrPostedMoreThanTwice) {
  Pages pages;
  unsigned seed = static_cast<unsigned>(std::random_device{}());
  // Setting the variable to the seed printed by a failed run gives the same kill delays again,
  // though not the same timing of the processes.
  if (const char* s = std::getenv("VANDREL_KILL_SEED"))
    seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  SCOPED_TRACE("kill seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Each answer takes about 20 ms, so that 30 messages take longer than
  // the latest kill: every kill lands before the sending is over.
  Reply slow{200, {}, R"({"ok":true})"};
  slow.fault = Fault::drip;
  slow.pause = 2ms;
  answer({slow});
  // At about 20 ms an answer, 30 messages take some 600 ms, well past the longest delay of 400 ms.
  std::uniform_int_distribution<int> delayMs(20, 400);

  // Each round lists 30 new flats: a run killed at a random moment of its
  // sending, then a run to the end.
  const int rounds = 6;
  int kills = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Round 2 lists flats 201 to 230. No two rounds share an ID, so the count for a flat belongs
    // to one round alone.
    pages.set("/a", page(listing(round * 100 + 1, round * 100 + 30)));
    {
      Child child({binary(), "-once", "-chat-id", "-42", "-state", state(), pages.url("/a")},
                  env(sendEnv()));
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
      // SIGKILL cannot be caught: the watcher gets no chance to save anything, and the state is
      // whatever was on disk at that moment.
      child.kill(SIGKILL);
      int status = child.wait(10s);
      // A killed child reports 128 + 9 = 137. Status 0 is let through for a run that ended before
      // the signal came.
      ASSERT_TRUE(status == 128 + SIGKILL || status == 0) << status << child.err();
      if (status == 128 + SIGKILL) ++kills;
      EXPECT_EQ(child.out(), "");
    }
    // Same page and same state: this run sends what the killed one had not recorded.
    Outcome o = send({pages.url("/a")});
    EXPECT_EQ(o.status, 0) << o.err;
    // Just this round's 30 flats: those of the round before are no longer listed by the page and
    // have left the state.
    EXPECT_EQ(readFile(state()), sentFile(flats(round * 100 + 1, round * 100 + 30)));
  }

  std::map<int64_t, int> times;
  for (int64_t id : idsOf(received())) times[id]++;
  for (int round = 0; round < rounds; ++round) {
    for (int64_t id = round * 100 + 1; id <= round * 100 + 30; ++id) {
      // A flat may come twice, when the kill falls between its delivery and its recording, but not
      // three times, as each round has one kill.
      EXPECT_GE(times[id], 1) << "flat " << id << " lost";
      EXPECT_LE(times[id], 2) << "flat " << id;
    }
  }
  // The loop above has made an entry for each of the 180 expected flats, so a larger size means
  // that some other ID was posted.
  EXPECT_EQ(times.size(), 30u * rounds);
  std::printf("%d of %d runs killed, %zu messages for %d flats\n", kills, rounds, received().size(),
              30 * rounds);
  // With no run killed the test would have shown nothing.
  EXPECT_GE(kills, 1);
}

TEST_F(Telegram, StateDirectoryThatCannotBeWrittenSendsNothing) {
  // Both chown to another user and setpriv need root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  const std::string dir = dir_.path() + "/state";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string path = dir + "/sent.json";
  const std::string old = R"([{"id":5,"price":"£5"}])";
  writeFile(path, old);
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  // The user owns the state file and could write to it. The directory remains root's with mode
  // 0755, so what is barred is making or renaming a file in it.
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  // A lock file the user can open, as one left by an earlier run: the run
  // gets as far as its first write.
  writeFile(path + ".lock", "");
  ASSERT_EQ(chmod((path + ".lock").c_str(), 0644), 0);
  Pages pages;
  pages.set("/a", page({{1, "£1"}, {2, "£2"}, {5, "£5"}}));
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534",
                                   "--regid=65534",    "--clear-groups",
                                   binary(),           "-once",
                                   "-chat-id",         "-42",
                                   "-state",           path,
                                   pages.url("/a")};
  // The second run shows that the first left nothing behind that changes the outcome.
  for (int run = 0; run < 2; ++run) {
    Outcome o = runCommand(argv, sendEnv());
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(messages(o.err), std::vector<std::string>{"open " + path + ": permission denied"});
    // Flats 1 and 2 are new, yet neither is sent: a message that could not be recorded would be
    // posted again in each cycle.
    EXPECT_EQ(received().size(), 0u);
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"sent.json", "sent.json.lock"}));
  }
}

TEST_F(Telegram, FloodLimitIsWaitedOutAndTheSameMessageSentAgain) {
  Pages pages;
  pages.set("/a", page(listing(1, 3)));
  answer({Reply{200, {}, R"({"ok":true})"}, flood(1), Reply{200, {}, R"({"ok":true})"}});
  Outcome o = send({pages.url("/a")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(messages(o.err), (std::vector<std::string>{
                                 line(1, "£1"), "Flood control: waiting 1 s before sending again",
                                 line(2, "£2"), line(3, "£3")}));
  std::vector<Request> got = received();
  // The refused request for flat 2 counts too, so 2 appears twice, and flat 3 waits its turn
  // behind it.
  EXPECT_EQ(idsOf(got), (std::vector<int64_t>{1, 2, 2, 3}));
  ASSERT_EQ(got.size(), 4u);
  // Measured between arrivals at the server, from the refused request to its repeat.
  EXPECT_GE(got[2].at - got[1].at, 1s);
  EXPECT_GE(got[3].at, got[2].at);
  EXPECT_EQ(readFile(state()), sentFile({{1, "£1"}, {2, "£2"}, {3, "£3"}}));
}

TEST_F(Telegram, FloodLimitTooLongOrWithoutWaitEndsTheSendingForTheCycle) {
  const std::string noWait = R"({"ok":false,"error_code":429,"description":"Too Many Requests"})";
  struct Case {
    const char* name;
    Reply reply;
    std::string logged;
  } cases[] = {
      {"an hour", flood(3600), "Error code: 429, description: Too Many Requests: retry after N"},
      {"no wait named", Reply{429, {}, noWait}, "Error code: 429, description: Too Many Requests"},
  };
  Pages pages;
  pages.set("/a", page(listing(1, 3)));
  pages.set("/b", page(listing(4, 5)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(state().c_str());
    size_t before = received().size();
    answer({Reply{200, {}, R"({"ok":true})"}, c.reply});
    Outcome o = send({pages.url("/a"), pages.url("/b")});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(messages(o.err), (std::vector<std::string>{line(1, "£1"), c.logged}));
    std::vector<Request> got = received();
    // Flat 2 meets the limit, and neither flat 3 nor page /b is tried after it.
    EXPECT_EQ(idsOf({got.begin() + before, got.end()}), (std::vector<int64_t>{1, 2}));
    // Only the accepted flat is recorded.
    EXPECT_EQ(readFile(state()), sentFile({{1, "£1"}}));

    // The next cycle offers the rest, in order.
    before = got.size();
    answer({});
    o = send({pages.url("/a"), pages.url("/b")});
    EXPECT_EQ(o.status, 0) << o.err;
    got = received();
    EXPECT_EQ(idsOf({got.begin() + before, got.end()}), range(2, 5));
    EXPECT_EQ(readFile(state()), sentFile(flats(1, 5)));
  }
}

TEST_F(Telegram, PageListingNothingForgetsNothing) {
  Pages pages;
  pages.set("/a", page(listing(1, 2)));
  pages.set("/b", page(listing(3, 4)));
  Outcome o = send({pages.url("/a"), pages.url("/b")});
  EXPECT_EQ(o.status, 0) << o.err;

  // A bot check: status 200, no listing. It logs nothing and adds nothing.
  pages.set("/b", "<html><body><p>Please verify you are a human</p></body></html>");
  o = send({pages.url("/a"), pages.url("/b")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(messages(o.err), std::vector<std::string>{});
  // Flats 3 and 4 stay recorded although /b no longer lists them; otherwise they would be posted
  // again once the page recovers.
  EXPECT_EQ(readFile(state()), sentFile(flats(1, 4)));

  pages.set("/b", page(listing(3, 5)));
  o = send({pages.url("/a"), pages.url("/b")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(messages(o.err), std::vector<std::string>{line(5, "£5")});
  EXPECT_EQ(idsOf(received()), range(1, 5));
}

// UTF-16 code units of valid UTF-8: one per character, two for one of
// four bytes.
size_t utf16Length(const std::string& text) {
  size_t units = 0;
  // The bytes must be unsigned: where char is signed, no byte would compare as 0xF0 or more.
  for (unsigned char c : text) {
    // Bytes of the form 10xxxxxx continue a character and add nothing. U+1F600 is F0 9F 98 80: its
    // first byte counts here and again below, which makes two units.
    if ((c & 0xC0) != 0x80) units++;
    if (c >= 0xF0) units++;
  }
  return units;
}

TEST_F(Telegram, MessageWithAVeryLongPriceIsCutToTheLimitAndTheStateKeepsThePrice) {
  std::string price;
  // 3000 emoji are 12000 bytes and 6000 UTF-16 units, well over the limit of 4096.
  for (int i = 0; i < 3000; ++i) price += "\U0001F600";
  Pages pages;
  pages.set("/a", page({{1, price}}));
  Outcome o = send({pages.url("/a")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(messages(o.err), std::vector<std::string>{line(1, price)});
  EXPECT_EQ(readFile(state()), sentFile({{1, price}}));

  std::vector<Request> got = received();
  ASSERT_EQ(got.size(), 1u);
  const std::string text = formField(got[0].body, "text");
  const std::string address = site{}.URL(flat{1, ""});
  // The price takes what the line feed and the address leave, less the
  // ellipsis: whole emoji of two units each.
  const size_t room = 4096 - 1 - address.size();
  // Dividing before multiplying keeps whole emoji of four bytes each. With an address of 37
  // characters room is 4058, so (4058 - 1) / 2 = 2028 emoji or 8112 bytes remain, and the message
  // has 4056 + 1 + 1 + 37 = 4095 units.
  const std::string shown = price.substr(0, (room - 1) / 2 * 4) + "\u2026";
  EXPECT_EQ(text, shown + "\n" + address);
  EXPECT_LE(utf16Length(text), 4096u);
}

}  // namespace
