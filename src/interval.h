// Our own interval text form and parser: no Debian library reads and writes
// intervals as "2h45m0s", "1.5s" or "300ms" with these exact rules.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "error.h"

// Reads an optional sign followed by one or more decimal numbers, each with
// an optional fraction and a unit ("ns", "us", "µs", "μs", "ms", "s", "m",
// "h"), e.g. "300ms", "1.5h", "2h45m", "-1m". A bare "0", "+0" or "-0" is
// zero. Digits of a fraction finer than a nanosecond are cut off. Fails on
// anything else and on values outside the range of std::chrono::nanoseconds
// (a signed 64-bit count).
Result<std::chrono::nanoseconds> parseInterval(std::string_view text);

// Writes d as hours, minutes and seconds ("1h0m0s", "1m30s", "1.5s", "0s"),
// leaving out larger units while they are zero; below one second in the
// largest of ms, µs and ns that fits ("300ms", "1.5µs", "7ns"). Fractions
// carry no trailing zeros; negative values get a leading '-'.
std::string formatInterval(std::chrono::nanoseconds d);
