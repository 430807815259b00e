#include "notify.h"

#include <dlfcn.h>
#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// libsystemd's two calls, loaded only when a manager listens: the library
// and the five it brings (compression, crypto, capabilities) cost every
// start of the program a tenth of its loading time, and a watcher run from
// a shell, a timer without Type=notify or a test has nothing to tell.
struct Systemd {
  decltype(&sd_notify) notify = nullptr;
  decltype(&sd_watchdog_enabled) watchdogEnabled = nullptr;
};

const Systemd& systemd() {
  static const Systemd s = [] {
    Systemd d;
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (socket == nullptr || *socket == '\0') return d;
    void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return d;
    d.notify = reinterpret_cast<decltype(&sd_notify)>(dlsym(library, "sd_notify"));
    d.watchdogEnabled =
        reinterpret_cast<decltype(&sd_watchdog_enabled)>(dlsym(library, "sd_watchdog_enabled"));
    return d;
  }();
  return s;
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
      d.interval = std::chrono::microseconds(usec);
    }
    return d;
  }();
  return w;
}

// A manager that cannot be told has nothing to do with the answer.
void send(const std::string& text) {
  const Systemd& lib = systemd();
  if (lib.notify != nullptr) lib.notify(0, text.c_str());
}

bool readySent = false;
bool stoppingSent = false;

}  // namespace

void notifyReady() {
  if (readySent) return;
  readySent = true;
  send("READY=1");
  // The keep-alives count from here.
  notifyWatchdog();
}

void notifyStatus(std::string_view line) {
  // The message is one assignment a line: a line break in the text would
  // end the status there and could pass for another assignment.
  std::string text = "STATUS=";
  for (char c : line) text += (c == '\n' || c == '\r') ? ' ' : c;
  send(text);
}

void notifyStopping() {
  if (stoppingSent) return;
  stoppingSent = true;
  send("STOPPING=1");
}

void notifyWatchdog() {
  Watchdog& w = watchdog();
  if (w.interval.count() == 0) return;
  Clock::time_point now = Clock::now();
  if (w.pinged && now - w.last < w.interval / 4) return;
  w.pinged = true;
  w.last = now;
  send("WATCHDOG=1");
}

std::chrono::microseconds watchdogInterval() { return watchdog().interval; }
