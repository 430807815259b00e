// Telling the service manager how the watcher is doing, through its
// notification socket: ready, a status line, stopping, and the watchdog's
// keep-alive. Every call is a no-op when the process was not started by a
// manager that listens (NOTIFY_SOCKET unset). For the main thread only.
//
// The calls never wait for the manager: what they say is handed to a
// thread of the unit's own, which sends it. A manager that stops reading
// its socket holds up that thread alone, and what is said meanwhile may be
// lost; a newer status replaces one not yet sent.
#pragma once

#include <chrono>
#include <string_view>

#include "error.h"

// Loads libsystemd when a manager listens. The error says why it cannot be
// told (the loader's message); without a manager there is nothing to load
// and no error. The other calls load it themselves if this was not called,
// and then say nothing of a failure.
Result<void> notifySetUp();

// Whether a service manager listens: NOTIFY_SOCKET is set and not empty.
bool underServiceManager();

// Start-up work is done: the lock is held and the state file was read.
// Only the first call says so; later ones do nothing. Waits for the
// notification as notifyFlush does, so that it reaches the manager before
// the work that follows it.
void notifyReady();

// One line for `systemctl status`.
void notifyStatus(std::string_view line);

// A stop signal was taken. Only the first call says so. The process ends
// right after: this waits for the notification as notifyFlush does.
void notifyStopping();

// For just before the process ends, which would cut the sending thread
// short: waits until what was said so far has reached the manager, but no
// longer than a second, and not at all once one send has waited 100 ms on
// a manager that does not read. Returns at once when nothing is pending.
void notifyFlush();

// Keeps the watchdog fed: sends WATCHDOG=1 when a quarter of the manager's
// watchdog interval has passed since the last one, so that called at least
// that often it goes out at least every half interval. Cheap enough for a
// transfer's progress callback; async-signal-unsafe.
void notifyWatchdog();

// The watchdog interval the manager asked for (WATCHDOG_USEC for this
// process), at most a day, or zero when none.
std::chrono::microseconds watchdogInterval();
