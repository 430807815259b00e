// The notification unit against a socket the test owns, set up before the
// first call as a service manager would: NOTIFY_SOCKET, and a watchdog of
// 400 ms for this very process.
#include "notify.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/notify_socket.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

NotifySocket* manager = nullptr;

class ManagerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    manager = new NotifySocket;
    setenv("NOTIFY_SOCKET", manager->path().c_str(), 1);
    setenv("WATCHDOG_USEC", "400000", 1);
    setenv("WATCHDOG_PID", std::to_string(getpid()).c_str(), 1);
  }
  void TearDown() override {
    delete manager;
    manager = nullptr;
  }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new ManagerEnvironment);

// The datagrams that arrived from index `from` on.
std::vector<Notification> since(size_t from) {
  std::vector<Notification> all = manager->received();
  return std::vector<Notification>(all.begin() + static_cast<long>(std::min(from, all.size())),
                                   all.end());
}

size_t countOf(const std::vector<Notification>& got, const std::string& text) {
  return static_cast<size_t>(
      std::count_if(got.begin(), got.end(), [&](const Notification& n) { return n.text == text; }));
}

// Once per process: the calls are made in a process of their own
// (tests/notify_child.cc), so that the test holds however often it runs.
TEST(Notify, ReadyAndStoppingAreSaidOnceEach) {
  size_t from = manager->received().size();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Nothing but exec in the child of a process with threads.
    execl(NOTIFY_CHILD, NOTIFY_CHILD, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<Notification> got = since(from);
  EXPECT_EQ(countOf(got, "READY=1"), 1u);
  EXPECT_EQ(countOf(got, "STOPPING=1"), 1u);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().text, "READY=1");
  EXPECT_EQ(got.back().text, "STOPPING=1");
}

TEST(Notify, StatusIsOneAssignmentOnOneLine) {
  struct Case {
    std::string line, want;
  } cases[] = {
      {"Flood control: waiting 3 s before sending again",
       "STATUS=Flood control: waiting 3 s before sending again"},
      // A line break would end the status and could pass for another
      // assignment, such as READY=1.
      {"a\nREADY=1", "STATUS=a READY=1"},
      {"a\r\nb", "STATUS=a  b"},
      {"", "STATUS="},
  };
  for (const Case& c : cases) {
    size_t from = manager->received().size();
    notifyStatus(c.line);
    // Sent by the unit's thread: it arrives a moment later.
    manager->waitFor([&](const std::vector<Notification>& all) { return all.size() > from; }, 2s);
    std::vector<Notification> got = since(from);
    ASSERT_EQ(got.size(), 1u) << c.line;
    EXPECT_EQ(got[0].text, c.want);
  }
}

TEST(Notify, WatchdogIsThisProcesssInterval) { EXPECT_EQ(watchdogInterval(), 400ms); }

// Called every millisecond, the keep-alive goes out every quarter interval:
// never more often (at most 12 in 1.2 s; counted, not timed, since the
// unit's thread sends each a moment after the call, later on a loaded
// machine), and never more than half an interval apart.
TEST(Notify, WatchdogPingsAQuarterIntervalApart) {
  size_t from = manager->received().size();
  const auto end = std::chrono::steady_clock::now() + 1200ms;
  while (std::chrono::steady_clock::now() < end) {
    notifyWatchdog();
    std::this_thread::sleep_for(1ms);
  }
  std::vector<Notification> got = since(from);
  ASSERT_GE(got.size(), 6u);
  EXPECT_LE(got.size(), 12u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].text, "WATCHDOG=1");
    if (i == 0) continue;
    auto gap = std::chrono::duration_cast<std::chrono::microseconds>(got[i].at - got[i - 1].at);
    EXPECT_LE(gap, 200ms) << "ping " << i;
  }
}

}  // namespace
