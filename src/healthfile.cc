#include "healthfile.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>
#include <optional>
#include <unordered_map>

#include "ascii.h"
#include "file.h"
#include "json.h"
#include "redact.h"

namespace {

struct stateName {
  alertState State;
  std::string_view Name;
};
constexpr stateName kStateNames[] = {
    {alertState::none, ""},
    {alertState::logged, "logged"},
    {alertState::owed, "owed"},
    {alertState::told, "told"},
};

std::string_view nameOf(alertState state) {
  for (const stateName& s : kStateNames)
    if (s.State == state) return s.Name;
  return "";
}

std::optional<alertState> stateOf(std::string_view name) {
  for (const stateName& s : kStateNames)
    if (s.Name == name) return s.State;
  return std::nullopt;
}

// A record's members in the file, bound to `r`, with the alert state as
// its name in `alert`.
std::array<jsonField, 12> healthFields(pageHealth& r, std::string& alert) {
  return {{
      {"url", jsonField::string, nullptr, &r.URL},
      {"key", jsonField::string, nullptr, &r.Key},
      {"rank", jsonField::int64, &r.Rank, nullptr},
      {"cycles", jsonField::int64, &r.Cycles, nullptr},
      {"since", jsonField::int64, &r.Since, nullptr},
      {"last", jsonField::string, nullptr, &r.Last},
      {"alert", jsonField::string, nullptr, &alert},
      {"message", jsonField::string, nullptr, &r.Message},
      {"recovery", jsonField::string, nullptr, &r.Recovery},
      {"hold", jsonField::int64, &r.HoldUntil, nullptr},
      {"refusals", jsonField::int64, &r.Refusals, nullptr},
      {"held", jsonField::string, nullptr, &r.HoldReason},
  }};
}

// The latest time a record may hold: the end of the year 9999, or of what
// the platform's time_t holds, should it have 32 bits (the build asks for
// 64 everywhere).
constexpr int64_t kMaxTime =
    std::min<int64_t>(253402300799, static_cast<int64_t>(std::numeric_limits<std::time_t>::max()));

}  // namespace

std::string healthKey(std::string_view shown, int64_t rank) {
  return std::to_string(rank) + " " + std::string(shown);
}

std::vector<std::string> healthKeys(const std::vector<std::string>& addresses) {
  std::unordered_map<std::string_view, std::string> byAddress;
  std::unordered_map<std::string, int64_t> ranks;
  std::vector<std::string> keys;
  keys.reserve(addresses.size());
  for (const std::string& address : addresses) {
    auto [at, added] = byAddress.emplace(address, std::string());
    if (added) {
      std::string shown = asValidUtf8(shownAddress(address));
      at->second = healthKey(shown, ++ranks[shown]);
    }
    keys.push_back(at->second);
  }
  return keys;
}

std::string legacyHealthKey(std::string_view address) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(address.data(), address.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    // Never expected; the address itself would hold the password.
    return {};
  }
  std::string hex;
  for (unsigned int i = 0; i < length; i++) {
    hex += hexDigit(digest[i] >> 4);
    hex += hexDigit(digest[i]);
  }
  return hex;
}

std::string shownAddress(std::string_view address) {
  return maskPassword(std::string(address), address);
}

std::string healthPath(const std::string& statePath) { return statePath + ".health"; }

std::string encodeHealth(const std::vector<pageHealth>& records) {
  pageHealth r;
  std::string alert;
  return encodeArray(records.size(), healthFields(r, alert), [&](size_t i) {
    r = records[i];
    // The identity is the shown address and the rank; the key of older
    // versions is left empty.
    r.Key.clear();
    alert = nameOf(r.Alert);
  });
}

Result<std::vector<pageHealth>> decodeHealth(std::string_view content) {
  std::vector<pageHealth> records;
  pageHealth r;
  std::string alert;
  const std::array<jsonField, 12> fields = healthFields(r, alert);
  std::optional<errorLine> invalid;
  auto take = [&] {
    std::optional<alertState> state = stateOf(alert);
    if (invalid) return;
    if (r.Cycles < 0 || r.Since < 0 || r.Rank < 0 || r.HoldUntil < 0 || r.Refusals < 0) {
      invalid = errorLine{"Invalid health: negative count or time"};
    } else if (r.Since > kMaxTime || r.HoldUntil > kMaxTime) {
      invalid = errorLine{"Invalid health: time out of range"};
    } else if (!state) {
      invalid = errorLine{"Invalid health: unknown alert state"};
    } else if (*state == alertState::owed && r.Message.empty()) {
      invalid = errorLine{"Invalid health: owed alert without a text"};
    } else {
      r.Alert = *state;
      // A record of this version is known by its shown address and rank.
      if (r.Rank > 0) r.Key = healthKey(r.URL, r.Rank);
      records.push_back(r);
    }
  };
  if (Result<void> d = decodeArray(content, fields, take); !d) return std::unexpected(d.error());
  if (invalid) return std::unexpected(*invalid);
  return records;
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

// Gives the records of older versions the identity of their address: a
// record keyed by the digest of its address gets that address's; a keyless
// one that of the one address whose shown form it holds, and is dropped
// when that cannot be told. Gives how many of those were of an address
// still watched.
size_t adoptOldRecords(std::vector<pageHealth>& records,
                       const std::vector<std::string>& addresses) {
  const std::vector<std::string> keys = healthKeys(addresses);
  std::unordered_map<std::string, std::string> byDigest;
  // The identities by shown form as the file held it; "" where two
  // different addresses share one.
  std::unordered_map<std::string, std::string> byShown;
  for (size_t i = 0; i < addresses.size(); i++) {
    byDigest.emplace(legacyHealthKey(addresses[i]), keys[i]);
    auto [at, added] = byShown.emplace(asValidUtf8(shownAddress(addresses[i])), keys[i]);
    if (!added && at->second != keys[i]) at->second.clear();
  }
  size_t lost = 0;
  std::erase_if(records, [&](pageHealth& r) {
    if (r.Rank > 0) return false;
    if (!r.Key.empty()) {
      auto found = byDigest.find(r.Key);
      if (found == byDigest.end()) return true;  // no longer watched
      r.Key = found->second;
      return false;
    }
    auto found = byShown.find(r.URL);
    if (found == byShown.end()) return true;  // no longer watched
    if (found->second.empty()) {
      lost++;
      return true;
    }
    r.Key = found->second;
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
  if (!records) return fail("read " + path + ": " + records.error().Text);
  loaded.Records = std::move(*records);
  if (size_t lost = adoptOldRecords(loaded.Records, addresses); lost > 0) {
    loaded.Note = "read " + path + ": " + std::to_string(lost) +
                  (lost == 1 ? " record" : " records") +
                  " of an older version cannot be told apart from another address's; "
                  "counted afresh";
  }
  return loaded;
}

Result<void> writeHealth(const std::vector<pageHealth>& records, const std::string& path) {
  return replaceFile(path, encodeHealth(records), 0600);
}
