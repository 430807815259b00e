/*
 * Tables pin down how parseInterval reads text such as 2h45m into signed nanoseconds and how
 * formatInterval writes them out. The parser adds up number-and-unit terms under one leading sign
 * and gives a value or an error. The last test joins the two, sending values through the formatter
 * and then the parser, so a change to the written form must stay within what the parser accepts.
 */
#include "interval.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

struct Parsed {
  std::string text;
  nanoseconds ns;
};

TEST(ParseInterval, Accepts) {
  // A fraction is scaled by its unit and cut at the nanosecond: 0.1h is 360s, or 6min. The
  // negative range reaches one further than the positive, so 9223372036854775808ns is accepted
  // only with a minus sign.
  const Parsed cases[] = {
      {"0", 0ns},
      {"+0", 0ns},
      {"-0", 0ns},
      {"0s", 0ns},
      {"300ms", 300ms},
      {"1.5h", 1h + 30min},
      {"2h45m", 2h + 45min},
      {"-1m", -1min},
      {"+5m", 5min},
      {".5s", 500ms},
      {"1.s", 1s},
      {"1ns", 1ns},
      {"1us", 1us},
      {"1\u00b5s", 1us},
      {"1\u03bcs", 1us},
      {"2ms3us4ns", 2ms + 3us + 4ns},
      {"1m1m", 2min},  // units may repeat, values add up
      {"1h1s1ms", 1h + 1s + 1ms},
      {"0.000000001s", 1ns},
      {"1.0000000001s", 1s},                // below a nanosecond: cut off
      {"1.9999999999s", 1s + 999999999ns},  // cut off, not rounded
      {"0.1h", 6min},
      {"1.000000000000000000000000000001h", 1h},  // long fraction
      {"0.99999999999999999999999999999999h", 1h - 1ns},
      {"0000000000000000000000000001s", 1s},  // leading zeros
      {"9223372036854775807ns", nanoseconds::max()},
      {"-9223372036854775808ns", nanoseconds::min()},
      {"2562047h47m16.854775807s", nanoseconds::max()},
      {"-2562047h47m16.854775808s", nanoseconds::min()},
      {"9223372036.854775807s", nanoseconds::max()},
  };
  for (const auto& c : cases) {
    auto got = parseInterval(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Text;
    EXPECT_EQ(*got, c.ns) << c.text;
  }
}

TEST(ParseInterval, Refuses) {
  // A number needs a unit; a single 0 may stand without one, but 00 may not. The range limit holds
  // for the sum as well as for each term: 9223372036854775807ns fits, and 1ns more does not.
  const std::string cases[] = {
      "",
      "+",
      "-",
      "5",
      "00",
      "1.5",
      "1s5",  // last number without a unit
      "1.h2",
      "s",
      ".s",
      "-.s",
      "1..5s",
      "1d",  // unknown unit
      "1sec",
      "1S",
      "1 s",
      " 1s",
      "1s ",
      "--1s",
      "+-1s",
      "1s-1s",
      "\u00b5s",
      "9223372036854775808ns",
      "-9223372036854775809ns",
      "2562048h",
      "9223372036.854775808s",
      "99999999999999999999999s",
      "18446744073709551616ns",  // 2^64: must not wrap to 0
      "9223372036854775807ns1ns",
      "-9223372036854775808ns1ns",
      "9223372036854775808ns9223372036854775808ns",  // sum is 2^64
  };
  for (const auto& text : cases) {
    auto got = parseInterval(text);
    EXPECT_FALSE(got.has_value()) << text << " gave " << (got ? got->count() : 0);
  }
}

TEST(FormatInterval, Table) {
  struct Formatted {
    nanoseconds ns;
    std::string text;
  };
  // Below a second one unit carries the fraction, so 1001ns is 1.001 microseconds. From a minute
  // up the smaller units are written even when zero, as in 1h0m0s. The lowest value cannot simply
  // be negated, as its magnitude does not fit the signed type.
  const Formatted cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1\u00b5s"},
      {1500ns, "1.5\u00b5s"},
      {1001ns, "1.001\u00b5s"},
      {300ms, "300ms"},
      {1ms + 1ns, "1.000001ms"},
      {1s - 1ns, "999.999999ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {1s + 1ns, "1.000000001s"},
      {59900ms, "59.9s"},
      {1min, "1m0s"},
      {90s, "1m30s"},
      {5min, "5m0s"},
      {1h, "1h0m0s"},
      {1h + 1s, "1h0m1s"},
      {2h + 45min, "2h45m0s"},
      {-1ns, "-1ns"},
      {-300ms, "-300ms"},
      {-1min, "-1m0s"},
      {-1h - 500ms, "-1h0m0.5s"},
      {nanoseconds::max(), "2562047h47m16.854775807s"},
      {nanoseconds::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatInterval(c.ns), c.text) << c.ns.count();
  }
}

TEST(Interval, ParseReadsWhatFormatWrites) {
  const nanoseconds values[] = {
      0ns,
      1ns,
      -1ns,
      999ns,
      1000ns,
      1001ns,
      123456789ns,
      1s - 1ns,
      1s,
      1s + 1ns,
      -1s,
      59s + 999999999ns,
      1min,
      90s,
      1h,
      1h + 1ns,
      25h + 7ns,
      -5min,
      1234567890123456789ns,
      nanoseconds::max(),
      nanoseconds::max() - 1ns,
      nanoseconds::min(),
      nanoseconds::min() + 1ns,
  };
  for (nanoseconds v : values) {
    std::string text = formatInterval(v);
    auto back = parseInterval(text);
    // Stops the test on a failed parse, since *back may only be read when there is a value.
    ASSERT_TRUE(back.has_value()) << v.count() << " written as " << text;
    EXPECT_EQ(*back, v) << v.count() << " written as " << text;
  }
}

}  // namespace
