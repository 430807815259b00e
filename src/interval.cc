// Our own interval text form and parser: no Debian library reads and writes
// intervals as "2h45m0s", "1.5s" or "300ms" with these exact rules.
#include "interval.h"

#include <array>
#include <cstdint>
#include <utility>

#include "ascii.h"

namespace {

using std::chrono::nanoseconds;

constexpr uint64_t kLimit = uint64_t{1} << 63;  // |INT64_MIN|

// A unit's length in nanoseconds, unsigned as the arithmetic below is.
constexpr uint64_t in(nanoseconds d) { return static_cast<uint64_t>(d.count()); }
constexpr uint64_t kMicrosecond = in(std::chrono::microseconds(1));
constexpr uint64_t kMillisecond = in(std::chrono::milliseconds(1));
constexpr uint64_t kSecond = in(std::chrono::seconds(1));

// The unit's length in nanoseconds, 0 when it is none of ours.
uint64_t unitValue(std::string_view unit) {
  static const std::array<std::pair<std::string_view, uint64_t>, 8> kUnits{{
      {"ns", 1},
      {"us", kMicrosecond},
      {"\u00b5s", kMicrosecond},  // micro sign
      {"\u03bcs", kMicrosecond},  // Greek small letter mu
      {"ms", kMillisecond},
      {"s", kSecond},
      {"m", in(std::chrono::minutes(1))},
      {"h", in(std::chrono::hours(1))},
  }};
  for (const auto& [name, value] : kUnits) {
    if (name == unit) return value;
  }
  return 0;
}

// floor(0.<digits> * unit), exact for any number of digits: working from
// the last digit back, each step keeps the floor of the value so far, and
// floor((d*unit + x) / 10) == floor((d*unit + floor(x)) / 10).
uint64_t fractionValue(std::string_view digits, uint64_t unit) {
  uint64_t acc = 0;  // never above unit
  for (size_t i = digits.size(); i-- > 0;) {
    acc = (static_cast<uint64_t>(digits[i] - '0') * unit + acc) / 10;
  }
  return acc;
}

}  // namespace

Result<nanoseconds> parseInterval(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return nanoseconds(0);
  if (s.empty()) return fail("Invalid interval");

  uint64_t total = 0;  // at most kLimit
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigitASCII(s[0]))) return fail("Invalid interval");

    size_t n = 0;
    uint64_t whole = 0;
    bool tooLarge = false;
    for (; n < s.size() && isDigitASCII(s[n]); ++n) {
      uint64_t digit = static_cast<uint64_t>(s[n] - '0');
      if (whole > (kLimit - digit) / 10)
        tooLarge = true;
      else
        whole = whole * 10 + digit;
    }
    bool hasWhole = n > 0;
    s.remove_prefix(n);

    std::string_view fraction;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      n = 0;
      while (n < s.size() && isDigitASCII(s[n])) ++n;
      fraction = s.substr(0, n);
      s.remove_prefix(n);
    }
    if (!hasWhole && fraction.empty()) return fail("Invalid interval");

    n = 0;
    while (n < s.size() && s[n] != '.' && !isDigitASCII(s[n])) ++n;
    if (n == 0) return fail("Missing unit in interval");
    uint64_t unit = unitValue(s.substr(0, n));
    s.remove_prefix(n);
    if (unit == 0) return fail("Unknown unit in interval");

    if (tooLarge || whole > kLimit / unit) return fail("Interval out of range");
    uint64_t value = whole * unit + fractionValue(fraction, unit);
    if (value > kLimit - total) return fail("Interval out of range");
    total += value;
  }
  if (negative) {
    if (total == kLimit) return nanoseconds::min();
    return nanoseconds(-static_cast<int64_t>(total));
  }
  if (total == kLimit) return fail("Interval out of range");
  return nanoseconds(static_cast<int64_t>(total));
}

namespace {

// Appends "." and the `width` digits of frac, trailing zeros dropped;
// nothing when frac is 0.
void appendFraction(std::string& out, uint64_t frac, int width) {
  if (frac == 0) return;
  std::string digits(static_cast<size_t>(width), '0');
  for (int i = width - 1; i >= 0; --i) {
    digits[static_cast<size_t>(i)] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  digits.erase(digits.find_last_not_of('0') + 1);
  out += '.';
  out += digits;
}

}  // namespace

std::string formatInterval(nanoseconds d) {
  int64_t ns = d.count();
  // Magnitude as unsigned so that the most negative count has one too.
  uint64_t u = ns < 0 ? uint64_t{0} - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string out;
  if (ns < 0) out += '-';
  if (u == 0) return "0s";
  if (u < kSecond) {
    if (u < kMicrosecond) {
      out += std::to_string(u);
      out += "ns";
    } else if (u < kMillisecond) {
      out += std::to_string(u / kMicrosecond);
      appendFraction(out, u % kMicrosecond, 3);
      out += "\u00b5s";
    } else {
      out += std::to_string(u / kMillisecond);
      appendFraction(out, u % kMillisecond, 6);
      out += "ms";
    }
    return out;
  }
  uint64_t seconds = u / kSecond;
  uint64_t hours = seconds / 3600;
  uint64_t minutes = seconds / 60 % 60;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  out += std::to_string(seconds % 60);
  appendFraction(out, u % kSecond, 9);
  out += 's';
  return out;
}
