#include "messenger.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "utf8.h"

namespace {

const std::string kEuro = "\xE2\x82\xAC";
const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
const std::string kDots = "\xE2\x80\xA6";

std::string times(size_t n, const std::string& s) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(FlatMessage, PriceIsShortenedToFitAndTheAddressKeptWhole) {
  const site where;
  const std::string address = where.URL(flat{7, ""});
  ASSERT_EQ(address, std::string(kSiteBase) + "/properties/7");
  // The units the price may take: all but the line feed and the address.
  const size_t room = kMessageUnits - 1 - address.size();
  struct Case {
    const char* name;
    std::string price;
    std::string shown;  // the price as the message shows it
  } cases[] = {
      {"short", "£1 250", "£1 250"},
      {"empty", "", ""},
      {"exactly the room", std::string(room, 'x'), std::string(room, 'x')},
      {"one unit over", std::string(room + 1, 'x'), std::string(room - 1, 'x') + kDots},
      {"5000 euro signs", times(5000, kEuro), times(room - 1, kEuro) + kDots},
      // Two units each: as many whole ones as fit before the ellipsis.
      {"3000 emoji", times(3000, kGrin), times((room - 1) / 2, kGrin) + kDots},
      // Bytes that are no UTF-8 count one unit each.
      {"invalid bytes", std::string(5000, '\xFF'), std::string(room - 1, '\xFF') + kDots},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = flatMessage(flat{7, c.price}, where);
    EXPECT_EQ(text, c.shown + "\n" + address);
    EXPECT_LE(utf16Units(text), kMessageUnits);
  }
}

// A drop's message: its line, then the address; a line too long for the
// message is shortened at its end, never the address.
TEST(DropMessage, LineThenAddressWithinTheLimit) {
  const site where;
  const std::string address = std::string(kSiteBase) + "/properties/7";
  const size_t room = kMessageUnits - 1 - address.size();
  EXPECT_EQ(dropMessage(flat{7, "£1,100 pcm"}, "£1,250 pcm", priceDrop{12}, where),
            "Price drop: £1,250 pcm → £1,100 pcm (−12%)\n" + address);
  const std::string words(3000, 'w');
  const std::string text =
      dropMessage(flat{7, "£1,100 " + words}, "£1,250 " + words, priceDrop{12}, where);
  EXPECT_EQ(text, "Price drop: £1,250 " + words + " → £1,100 " +
                      words.substr(0, room - 1 - utf16Units("Price drop: £1,250  → £1,100 ") -
                                          words.size()) +
                      kDots + "\n" + address);
  EXPECT_EQ(utf16Units(text), kMessageUnits);
}

TEST(FlatMessage, AddressThatLeavesNoRoomGetsABareEllipsis) {
  const site where{"https://" + std::string(kMessageUnits, 'a') + ".example"};
  const flat f{1, "£900"};
  EXPECT_EQ(flatMessage(f, where), kDots + "\n" + where.URL(f));
}

}  // namespace
