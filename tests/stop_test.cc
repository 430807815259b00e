#include "stop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Each case runs in a child process of its own: a stop, once asked, stays.
class Stop : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Stop, SignalWakesTheWaitAndEndsTheProcessByThatSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    EXPECT_EXIT(
        {
          catchStopSignals();
          if (stopAsked()) std::_Exit(2);
          std::thread sender([sig] {
            std::this_thread::sleep_for(200ms);
            kill(getpid(), sig);
          });
          auto start = std::chrono::steady_clock::now();
          bool stopped = waitUnlessStopped(60s);
          auto took = std::chrono::steady_clock::now() - start;
          sender.join();
          if (!stopped || !stopAsked()) std::_Exit(3);
          if (took > 2s) std::_Exit(4);
          endByStopSignal();
        },
        ::testing::KilledBySignal(sig), "");
  }
}

TEST_F(Stop, WaitWithoutSignalTakesItsTime) {
  catchStopSignals();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(waitUnlessStopped(150ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_FALSE(waitUnlessStopped(-1s));
  EXPECT_FALSE(stopAsked());
}

TEST_F(Stop, SecondSignalEndsTheProcessAtOnce) {
  EXPECT_EXIT(
      {
        catchStopSignals();
        raise(SIGTERM);
        if (!stopAsked()) std::_Exit(2);
        raise(SIGINT);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

// SIGHUP asks for a check now: it ends the pause between cycles, not the
// other waits, and never stops; several are one request.
TEST_F(Stop, CheckNowEndsOnlyThePause) {
  EXPECT_EXIT(
      {
        catchStopSignals();
        auto hupAfter = [](std::chrono::milliseconds delay, int times) {
          return std::thread([delay, times] {
            std::this_thread::sleep_for(delay);
            for (int i = 0; i < times; i++) kill(getpid(), SIGHUP);
          });
        };
        // A wait that is not the pause takes its time; the request stays.
        std::thread first = hupAfter(100ms, 1);
        auto start = std::chrono::steady_clock::now();
        if (waitUnlessStopped(600ms)) std::_Exit(2);
        if (std::chrono::steady_clock::now() - start < 600ms) std::_Exit(3);
        first.join();
        if (!takeCheckNow() || takeCheckNow()) std::_Exit(4);
        // The pause ends at once, however long; two signals are one request.
        std::thread second = hupAfter(200ms, 2);
        start = std::chrono::steady_clock::now();
        if (pauseUnlessStopped(60s)) std::_Exit(5);
        if (std::chrono::steady_clock::now() - start > 5s) std::_Exit(6);
        second.join();
        std::this_thread::sleep_for(50ms);
        if (!takeCheckNow() || takeCheckNow() || stopAsked()) std::_Exit(7);
        // A request already taken leaves the next pause its full length.
        start = std::chrono::steady_clock::now();
        if (pauseUnlessStopped(300ms)) std::_Exit(8);
        if (std::chrono::steady_clock::now() - start < 300ms) std::_Exit(9);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Stop, SignalIgnoredAtStartStaysIgnored) {
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        catchStopSignals();
        raise(SIGHUP);
        std::_Exit(stopAsked() || takeCheckNow() ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
