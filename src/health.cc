#include "health.h"

#include <ctime>
#include <unordered_map>

#include "log.h"

namespace {

// What the cycle made of one key: listed wins over anything else, and
// otherwise the last result counts.
struct verdict {
  bool any = false;
  pageSeen page;
};

void applyAlert(pageHealth& r, std::vector<std::string>& lines, int64_t alertAfter, bool dryRun) {
  if (alertAfter <= 0 || r.cycles < alertAfter) return;
  // An alert only logged, by a dry run or while alerts were off, has not
  // reached the chat: the first real run of the streak tells it.
  const bool untold = r.alert == alertState::logged && !dryRun;
  if (r.alert != alertState::none && !untold) return;
  std::string count = std::to_string(r.cycles);
  std::string since = formatLogTime(static_cast<std::time_t>(r.since));
  lines.push_back("No flats from " + r.url + " in " + count + " cycles in a row since " + since +
                  "; last: " + r.last);
  if (dryRun) {
    r.alert = alertState::logged;
    return;
  }
  r.alert = alertState::owed;
  r.message = "No flats from " + r.url + " in " + count + " checks in a row since " + since +
              ". Last check: " + r.last;
}

void recover(pageHealth& r, std::vector<std::string>& lines) {
  if (r.alert != alertState::none) {
    std::string text = "Flats found again on " + r.url;
    lines.push_back(text);
    // Only a chat that heard of the streak hears of its end; an alert
    // still owed is dropped with it.
    if (r.alert == alertState::told) r.recovery = text;
  }
  r.cycles = 0;
  r.since = 0;
  r.last.clear();
  r.alert = alertState::none;
  r.message.clear();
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
    if (!records[i].key.empty()) old.emplace(records[i].key, i);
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
      next.back().key = key;
    }
    // Shown as the command line has it now.
    next.back().url = shownAddress(address);
  }
  std::vector<verdict> verdicts(next.size());
  for (const pageSeen& page : seen) {
    auto found = byAddress.find(page.url);
    if (found == byAddress.end()) continue;
    verdict& v = verdicts[found->second];
    if (!v.any || v.page.check != pageCheck::listed) {
      v.any = true;
      v.page = page;
    }
  }

  std::vector<std::string> lines;
  for (size_t i = 0; i < next.size(); i++) {
    pageHealth& r = next[i];
    const verdict& v = verdicts[i];
    if (v.any && v.page.check == pageCheck::listed) {
      recover(r, lines);
    } else if (v.any) {
      if (r.cycles == 0) r.since = static_cast<int64_t>(v.page.when);
      if (r.cycles < INT64_MAX) r.cycles++;
      r.last = v.page.check == pageCheck::noFlats
                   ? std::string(kNoFlatsCause)
                   : clipped(v.page.cause, r.url.size() + kCauseRoom);
    }
    if (alertAfter <= 0 && r.alert == alertState::owed) {
      r.alert = alertState::logged;
      r.message.clear();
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
    if (!r.recovery.empty()) owed.push_back({i, true, r.recovery});
    if (r.alert == alertState::owed) owed.push_back({i, false, r.message});
  }
  return owed;
}

void markSent(std::vector<pageHealth>& records, const owedMessage& message) {
  if (message.record >= records.size()) return;
  pageHealth& r = records[message.record];
  if (message.recovery) {
    r.recovery.clear();
  } else if (r.alert == alertState::owed) {
    r.alert = alertState::told;
    r.message.clear();
  }
}

void reportCycle(std::vector<pageHealth>& records, const std::string& path,
                 const std::vector<std::string>& addresses, const std::vector<pageSeen>& seen,
                 int64_t alertAfter, bool dryRun,
                 const std::function<delivery(const std::string& text)>& send) {
  for (const std::string& l : recordCycle(records, addresses, seen, alertAfter, dryRun)) {
    logLine(l, Severity::warning);
  }
  bool writeFailed = false;
  auto write = [&] {
    if (writeFailed) return;
    if (Result<void> w = writeHealth(records, path); !w) {
      logLine(w.error().text + "; page health kept in memory", Severity::error);
      writeFailed = true;
    }
  };
  if (!dryRun) {
    for (const owedMessage& owed : owedMessages(records)) {
      delivery d = send(owed.text);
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
    logLine(h.error().text, Severity::error);
    return {};
  }
  if (!h->note.empty()) logLine(h->note, Severity::warning);
  return std::move(h->records);
}
