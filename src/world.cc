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
// A message of which no byte left is sent again at most this often, after
// this pause and then twice this pause.
constexpr int kMaxResends = 2;
constexpr std::chrono::seconds kFirstResendPause{1};

}  // namespace

bool sendWithWaits(cycleWorld& world, const std::string& text, bool& stop, sendingState& sending) {
  // Ends this cycle's sending; what is left goes next cycle.
  auto endSending = [&](const std::string& cause) {
    logLine("Sending ends for this cycle: " + cause +
                "; the messages left are offered again next cycle",
            priority::error);
    stop = true;
    sending.Refused++;
    return false;
  };
  for (int waits = 0, retries = 0;;) {
    std::expected<void, sendFailure> sent = world.send(text);
    if (sent) {
      sending.NotSending.clear();
      return true;
    }
    const sendFailure& failure = sent.error();
    // A flood limit that is waited out is not a failure of the message.
    if (failure.Trouble != sendTrouble::floodLimit) logLine(failure.Text, priority::error);
    switch (failure.Trouble) {
      case sendTrouble::message: sending.Refused++; return false;
      case sendTrouble::chatClosed:
        sending.NotSending = failure.Cause;
        return endSending(failure.Cause);
      case sendTrouble::unavailable: {
        if (failure.Transfer && !failure.RequestWritten && retries < kMaxResends) {
          // Nothing of it left: the Bot API cannot have taken it.
          const std::chrono::seconds pause = kFirstResendPause * (1 << retries);
          retries++;
          logLine("The message did not leave; sending it again in " +
                      std::to_string(pause.count()) + " s",
                  priority::warning);
          if (world.wait(pause)) {
            stop = true;
            return false;
          }
          continue;
        }
        if (failure.Transfer && failure.RequestWritten) {
          logLine("The message may have been delivered; it is offered again next cycle",
                  priority::warning);
        }
        return endSending("the Bot API is unavailable");
      }
      case sendTrouble::floodLimit: break;
    }
    int64_t wait = failure.RetryAfter;
    if (wait < 0 || wait > kMaxRetryAfter || waits == kMaxWaits) {
      // A flood limit the cycle cannot wait out: the flats left go next cycle.
      logLine(failure.Text, priority::error);
      stop = true;
      sending.Refused++;
      return false;
    }
    waits++;
    const std::string waiting =
        "Flood control: waiting " + std::to_string(wait) + " s before sending again";
    logLine(waiting);
    notifyStatus(waiting);
    if (world.wait(std::chrono::seconds(wait) + kRetryMargin)) {
      // A stop ends the wait; the message is offered again by the next run.
      logLine(failure.Text, priority::error);
      stop = true;
      return false;
    }
  }
}

pageResult downloadPage(const std::string& address, const httpProgress& progress) {
  httpResult<httpResponse> response = processClient().get(address, progress);
  if (!response) return std::unexpected(pageFailure(errorLine{response.error().Text}));
  if (response->Status != 200) {
    pageFailure f(errorLine{"Bad response status: " + std::to_string(response->Status)});
    f.Status = response->Status;
    f.RetryAt = response->RetryAt;
    return std::unexpected(std::move(f));
  }
  return std::move(response->Body);
}

pageResult liveWorld::fetch(const std::string& address) {
  return downloadPage(address, pageProgress);
}

std::expected<void, sendFailure> liveWorld::send(const std::string& text) {
  return messenger_.Send(text, messageProgress);
}

bool liveWorld::stopAsked() { return ::stopAsked(); }

bool liveWorld::wait(std::chrono::nanoseconds duration) { return waitUnlessStopped(duration); }
