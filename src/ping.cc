/*
 * Reports how a cycle ended to a monitoring address. The address decides the form of the request:
 * a push monitor gets a GET with the outcome in its query, anything else a POST with the outcome
 * as text, sent to a failure path when the cycle was bad. The sending side makes at most two
 * attempts under one shared deadline and gives up as soon as a stop is asked for. It remembers
 * between calls whether pings are failing, so that the log tells of changes and not of every ping.
 */
#include "ping.h"

#include <chrono>
#include <string_view>
#include <utility>

#include "notify.h"
#include "redact.h"
#include "stop.h"
#include "utf8.h"

namespace {

// A ping's answer is a word or two: a larger one is no monitor's.
constexpr size_t kPingMaxBody = size_t{64} << 10;

// These limits apply to one request; the deadline in ping() is what bounds both attempts together.
httpLimits pingLimits() {
  httpLimits limits;
  limits.Stall = kPingTime;
  limits.Total = kPingTime;
  limits.MaxBody = kPingMaxBody;
  limits.Connect = kPingTime;
  limits.TLSHandshake = kPingTime;
  limits.MaxRequests = 5;
  return limits;
}

// Whether the address is an Uptime Kuma push monitor's: its path (after
// "scheme://host") holds "/api/push/".
bool isPushAddress(std::string_view base) {
  const size_t scheme = base.find("://");
  const size_t path = base.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  return path != std::string_view::npos && base.find("/api/push/", path) != std::string_view::npos;
}

// The query without its parameters `status` and `msg`, which the ping sets.
std::string queryWithoutStatus(std::string_view query) {
  // Empty fields go too, so status=up&a=1&&msg=OK&b becomes a=1&b. Names are compared as written,
  // without percent-decoding.
  std::string kept;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view field = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    std::string_view name = field.substr(0, field.find('='));
    if (field.empty() || name == "status" || name == "msg") continue;
    if (!kept.empty()) kept += '&';
    kept += field;
  }
  return kept;
}

// The cause of a client's error line, `Get "ADDRESS": cause`, without the
// address; the whole line when it has another form.
std::string causeOf(const std::string& line) {
  size_t i = line.find('"');
  if (i == std::string::npos) return line;
  for (i++; i < line.size() && line[i] != '"'; i++) {
    // A backslash takes the next character with it, so an escaped quote does not end the address.
    // This can carry i past the end, which the length test below catches before compare() could
    // throw.
    if (line[i] == '\\') i++;
  }
  if (i + 2 >= line.size() || line.compare(i + 1, 2, ": ") != 0) return line;
  return line.substr(i + 3);
}

}  // namespace

std::string pingBody(const cycleOutcome& outcome) {
  std::string body;
  auto add = [&](std::string_view line) {
    body += shortenedTo(line, kPingLineUnits);
    body += '\n';
  };
  add(outcome.Status);
  for (const std::string& p : outcome.Problems) add(p);
  for (const std::string& e : outcome.Errors.First) add(e);
  const auto listed = static_cast<int64_t>(outcome.Errors.First.size());
  // With 12 errors counted and 5 listed, the line says 7 more.
  if (outcome.Errors.Count > listed) {
    add("(" + std::to_string(outcome.Errors.Count - listed) + " more error lines)");
  }
  return shortenedTo(body, kPingBodyUnits);
}

pingRequest pingRequestFor(const std::string& url, const cycleOutcome& outcome) {
  std::string_view address = url;
  // The fragment goes first, so that a '?' inside it is not taken for the start of a query.
  address = address.substr(0, address.find('#'));
  const size_t mark = address.find('?');
  std::string_view base = address.substr(0, mark);
  std::string_view query =
      mark == std::string_view::npos ? std::string_view() : address.substr(mark + 1);

  pingRequest request;
  if (isPushAddress(base)) {
    std::string message = outcome.Status;
    // The first problem explains a bad cycle, or the first error line when there are no problems;
    // with neither, the status stands alone.
    if (outcome.Bad) {
      const std::vector<std::string>& why =
          outcome.Problems.empty() ? outcome.Errors.First : outcome.Problems;
      if (!why.empty()) message += "; " + why.front();
    }
    std::string kept = queryWithoutStatus(query);
    request.Method = pingMethod::get;
    request.URL = std::string(base) + "?" + kept + (kept.empty() ? "" : "&") +
                  "status=" + (outcome.Bad ? "down" : "up") + "&" +
                  formEncode({{"msg", shortenedTo(message, kPushMessageUnits)}});
    return request;
  }
  request.Method = pingMethod::post;
  request.URL = base;
  if (outcome.Bad) request.URL += base.ends_with('/') ? "fail" : "/fail";
  if (mark != std::string_view::npos) {
    request.URL += '?';
    request.URL += query;
  }
  request.Body = pingBody(outcome);
  return request;
}

pinger::pinger(std::string url) : url_(std::move(url)) {
  // Without an address there is no client, and ping() returns at once.
  if (!url_.empty()) client_ = std::make_unique<httpClient>(pingLimits());
}

pinger::~pinger() = default;

void pinger::ping(const cycleOutcome& outcome) {
  if (!client_ || stopAsked()) return;
  const pingRequest request = pingRequestFor(url_, outcome);
  const auto deadline = std::chrono::steady_clock::now() + kPingTime;
  // The progress callback returns a view of this string, so it has to outlive the requests.
  const std::string timeUp = "no answer within " + std::to_string(kPingTime.count()) + "s";
  // Asked about once a second while a transfer waits: the ping's own time
  // limit, the stop signals, and the watchdog kept fed.
  const httpProgress progress = [&]() -> std::string_view {
    if (stopAsked()) return "stopped";
    if (std::chrono::steady_clock::now() >= deadline) return timeUp;
    notifyWatchdog();
    return {};
  };
  std::string cause;
  for (int attempt = 1;; attempt++) {
    httpResult<httpResponse> r = request.Method == pingMethod::get
                                     ? client_->get(request.URL, progress)
                                     : client_->postText(request.URL, request.Body, progress);
    // Under a stop the watcher ends now, whatever became of the ping.
    if (stopAsked()) return;
    if (r && r->Status >= 200 && r->Status < 300) {
      if (failing_) logLine("Ping to " + maskSecretAddress(url_, url_) + " goes through again");
      failing_ = false;
      return;
    }
    bool final = false;
    if (r) {
      cause = "Bad response status: " + std::to_string(r->Status);
      // A 4xx answer other than 429 ends the attempts at once: 404 gets no second try, while 503
      // and 429 do if time allows.
      final = r->Status >= 400 && r->Status < 500 && r->Status != 429;
    } else {
      cause = causeOf(r.error().Text);
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    // A retry is made only if a second would remain after the pause.
    if (final || attempt == 2 || left < kPingRetryPause + std::chrono::seconds(1)) break;
    if (waitUnlessStopped(kPingRetryPause)) return;
  }
  // Later failures in a row stay out of the log until a ping succeeds and clears the flag.
  if (failing_) return;
  failing_ = true;
  // The cause is masked as well, since causeOf may hand back the whole line with the address in
  // it.
  logLine("Ping to " + maskSecretAddress(url_, url_) + " failed: " + maskSecretAddress(cause, url_),
          priority::error);
}
