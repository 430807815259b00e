// The ping after every cycle: a dead man's switch for the watcher. A
// monitoring service (a healthchecks-style check, an Uptime Kuma push
// monitor) raises the alarm when the pings stop coming or say that a cycle
// went wrong.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "http.h"
#include "log.h"

// The whole ping of a cycle, its retry included, is given up after this.
inline constexpr std::chrono::seconds kPingTime{10};
// The pause before the one retry.
inline constexpr std::chrono::seconds kPingRetryPause{1};
// A body is cut to this many UTF-16 units, each line of it to
// kPingLineUnits, and an Uptime Kuma message to kPushMessageUnits.
inline constexpr size_t kPingBodyUnits = 4000;
inline constexpr size_t kPingLineUnits = 500;
inline constexpr size_t kPushMessageUnits = 400;

// What the ping of a cycle says.
struct cycleOutcome {
  // Whether the cycle went wrong: a page's streak reached -alert-after, a
  // message was not sent, or the state file could not be read or written.
  bool Bad = false;
  // The status line of the cycle, or the line of its failure.
  std::string Status;
  // Why it is bad, one line each.
  std::vector<std::string> Problems;
  // The error lines the cycle logged.
  loggedErrors Errors;
};

enum class pingMethod { get, post };

struct pingRequest {
  pingMethod Method = pingMethod::get;
  std::string URL;
  std::string Body;  // text/plain, for a post
};

// The text of a ping: the status line, the problems, the first error lines
// (and "(N more error lines)" when there were more), one per line, each
// within kPingLineUnits and the whole within kPingBodyUnits.
std::string pingBody(const cycleOutcome& outcome);

// The request that tells the monitor at `url` how the cycle went. An
// Uptime Kuma push address (a path holding "/api/push/") is asked for with
// "status=up" or "status=down" and "msg=" the status line (and, for a bad
// cycle, its first problem or error line, "; " apart, within
// kPushMessageUnits) added to its query, whose own status and msg, if it
// has them, go; any other address is a healthchecks-style one, which gets
// the body posted to it, to "/fail" added to its path after a bad cycle.
// A fragment is left out.
pingRequest pingRequestFor(const std::string& url, const cycleOutcome& outcome);

// Pings a monitor after each cycle through an HTTP client of its own (with
// its own limits, and never the admin's page headers). A ping never holds
// the watcher up for more than about kPingTime, and changes nothing of the
// cycle: a failed transfer, or an answer other than 2xx, is tried once
// more after kPingRetryPause when time is left (a 4xx other than 429 is
// not); a stop signal abandons it at once, and feeds the service
// manager's watchdog while it runs. The address shows only masked
// (maskSecretAddress). A ping that fails is logged once, "Ping to ADDRESS
// failed: CAUSE", and not again until one goes through, which is logged
// as "Ping to ADDRESS goes through again".
class pinger {
 public:
  // An empty address pings nothing.
  explicit pinger(std::string url);
  ~pinger();
  pinger(const pinger&) = delete;
  pinger& operator=(const pinger&) = delete;

  void ping(const cycleOutcome& outcome);

 private:
  std::string url_;
  std::unique_ptr<httpClient> client_;
  bool failing_ = false;
};
