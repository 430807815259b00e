// The watcher itself: the polling cycle.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "config.h"
#include "error.h"
#include "flat.h"
#include "health.h"
#include "log.h"
#include "metrics.h"
#include "ping.h"
#include "world.h"

// What an address that listed flats gave in a cycle: how many, and when.
struct pageListing {
  int64_t Flats = 0;
  int64_t When = 0;
};

// What a cycle did, for the service manager's status line and the metrics
// file.
struct cycleReport {
  int64_t Pages = 0;       // addresses checked (not those abandoned on a stop)
  int64_t Failed = 0;      // of them, failed
  int64_t Empty = 0;       // of them, read without a flat
  int64_t Announced = 0;   // flats accepted into the sent list
  int64_t NotSent = 0;     // new flats not accepted: refused, or left for later
  std::string NotSending;  // why the chat takes no messages, if it does not
  bool DryRun = false;     // nothing was sent
  int64_t HeldBack = 0;    // addresses not asked for: held back
  // With -price-drops (PriceDrops): the drops told, and those not told:
  // refused, or left for later.
  bool PriceDrops = false;
  int64_t Drops = 0;
  int64_t DropsNotSent = 0;
  // Of the failed, those answered with a status other than 200 and those
  // whose page did not parse; the rest failed in the transfer.
  int64_t BadStatus = 0;
  int64_t Unparsed = 0;
  // The addresses (as given) that listed flats.
  std::map<std::string, pageListing> Listed = {};
};

// "Last cycle: P pages, F failed, E without flats; S flats announced, H not
// sent" ("Last cycle (dry run): ..." when nothing was sent; ", N held
// back" after "without flats" when pages were held back), then, with
// -price-drops, "; D price drops, X not sent", then "; not sending: CAUSE"
// while the chat is closed to the bot, and "; next cycle at TIME" (the
// log's form) when there is one.
std::string formatStatus(const cycleReport& report, std::optional<std::time_t> next);

// What the ping says of a cycle that ran: its status line (formatStatus,
// without the next cycle), its error lines, and whether it went wrong,
// with a line for each reason: a page whose streak reached `alertAfter`
// (never when it is 0), new flats not sent, page health messages still
// owed to the chat, the chat closed to the bot. A page that failed without
// reaching its alert makes no bad cycle. The metrics' good cycle is the
// same judgement (goodCycle).
cycleOutcome outcomeOf(const cycleReport& report, const std::vector<pageHealth>& health,
                       int64_t alertAfter, loggedErrors errors);

// What the ping says of a cycle that failed (loopOnce's error): always
// bad, "Cycle failed: LINE".
cycleOutcome failedCycle(const std::string& line, loggedErrors errors);

// What a cycle carries from one address to the next.
struct cycleState {
  sortedFlats Sent;  // loaded from the file, then every flat announced
  sortedFlats Seen;  // every flat the pages listed
  // Outside dry-run the file is replaced with the loaded list before the
  // first message, so that a file that cannot be written stops the cycle
  // before anything reaches the chat.
  bool FileChecked = false;
  // Set when the Bot API's answer ends this cycle's sending (sendWithWaits):
  // the flats left are offered again next cycle.
  bool SendingStopped = false;
  // What each address gave, for the page health records.
  std::vector<pageSeen> Pages;
  // The records as the cycle started, which say which pages are held
  // back; and the sites held back by a Retry-After during this cycle.
  const std::vector<pageHealth>* Health = nullptr;
  std::map<std::string, int64_t> SiteHolds;
  // The IDs of the new flats offered this cycle, and of those accepted.
  std::set<int64_t> Offered, Accepted;
  // The IDs of the flats whose price drop was offered this cycle, and of
  // those told.
  std::set<int64_t> DropsOffered, DropsTold;
  cycleReport Report;
};

// How one listing address went.
enum class pageOutcome { listed, empty, failed, abandoned, heldBack };

// The work of one cycle for one listing address. A page that fails is
// logged and adds nothing; one that fails on a stop signal was abandoned. A listing page's flats
// join `seen`, and its new flats are announced in ID order, each joining `sent` once announced;
// outside dry-run the file is replaced after each message. Fails only when
// the sent-flats file cannot be written; then nothing more is sent.
Result<pageOutcome> doOneURL(const settings& config, cycleWorld& world, const std::string& address,
                             cycleState& state, sendingState& sending);

// One cycle: load the sent list, work through every address, write it back;
// then bring the page health records up to date, log and send what they
// owe, and write them to their file (a failure there is logged, never
// returned). Fails only when the sent-flats file cannot be read or written.
Result<cycleReport> loopOnce(const settings& config, cycleWorld& world,
                             std::vector<pageHealth>& health, sendingState& sending);

// Whether a cycle was good: it wrote the state file (`report` is not
// null) and outcomeOf finds nothing wrong with it.
bool goodCycle(const settings& config, const cycleReport* report,
               const std::vector<pageHealth>& health);

// Brings the process's metrics up to date with a cycle that ended at
// `ended` and took `duration`: `report` is the cycle's, null for one that
// failed (the state file could not be read or written), which changes only
// the cycle's times; `health` holds the records after it and `sending`
// the process's count of messages not taken. The pages are those of the
// command line, one per distinct address in its order.
void noteCycle(metricsSnapshot& metrics, const settings& config, const cycleReport* report,
               const std::vector<pageHealth>& health, const sendingState& sending,
               std::time_t ended, std::chrono::nanoseconds duration);

// What a run says first under a service manager: "vandrel VERSION: N pages
// on SITE, sending to chat ID" or "..., dry run: nothing is sent".
std::string formatStartLine(const settings& config);

// The pause after a cycle: `interval` plus an offset drawn from `random`,
// uniformly between -jitter and +jitter to the nanosecond, and never below
// zero. A negative jitter spreads as its absolute value does. A zero
// jitter gives the interval itself, whatever its sign, as the watcher always
// paused. Sums beyond the range of nanoseconds stop at its largest value.
std::chrono::nanoseconds jitteredPause(std::chrono::nanoseconds interval,
                                       std::chrono::nanoseconds jitter,
                                       std::uniform_random_bit_generator auto& random) {
  using limits = std::numeric_limits<int64_t>;
  if (jitter == std::chrono::nanoseconds::zero()) return interval;
  const int64_t spread = jitter.count() == limits::min() ? limits::max()
                         : jitter.count() < 0            ? -jitter.count()
                                                         : jitter.count();
  const int64_t offset = std::uniform_int_distribution<int64_t>(-spread, spread)(random);
  const int64_t base = interval.count();
  if (offset > 0 && base > limits::max() - offset) return std::chrono::nanoseconds::max();
  if (offset < 0 && base < limits::min() - offset) return std::chrono::nanoseconds::zero();
  return std::chrono::nanoseconds(std::max<int64_t>(base + offset, 0));
}

// Runs cycles until one fails (status 1) or, with -once, after the first
// one (status 0). Returns the process's exit status. A "check now"
// (SIGHUP) ends the pause between cycles at once; one that comes during a
// cycle skips the pause after it. With -ping, every cycle (a failed one
// too, before the process ends) is followed by its ping, unless a stop
// signal came.
int mainLoop(const settings& config);
