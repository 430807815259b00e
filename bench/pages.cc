/*
 * Makes the input data of the benchmarks from fixed seeds, so that runs of one build measure the
 * same bytes. The result pages are overlapping windows over one pool of listings, rendered one by
 * one. A sent state comes from a random generator of its own, apart from that pool.
 */
#include "pages.h"

#include <algorithm>
#include <random>
#include <set>

#include "support/listing_page.h"

namespace {

const unsigned kSeed = 2024;

}  // namespace

// Each page adds 15 new listings and the last one also its 10 shared ones: 20 * 15 + 10 = 310.
size_t cycleListings() { return kCyclePages * (kCardsPerPage - kSharedWithNext) + kSharedWithNext; }

std::vector<std::string> cyclePages() {
  std::vector<testsupport::Listing> pool = testsupport::makeListings(kSeed, cycleListings());
  std::vector<std::string> pages;
  const size_t step = kCardsPerPage - kSharedWithNext;
  // The last window starts at 19 * 15 = 285 and ends at 310, exactly the end of the pool.
  for (size_t i = 0; i < kCyclePages; ++i) {
    std::vector<testsupport::Listing> cards(
        pool.begin() + static_cast<ptrdiff_t>(i * step),
        pool.begin() + static_cast<ptrdiff_t>(i * step + kCardsPerPage));
    pages.push_back(testsupport::makeListingPage(cards, kSeed + static_cast<unsigned>(i)));
  }
  return pages;
}

std::vector<flat> sentState(size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int64_t> ids(100000, 999999999);
  std::uniform_int_distribution<int> rents(450, 4800);
  // The set both drops repeated draws and yields the IDs in ascending order, which the caller is
  // promised.
  std::set<int64_t> unique;
  while (unique.size() < n) unique.insert(ids(rng));
  std::vector<flat> flats;
  flats.reserve(n);
  for (int64_t id : unique) {
    int rent = rents(rng);
    std::string price = "\xC2\xA3";
    if (rent >= 1000) price += std::to_string(rent / 1000) + ",";
    std::string low = std::to_string(rent % 1000);
    // Behind a thousands part the rest needs three digits: 1005 gives "1," and "005", not "1,5".
    if (rent >= 1000) low.insert(0, 3 - low.size(), '0');
    price += low;
    flats.push_back(flat{id, price});
  }
  return flats;
}
