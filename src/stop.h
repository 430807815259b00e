// Stopping on SIGTERM and SIGINT: the signal only asks for a stop, which
// the cycle honours at its next safe point; the process then ends by that
// same signal, as its service manager expects of a clean stop. SIGHUP asks
// for a check now: the pause between cycles ends at once.
#pragma once

#include <chrono>

// Installs the handlers. A signal that was ignored when the process
// started (as nohup leaves SIGHUP) stays ignored. A second stop signal
// while a stop is under way ends the process at once.
void catchStopSignals();

// Whether a stop signal has arrived. Safe to call from any thread.
bool stopAsked();

// Waits for `duration` or until a stop is asked, whichever comes first;
// gives stopAsked(). Feeds the service manager's watchdog, if it has one,
// throughout.
bool waitUnlessStopped(std::chrono::nanoseconds duration);

// The pause between cycles: waits as waitUnlessStopped does, and ends
// early too when a check now is asked (which it leaves for takeCheckNow).
bool pauseUnlessStopped(std::chrono::nanoseconds duration);

// Whether a check now (SIGHUP) was asked since the last call; several
// asked meanwhile are one.
bool takeCheckNow();

// Ends the process by the signal that asked for the stop: its default
// action is restored and the signal raised again.
[[noreturn]] void endByStopSignal();
