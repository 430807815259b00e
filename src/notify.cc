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

using Clock = std::chrono::steady_clock;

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
struct Systemd {
  decltype(&sd_notify) notify = nullptr;
  decltype(&sd_watchdog_enabled) watchdogEnabled = nullptr;
  // Why a manager that listens cannot be told; empty when it can, or when
  // none listens.
  std::string error;
};

const Systemd& systemd() {
  static const Systemd s = [] {
    Systemd d;
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (socket == nullptr || *socket == '\0') return d;
    void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      d.error = dlerror();
      return d;
    }
    auto notify = reinterpret_cast<decltype(&sd_notify)>(dlsym(library, "sd_notify"));
    auto watchdogEnabled =
        reinterpret_cast<decltype(&sd_watchdog_enabled)>(dlsym(library, "sd_watchdog_enabled"));
    if (notify == nullptr || watchdogEnabled == nullptr) {
      d.error = dlerror();
      return d;
    }
    d.notify = notify;
    d.watchdogEnabled = watchdogEnabled;
    return d;
  }();
  return s;
}

// What is waiting to be said, in the order it goes out: a status replaces
// an unsent one, the rest are said once however often they were asked for.
struct Letters {
  bool ready = false;
  std::optional<std::string> status;
  bool watchdog = false;
  bool stopping = false;
};

// Sends directly, waiting for the manager as long as sd_notify does. A
// manager that cannot be told has nothing to do with the answer.
void sendNow(const Letters& letters) {
  const Systemd& lib = systemd();
  if (letters.ready) lib.notify(0, "READY=1");
  if (letters.status) lib.notify(0, letters.status->c_str());
  if (letters.watchdog) lib.notify(0, "WATCHDOG=1");
  if (letters.stopping) lib.notify(0, "STOPPING=1");
}

// sd_notify's send blocks once the manager's queue is full (a manager that
// hangs, or a socket bound and never read), and a stop signal does not end
// the wait. So a thread of its own sends; the main thread leaves its
// letters here and goes on, whatever became of the earlier ones. It holds
// the lock only to read or write these fields, never across a send.
struct Mailbox {
  std::mutex mu;
  std::condition_variable posted;    // new letters
  std::condition_variable progress;  // a send began or ended
  Letters letters;
  uint64_t postedCount = 0;  // posts so far
  uint64_t sentCount = 0;    // of those, the ones sent
  bool sending = false;      // in sd_notify, since sendingSince
  Clock::time_point sendingSince{};
};

// Created with the sending thread, never freed: the thread, detached, may
// use it until the process ends.
Mailbox* mailbox = nullptr;
// The thread could not be started: the caller sends, as it did before.
bool noSender = false;

void* sendLetters(void* arg) {
  Mailbox& box = *static_cast<Mailbox*>(arg);
  uint64_t taken = 0;
  for (;;) {
    Letters letters;
    {
      std::unique_lock<std::mutex> lock(box.mu);
      box.posted.wait(lock, [&] { return box.postedCount != taken; });
      letters = std::exchange(box.letters, Letters{});
      taken = box.postedCount;
      box.sending = true;
      box.sendingSince = Clock::now();
    }
    box.progress.notify_all();
    sendNow(letters);
    {
      std::lock_guard<std::mutex> lock(box.mu);
      box.sentCount = taken;
      box.sending = false;
    }
    box.progress.notify_all();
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
  static const bool atFork = pthread_atfork(nullptr, nullptr, forgetSender) == 0;
  if (!atFork) return false;
  auto* box = new Mailbox;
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
void post(Letters letters) {
  if (systemd().notify == nullptr) return;
  if (mailbox == nullptr && !noSender) noSender = !startSender();
  if (noSender) {
    sendNow(letters);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mailbox->mu);
    Letters& waiting = mailbox->letters;
    waiting.ready = waiting.ready || letters.ready;
    if (letters.status) waiting.status = std::move(letters.status);
    waiting.watchdog = waiting.watchdog || letters.watchdog;
    waiting.stopping = waiting.stopping || letters.stopping;
    ++mailbox->postedCount;
  }
  mailbox->posted.notify_one();
}

struct Watchdog {
  std::chrono::microseconds interval{0};
  bool pinged = false;
  Clock::time_point last{};
};

Watchdog& watchdog() {
  static Watchdog w = [] {
    Watchdog d;
    uint64_t usec = 0;
    // Only the manager's setting for this very process counts (WATCHDOG_PID,
    // when set, must name it).
    const Systemd& lib = systemd();
    if (lib.watchdogEnabled != nullptr && lib.watchdogEnabled(0, &usec) > 0) {
      d.interval = std::chrono::microseconds(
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
  const Systemd& lib = systemd();
  if (!lib.error.empty()) return fail(lib.error);
  return {};
}

void notifyReady() {
  if (readySent) return;
  readySent = true;
  Letters letters;
  letters.ready = true;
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
  Letters letters;
  letters.status = std::move(text);
  post(std::move(letters));
}

void notifyStopping() {
  if (stoppingSent) return;
  stoppingSent = true;
  Letters letters;
  letters.stopping = true;
  post(std::move(letters));
  // sd_notify cannot be told not to wait, so the last word goes through
  // the thread too.
  notifyFlush();
}

void notifyFlush() {
  if (mailbox == nullptr) return;
  Mailbox& box = *mailbox;
  std::unique_lock<std::mutex> lock(box.mu);
  const uint64_t upTo = box.postedCount;
  const Clock::time_point deadline = Clock::now() + kLastWords;
  while (box.sentCount < upTo) {
    Clock::time_point until = deadline;
    if (box.sending) until = std::min(until, box.sendingSince + kStuckSend);
    if (Clock::now() >= until) return;
    box.progress.wait_until(lock, until);
  }
}

void notifyWatchdog() {
  Watchdog& w = watchdog();
  if (w.interval.count() == 0) return;
  Clock::time_point now = Clock::now();
  if (w.pinged && now - w.last < w.interval / 4) return;
  w.pinged = true;
  w.last = now;
  Letters letters;
  letters.watchdog = true;
  post(std::move(letters));
}

std::chrono::microseconds watchdogInterval() { return watchdog().interval; }
