#include "vandrel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

TEST(Status, LineForTheServiceManager) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    cycleReport report;
    std::optional<std::time_t> next;
    const char* want;
  } cases[] = {
      {{20, 2, 1, 5, 3},
       1767312000,  // 2026-01-02 00:00:00 UTC
       "Last cycle: 20 pages, 2 failed, 1 without flats; 5 flats announced, 3 not sent; "
       "next cycle at 2026/01/02 00:00:00"},
      {{1, 0, 0, 1, 0},
       std::nullopt,
       "Last cycle: 1 pages, 0 failed, 0 without flats; 1 flats announced, 0 not sent"},
      {{},
       std::nullopt,
       "Last cycle: 0 pages, 0 failed, 0 without flats; 0 flats announced, 0 not sent"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatStatus(c.report, c.next), c.want);
}
