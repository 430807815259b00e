// Page health: for each listing address, the cycles in a row in which it
// yielded no flat, and the rules of when the log and the chat are told that
// a page went blind and that it sees again. The records and their file,
// which keeps them across restarts, are healthfile.h's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "healthfile.h"

// What one cycle saw of one address. A page abandoned on a stop signal is
// not reported at all: it changes nothing.
// A page held back (holdOf) was not asked for: for its streak, a cycle
// without flats.
enum class pageCheck { listed, noFlats, failed, heldBack };

struct pageSeen {
  pageSeen() = default;
  pageSeen(std::string url, pageCheck check, std::string cause, std::time_t when, long status = 0,
           int64_t retryAt = 0, std::string site = {})
      : URL(std::move(url)),
        Check(check),
        Cause(std::move(cause)),
        When(when),
        Status(status),
        RetryAt(retryAt),
        Site(std::move(site)) {}

  std::string URL;  // as given on the command line; masked here
  pageCheck Check = pageCheck::listed;
  std::string Cause;     // for a failed or held-back page: its line
  std::time_t When = 0;  // when the page was checked
  // For a page that answered with a status other than 200: the status,
  // and for a 429 or 503, when its Retry-After says to ask again (Unix
  // seconds), 0 when it gave no usable one.
  long Status = 0;
  int64_t RetryAt = 0;
  // The page's site: its scheme, host and port, which a Retry-After holds
  // back as a whole.
  std::string Site;
};

// How often pages are asked for: the pause between cycles, from which the
// back-off after refusals grows.
struct pacing {
  std::chrono::nanoseconds Interval = std::chrono::minutes(5);
};

// A Retry-After past this long from the answer counts as this long.
inline constexpr std::chrono::hours kMaxRetryAfter{24};
// The back-off after refusals grows to at most the larger of this and the
// interval.
inline constexpr std::chrono::hours kBackOffCap{1};

// When a page is held back: until when, and why ("Retry-After", or
// "back-off after N refusals").
struct pageHold {
  int64_t Until = 0;
  std::string Reason;
};

// Whether the record of `address` (one of the command line's `addresses`)
// holds it back at `now`, and how.
std::optional<pageHold> holdOf(const std::vector<pageHealth>& records,
                               const std::vector<std::string>& addresses,
                               const std::string& address, std::time_t now);

// The cause a held-back page's streak keeps: "held back until TIME (WHY)".
std::string heldBackCause(const pageHold& hold);

// The cause logged for a page that was read and listed no flat.
inline constexpr std::string_view kNoFlatsCause = "the page listed no flats";

// Applies one cycle to the records. `addresses` are the listing addresses
// of the command line: the records come out in their order, one per
// distinct address (by key), and records of other addresses are dropped.
// An address seen several times in the cycle counts as listed when any of
// its downloads listed flats, else by its last result. Gives the warning
// lines to log, in order: an alert when a streak reaches `alertAfter`
// (never when it is 0), a recovery when a page whose alert was logged
// lists flats again. Outside a dry run an alert is owed to the chat, and a
// recovery once the chat was told; a streak past `alertAfter` whose alert
// was only logged (by a dry run, or with alerts off) is told by the first
// run that is not dry. A recovery drops an alert still owed, and with
// alerts off (0) an owed alert is dropped too. The cause kept of a failed
// page is cut to the shown address plus kCauseRoom bytes.
// It also sets how often each page is asked for, and logs each change of
// pace: a 429 or 503 with a Retry-After holds back every page of its site
// until then (at most kMaxRetryAfter after the answer); otherwise a page's
// k-th refusal (403, 429, 503) in a row, from the second on, holds it back
// for min(cap, interval x 2^(k-2)), the cap being the larger of kBackOffCap
// and the interval; any other answer ends its refusals, and a page read
// ends its hold. Linear in the addresses and pages.
std::vector<std::string> recordCycle(std::vector<pageHealth>& records,
                                     const std::vector<std::string>& addresses,
                                     const std::vector<pageSeen>& seen, int64_t alertAfter,
                                     bool dryRun, const pacing& pace = {});

// A message owed to the chat: the record it belongs to and its text.
struct owedMessage {
  size_t Record;
  bool Recovery;  // a recovery message, else an alert
  std::string Text;
};

// The messages owed, record by record, a recovery before an alert. Each
// text fits the Bot API's limit (kMessageUnits, utf8.h): an alert's cause
// is shortened first, ending in "…", and only an address too long to leave
// room for it is cut as well. The log lines keep the whole text.
std::vector<owedMessage> owedMessages(const std::vector<pageHealth>& records);

// Notes that an owed message went out.
void markSent(std::vector<pageHealth>& records, const owedMessage& message);

// How a message owed to the chat fared: it went out, it did not (and
// stays owed), or the sending of this cycle is over.
enum class delivery { sent, notSent, stopped };

// The cycle's one call into page health: brings the records up to date
// with what the cycle saw (recordCycle) and logs the lines that gives;
// outside a dry run offers what the records owe the chat to `send`, in
// order, until it answers `stopped`; and writes the file at `path`
// (writeHealth), after each message that went out (a kill then repeats
// nothing) and at the end.
// A file that cannot be written is one error line for the cycle, and the
// records go on in memory.
void reportCycle(std::vector<pageHealth>& records, const std::string& path,
                 const std::vector<std::string>& addresses, const std::vector<pageSeen>& seen,
                 int64_t alertAfter, bool dryRun,
                 const std::function<delivery(const std::string& text)>& send,
                 const pacing& pace = {});

// The records at start-up: readHealth's, with its note logged; a file that
// cannot be read is logged once and gives none (the first cycle replaces it).
std::vector<pageHealth> loadHealth(const std::string& path,
                                   const std::vector<std::string>& addresses);
