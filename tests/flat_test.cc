#include "flat.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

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

// find gives the last flat of an ID (the one inserted last among equals),
// setPrice changes every flat of the ID and no other.
TEST(Flat, FindAndSetPriceByID) {
  sortedFlats flats({{3, "£3"}, {5, "£5a"}, {5, "£5b"}, {8, "£8"}});
  struct Case {
    int64_t id;
    const char* price;  // nullptr: not found
  } cases[] = {{5, "£5b"}, {3, "£3"}, {8, "£8"}, {1, nullptr}, {4, nullptr}, {9, nullptr}};
  for (const Case& c : cases) {
    const flat* f = flats.find(c.id);
    if (c.price == nullptr) {
      EXPECT_EQ(f, nullptr) << c.id;
    } else {
      ASSERT_NE(f, nullptr) << c.id;
      EXPECT_EQ(f->Price, c.price) << c.id;
    }
  }
  flats.setPrice(5, "£4");
  flats.setPrice(6, "£6");
  EXPECT_EQ(flats.flats(), (std::vector<flat>{{3, "£3"}, {5, "£4"}, {5, "£4"}, {8, "£8"}}));
}
