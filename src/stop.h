// Stopping on SIGTERM, SIGINT and SIGHUP: the signal only asks for a stop,
// which the cycle honours at its next safe point; the process then ends
// by that same signal, as its service manager expects of a clean stop.
#pragma once

#include <chrono>

// Installs the handlers. A signal that was ignored when the process
// started (as nohup leaves SIGHUP) stays ignored. A second signal while a
// stop is under way ends the process at once.
void catchStopSignals();

// Whether a stop signal has arrived. Safe to call from any thread.
bool stopAsked();

// Waits for `duration` or until a stop is asked, whichever comes first;
// gives stopAsked(). Feeds the service manager's watchdog, if it has one,
// throughout.
bool waitUnlessStopped(std::chrono::nanoseconds duration);

// Ends the process by the signal that asked for the stop: its default
// action is restored and the signal raised again.
[[noreturn]] void endByStopSignal();
