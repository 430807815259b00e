#include "interval.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct Parsed {
  std::string text;
  int64_t ns;
};

TEST(ParseInterval, Accepts) {
  const Parsed cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"0s", 0},
      {"300ms", 300 * kMillisecond},
      {"1.5h", kHour + 30 * kMinute},
      {"2h45m", 2 * kHour + 45 * kMinute},
      {"-1m", -kMinute},
      {"+5m", 5 * kMinute},
      {".5s", 500 * kMillisecond},
      {"1.s", kSecond},
      {"1ns", 1},
      {"1us", kMicrosecond},
      {"1\u00b5s", kMicrosecond},
      {"1\u03bcs", kMicrosecond},
      {"2ms3us4ns", 2 * kMillisecond + 3 * kMicrosecond + 4},
      {"1m1m", 2 * kMinute},  // units may repeat, values add up
      {"1h1s1ms", kHour + kSecond + kMillisecond},
      {"0.000000001s", 1},
      {"1.0000000001s", kSecond},                     // below a nanosecond: cut off
      {"1.9999999999s", kSecond + 999999999},          // cut off, not rounded
      {"0.1h", 6 * kMinute},
      {"1.000000000000000000000000000001h", kHour},    // long fraction
      {"0.99999999999999999999999999999999h", kHour - 1},
      {"0000000000000000000000000001s", kSecond},     // leading zeros
      {"9223372036854775807ns", INT64_MAX},
      {"-9223372036854775808ns", INT64_MIN},
      {"2562047h47m16.854775807s", INT64_MAX},
      {"-2562047h47m16.854775808s", INT64_MIN},
      {"9223372036.854775807s", INT64_MAX},
  };
  for (const auto& c : cases) {
    auto got = parseInterval(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().text;
    EXPECT_EQ(*got, c.ns) << c.text;
  }
}

TEST(ParseInterval, Refuses) {
  const std::string cases[] = {
      "",
      "+",
      "-",
      "5",
      "00",
      "1.5",
      "1s5",       // last number without a unit
      "1.h2",
      "s",
      ".s",
      "-.s",
      "1..5s",
      "1d",        // unknown unit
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
    EXPECT_FALSE(got.has_value()) << text << " gave " << (got ? *got : 0);
  }
}

TEST(FormatInterval, Table) {
  const Parsed cases[] = {
      {"0s", 0},
      {"1ns", 1},
      {"999ns", 999},
      {"1\u00b5s", kMicrosecond},
      {"1.5\u00b5s", 1500},
      {"1.001\u00b5s", 1001},
      {"300ms", 300 * kMillisecond},
      {"1.000001ms", kMillisecond + 1},
      {"999.999999ms", kSecond - 1},
      {"1s", kSecond},
      {"1.5s", 1500 * kMillisecond},
      {"1.000000001s", kSecond + 1},
      {"59.9s", 59900 * kMillisecond},
      {"1m0s", kMinute},
      {"1m30s", 90 * kSecond},
      {"5m0s", 5 * kMinute},
      {"1h0m0s", kHour},
      {"1h0m1s", kHour + kSecond},
      {"2h45m0s", 2 * kHour + 45 * kMinute},
      {"-1ns", -1},
      {"-300ms", -300 * kMillisecond},
      {"-1m0s", -kMinute},
      {"-1h0m0.5s", -kHour - 500 * kMillisecond},
      {"2562047h47m16.854775807s", INT64_MAX},
      {"-2562047h47m16.854775808s", INT64_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatInterval(c.ns), c.text) << c.ns;
  }
}

TEST(Interval, ParseReadsWhatFormatWrites) {
  const int64_t values[] = {
      0, 1, -1, 999, 1000, 1001, 123456789, kSecond - 1, kSecond, kSecond + 1, -kSecond,
      59 * kSecond + 999999999, kMinute, 90 * kSecond, kHour, kHour + 1, 25 * kHour + 7,
      -5 * kMinute, 1234567890123456789, INT64_MAX, INT64_MAX - 1, INT64_MIN, INT64_MIN + 1,
  };
  for (int64_t v : values) {
    std::string text = formatInterval(v);
    auto back = parseInterval(text);
    ASSERT_TRUE(back.has_value()) << v << " written as " << text;
    EXPECT_EQ(*back, v) << v << " written as " << text;
  }
}

}  // namespace
