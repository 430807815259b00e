#include "notify.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <systemd/sd-daemon.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace {

using steadyClock = std::chrono::steady_clock;

// The longest watchdog interval taken as given. sd_watchdog_enabled accepts
// anything below 2^64 µs, and an interval near that overflows the
// nanosecond arithmetic of the keep-alives and of the waits that wake to
// send them. Managers ask for seconds or minutes; an interval of a day is
// fed every six hours, which for a longer one is as good.
constexpr std::chrono::microseconds kLongestWatchdog = std::chrono::hours(24);

// How long the last notifications before the process ends are waited for
// (see notifyFlush). A send to a manager that reads takes microseconds: one
// that has waited 100 ms waits on a manager that does not. The thread that
// sends may also not have run yet, on a loaded machine; it gets a second.
constexpr std::chrono::milliseconds kStuckSend(100);
constexpr std::chrono::milliseconds kLastWords(1000);

// libsystemd's calls, loaded only when a manager listens: the library and
// those it brings (compression, crypto, capabilities) cost every start of
// the program a good part of its loading time, and a watcher run from a
// shell, a timer without Type=notify or a test has nothing to tell.
struct systemdCalls {
  decltype(&sd_notify) Notify = nullptr;
  decltype(&sd_watchdog_enabled) WatchdogEnabled = nullptr;
  // Why a manager that listens cannot be told; empty when it can, or when
  // none listens.
  std::string Error;
};

const systemdCalls& systemd() {
  static const systemdCalls kCalls = [] {
    systemdCalls d;
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (socket == nullptr || *socket == '\0') return d;
    void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      d.Error = dlerror();
      return d;
    }
    auto notify = reinterpret_cast<decltype(&sd_notify)>(dlsym(library, "sd_notify"));
    auto watchdogEnabled =
        reinterpret_cast<decltype(&sd_watchdog_enabled)>(dlsym(library, "sd_watchdog_enabled"));
    if (notify == nullptr || watchdogEnabled == nullptr) {
      d.Error = dlerror();
      return d;
    }
    d.Notify = notify;
    d.WatchdogEnabled = watchdogEnabled;
    return d;
  }();
  return kCalls;
}

// What is waiting to be said, in the order it goes out: a status replaces
// an unsent one, the rest are said once however often they were asked for.
struct letterBatch {
  bool Ready = false;
  std::optional<std::string> Status;
  bool Watchdog = false;
  bool Stopping = false;
};

// Sends directly, waiting for the manager as long as sd_notify does. A
// manager that cannot be told has nothing to do with the answer.
void sendNow(const letterBatch& letters) {
  const systemdCalls& lib = systemd();
  if (letters.Ready) lib.Notify(0, "READY=1");
  if (letters.Status) lib.Notify(0, letters.Status->c_str());
  if (letters.Watchdog) lib.Notify(0, "WATCHDOG=1");
  if (letters.Stopping) lib.Notify(0, "STOPPING=1");
}

// sd_notify's send blocks once the manager's queue is full (a manager that
// hangs, or a socket bound and never read), and a stop signal does not end
// the wait. So a thread of its own sends; the main thread leaves its
// letters here and goes on, whatever became of the earlier ones. It holds
// the lock only to read or write these fields, never across a send.
struct postBox {
  std::mutex Mu;
  std::condition_variable Posted;    // new letters
  std::condition_variable Progress;  // a send began or ended
  letterBatch Letters;
  uint64_t PostedCount = 0;  // posts so far
  uint64_t SentCount = 0;    // of those, the ones sent
  bool Sending = false;      // in sd_notify, since sendingSince
  steadyClock::time_point SendingSince{};
};

// Created with the sending thread, never freed: the thread, detached, may
// use it until the process ends.
postBox* mailbox = nullptr;
// The thread could not be started: the caller sends, as it did before.
bool noSender = false;

void* sendLetters(void* arg) {
  postBox& box = *static_cast<postBox*>(arg);
  uint64_t taken = 0;
  for (;;) {
    letterBatch letters;
    {
      std::unique_lock<std::mutex> lock(box.Mu);
      box.Posted.wait(lock, [&] { return box.PostedCount != taken; });
      letters = std::exchange(box.Letters, letterBatch{});
      taken = box.PostedCount;
      box.Sending = true;
      box.SendingSince = steadyClock::now();
    }
    box.Progress.notify_all();
    sendNow(letters);
    {
      std::lock_guard<std::mutex> lock(box.Mu);
      box.SentCount = taken;
      box.Sending = false;
    }
    box.Progress.notify_all();
  }
  return nullptr;
}

// A child made by fork has no sending thread: it starts its own at its
// first notification. The mailbox it inherited may be locked for good.
void forgetSender() {
  mailbox = nullptr;
  noSender = false;
}

// Starts the sending thread. It is detached and never joined: the process
// ends by re-raising a stop signal or by returning from main, and neither
// may wait for a send that may never end. Its stack is 64 KiB, as it makes
// one sd_notify call at a time, rather than the default 8 MiB of address
// space, which a limit on that would count. Every signal is blocked in it,
// so that the stop signals reach the main thread, whose waits they wake.
bool startSender() {
  static const bool kAtFork = pthread_atfork(nullptr, nullptr, forgetSender) == 0;
  if (!kAtFork) return false;
  auto* box = new postBox;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete box;
    return false;
  }
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  // The new thread inherits the mask in force when it is created.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_t thread;
  const int created = pthread_create(&thread, &attr, sendLetters, box);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attr);
  if (created != 0) {
    delete box;
    return false;
  }
  mailbox = box;
  return true;
}

// Hands letters to the sending thread, started the first time there is
// something to tell a manager that listens.
void post(letterBatch letters) {
  if (systemd().Notify == nullptr) return;
  if (mailbox == nullptr && !noSender) noSender = !startSender();
  if (noSender) {
    sendNow(letters);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mailbox->Mu);
    letterBatch& waiting = mailbox->Letters;
    waiting.Ready = waiting.Ready || letters.Ready;
    if (letters.Status) waiting.Status = std::move(letters.Status);
    waiting.Watchdog = waiting.Watchdog || letters.Watchdog;
    waiting.Stopping = waiting.Stopping || letters.Stopping;
    ++mailbox->PostedCount;
  }
  mailbox->Posted.notify_one();
}

struct watchdogState {
  std::chrono::microseconds Interval{0};
  bool Pinged = false;
  steadyClock::time_point Last{};
};

watchdogState& watchdog() {
  static watchdogState w = [] {
    watchdogState d;
    uint64_t usec = 0;
    // Only the manager's setting for this very process counts (WATCHDOG_PID,
    // when set, must name it).
    const systemdCalls& lib = systemd();
    if (lib.WatchdogEnabled != nullptr && lib.WatchdogEnabled(0, &usec) > 0) {
      d.Interval = std::chrono::microseconds(
          std::min<uint64_t>(usec, static_cast<uint64_t>(kLongestWatchdog.count())));
    }
    return d;
  }();
  return w;
}

bool readySent = false;
bool stoppingSent = false;

}  // namespace

Result<void> notifySetUp() {
  const systemdCalls& lib = systemd();
  if (!lib.Error.empty()) return fail(lib.Error);
  return {};
}

bool underServiceManager() {
  static const bool kListens = [] {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket != nullptr && *socket != '\0';
  }();
  return kListens;
}

void notifyReady() {
  if (readySent) return;
  readySent = true;
  letterBatch letters;
  letters.Ready = true;
  post(std::move(letters));
  // The keep-alives count from here.
  notifyWatchdog();
  // The manager hears of readiness before the first download starts, as
  // notifyFlush bounds it: once, at start-up, a wait worth its order.
  notifyFlush();
}

void notifyStatus(std::string_view line) {
  // The message is one assignment a line: a line break in the text would
  // end the status there and could pass for another assignment.
  std::string text = "STATUS=";
  for (char c : line) text += (c == '\n' || c == '\r') ? ' ' : c;
  letterBatch letters;
  letters.Status = std::move(text);
  post(std::move(letters));
}

void notifyStopping() {
  if (stoppingSent) return;
  stoppingSent = true;
  letterBatch letters;
  letters.Stopping = true;
  post(std::move(letters));
  // sd_notify cannot be told not to wait, so the last word goes through
  // the thread too.
  notifyFlush();
}

void notifyFlush() {
  if (mailbox == nullptr) return;
  postBox& box = *mailbox;
  std::unique_lock<std::mutex> lock(box.Mu);
  const uint64_t upTo = box.PostedCount;
  const steadyClock::time_point deadline = steadyClock::now() + kLastWords;
  while (box.SentCount < upTo) {
    steadyClock::time_point until = deadline;
    if (box.Sending) until = std::min(until, box.SendingSince + kStuckSend);
    if (steadyClock::now() >= until) return;
    box.Progress.wait_until(lock, until);
  }
}

void notifyWatchdog() {
  watchdogState& w = watchdog();
  if (w.Interval.count() == 0) return;
  steadyClock::time_point now = steadyClock::now();
  if (w.Pinged && now - w.Last < w.Interval / 4) return;
  w.Pinged = true;
  w.Last = now;
  letterBatch letters;
  letters.Watchdog = true;
  post(std::move(letters));
}

std::chrono::microseconds watchdogInterval() { return watchdog().Interval; }
