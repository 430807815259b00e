#include "health.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>
#include <optional>
#include <unordered_map>

#include "file.h"
#include "json.h"
#include "log.h"
#include "redact.h"

namespace {

struct stateName {
  alertState state;
  std::string_view name;
};
constexpr stateName kStateNames[] = {
    {alertState::none, ""},
    {alertState::logged, "logged"},
    {alertState::owed, "owed"},
    {alertState::told, "told"},
};

std::string_view nameOf(alertState state) {
  for (const stateName& s : kStateNames)
    if (s.state == state) return s.name;
  return "";
}

std::optional<alertState> stateOf(std::string_view name) {
  for (const stateName& s : kStateNames)
    if (s.name == name) return s.state;
  return std::nullopt;
}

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

std::string healthKey(std::string_view address) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(address.data(), address.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    // Never expected; the address itself would hold the password.
    return {};
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; i++) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string shownAddress(std::string_view address) {
  return maskPassword(std::string(address), address);
}

std::string healthPath(const std::string& statePath) { return statePath + ".health"; }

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

namespace {

// A record's members in the file, bound to `r`, with the alert state as
// its name in `alert`.
std::array<JsonField, 8> healthFields(pageHealth& r, std::string& alert) {
  return {{
      {"url", JsonField::String, nullptr, &r.url},
      {"key", JsonField::String, nullptr, &r.key},
      {"cycles", JsonField::Int64, &r.cycles, nullptr},
      {"since", JsonField::Int64, &r.since, nullptr},
      {"last", JsonField::String, nullptr, &r.last},
      {"alert", JsonField::String, nullptr, &alert},
      {"message", JsonField::String, nullptr, &r.message},
      {"recovery", JsonField::String, nullptr, &r.recovery},
  }};
}

// The latest time a record may hold: the end of the year 9999, or of what
// the platform's time_t holds, should it have 32 bits (the build asks for
// 64 everywhere).
constexpr int64_t kMaxTime =
    std::min<int64_t>(253402300799, static_cast<int64_t>(std::numeric_limits<std::time_t>::max()));

}  // namespace

std::string encodeHealth(const std::vector<pageHealth>& records) {
  pageHealth r;
  std::string alert;
  return encodeArray(records.size(), healthFields(r, alert), [&](size_t i) {
    r = records[i];
    alert = nameOf(r.alert);
  });
}

Result<std::vector<pageHealth>> decodeHealth(std::string_view content) {
  std::vector<pageHealth> records;
  pageHealth r;
  std::string alert;
  const std::array<JsonField, 8> fields = healthFields(r, alert);
  std::optional<Error> invalid;
  auto take = [&] {
    std::optional<alertState> state = stateOf(alert);
    if (invalid) return;
    if (r.cycles < 0 || r.since < 0) {
      invalid = Error{"Invalid health: negative count or time"};
    } else if (r.since > kMaxTime) {
      invalid = Error{"Invalid health: time out of range"};
    } else if (!state) {
      invalid = Error{"Invalid health: unknown alert state"};
    } else if (*state == alertState::owed && r.message.empty()) {
      invalid = Error{"Invalid health: owed alert without a text"};
    } else {
      r.alert = *state;
      records.push_back(r);
    }
  };
  if (Result<void> d = decodeArray(content, fields, take); !d) return std::unexpected(d.error());
  if (invalid) return std::unexpected(*invalid);
  return records;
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

size_t healthReadBound(const std::vector<std::string>& addresses) {
  // A record holds its shown address (at most 2 bytes longer than the
  // address: "***" for a password of one) in "url", "message" and
  // "recovery", and its cause of at most the shown address plus
  // kCauseRoom (and an ellipsis) in "last" and "message"; each byte is
  // written in at most 6 (\u00XX, \ufffd). The rest is a few hundred bytes.
  size_t bound = size_t{4} << 20;
  for (const std::string& address : addresses) {
    size_t shown = address.size() + 2;
    size_t texts = 3 * shown + 2 * (shown + kCauseRoom + 3) + 256;
    bound += 6 * texts + 512;
  }
  return bound;
}

namespace {

// Gives the keyless records of an older version the key of the one
// address whose shown form they hold, and drops those that cannot be
// matched so; gives how many of those were of an address still watched.
size_t adoptOldRecords(std::vector<pageHealth>& records,
                       const std::vector<std::string>& addresses) {
  // The addresses by shown form as the file held it; "" where two
  // different addresses share one.
  std::unordered_map<std::string, std::string> byShown;
  for (const std::string& address : addresses) {
    auto [at, added] = byShown.emplace(asValidUtf8(shownAddress(address)), address);
    if (!added && at->second != address) at->second.clear();
  }
  size_t lost = 0;
  std::erase_if(records, [&](pageHealth& r) {
    if (!r.key.empty()) return false;
    auto found = byShown.find(r.url);
    if (found == byShown.end()) return true;  // no longer watched
    if (found->second.empty()) {
      lost++;
      return true;
    }
    r.key = healthKey(found->second);
    return false;
  });
  return lost;
}

}  // namespace

Result<loadedHealth> readHealth(const std::string& path,
                                const std::vector<std::string>& addresses) {
  Result<std::optional<std::string>> content =
      readWholeFile(path, healthReadBound(addresses), false);
  if (!content) return std::unexpected(content.error());
  loadedHealth loaded;
  if (!*content) return loaded;
  Result<std::vector<pageHealth>> records = decodeHealth(**content);
  if (!records) return fail("read " + path + ": " + records.error().text);
  loaded.records = std::move(*records);
  if (size_t lost = adoptOldRecords(loaded.records, addresses); lost > 0) {
    loaded.note = "read " + path + ": " + std::to_string(lost) +
                  (lost == 1 ? " record" : " records") +
                  " of an older version cannot be told apart from another address's; "
                  "counted afresh";
  }
  return loaded;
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

Result<void> writeHealth(const std::vector<pageHealth>& records, const std::string& path) {
  return replaceFile(path, encodeHealth(records), 0600);
}
