// The pages and states that the benchmarks measure, made the same way by
// every benchmark program so that their figures can be set side by side.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "flat.h"

// The 20 search-result pages of one whole-process cycle, about 700 KB and
// 25 cards each. Neighbouring pages share 10 listings, as result pages
// sorted by date do when new listings push older ones down.
inline constexpr size_t kCyclePages = 20;
inline constexpr size_t kCardsPerPage = 25;
inline constexpr size_t kSharedWithNext = 10;

std::vector<std::string> cyclePages();

// The distinct listings that cyclePages() shows altogether.
size_t cycleListings();

// A sent list of n flats with distinct IDs, sorted, with price texts as the
// pages show them ("£1,250").
std::vector<flat> sentState(size_t n, unsigned seed);
