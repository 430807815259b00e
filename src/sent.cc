#include "sent.h"

#include <algorithm>
#include <string_view>

#include "file.h"
#include "json.h"

namespace {

bool lessID(const flat& a, const flat& b) { return compareID(a, b) < 0; }

// Sorts by ID only when the list is out of order, so that a sorted list
// keeps its exact order.
void sortByID(std::vector<flat>& flats) {
  if (!std::is_sorted(flats.begin(), flats.end(), lessID))
    std::sort(flats.begin(), flats.end(), lessID);
}

}  // namespace

std::string encodeSent(std::vector<flat>& flats) {
  std::string out = "[";
  for (flat& f : flats) {
    if (out.size() > 1) out += ',';
    const JsonField fields[] = {
        {"id", JsonField::Int64, &f.ID, nullptr},
        {"price", JsonField::String, nullptr, &f.Price},
    };
    appendJsonObject(out, fields);
  }
  out += ']';
  return out;
}

Result<std::vector<flat>> decodeSent(std::string_view content) {
  std::vector<flat> flats;
  flat record;
  const JsonField fields[] = {
      {"id", JsonField::Int64, &record.ID, nullptr},
      {"price", JsonField::String, nullptr, &record.Price},
  };
  if (auto r = decodeArray(content, fields, [&] { flats.push_back(record); }); !r) {
    return std::unexpected(r.error());
  }
  for (size_t i = 1; i < flats.size(); i++) {
    if (flats[i].ID < flats[i - 1].ID) return fail("Invalid sent: not sorted");
  }
  return flats;
}

Result<std::vector<flat>> readSent(const std::string& path) {
  Result<std::optional<std::string>> content = readWholeFile(path, kSentMaxBytes);
  if (!content) return std::unexpected(content.error());
  if (!*content) return std::vector<flat>{};
  return decodeSent(**content);
}

Result<void> writeSent(std::vector<flat>& flats, const std::string& path) {
  sortByID(flats);
  return replaceFile(path, encodeSent(flats));
}

std::vector<flat> removeFlats(bool removePresent, const std::vector<flat>& from,
                              std::vector<flat>& ref) {
  sortByID(ref);
  std::vector<flat> kept;
  for (const flat& f : from) {
    auto at = std::lower_bound(ref.begin(), ref.end(), f, lessID);
    bool present = at != ref.end() && compareID(*at, f) == 0;
    if (present != removePresent) kept.push_back(f);
  }
  return kept;
}

std::vector<flat> removeAlreadySent(const std::vector<flat>& pageFlats, std::vector<flat>& sent) {
  return removeFlats(true, pageFlats, sent);
}

std::vector<flat> removeDelisted(const std::vector<flat>& sent, std::vector<flat>& seen) {
  return removeFlats(false, sent, seen);
}
