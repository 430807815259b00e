// One listed property: the site's listing number and its price text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct flat {
  int64_t ID = 0;
  std::string Price;

  // The flat's property-page address on the listing site.
  std::string URL() const;

  bool operator==(const flat&) const = default;
};

// -1, 0 or +1 as a's ID is smaller than, equal to or larger than b's.
// The price is not looked at.
int compareID(const flat& a, const flat& b);

// Scheme and host of the listing site, without a trailing slash.
extern const char* const kSiteBase;
