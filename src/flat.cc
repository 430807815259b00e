/*
 * Keeps flats in a vector sorted by ID, so that lookups can be binary searches. Both inserts hold
 * that order. Flats of equal ID stand side by side, the latest inserted last, and that last one is
 * what find gives.
 */
#include "flat.h"

#include <algorithm>
#include <iterator>
#include <utility>

int compareID(const flat& a, const flat& b) {
  if (a.ID < b.ID) return -1;
  if (a.ID > b.ID) return 1;
  return 0;
}

namespace {

bool before(const flat& a, const flat& b) { return compareID(a, b) < 0; }

}  // namespace

sortedFlats::sortedFlats(std::vector<flat> flats) : flats_(std::move(flats)) {
  if (!std::is_sorted(flats_.begin(), flats_.end(), before))
    std::stable_sort(flats_.begin(), flats_.end(), before);
}

void sortedFlats::insert(flat f) {
  auto at = std::upper_bound(flats_.begin(), flats_.end(), f, before);
  flats_.insert(at, std::move(f));
}

// inOrder must already be sorted by ID, since the merge needs two sorted runs: 2, 5 and 3, 5
// become 2, 3, 5, 5.
void sortedFlats::insert(const std::vector<flat>& inOrder) {
  size_t middle = flats_.size();
  flats_.insert(flats_.end(), inOrder.begin(), inOrder.end());
  // Stable: on equal IDs the flats already here come first.
  std::inplace_merge(flats_.begin(), flats_.begin() + static_cast<std::ptrdiff_t>(middle),
                     flats_.end(), before);
}

bool sortedFlats::contains(int64_t id) const { return find(id) != nullptr; }

const flat* sortedFlats::find(int64_t id) const {
  auto end = std::upper_bound(flats_.begin(), flats_.end(), id,
                              [](int64_t want, const flat& f) { return want < f.ID; });
  // Among IDs 2, 5, 5, 7 a search for 5 ends at 7, so the match is the one before. An insert can
  // invalidate the pointer returned.
  if (end == flats_.begin() || std::prev(end)->ID != id) return nullptr;
  return &*std::prev(end);
}

void sortedFlats::setPrice(int64_t id, const std::string& price) {
  auto at = std::lower_bound(flats_.begin(), flats_.end(), id,
                             [](const flat& f, int64_t want) { return f.ID < want; });
  // Duplicates all get the price; the order ignores it, so no new sort is needed.
  for (; at != flats_.end() && at->ID == id; ++at) at->Price = price;
}
