// Telling the service manager how the watcher is doing, through its
// notification socket: ready, a status line, stopping, and the watchdog's
// keep-alive. Every call is a no-op when the process was not started by a
// manager that listens (NOTIFY_SOCKET unset). For the main thread only.
#pragma once

#include <chrono>
#include <string_view>

// Start-up work is done: the lock is held and the state file was read.
// Only the first call says so; later ones do nothing.
void notifyReady();

// One line for `systemctl status`.
void notifyStatus(std::string_view line);

// A stop signal was taken. Only the first call says so.
void notifyStopping();

// Keeps the watchdog fed: sends WATCHDOG=1 when a quarter of the manager's
// watchdog interval has passed since the last one, so that called at least
// that often it goes out at least every half interval. Cheap enough for a
// transfer's progress callback; async-signal-unsafe.
void notifyWatchdog();

// The watchdog interval the manager asked for (WATCHDOG_USEC for this
// process), or zero when none.
std::chrono::microseconds watchdogInterval();
