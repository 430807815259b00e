#include "sent.h"

#include <array>
#include <string_view>

#include "file.h"
#include "json.h"

namespace {

// The members of one flat in the file, filled from and into `record`.
std::array<jsonField, 2> sentFields(flat& record) {
  return {{
      {"id", jsonField::int64, &record.ID, nullptr},
      {"price", jsonField::string, nullptr, &record.Price},
  }};
}

}  // namespace

std::string encodeSent(const std::vector<flat>& flats) {
  flat record;
  return encodeArray(flats.size(), sentFields(record), [&](size_t i) { record = flats[i]; });
}

Result<std::vector<flat>> decodeSent(std::string_view content) {
  std::vector<flat> flats;
  flat record;
  const std::array<jsonField, 2> fields = sentFields(record);
  if (auto r = decodeArray(content, fields, [&] { flats.push_back(record); }); !r) {
    return std::unexpected(r.error());
  }
  for (size_t i = 1; i < flats.size(); i++) {
    if (flats[i].ID < flats[i - 1].ID) return fail("Invalid sent: not sorted");
  }
  return flats;
}

Result<sortedFlats> readSent(const std::string& path) {
  // A link at the path is refused, not read: the write that ends the cycle
  // replaces whatever is at the path, so a link followed here would be
  // read and then turned into a plain file, leaving what it pointed to
  // behind with the old list. The directories above may be links (the
  // service's /var/lib/vandrel is one).
  Result<std::optional<std::string>> content =
      readWholeFile(path, kSentMaxBytes, /*followLink=*/false);
  if (!content) return std::unexpected(content.error());
  if (!*content) return sortedFlats{};
  Result<std::vector<flat>> flats = decodeSent(**content);
  if (!flats) return std::unexpected(flats.error());
  return sortedFlats(std::move(*flats));
}

Result<void> writeSent(const sortedFlats& flats, const std::string& path) {
  return replaceFile(path, encodeSent(flats.flats()));
}

std::vector<flat> removeFlats(bool removePresent, const std::vector<flat>& from,
                              const sortedFlats& ref) {
  std::vector<flat> kept;
  for (const flat& f : from) {
    if (ref.contains(f.ID) != removePresent) kept.push_back(f);
  }
  return kept;
}

std::vector<flat> removeAlreadySent(const std::vector<flat>& pageFlats, const sortedFlats& sent) {
  return removeFlats(true, pageFlats, sent);
}

sortedFlats removeDelisted(const sortedFlats& sent, const sortedFlats& seen) {
  // Kept in the sent list's own order.
  return sortedFlats(removeFlats(false, sent.flats(), seen));
}
