// Our own interval text form and parser: no Debian library reads and writes
// intervals as "2h45m0s", "1.5s" or "300ms" with these exact rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"

// Intervals are signed counts of nanoseconds.
inline constexpr int64_t kNanosecond = 1;
inline constexpr int64_t kMicrosecond = 1000 * kNanosecond;
inline constexpr int64_t kMillisecond = 1000 * kMicrosecond;
inline constexpr int64_t kSecond = 1000 * kMillisecond;
inline constexpr int64_t kMinute = 60 * kSecond;
inline constexpr int64_t kHour = 60 * kMinute;

// Reads an optional sign followed by one or more decimal numbers, each with
// an optional fraction and a unit ("ns", "us", "µs", "μs", "ms", "s", "m",
// "h"), e.g. "300ms", "1.5h", "2h45m", "-1m". A bare "0", "+0" or "-0" is
// zero. Digits of a fraction finer than a nanosecond are cut off. Fails on
// anything else and on values outside the int64 nanosecond range.
Result<int64_t> parseInterval(std::string_view text);

// Writes ns as hours, minutes and seconds ("1h0m0s", "1m30s", "1.5s", "0s"),
// leaving out larger units while they are zero; below one second in the
// largest of ms, µs and ns that fits ("300ms", "1.5µs", "7ns"). Fractions
// carry no trailing zeros; negative values get a leading '-'.
std::string formatInterval(int64_t ns);
