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

TEST(Flat, URLIsBaseThenPropertiesThenDecimalID) {
  std::string base = kSiteBase;
  ASSERT_FALSE(base.empty());
  EXPECT_NE(base.back(), '/');
  struct Case {
    int64_t id;
    const char* tail;
  } cases[] = {
      {123, "/properties/123"},
      {-5, "/properties/-5"},
      {0, "/properties/0"},
      {std::numeric_limits<int64_t>::min(), "/properties/-9223372036854775808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((flat{c.id, "ignored"}.URL()), base + c.tail);
  }
}
