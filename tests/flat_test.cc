#include "flat.h"

#include <gtest/gtest.h>

#include <limits>

TEST(Flat, CompareIDLooksOnlyAtID) {
  struct Case {
    int64_t a, b;
    int want;
  } cases[] = {
      {1, 2, -1},
      {2, 1, 1},
      {5, 5, 0},
      {-5, 3, -1},
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), -1},
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareID(flat{c.a, "£1"}, flat{c.b, "£2"}), c.want) << c.a << " vs " << c.b;
  }
}
