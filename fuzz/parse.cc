// Listing extraction on arbitrary bytes: it fails only on a page too
// complex for its work budget, and what it gives is sorted by ID with each
// ID once and prices in UTF-8.
#include "parse.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view page = bytesOf(data, size);
  Result<std::vector<flat>> flats = parse(page);
  if (!flats) {
    FUZZ_CHECK(flats.error().Text.starts_with("Page too complex: "), flats.error().Text);
    return 0;
  }
  for (size_t i = 0; i < flats->size(); i++) {
    const flat& f = (*flats)[i];
    FUZZ_CHECK(validUtf8(f.Price), visible(f.Price));
    if (i > 0)
      FUZZ_CHECK((*flats)[i - 1].ID < f.ID,
                 std::to_string((*flats)[i - 1].ID) + " then " + std::to_string(f.ID));
  }
  return 0;
}
