#include "stop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "notify.h"

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

volatile sig_atomic_t stopSignal = 0;
volatile sig_atomic_t checkNow = 0;
// The handler writes a byte here so that a wait in poll wakes at once,
// whichever thread the signal went to.
int wakeRead = -1;
int wakeWrite = -1;

// Wakes a wait in poll at once, whichever thread the signal went to.
void wake() {
  int saved = errno;
  if (wakeWrite >= 0) {
    char byte = 0;
    ssize_t ignored = write(wakeWrite, &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

void onSignal(int sig) {
  if (stopSignal != 0) {
    // Asked twice: no more waiting for the cycle.
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  stopSignal = sig;
  wake();
}

void onCheckNow(int) {
  checkNow = 1;
  wake();
}

// Empties the wake-up pipe, so that a check now that did not end a wait
// does not wake every later one at once.
void drainWake() {
  char buf[64];
  while (wakeRead >= 0 && read(wakeRead, buf, sizeof buf) > 0) {
  }
}

// Waits as waitUnlessStopped does; with `onCheck`, a check now ends it too.
bool waitFor(std::chrono::nanoseconds duration, bool onCheck);

}  // namespace

void catchStopSignals() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead = fds[0];
    wakeWrite = fds[1];
  }
  struct sigaction action {};
  action.sa_handler = onSignal;
  // The other stop signals wait while the handler runs; system calls other
  // than the waits go on after it (poll never restarts).
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) sigaddset(&action.sa_mask, sig);
  action.sa_flags = SA_RESTART;
  for (int sig : kSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
  struct sigaction check = action;
  check.sa_handler = onCheckNow;
  struct sigaction old {};
  if (sigaction(SIGHUP, nullptr, &old) != 0 || old.sa_handler != SIG_IGN) {
    sigaction(SIGHUP, &check, nullptr);
  }
}

bool stopAsked() { return stopSignal != 0; }

bool waitUnlessStopped(std::chrono::nanoseconds duration) { return waitFor(duration, false); }

bool pauseUnlessStopped(std::chrono::nanoseconds duration) { return waitFor(duration, true); }

bool takeCheckNow() {
  if (checkNow == 0) return false;
  checkNow = 0;
  return true;
}

namespace {

bool waitFor(std::chrono::nanoseconds duration, bool onCheck) {
  using steadyClock = std::chrono::steady_clock;
  // Bounded so that the end cannot overflow the clock.
  duration = std::min<std::chrono::nanoseconds>(duration, std::chrono::hours(24 * 365 * 100));
  const steadyClock::time_point end = steadyClock::now() + duration;
  // With a watchdog, the wait wakes at least every quarter of its interval
  // to feed it.
  std::chrono::nanoseconds slice = watchdogInterval() / 4;
  if (watchdogInterval().count() > 0)
    slice = std::max<std::chrono::nanoseconds>(slice, std::chrono::milliseconds(1));
  while (!stopAsked() && !(onCheck && checkNow != 0)) {
    notifyWatchdog();
    auto left = end - steadyClock::now();
    if (left <= steadyClock::duration::zero()) break;
    if (slice.count() > 0 && left > slice) left = slice;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(seconds.count());
    timeout.tv_nsec = static_cast<long>((left - seconds).count());
    pollfd woken{wakeRead, POLLIN, 0};
    // Without the pipe, poll still ends early on the signal itself (EINTR)
    // when it reaches this thread.
    ppoll(&woken, wakeRead >= 0 ? 1 : 0, &timeout, nullptr);
    if (!stopAsked()) drainWake();
  }
  return stopAsked();
}

}  // namespace

void endByStopSignal() {
  int sig = stopSignal != 0 ? stopSignal : SIGTERM;
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}
