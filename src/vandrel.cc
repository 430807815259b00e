#include "vandrel.h"

#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "file.h"
#include "http.h"
#include "interval.h"
#include "log.h"
#include "messenger.h"
#include "notify.h"
#include "parse.h"
#include "sent.h"
#include "stop.h"

Result<std::string> fetch(const std::string& address) {
  Result<HttpResponse> response = httpClient().get(address);
  if (!response) return std::unexpected(response.error());
  if (response->status != 200) {
    return fail("Bad response status: " + std::to_string(response->status));
  }
  return std::move(response->body);
}

namespace {

// A flood-control wait longer than this is not waited out within a cycle.
constexpr int64_t kMaxRetryAfter = 60;
// Added to the Bot API's wait so that the repeat does not arrive early.
constexpr std::chrono::milliseconds kRetryMargin{250};
// Waits for one message at most; a Bot API that keeps refusing after them
// is treated like one that named no usable wait.
constexpr int kMaxWaits = 3;

// Sends one flat, waiting out flood-control refusals. An error is the line
// to log; `stop` tells whether the sending of this cycle must end.
Result<void> sendWithWaits(const messenger& m, const flat& f, bool& stop) {
  for (int waits = 0;; waits++) {
    std::expected<void, sendFailure> sent = m.Send(f);
    if (sent) return {};
    if (!sent.error().floodLimit) return fail(sent.error().text);
    int64_t wait = sent.error().retryAfter;
    if (wait < 0 || wait > kMaxRetryAfter || waits == kMaxWaits) {
      // A flood limit the cycle cannot wait out: the flats left go next cycle.
      stop = true;
      return fail(sent.error().text);
    }
    const std::string waiting =
        "Flood control: waiting " + std::to_string(wait) + " s before sending again";
    logLine(waiting);
    notifyStatus(waiting);
    if (waitUnlessStopped(std::chrono::seconds(wait) + kRetryMargin)) {
      // A stop ends the wait; the flat is offered again by the next run.
      stop = true;
      return fail(sent.error().text);
    }
  }
}

// The cycle has honoured a stop signal: the manager hears it, and the
// process ends by that signal.
[[noreturn]] void stopNow() {
  notifyStopping();
  endByStopSignal();
}

}  // namespace

Result<pageOutcome> doOneURL(const Config& config, const std::string& address, cycleState& state) {
  Result<std::string> page = fetch(address);
  notifyWatchdog();
  if (!page) {
    logLine(page.error().text, Severity::error);
    return pageOutcome::failed;
  }
  Result<std::vector<flat>> flats = parse(*page);
  notifyWatchdog();
  if (!flats) {
    logLine(flats.error().text, Severity::error);
    return pageOutcome::failed;
  }
  page->clear();
  page->shrink_to_fit();
  if (flats->empty()) return pageOutcome::empty;

  state.seen.insert(state.seen.end(), flats->begin(), flats->end());
  std::vector<flat> fresh = removeAlreadySent(*flats, state.sent);

  messenger m{config.apiToken, config.chatID};
  for (const flat& f : fresh) {
    // On a stop the message in flight was let finish; no new one starts.
    if (stopAsked()) break;
    notifyWatchdog();
    if (!config.dryRun) {
      if (state.sendingStopped) break;
      if (!state.fileChecked) {
        if (Result<void> w = writeSent(state.sent, config.state); !w)
          return std::unexpected(w.error());
        state.fileChecked = true;
      }
      if (Result<void> r = sendWithWaits(m, f, state.sendingStopped); !r) {
        logLine(r.error().text, Severity::error);
        continue;
      }
    }
    logLine("Should have been sent to chat: " + f.Price + ", " + f.URL());
    state.sent.push_back(f);
    // Recorded before the next message: a kill now repeats nothing.
    if (!config.dryRun) {
      if (Result<void> w = writeSent(state.sent, config.state); !w)
        return std::unexpected(w.error());
    }
  }
  return pageOutcome::listed;
}

Result<void> loopOnce(const Config& config) {
  Result<std::vector<flat>> loaded = readSent(config.state);
  if (!loaded) return std::unexpected(loaded.error());
  // The first read of the state file ends the start-up: the service manager
  // hears the watcher is ready before the first download.
  notifyReady();
  cycleState state;
  state.sent = std::move(*loaded);

  bool everyPageListed = true;
  for (const std::string& address : config.urls) {
    // The pages not downloaded on a stop count as failed.
    if (stopAsked()) {
      everyPageListed = false;
      break;
    }
    notifyWatchdog();
    Result<pageOutcome> r = doOneURL(config, address, state);
    if (!r) return std::unexpected(r.error());
    if (*r != pageOutcome::listed) everyPageListed = false;
  }

  // Flats no page lists any more are forgotten, but only after a cycle in
  // which every page was read and listed flats: a page that failed once, or
  // answered with a bot check or a maintenance page, must not make its flats
  // look delisted, or they would all be announced again later.
  if (everyPageListed) {
    std::vector<flat> kept = removeDelisted(state.sent, state.seen);
    return writeSent(kept, config.state);
  }
  return writeSent(state.sent, config.state);
}

int mainLoop(const Config& config) {
  // The loop gives memory back itself at every pause. Within a cycle malloc
  // should keep what a page freed for the next page instead of returning it
  // and faulting it in again: that cost a sixth of a cycle's CPU time.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  catchStopSignals();

  // One watcher per state file: a second one would announce the same
  // flats. The lock lasts until the process ends.
  const std::string lockPath = config.state + ".lock";
  Result<std::optional<Descriptor>> lock = lockFile(lockPath);
  if (!lock) {
    logLine(lock.error().text, Severity::error);
    return 1;
  }
  if (!*lock) {
    logLine("State file " + config.state + " is in use by another vandrel process",
            Severity::error);
    return 1;
  }

  for (;;) {
    if (Result<void> r = loopOnce(config); !r) {
      logLine(r.error().text, Severity::error);
      return 1;
    }
    if (stopAsked()) stopNow();
    if (config.once) return 0;
    logLine("Going to sleep for " + formatInterval(config.frequency));
    // Give the pages of the last cycle back to the system while asleep.
    malloc_trim(0);
    if (waitUnlessStopped(config.frequency)) stopNow();
  }
}
