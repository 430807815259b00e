#include "vandrel.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <unordered_map>
#include <utility>

#include "file.h"
#include "health.h"
#include "healthfile.h"
#include "http.h"
#include "interval.h"
#include "log.h"
#include "messenger.h"
#include "metrics.h"
#include "notify.h"
#include "parse.h"
#include "ping.h"
#include "price.h"
#include "sent.h"
#include "site.h"
#include "stop.h"

namespace {

// Logs a failed page and notes it for the health records; a Retry-After
// of a 429 or 503 holds back the rest of its site for this cycle too.
pageOutcome pageFailed(const std::string& address, const pageFailure& error, cycleState& state) {
  logLine(error.Text, priority::error);
  const std::time_t now = std::time(nullptr);
  pageSeen seen{address,      pageCheck::failed, error.Text,     now,
                error.Status, error.RetryAt,     siteOf(address)};
  if ((error.Status == 429 || error.Status == 503) && error.RetryAt > now) {
    int64_t& hold = state.SiteHolds[seen.Site];
    hold = std::max(hold, error.RetryAt);
  }
  state.Pages.push_back(std::move(seen));
  state.Report.Failed++;
  if (error.Status != 0) state.Report.BadStatus++;
  return pageOutcome::failed;
}

// Whether the page is held back now: by its record, or by its site's
// Retry-After earlier in this cycle.
std::optional<pageHold> heldBack(const settings& config, const std::string& address,
                                 const std::string& site, const cycleState& state,
                                 std::time_t now) {
  if (state.Health != nullptr) {
    if (std::optional<pageHold> h = holdOf(*state.Health, config.URLs, address, now)) return h;
  }
  if (auto found = state.SiteHolds.find(site);
      found != state.SiteHolds.end() && found->second > static_cast<int64_t>(now)) {
    return pageHold{found->second, "Retry-After"};
  }
  return std::nullopt;
}

// Hands the cycle's pages to the health records, which log what they say,
// send what they owe the chat (after the cycle's flats, by the same rules)
// and write their file.
void reportHealth(const settings& config, cycleWorld& world, cycleState& state,
                  std::vector<pageHealth>& health, sendingState& sending) {
  reportCycle(
      health, healthPath(config.State), config.URLs, state.Pages, config.AlertAfter, config.DryRun,
      [&](const std::string& text) {
        if (world.stopAsked() || state.SendingStopped) return delivery::stopped;
        return sendWithWaits(world, text, state.SendingStopped, sending) ? delivery::sent
                                                                         : delivery::notSent;
      },
      pacing{config.Frequency});
}

// What became of one message of the cycle.
enum class offered { sent, notSent, noMore };

// Offers one message by the cycle's rules: none once a stop was asked or
// the Bot API ended this cycle's sending; outside dry-run the state file is
// first replaced with the list as loaded (once a cycle), so that a file
// that cannot be written stops the cycle before anything is sent. In a dry
// run every message counts as sent. Fails when that write fails.
Result<offered> offer(const settings& config, cycleWorld& world, const std::string& text,
                      cycleState& state, sendingState& sending) {
  // On a stop the message in flight was let finish; no new one starts.
  if (world.stopAsked()) return offered::noMore;
  notifyWatchdog();
  if (config.DryRun) return offered::sent;
  if (state.SendingStopped) return offered::noMore;
  if (!state.FileChecked) {
    if (Result<void> w = writeSent(state.Sent, config.State); !w) return std::unexpected(w.error());
    state.FileChecked = true;
  }
  return sendWithWaits(world, text, state.SendingStopped, sending) ? offered::sent
                                                                   : offered::notSent;
}

// Records a message that went out before the next one starts, so that a
// kill repeats nothing: outside dry-run the state file is replaced.
Result<void> recordSent(const settings& config, const cycleState& state) {
  if (config.DryRun) return {};
  return writeSent(state.Sent, config.State);
}

// With -price-drops, after a page's new flats: each flat it lists, in ID
// order, whose price is lower than the one the chat was last told (the
// sent list's) gets a drop message; once the message is accepted (or, in a
// dry run, logged) the sent list takes the new price and is written before
// the next message, so that a kill repeats at most the one in flight.
Result<void> announceDrops(const settings& config, cycleWorld& world,
                           const std::vector<flat>& listed, cycleState& state,
                           sendingState& sending) {
  struct drop {
    flat Listed;
    std::string Told;
    priceDrop By;
  };
  std::vector<drop> drops;
  for (const flat& f : listed) {
    const flat* told = state.Sent.find(f.ID);
    if (told == nullptr) continue;
    if (std::optional<priceDrop> by = priceDropOf(told->Price, f.Price)) {
      drops.push_back({f, told->Price, *by});
      state.DropsOffered.insert(f.ID);
    }
  }
  for (const drop& d : drops) {
    const std::string text = dropMessage(d.Listed, d.Told, d.By, config.ListingSite);
    Result<offered> o = offer(config, world, text, state, sending);
    if (!o) return std::unexpected(o.error());
    if (*o == offered::noMore) break;
    if (*o == offered::notSent) continue;
    logLine("Should have been sent to chat: " + dropLine(d.Told, d.Listed.Price, d.By) + ", " +
            config.ListingSite.URL(d.Listed));
    state.Sent.setPrice(d.Listed.ID, d.Listed.Price);
    state.DropsTold.insert(d.Listed.ID);
    state.Report.Drops++;
    if (Result<void> w = recordSent(config, state); !w) return w;
  }
  return {};
}

// The cycle has honoured a stop signal: the manager hears it, and the
// process ends by that signal.
[[noreturn]] void stopNow() {
  notifyStopping();
  endByStopSignal();
}

}  // namespace

std::string formatStatus(const cycleReport& report, std::optional<std::time_t> next) {
  std::string line = std::string(report.DryRun ? "Last cycle (dry run): " : "Last cycle: ") +
                     std::to_string(report.Pages) + " pages, " + std::to_string(report.Failed) +
                     " failed, " + std::to_string(report.Empty) + " without flats";
  if (report.HeldBack > 0) line += ", " + std::to_string(report.HeldBack) + " held back";
  line += "; " + std::to_string(report.Announced) + " flats announced, " +
          std::to_string(report.NotSent) + " not sent";
  if (report.PriceDrops) {
    line += "; " + std::to_string(report.Drops) + " price drops, " +
            std::to_string(report.DropsNotSent) + " not sent";
  }
  if (!report.NotSending.empty()) line += "; not sending: " + report.NotSending;
  if (next) line += "; next cycle at " + formatLogTime(*next);
  return line;
}

cycleOutcome outcomeOf(const cycleReport& report, const std::vector<pageHealth>& health,
                       int64_t alertAfter, loggedErrors errors) {
  cycleOutcome outcome;
  outcome.Status = formatStatus(report, std::nullopt);
  outcome.Errors = std::move(errors);
  if (alertAfter > 0) {
    for (const pageHealth& r : health) {
      if (r.Cycles < alertAfter) continue;
      std::string line =
          "No flats from " + r.URL + " in " + std::to_string(r.Cycles) + " cycles in a row";
      if (!r.Last.empty()) line += "; last: " + r.Last;
      outcome.Problems.push_back(std::move(line));
    }
  }
  if (report.NotSent > 0) {
    outcome.Problems.push_back("New flats not sent: " + std::to_string(report.NotSent));
  }
  if (report.DropsNotSent > 0) {
    outcome.Problems.push_back("Price drops not sent: " + std::to_string(report.DropsNotSent));
  }
  if (const size_t owed = owedMessages(health).size(); owed > 0) {
    outcome.Problems.push_back("Page health messages not sent: " + std::to_string(owed));
  }
  if (!report.NotSending.empty()) {
    outcome.Problems.push_back("Not sending: " + report.NotSending);
  }
  outcome.Bad = !outcome.Problems.empty();
  return outcome;
}

cycleOutcome failedCycle(const std::string& line, loggedErrors errors) {
  cycleOutcome outcome;
  outcome.Bad = true;
  outcome.Status = "Cycle failed: " + line;
  outcome.Errors = std::move(errors);
  return outcome;
}

Result<pageOutcome> doOneURL(const settings& config, cycleWorld& world, const std::string& address,
                             cycleState& state, sendingState& sending) {
  const std::time_t now = std::time(nullptr);
  const std::string site = siteOf(address);
  if (std::optional<pageHold> hold = heldBack(config, address, site, state, now)) {
    // Not asked for: for its health, a cycle without flats, with the cause.
    state.Pages.push_back({address, pageCheck::heldBack, heldBackCause(*hold), now, 0, 0, site});
    state.Report.HeldBack++;
    return pageOutcome::heldBack;
  }
  pageResult page = world.fetch(address);
  notifyWatchdog();
  if (!page && world.stopAsked()) {
    // Abandoned: it says nothing about the page.
    logLine(page.error().Text, priority::error);
    return pageOutcome::abandoned;
  }
  state.Report.Pages++;
  if (!page) return pageFailed(address, page.error(), state);
  Result<std::vector<flat>> flats = parse(*page);
  notifyWatchdog();
  if (!flats) {
    state.Report.Unparsed++;
    return pageFailed(address, pageFailure(flats.error()), state);
  }
  page->clear();
  page->shrink_to_fit();
  if (flats->empty()) {
    state.Pages.push_back({address, pageCheck::noFlats, "", std::time(nullptr), 0, 0, site});
    state.Report.Empty++;
    return pageOutcome::empty;
  }
  state.Pages.push_back({address, pageCheck::listed, "", std::time(nullptr), 0, 0, site});
  state.Report.Listed[address] = {static_cast<int64_t>(flats->size()), state.Pages.back().When};

  state.Seen.insert(*flats);
  std::vector<flat> fresh = removeAlreadySent(*flats, state.Sent);
  for (const flat& f : fresh) state.Offered.insert(f.ID);

  for (const flat& f : fresh) {
    Result<offered> o = offer(config, world, flatMessage(f, config.ListingSite), state, sending);
    if (!o) return std::unexpected(o.error());
    if (*o == offered::noMore) break;
    if (*o == offered::notSent) continue;
    logLine("Should have been sent to chat: " + f.Price + ", " + config.ListingSite.URL(f));
    state.Sent.insert(f);
    state.Accepted.insert(f.ID);
    state.Report.Announced++;
    if (Result<void> w = recordSent(config, state); !w) return std::unexpected(w.error());
  }
  if (config.PriceDrops) {
    if (Result<void> r = announceDrops(config, world, *flats, state, sending); !r) {
      return std::unexpected(r.error());
    }
  }
  return pageOutcome::listed;
}

Result<cycleReport> loopOnce(const settings& config, cycleWorld& world,
                             std::vector<pageHealth>& health, sendingState& sending) {
  Result<sortedFlats> loaded = readSent(config.State);
  if (!loaded) return std::unexpected(loaded.error());
  // The first read of the state file ends the start-up: the service manager
  // hears the watcher is ready before the first download.
  notifyReady();
  cycleState state;
  state.Sent = std::move(*loaded);
  state.Health = &health;

  bool everyPageListed = true;
  for (const std::string& address : config.URLs) {
    // The pages not downloaded on a stop count as failed.
    if (world.stopAsked()) {
      everyPageListed = false;
      break;
    }
    notifyWatchdog();
    Result<pageOutcome> r = doOneURL(config, world, address, state, sending);
    if (!r) return std::unexpected(r.error());
    if (*r != pageOutcome::listed) everyPageListed = false;
  }

  // Flats no page lists any more are forgotten, but only after a cycle in
  // which every page was read and listed flats: a page that failed once, or
  // answered with a bot check or a maintenance page, must not make its flats
  // look delisted, or they would all be announced again later.
  Result<void> written = everyPageListed
                             ? writeSent(removeDelisted(state.Sent, state.Seen), config.State)
                             : writeSent(state.Sent, config.State);
  if (!written) return std::unexpected(written.error());

  reportHealth(config, world, state, health, sending);
  for (int64_t id : state.Offered) {
    if (!state.Accepted.contains(id)) state.Report.NotSent++;
  }
  for (int64_t id : state.DropsOffered) {
    if (!state.DropsTold.contains(id)) state.Report.DropsNotSent++;
  }
  state.Report.PriceDrops = config.PriceDrops;
  state.Report.NotSending = sending.NotSending;
  state.Report.DryRun = config.DryRun;
  return state.Report;
}

bool goodCycle(const settings& config, const cycleReport* report,
               const std::vector<pageHealth>& health) {
  return report != nullptr && !outcomeOf(*report, health, config.AlertAfter, {}).Bad;
}

void noteCycle(metricsSnapshot& metrics, const settings& config, const cycleReport* report,
               const std::vector<pageHealth>& health, const sendingState& sending,
               std::time_t ended, std::chrono::nanoseconds duration) {
  metrics.LastCycle = static_cast<int64_t>(ended);
  metrics.CycleSeconds = std::chrono::duration<double>(duration).count();
  if (report == nullptr) return;
  if (goodCycle(config, report, health)) metrics.LastGoodCycle = metrics.LastCycle;

  std::unordered_map<std::string, const pageHealth*> records;
  for (const pageHealth& r : health) records.emplace(r.Key, &r);
  const std::vector<std::string> keys = healthKeys(config.URLs);
  std::set<std::string> done;
  std::vector<pageMetrics> pages;
  for (size_t i = 0; i < config.URLs.size(); i++) {
    if (!done.insert(keys[i]).second) continue;
    pageMetrics p;
    p.URL = config.URLs[i];
    // The pages come in the same order every cycle.
    if (pages.size() < metrics.Pages.size()) p.LastListed = metrics.Pages[pages.size()].LastListed;
    if (auto r = records.find(keys[i]); r != records.end()) {
      p.Rank = std::max<int64_t>(1, r->second->Rank);
      p.CyclesWithoutFlats = r->second->Cycles;
    }
    if (auto listed = report->Listed.find(p.URL); listed != report->Listed.end()) {
      p.Flats = listed->second.Flats;
      p.LastListed = listed->second.When;
    }
    pages.push_back(std::move(p));
  }
  metrics.Pages = std::move(pages);

  metricsTotals& t = metrics.Totals;
  t.Announced += report->Announced;
  t.Refused = sending.Refused;
  t.BadStatus += report->BadStatus;
  t.Unparsed += report->Unparsed;
  t.Transfer += report->Failed - report->BadStatus - report->Unparsed;
  t.HeldBack += report->HeldBack;
}

std::string formatStartLine(const settings& config) {
  std::string line = std::string(kVersionLine) + ": " + std::to_string(config.URLs.size()) +
                     (config.URLs.size() == 1 ? " page" : " pages") + " on " +
                     config.ListingSite.Base;
  line += config.DryRun ? ", dry run: nothing is sent" : ", sending to chat " + config.chatID;
  return line;
}

int mainLoop(const settings& config) {
  // The loop gives memory back itself at every pause. Within a cycle malloc
  // should keep what a page freed for the next page instead of returning it
  // and faulting it in again: that cost a sixth of a cycle's CPU time.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  catchStopSignals();

  // One watcher per state file: a second one would announce the same
  // flats. The lock lasts until the process ends.
  const std::string lockPath = config.State + ".lock";
  Result<std::optional<descriptor>> lock = lockFile(lockPath);
  if (!lock) {
    logLine(lock.error().Text, priority::error);
    return 1;
  }
  if (!*lock) {
    logLine("State file " + config.State + " is in use by another vandrel process",
            priority::error);
    return 1;
  }

  // Under a service manager the journal says first what runs, and how.
  // Scripts and cron jobs see the lines they always saw.
  if (underServiceManager()) logLine(formatStartLine(config));

  std::vector<pageHealth> health = loadHealth(healthPath(config.State), config.URLs);

  liveWorld world(config.APIToken, config.chatID,
                  {config.ThreadID, config.Silent, config.NoPreview});
  sendingState sending;
  pinger monitor(config.PingURL);
  // Draws the jitter of the pauses; each run its own.
  std::mt19937_64 random(std::random_device{}());
  // Shown from readiness on, which the first cycle says once it has read
  // the state file, until that cycle's own line replaces it.
  notifyStatus(std::string(config.DryRun ? "First cycle (dry run)" : "First cycle") +
               " running, started at " + formatLogTime(std::time(nullptr)));
  // The metrics of the process so far, written after each cycle with
  // -metrics; a file that cannot be written is logged once until it can.
  metricsSnapshot metrics;
  bool metricsFailing = false;
  auto writeCycleMetrics = [&](const cycleReport* report,
                               std::chrono::steady_clock::time_point started) {
    if (config.Metrics.empty()) return;
    noteCycle(metrics, config, report, health, sending, std::time(nullptr),
              std::chrono::steady_clock::now() - started);
    Result<void> w = writeMetrics(metrics, config.Metrics);
    if (!w && !metricsFailing) logLine(w.error().Text, priority::error);
    metricsFailing = !w;
  };
  for (;;) {
    // Each ping tells the error lines of its own cycle.
    takeErrorLines();
    const auto started = std::chrono::steady_clock::now();
    Result<cycleReport> r = loopOnce(config, world, health, sending);
    writeCycleMetrics(r ? &*r : nullptr, started);
    if (!r) {
      loggedErrors errors = takeErrorLines();
      logLine(r.error().Text, priority::error);
      // The monitor hears of it before the process ends; not on a stop.
      if (!world.stopAsked()) monitor.ping(failedCycle(r.error().Text, std::move(errors)));
      return 1;
    }
    if (world.stopAsked()) stopNow();
    monitor.ping(outcomeOf(*r, health, config.AlertAfter, takeErrorLines()));
    // A stop during the ping abandoned it.
    if (world.stopAsked()) stopNow();
    if (config.Once) {
      notifyStatus(formatStatus(*r, std::nullopt));
      return 0;
    }
    // The pause this time: the interval, moved by up to the jitter.
    const std::chrono::nanoseconds pause = jitteredPause(config.Frequency, config.Jitter, random);
    // A pause of centuries still gives a time that can be written.
    const std::chrono::nanoseconds shown = std::clamp<std::chrono::nanoseconds>(
        pause, std::chrono::nanoseconds::zero(), std::chrono::hours(24 * 366 * 100));
    auto next = std::chrono::system_clock::now() +
                std::chrono::duration_cast<std::chrono::system_clock::duration>(shown);
    notifyStatus(formatStatus(*r, std::chrono::system_clock::to_time_t(next)));
    // A check asked for during the cycle starts the next one at once.
    if (takeCheckNow()) {
      logLine("Checking again now, as asked (SIGHUP)");
      continue;
    }
    logLine("Going to sleep for " + formatInterval(pause));
    // Give the pages of the last cycle back to the system while asleep.
    malloc_trim(0);
    if (pauseUnlessStopped(pause)) stopNow();
    if (takeCheckNow()) logLine("Checking again now, as asked (SIGHUP)");
  }
}
