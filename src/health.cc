#include "health.h"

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

}  // namespace

std::vector<std::string> recordCycle(std::vector<pageHealth>& records,
                                     const std::vector<std::string>& addresses,
                                     const std::vector<pageSeen>& seen, int64_t alertAfter,
                                     bool dryRun) {
  std::unordered_map<std::string, size_t> old;
  for (size_t i = 0; i < records.size(); i++) {
    if (!records[i].Key.empty()) old.emplace(records[i].Key, i);
  }
  // The record of each distinct address, by its position in `next`: by
  // key, and by the address as given, which the cycle's pages carry.
  std::unordered_map<std::string, size_t> index;
  std::unordered_map<std::string_view, size_t> byAddress;
  std::vector<pageHealth> next;
  for (const std::string& address : addresses) {
    if (byAddress.contains(address)) continue;
    std::string key = healthKey(address);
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
  for (size_t i = 0; i < next.size(); i++) {
    pageHealth& r = next[i];
    const verdict& v = verdicts[i];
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
                 const std::function<delivery(const std::string& text)>& send) {
  for (const std::string& l : recordCycle(records, addresses, seen, alertAfter, dryRun)) {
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
