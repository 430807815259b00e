#include "health.h"

#include <algorithm>
#include <array>
#include <optional>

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
  if (alertAfter <= 0 || r.cycles < alertAfter || r.alert != alertState::none) return;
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

}  // namespace

std::string healthKey(std::string_view address) {
  return maskPassword(std::string(address), address);
}

std::string healthPath(const std::string& statePath) { return statePath + ".health"; }

std::vector<std::string> recordCycle(std::vector<pageHealth>& records,
                                     const std::vector<std::string>& addresses,
                                     const std::vector<pageSeen>& seen, int64_t alertAfter,
                                     bool dryRun) {
  std::vector<pageHealth> next;
  std::vector<verdict> verdicts;
  for (const std::string& address : addresses) {
    std::string key = healthKey(address);
    auto same = [&](const pageHealth& r) { return r.url == key; };
    if (std::any_of(next.begin(), next.end(), same)) continue;
    auto old = std::find_if(records.begin(), records.end(), same);
    if (old != records.end()) {
      next.push_back(std::move(*old));
    } else {
      next.emplace_back();
      next.back().url = key;
    }
    verdicts.emplace_back();
  }
  for (const pageSeen& page : seen) {
    std::string key = healthKey(page.url);
    for (size_t i = 0; i < next.size(); i++) {
      if (next[i].url != key) continue;
      verdict& v = verdicts[i];
      if (!v.any || v.page.check != pageCheck::listed) {
        v.any = true;
        v.page = page;
      }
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
      r.last = v.page.check == pageCheck::noFlats ? std::string(kNoFlatsCause) : v.page.cause;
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
std::array<JsonField, 7> healthFields(pageHealth& r, std::string& alert) {
  return {{
      {"url", JsonField::String, nullptr, &r.url},
      {"cycles", JsonField::Int64, &r.cycles, nullptr},
      {"since", JsonField::Int64, &r.since, nullptr},
      {"last", JsonField::String, nullptr, &r.last},
      {"alert", JsonField::String, nullptr, &alert},
      {"message", JsonField::String, nullptr, &r.message},
      {"recovery", JsonField::String, nullptr, &r.recovery},
  }};
}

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
  const std::array<JsonField, 7> fields = healthFields(r, alert);
  std::optional<Error> invalid;
  auto take = [&] {
    std::optional<alertState> state = stateOf(alert);
    if (invalid) return;
    if (r.cycles < 0 || r.since < 0) {
      invalid = Error{"Invalid health: negative count or time"};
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

Result<std::vector<pageHealth>> readHealth(const std::string& path) {
  Result<std::optional<std::string>> content = readWholeFile(path, kHealthMaxBytes);
  if (!content) return std::unexpected(content.error());
  if (!*content) return std::vector<pageHealth>{};
  Result<std::vector<pageHealth>> records = decodeHealth(**content);
  if (!records) return fail("read " + path + ": " + records.error().text);
  return records;
}

Result<void> writeHealth(const std::vector<pageHealth>& records, const std::string& path) {
  return replaceFile(path, encodeHealth(records), 0600);
}
