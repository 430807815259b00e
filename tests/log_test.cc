#include "log.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Log, LineHasLocalDateTimeAndOneNewline) {
  setenv("TZ", "UTC", 1);
  tzset();
  std::time_t t = 1765812345;  // 2025-12-15 15:25:45 UTC
  struct Case {
    const char* msg;
    const char* want;
  } cases[] = {
      {"hello", "2025/12/15 15:25:45 hello\n"},
      {"ends in newline\n", "2025/12/15 15:25:45 ends in newline\n"},
      {"", "2025/12/15 15:25:45 \n"},
      {"two\n\n", "2025/12/15 15:25:45 two\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatLogLine(t, c.msg), c.want);
}

TEST(Log, UsesLocalTimeZone) {
  setenv("TZ", "JST-9", 1);  // UTC+9, POSIX form, needs no zone files
  tzset();
  EXPECT_EQ(formatLogLine(0, "x"), "1970/01/01 09:00:00 x\n");
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(Log, TimeAloneIsTheLinesStamp) {
  setenv("TZ", "JST-9", 1);
  tzset();
  for (std::time_t t : {std::time_t{0}, std::time_t{1765812345}}) {
    std::string line = formatLogLine(t, "x");
    EXPECT_EQ(formatLogTime(t) + " x\n", line);
  }
  EXPECT_EQ(formatLogTime(0), "1970/01/01 09:00:00");
  setenv("TZ", "UTC", 1);
  tzset();
}
