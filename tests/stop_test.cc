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
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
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

TEST_F(Stop, SignalIgnoredAtStartStaysIgnored) {
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        catchStopSignals();
        raise(SIGHUP);
        std::_Exit(stopAsked() ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
