// What a cycle reaches outside the process: the page source, the chat, and
// the stop signals with the waits they cut short. The program's world is
// liveWorld (the HTTP client, the Bot API, the signal handlers and real
// time, with the service manager kept informed); a test passes scripted
// answers instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "error.h"
#include "http.h"
#include "messenger.h"

// Why a listing page gave no body: its line, and for an answer other than
// 200 its status and when its Retry-After says to ask again (0: none).
struct pageFailure : errorLine {
  long Status = 0;
  int64_t RetryAt = 0;

  pageFailure() = default;
  pageFailure(errorLine line) : errorLine(std::move(line)) {}  // NOLINT: a plain failure
};

using pageResult = std::expected<std::string, pageFailure>;

class cycleWorld {
 public:
  virtual ~cycleWorld() = default;
  // The body of a 200 response for a listing address, or why there is none.
  virtual pageResult fetch(const std::string& address) = 0;
  // Posts one message to the chat: a flat's (flatMessage, messenger.h) or
  // one of the watcher's own.
  virtual std::expected<void, sendFailure> send(const std::string& text) = 0;
  // Whether a stop signal has arrived.
  virtual bool stopAsked() = 0;
  // Waits for `duration` or until a stop is asked; gives stopAsked().
  virtual bool wait(std::chrono::nanoseconds duration) = 0;
};

// How sending stands across the cycles of a process: why the chat takes
// no messages (the cause of the last closed-chat refusal), until a message
// goes through again, empty while it does; and how many messages the Bot
// API did not take (sendWithWaits gave up on them, other than for a stop).
struct sendingState {
  std::string NotSending;
  int64_t Refused = 0;
};

// Sends one message through the world, by the rules of the Bot API's
// answers; every failure is logged. Returns whether the message went out.
// `stop` is set when the sending of this cycle must end: a closed chat, the
// Bot API unavailable, a flood limit that cannot be waited out, or a stop
// signal during a wait.
// - Flood-control refusals are waited out: at most three waits of at most
//   60 seconds each, as the Bot API names them, plus a quarter of a second,
//   each logged and shown as the service manager's status.
// - A request of which no byte left is made again after 1 s, then after
//   2 s; one that may have reached the Bot API is not, and a line says the
//   message may have been delivered.
bool sendWithWaits(cycleWorld& world, const std::string& text, bool& stop, sendingState& sending);

// Downloads one listing page through the process's HTTP client: the body
// of a 200 response, else "Bad response status: N" (with the status and
// the answer's Retry-After) or the client's error. The transfer asks
// `progress` as it runs (http.h).
pageResult downloadPage(const std::string& address, const httpProgress& progress = {});

// The world of the running program: pages through downloadPage(), messages
// through the messenger for the given token and chat, and the stop unit.
// Every transfer feeds the service manager's watchdog while it runs; a
// download is abandoned on a stop signal, while a message, which may
// already have reached the chat, is let finish.
class liveWorld : public cycleWorld {
 public:
  liveWorld(std::string token, std::string chatID, messageOptions options = {})
      : messenger_{std::move(token), std::move(chatID), options} {}
  pageResult fetch(const std::string& address) override;
  std::expected<void, sendFailure> send(const std::string& text) override;
  bool stopAsked() override;
  bool wait(std::chrono::nanoseconds duration) override;

 private:
  messenger messenger_;
};
