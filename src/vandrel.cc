#include "vandrel.h"

#include <malloc.h>

#include <chrono>
#include <optional>

#include "file.h"
#include "http.h"
#include "interval.h"
#include "log.h"
#include "messenger.h"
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

Result<void> doOneURL(const Config& config, const std::string& address, std::vector<flat>& sent,
                      std::vector<flat>& seen) {
  Result<std::string> page = fetch(address);
  if (!page) return std::unexpected(page.error());
  Result<std::vector<flat>> flats = parse(*page);
  if (!flats) return std::unexpected(flats.error());
  page->clear();
  page->shrink_to_fit();

  seen.insert(seen.end(), flats->begin(), flats->end());
  std::vector<flat> fresh = removeAlreadySent(*flats, sent);

  messenger m{config.apiToken, config.chatID};
  for (const flat& f : fresh) {
    // On a stop the message in flight was let finish; no new one starts.
    if (stopAsked()) break;
    if (!config.dryRun) {
      if (Result<void> sendResult = m.Send(f); !sendResult) {
        logLine(sendResult.error().text);
        continue;
      }
    }
    logLine("Should have been sent to chat: " + f.Price + ", " + f.URL());
    sent.push_back(f);
  }
  return {};
}

Result<void> loopOnce(const Config& config) {
  Result<std::vector<flat>> loaded = readSent(config.state);
  if (!loaded) return std::unexpected(loaded.error());
  std::vector<flat> sent = std::move(*loaded);
  std::vector<flat> seen;

  bool everyPageRead = true;
  for (const std::string& address : config.urls) {
    // The pages not downloaded on a stop count as failed.
    if (stopAsked()) {
      everyPageRead = false;
      break;
    }
    if (Result<void> r = doOneURL(config, address, sent, seen); !r) {
      logLine(r.error().text);
      everyPageRead = false;
    }
  }

  // Flats no page lists any more are forgotten, but only after a cycle in
  // which every page was read: a page that failed once must not make its
  // flats look delisted, or they would all be announced again later.
  if (everyPageRead) {
    std::vector<flat> kept = removeDelisted(sent, seen);
    return writeSent(kept, config.state);
  }
  return writeSent(sent, config.state);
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
    logLine(lock.error().text);
    return 1;
  }
  if (!*lock) {
    logLine("State file " + config.state + " is in use by another vandrel process");
    return 1;
  }

  for (;;) {
    if (Result<void> r = loopOnce(config); !r) {
      logLine(r.error().text);
      return 1;
    }
    if (stopAsked()) endByStopSignal();
    if (config.once) return 0;
    logLine("Going to sleep for " + formatInterval(config.frequency));
    // Give the pages of the last cycle back to the system while asleep.
    malloc_trim(0);
    if (waitUnlessStopped(config.frequency)) endByStopSignal();
  }
}
