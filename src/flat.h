// One listed property, a plain value: the site's listing number and its
// price text. Where its page is belongs to the site (site.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct flat {
  int64_t ID = 0;
  std::string Price;

  bool operator==(const flat&) const = default;
};

// -1, 0 or +1 as a's ID is smaller than, equal to or larger than b's: the
// order of every list of flats. The price is not looked at.
int compareID(const flat& a, const flat& b);

// Flats in ascending ID order, where flats of the same ID keep the order in
// which they came. The sent list and the flats a cycle saw are kept so; the
// list answers whether an ID is in it in logarithmic time.
class sortedFlats {
 public:
  sortedFlats() = default;
  // Takes the flats as they are when already in order (so their exact order
  // survives), or sorts them stably.
  explicit sortedFlats(std::vector<flat> flats);

  // Adds one flat after any of the same ID.
  void insert(flat f);
  // Adds flats that are themselves in ID order (a page's), each after any
  // of the same ID already here.
  void insert(const std::vector<flat>& inOrder);

  bool contains(int64_t id) const;
  // The last flat of the ID, or null when there is none.
  const flat* find(int64_t id) const;
  // Gives every flat of the ID the price.
  void setPrice(int64_t id, const std::string& price);

  const std::vector<flat>& flats() const { return flats_; }
  size_t size() const { return flats_.size(); }
  bool empty() const { return flats_.empty(); }
  std::vector<flat>::const_iterator begin() const { return flats_.begin(); }
  std::vector<flat>::const_iterator end() const { return flats_.end(); }

 private:
  std::vector<flat> flats_;
};
