#include "health.h"

#include <algorithm>
#include <ctime>
#include <unordered_map>

#include "log.h"
#include "utf8.h"

namespace {

// What the cycle made of one key: listed wins over anything else, and
// otherwise the last result counts.
struct verdict {
  bool Any = false;
  pageSeen Page;
};

void applyAlert(pageHealth& r, std::vector<std::string>& lines, int64_t alertAfter, bool dryRun) {
  if (alertAfter <= 0 || r.Cycles < alertAfter) return;
  // An alert only logged, by a dry run or while alerts were off, has not
  // reached the chat: the first real run of the streak tells it.
  const bool untold = r.Alert == alertState::logged && !dryRun;
  if (r.Alert != alertState::none && !untold) return;
  std::string count = std::to_string(r.Cycles);
  std::string since = formatLogTime(static_cast<std::time_t>(r.Since));
  lines.push_back("No flats from " + r.URL + " in " + count + " cycles in a row since " + since +
                  "; last: " + r.Last);
  if (dryRun) {
    r.Alert = alertState::logged;
    return;
  }
  r.Alert = alertState::owed;
  r.Message = "No flats from " + r.URL + " in " + count + " checks in a row since " + since +
              ". Last check: " + r.Last;
}

void recover(pageHealth& r, std::vector<std::string>& lines) {
  if (r.Alert != alertState::none) {
    std::string text = "Flats found again on " + r.URL;
    lines.push_back(text);
    // Only a chat that heard of the streak hears of its end; an alert
    // still owed is dropped with it.
    if (r.Alert == alertState::told) r.Recovery = text;
  }
  r.Cycles = 0;
  r.Since = 0;
  r.Last.clear();
  r.Alert = alertState::none;
  r.Message.clear();
}

// The cause as kept: at most `room` bytes, cut before a UTF-8 sequence
// rather than inside one.
std::string clipped(const std::string& cause, size_t room) {
  if (cause.size() <= room) return cause;
  size_t end = room;
  while (end > 0 && (static_cast<unsigned char>(cause[end]) & 0xC0) == 0x80) end--;
  return cause.substr(0, end) + "\u2026";
}

int64_t rankOf(const std::string& key) {
  int64_t rank = 0;
  for (char c : key) {
    if (c < '0' || c > '9') break;
    rank = rank * 10 + (c - '0');
  }
  return rank;
}

bool isRefusal(long status) { return status == 403 || status == 429 || status == 503; }

// The pause after the k-th refusal in a row (k >= 2): the interval doubled
// k-2 times, at most the cap.
int64_t backOffSeconds(int64_t k, std::chrono::nanoseconds interval) {
  const int64_t cap =
      std::max<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(kBackOffCap).count(),
                        std::chrono::duration_cast<std::chrono::seconds>(interval).count());
  int64_t pause =
      std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(interval).count());
  for (int64_t i = 2; i < k && pause < cap; i++) pause *= 2;
  return std::min(pause, cap);
}

// What one cycle's answer does to a page's pace. `siteHolds` gathers the
// Retry-After holds by site.
void pace(pageHealth& r, const pageSeen& page, const pacing& rules,
          std::unordered_map<std::string, int64_t>& siteHolds, std::vector<std::string>& lines) {
  if (page.Check == pageCheck::heldBack) return;
  if (page.Check != pageCheck::failed || !isRefusal(page.Status)) {
    // Any other answer ends the refusals in a row; a page read ends its hold.
    if (r.Refusals >= 2 || r.HoldUntil != 0) {
      lines.push_back("Asking " + r.URL + " at the plain pace again");
    }
    r.Refusals = 0;
    r.HoldUntil = 0;
    r.HoldReason.clear();
    return;
  }
  if (r.Refusals < INT64_MAX) r.Refusals++;
  const int64_t when = static_cast<int64_t>(page.When);
  if (page.RetryAt != 0 && (page.Status == 429 || page.Status == 503)) {
    const int64_t most =
        when + std::chrono::duration_cast<std::chrono::seconds>(kMaxRetryAfter).count();
    int64_t& hold = siteHolds[page.Site];
    hold = std::max(hold, std::min(page.RetryAt, most));
    return;
  }
  if (r.Refusals < 2) return;
  r.HoldUntil = when + backOffSeconds(r.Refusals, rules.Interval);
  r.HoldReason = "back-off after " + std::to_string(r.Refusals) + " refusals";
  lines.push_back("Asking " + r.URL + " less often: not before " +
                  formatLogTime(static_cast<std::time_t>(r.HoldUntil)) + " (" + r.HoldReason + ")");
}

}  // namespace

std::optional<pageHold> holdOf(const std::vector<pageHealth>& records,
                               const std::vector<std::string>& addresses,
                               const std::string& address, std::time_t now) {
  const std::vector<std::string> keys = healthKeys(addresses);
  for (size_t i = 0; i < addresses.size(); i++) {
    if (addresses[i] != address) continue;
    for (const pageHealth& r : records) {
      if (r.Key == keys[i] && r.HoldUntil > static_cast<int64_t>(now)) {
        return pageHold{r.HoldUntil, r.HoldReason};
      }
    }
    break;
  }
  return std::nullopt;
}

std::string heldBackCause(const pageHold& hold) {
  return "held back until " + formatLogTime(static_cast<std::time_t>(hold.Until)) + " (" +
         hold.Reason + ")";
}

std::vector<std::string> recordCycle(std::vector<pageHealth>& records,
                                     const std::vector<std::string>& addresses,
                                     const std::vector<pageSeen>& seen, int64_t alertAfter,
                                     bool dryRun, const pacing& rules) {
  std::unordered_map<std::string, size_t> old;
  for (size_t i = 0; i < records.size(); i++) {
    if (!records[i].Key.empty()) old.emplace(records[i].Key, i);
  }
  // The record of each distinct address, by its position in `next`: by
  // key, and by the address as given, which the cycle's pages carry.
  std::unordered_map<std::string, size_t> index;
  std::unordered_map<std::string_view, size_t> byAddress;
  std::vector<pageHealth> next;
  const std::vector<std::string> keys = healthKeys(addresses);
  for (size_t a = 0; a < addresses.size(); a++) {
    const std::string& address = addresses[a];
    if (byAddress.contains(address)) continue;
    const std::string& key = keys[a];
    auto [at, added] = index.emplace(key, next.size());
    byAddress.emplace(address, at->second);
    if (!added) continue;
    if (auto found = old.find(key); found != old.end()) {
      next.push_back(std::move(records[found->second]));
      old.erase(found);
    } else {
      next.emplace_back();
      next.back().Key = key;
    }
    // Shown as the command line has it now.
    next.back().URL = shownAddress(address);
    next.back().Rank = rankOf(key);
  }
  std::vector<verdict> verdicts(next.size());
  for (const pageSeen& page : seen) {
    auto found = byAddress.find(page.URL);
    if (found == byAddress.end()) continue;
    verdict& v = verdicts[found->second];
    if (!v.Any || v.Page.Check != pageCheck::listed) {
      v.Any = true;
      v.Page = page;
    }
  }

  std::vector<std::string> lines;
  std::unordered_map<std::string, int64_t> siteHolds;
  for (size_t i = 0; i < next.size(); i++) {
    pageHealth& r = next[i];
    const verdict& v = verdicts[i];
    if (v.Any) pace(r, v.Page, rules, siteHolds, lines);
    if (v.Any && v.Page.Check == pageCheck::listed) {
      recover(r, lines);
    } else if (v.Any) {
      if (r.Cycles == 0) r.Since = static_cast<int64_t>(v.Page.When);
      if (r.Cycles < INT64_MAX) r.Cycles++;
      r.Last = v.Page.Check == pageCheck::noFlats
                   ? std::string(kNoFlatsCause)
                   : clipped(v.Page.Cause, r.URL.size() + kCauseRoom);
    }
    if (alertAfter <= 0 && r.Alert == alertState::owed) {
      r.Alert = alertState::logged;
      r.Message.clear();
    }
    applyAlert(r, lines, alertAfter, dryRun);
  }
  // A Retry-After holds back every page of its site, one line for the site.
  for (const auto& [site, until] : siteHolds) {
    bool held = false;
    for (size_t i = 0; i < next.size(); i++) {
      if (!verdicts[i].Any || verdicts[i].Page.Site != site || next[i].HoldUntil >= until) continue;
      next[i].HoldUntil = until;
      next[i].HoldReason = "Retry-After";
      held = true;
    }
    if (held) {
      lines.push_back("Holding back the pages of " + site + " until " +
                      formatLogTime(static_cast<std::time_t>(until)) + " (Retry-After)");
    }
  }
  records = std::move(next);
  return lines;
}

std::vector<owedMessage> owedMessages(const std::vector<pageHealth>& records) {
  std::vector<owedMessage> owed;
  for (size_t i = 0; i < records.size(); i++) {
    const pageHealth& r = records[i];
    // Each text goes out within the Bot API's limit, cut at its end: an
    // alert's cause comes last, so it is what is shortened first, and only
    // an address that leaves it no room is cut as well. The records and
    // the log keep the whole text.
    if (!r.Recovery.empty()) owed.push_back({i, true, shortenedTo(r.Recovery, kMessageUnits)});
    if (r.Alert == alertState::owed) {
      owed.push_back({i, false, shortenedTo(r.Message, kMessageUnits)});
    }
  }
  return owed;
}

void markSent(std::vector<pageHealth>& records, const owedMessage& message) {
  if (message.Record >= records.size()) return;
  pageHealth& r = records[message.Record];
  if (message.Recovery) {
    r.Recovery.clear();
  } else if (r.Alert == alertState::owed) {
    r.Alert = alertState::told;
    r.Message.clear();
  }
}

void reportCycle(std::vector<pageHealth>& records, const std::string& path,
                 const std::vector<std::string>& addresses, const std::vector<pageSeen>& seen,
                 int64_t alertAfter, bool dryRun,
                 const std::function<delivery(const std::string& text)>& send, const pacing& pace) {
  for (const std::string& l : recordCycle(records, addresses, seen, alertAfter, dryRun, pace)) {
    logLine(l, priority::warning);
  }
  bool writeFailed = false;
  auto write = [&] {
    if (writeFailed) return;
    if (Result<void> w = writeHealth(records, path); !w) {
      logLine(w.error().Text + "; page health kept in memory", priority::error);
      writeFailed = true;
    }
  };
  if (!dryRun) {
    for (const owedMessage& owed : owedMessages(records)) {
      delivery d = send(owed.Text);
      if (d == delivery::stopped) break;
      // One that did not go out is still owed: the next cycle sends it.
      if (d == delivery::notSent) continue;
      markSent(records, owed);
      write();
    }
  }
  write();
}

std::vector<pageHealth> loadHealth(const std::string& path,
                                   const std::vector<std::string>& addresses) {
  Result<loadedHealth> h = readHealth(path, addresses);
  if (!h) {
    logLine(h.error().Text, priority::error);
    return {};
  }
  if (!h->Note.empty()) logLine(h->Note, priority::warning);
  return std::move(h->Records);
}
