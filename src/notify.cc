#include "notify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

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
    if (sd_watchdog_enabled(0, &usec) > 0) d.interval = std::chrono::microseconds(usec);
    return d;
  }();
  return w;
}

// A manager that cannot be told has nothing to do with the answer.
void send(const std::string& text) { sd_notify(0, text.c_str()); }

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
