// Writes a realistic search-result page to standard output, for demos and
// measurements: gen-listing-page [SEED [COUNT]].
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/listing_page.h"

int main(int argc, char** argv) {
  unsigned seed = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 1;
  size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 25;
  std::string page = testsupport::makeListingPage(testsupport::makeListings(seed, count), seed);
  return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() ? 0 : 1;
}
