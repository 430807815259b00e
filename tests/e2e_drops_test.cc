// End-to-end tests of price drops: a page whose prices change from cycle
// to cycle, the messages the chat receives, the prices the state file
// keeps, and a kill while a drop's message is under way.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "flat.h"
#include "sent.h"
#include "support/process.h"
#include "support/server.h"
#include "support/watcher.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

using Lines = std::vector<std::string>;

const std::string kAddress = "https://listings.example/properties/";

std::string dropText(int64_t id, const std::string& line) {
  return "Price drop: " + line + "\n" + kAddress + std::to_string(id);
}

// Cycle after cycle, one flat's price moves: the chat hears of each new
// low once, measured against the price it was last told, and of no rise,
// no return to a price already told and no price without an amount; the
// state file keeps the told price. Without the option the chat hears of
// the flat once and the file keeps its first price.
TEST_F(Telegram, EachNewLowIsToldOnce) {
  Pages pages;
  struct Cycle {
    std::string price;  // the flat's price on the page
    Lines told;         // what the chat hears of it, with -price-drops
    std::string kept;   // the state file's price after the cycle
  } cycles[] = {
      {"£1,250", {"£1,250\n" + kAddress + "7"}, "£1,250"},
      {"£1,250", {}, "£1,250"},
      {"£1,100", {dropText(7, "£1,250 → £1,100 (−12%)")}, "£1,100"},
      {"£1,150", {}, "£1,100"},  // a rise
      {"£1,100", {}, "£1,100"},  // back down to the price told
      {"£1,099.50", {dropText(7, "£1,100 → £1,099.50")}, "£1,099.50"},  // below 1%
      {"POA", {}, "£1,099.50"},                                         // no amount
      {"£900", {dropText(7, "£1,099.50 → £900 (−18%)")}, "£900"},
      {"€800", {}, "£900"},  // another currency
  };
  for (bool drops : {true, false}) {
    SCOPED_TRACE(drops ? "with -price-drops" : "without it");
    std::remove(state().c_str());
    const size_t before = received().size();
    Lines heard;
    for (const Cycle& c : cycles) {
      SCOPED_TRACE(c.price);
      pages.set("/a", page({{3, "£500"}, {7, c.price}}));
      Lines args = {"-once", "-chat-id", "-42", "-state", state()};
      if (drops) args.push_back("-price-drops");
      args.push_back(pages.url("/a"));
      Outcome o = run(args, sendEnv());
      ASSERT_EQ(o.status, 0) << o.err;
      if (drops || &c == &cycles[0]) heard.insert(heard.end(), c.told.begin(), c.told.end());
      Lines got = textsOf(received());
      got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before));
      std::erase(got, "£500\n" + kAddress + "3");
      EXPECT_EQ(got, heard);
      EXPECT_EQ(readFile(state()),
                encodeSent({{3, "£500"}, {7, drops ? c.kept : cycles[0].price}}));
    }
  }
}

// A kill while the drops go out: the run after it tells each drop that
// was not recorded, so each is heard once, or twice for the one message
// in flight at the kill; the state file ends with the prices told.
TEST_F(Telegram, KilledWhileTellingDropsRepeatsAtMostTheMessageInFlight) {
  Pages pages;
  std::vector<std::pair<int64_t, std::string>> high, low;
  std::vector<flat> told;
  for (int64_t id = 1; id <= 20; ++id) {
    high.emplace_back(id, "£" + std::to_string(1000 + id));
    low.emplace_back(id, "£" + std::to_string(500 + id));
    told.push_back({id, "£" + std::to_string(500 + id)});
  }
  pages.set("/a", page(high));
  Outcome o = send({pages.url("/a")});
  ASSERT_EQ(o.status, 0) << o.err;
  const size_t announced = received().size();
  ASSERT_EQ(announced, 20u);

  // Each answer takes a while, so that the kill lands among the drops.
  Reply slow{200, {}, R"({"ok":true})"};
  slow.fault = Fault::drip;
  slow.pause = 3ms;
  answer({slow});
  pages.set("/a", page(low));
  const Lines args = {"-once",  "-price-drops", "-chat-id",     "-42",
                      "-state", state(),        pages.url("/a")};
  Lines argv = {binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  {
    Child child(argv, env(sendEnv()));
    for (int i = 0; i < 6000 && received().size() < announced + 5; ++i) {
      std::this_thread::sleep_for(5ms);
    }
    child.kill(SIGKILL);
    EXPECT_EQ(child.wait(10s), 128 + SIGKILL) << child.err();
  }
  const size_t atKill = received().size() - announced;
  ASSERT_GE(atKill, 5u);
  ASSERT_LT(atKill, 20u) << "the kill came after the last drop";
  answer({});
  o = run(args, sendEnv());
  ASSERT_EQ(o.status, 0) << o.err;

  std::map<int64_t, int> times;
  for (const std::string& text : textsOf(received())) {
    if (!text.starts_with("Price drop: ")) continue;
    times[std::stoll(text.substr(text.rfind('/') + 1))]++;
  }
  int twice = 0;
  for (int64_t id = 1; id <= 20; ++id) {
    EXPECT_GE(times[id], 1) << "the drop of flat " << id << " was lost";
    EXPECT_LE(times[id], 2) << "flat " << id;
    if (times[id] == 2) twice++;
  }
  EXPECT_LE(twice, 1);
  EXPECT_EQ(readFile(state()), encodeSent(told));
}

}  // namespace
