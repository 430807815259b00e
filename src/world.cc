#include "world.h"

#include <cstdint>
#include <string>
#include <utility>

#include "log.h"
#include "notify.h"
#include "stop.h"

namespace {

// A transfer, however slow, is the process at work, not hung. A page is
// abandoned on a stop; libcurl asks at once when the signal interrupts its
// wait.
std::string_view pageProgress() {
  notifyWatchdog();
  return ::stopAsked() ? "abandoned on a stop signal" : "";
}

std::string_view messageProgress() {
  notifyWatchdog();
  return "";
}

// A flood-control wait longer than this is not waited out within a cycle.
constexpr int64_t kMaxRetryAfter = 60;
// Added to the Bot API's wait so that the repeat does not arrive early.
constexpr std::chrono::milliseconds kRetryMargin{250};
// Waits for one message at most; a Bot API that keeps refusing after them
// is treated like one that named no usable wait.
constexpr int kMaxWaits = 3;

}  // namespace

Result<void> sendWithWaits(cycleWorld& world,
                           const std::function<std::expected<void, sendFailure>()>& attempt,
                           bool& stop) {
  for (int waits = 0;; waits++) {
    std::expected<void, sendFailure> sent = attempt();
    if (sent) return {};
    if (!sent.error().FloodLimit) return fail(sent.error().Text);
    int64_t wait = sent.error().RetryAfter;
    if (wait < 0 || wait > kMaxRetryAfter || waits == kMaxWaits) {
      // A flood limit the cycle cannot wait out: the flats left go next cycle.
      stop = true;
      return fail(sent.error().Text);
    }
    const std::string waiting =
        "Flood control: waiting " + std::to_string(wait) + " s before sending again";
    logLine(waiting);
    notifyStatus(waiting);
    if (world.wait(std::chrono::seconds(wait) + kRetryMargin)) {
      // A stop ends the wait; the message is offered again by the next run.
      stop = true;
      return fail(sent.error().Text);
    }
  }
}

Result<std::string> downloadPage(const std::string& address, const httpProgress& progress) {
  Result<httpResponse> response = processClient().get(address, progress);
  if (!response) return std::unexpected(response.error());
  if (response->Status != 200) {
    return fail("Bad response status: " + std::to_string(response->Status));
  }
  return std::move(response->Body);
}

Result<std::string> liveWorld::fetch(const std::string& address) {
  return downloadPage(address, pageProgress);
}

std::expected<void, sendFailure> liveWorld::send(const std::string& text) {
  return messenger_.Send(text, messageProgress);
}

bool liveWorld::stopAsked() { return ::stopAsked(); }

bool liveWorld::wait(std::chrono::nanoseconds duration) { return waitUnlessStopped(duration); }
