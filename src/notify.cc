#include "notify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Watchdog {
  std::chrono::microseconds interval{0};
  Clock::time_point last{};
};

Watchdog& watchdog() {
  static Watchdog w = [] {
    Watchdog d;
    uint64_t usec = 0;
    // Only the manager's setting for this very process counts (the
    // variable names the PID it was meant for).
    if (sd_watchdog_enabled(0, &usec) > 0) d.interval = std::chrono::microseconds(usec);
    return d;
  }();
  return w;
}

void send(const std::string& text) { sd_notify(0, text.c_str()); }

}  // namespace

void notifyReady() {
  send("READY=1");
  // The first keep-alive starts the count from here.
  notifyWatchdog();
}

void notifyStatus(std::string_view line) { send("STATUS=" + std::string(line)); }

void notifyStopping() { send("STOPPING=1"); }

void notifyWatchdog() {
  Watchdog& w = watchdog();
  if (w.interval.count() == 0) return;
  Clock::time_point now = Clock::now();
  if (w.last != Clock::time_point{} && now - w.last < w.interval / 4) return;
  w.last = now;
  send("WATCHDOG=1");
}

std::chrono::microseconds watchdogInterval() { return watchdog().interval; }
