// Listing extraction: turns the bytes of one search-result page into the
// flats it shows, sorted by ID, each ID once.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "error.h"
#include "flat.h"
#include "html/node.h"

// The flats of page, sorted ascending by ID with equal IDs merged. Fails
// only when the page is too complex to parse within its work budget, or
// memory runs out; the page's tree is gone when this returns.
Result<std::vector<flat>> parse(std::string_view page);

// The listing anchors below document (isListingAnchor, site.h), in
// document order.
std::vector<const html::Node*> findNodes(const html::Node* document);

// The flat that one listing anchor shows: the number its href gives
// (parseID, site.h) and its price.
Result<flat> parseNode(const html::Node* anchor);
