// A search-result page as a large listing site serves it: a long head, a few
// hundred KB of inline JSON, result cards with header and price links,
// pagination, footer and a tracking noscript. About 700 KB for 25 cards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct Listing {
  int64_t id = 0;
  std::string price;            // the text shown in the price link, e.g. "£1,250 pcm"
  bool headerLink = true;       // card has a property-header anchor
  bool priceLink = true;        // card has a property-price anchor
  std::string channel = "LET";  // "LET" or "BUY", in the links' channel suffix
};

// n listings with distinct random IDs (6 to 9 digits) and rent prices like
// "£1,250 pcm", in the random order a result page shows them.
std::vector<Listing> makeListings(unsigned seed, size_t n = 25);

// The page for these listings, in this order. The seed varies the filler
// (addresses, agents, JSON, images) but not the listing markup.
std::string makeListingPage(const std::vector<Listing>& listings, unsigned seed);

}  // namespace testsupport
