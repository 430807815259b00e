#include "price.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

// The spaces a price text may use: U+00A0 and U+202F; and U+2009, a thin
// space, which is none of the separators.
const std::string kNbsp = "\xC2\xA0";
const std::string kNarrow = "\xE2\x80\xAF";
const std::string kThin = "\xE2\x80\x89";

const int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(Price, AmountIsReadExactlyWithWhereItStands) {
  struct Case {
    std::string text;
    std::optional<int64_t> hundredths;
    std::string amount;  // the amount's bytes in the trimmed text
  } cases[] = {
      {"£1,250", 125000, "1,250"},
      {"£1,250.50", 125050, "1,250.50"},
      {"£1,250.5", 125050, "1,250.5"},
      {"£1250.05", 125005, "1250.05"},
      {"1 250 €", 125000, "1 250"},
      {"€1.250,50", 125050, "1.250,50"},
      {"€1.250", 125000, "1.250"},
      {"€12,5", 1250, "12,5"},
      {"£950 pcm", 95000, "950"},
      {"£1250", 125000, "1250"},
      {"$1,234,567", 123456700, "1,234,567"},
      {"1" + kNbsp + "250" + kNbsp + "€", 125000, "1" + kNbsp + "250"},
      {"1" + kNarrow + "250,5" + kNarrow + "€", 125050, "1" + kNarrow + "250,5"},
      {"\t " + kNbsp + "£1,250 pcm\r\n" + kNarrow, 125000, "1,250"},
      {"£0", 0, "0"},
      {"£1,250.", 125000, "1,250"},  // a full stop that ends the text
      // The largest amount an int64_t of hundredths holds, and one past it.
      {"£92,233,720,368,547,758.07", kMax, "92,233,720,368,547,758.07"},
      {"£92,233,720,368,547,758.08", std::nullopt, ""},
      {"£9223372036854775807", std::nullopt, ""},
      // No amount, or more than one.
      {"", std::nullopt, ""},
      {"POA", std::nullopt, ""},
      {"Price on application", std::nullopt, ""},
      {"£1,250 - £1,400", std::nullopt, ""},
      {"£1,250-£1,400", std::nullopt, ""},
      {"2 bed, £1,250", std::nullopt, ""},
      {"1" + kThin + "250", std::nullopt, ""},
      // Runs that are no amount.
      {"£1,25,0", std::nullopt, ""},
      {"£1,2500", std::nullopt, ""},
      {"£1,250.500", std::nullopt, ""},
      {"£1,250.5.0", std::nullopt, ""},
      {"£1,250,50", std::nullopt, ""},  // decimal mark as the thousands separator
      {"£1.250.50", std::nullopt, ""},
      {"£1,234.567", std::nullopt, ""},  // mixed thousands separators
      {"1 234,567", std::nullopt, ""},
      {"1" + kNbsp + "234 567", std::nullopt, ""},
      {"1 250 50", std::nullopt, ""},  // a space is never a decimal mark
      {"1 25", std::nullopt, ""},
      {"£12345,678", std::nullopt, ""},  // more than three digits lead
      {"£0,250", std::nullopt, ""},
      {"£-1,250", std::nullopt, ""},
      {"£+950", std::nullopt, ""},
      {"£\xE2\x88\x92"
       "950",
       std::nullopt, ""},
      {"£.50", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    std::optional<priceAmount> got = priceAmountOf(c.text);
    SCOPED_TRACE(testing::PrintToString(c.text));
    ASSERT_EQ(got.has_value(), c.hundredths.has_value());
    if (!got) continue;
    EXPECT_EQ(got->Hundredths, *c.hundredths);
    EXPECT_EQ(trimmedPrice(c.text).substr(got->Offset, got->Length), c.amount);
  }
}

TEST(Price, DropOnlyBetweenTextsWrittenAlike) {
  struct Case {
    std::string told, listed;
    std::optional<int> percent;  // nothing: not a drop
  } cases[] = {
      {"£1,250", "£1,100", 12},
      {"£1,250", "£1,101", 11},  // 11.92% rounds down
      {"£1,000", "£999", 0},     // 0.1%
      {"£100", "£99", 1},
      {"£1,250.50", "£1,250", 0},
      {"£1,250", "£1,249.9", 0},
      {"£1,250 pcm", "£950 pcm", 24},
      {"£1,250", "£0", 100},
      {"£1,250", "£1,400", std::nullopt},
      {"£1,250", "£1,250", std::nullopt},
      {"£1,250", "£1250.00", std::nullopt},
      {"£0", "£0", std::nullopt},
      // Different signs or words around the amount.
      {"£1,250", "€1,100", std::nullopt},
      {"£1,250 pcm", "£1,100 pw", std::nullopt},
      {"£1,250 pcm", "£1,100", std::nullopt},
      {"£1,250", "£ 1,100", std::nullopt},
      {"£1,250pcm", "£1,100 pcm", std::nullopt},
      // No one amount on a side.
      {"POA", "£1,100", std::nullopt},
      {"£1,250", "POA", std::nullopt},
      {"£1,250", "£1,000 - £1,100", std::nullopt},
      {"£1,250", "£1,25,0", std::nullopt},
      {"£1,250", "£1,100,50", std::nullopt},
      {"£1,250", "£-1,100", std::nullopt},
      // Each separator.
      {"£1.250", "£1.100", 12},
      {"1 250 €", "1 100 €", 12},
      {"1" + kNbsp + "250 €", "1" + kNbsp + "100 €", 12},
      {"1" + kNarrow + "250 €", "1" + kNarrow + "100 €", 12},
      {"1 250 €", "1" + kNbsp + "100 €", 12},  // only the amount differs
      {"€1.250,50", "€1.100,25", 12},          // 12.01%
      // White space around the texts is not compared.
      {"  £1,250\n", kNbsp + "£1,100" + kNarrow + "\t", 12},
      {"£1,250" + kNbsp, kNarrow + "£1,100", 12},
      {"£1,250 pcm" + kNarrow, "£1,100 pcm\r", 12},
      // Amounts whose differences times 100 overflow an int64_t.
      {"£90,000,000,000,000,000", "£45,000,000,000,000,000", 50},
      {"£92,233,720,368,547,758.07", "£0.01", 99},
      {"£92,233,720,368,547,758.07", "£92,233,720,368,547,758.06", 0},
      {"£92,233,720,368,547,758", "£91,311,383,164,862,280.42", 1},
      {"£92,233,720,368,547,758", "£91,311,383,164,862,280.43", 0},
      {"£92,233,720,368,547,758.08", "£1", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<priceDrop> got = priceDropOf(c.told, c.listed);
    SCOPED_TRACE(testing::PrintToString(c.told) + " to " + testing::PrintToString(c.listed));
    ASSERT_EQ(got.has_value(), c.percent.has_value());
    if (!got) continue;
    EXPECT_EQ(got->Percent, *c.percent);
  }
}

TEST(Price, DropLineQuotesTheTrimmedTexts) {
  struct Case {
    std::string told, listed, line;
  } cases[] = {
      {"£1,250", "£1,100", "Price drop: £1,250 \u2192 £1,100 (\u221212%)"},
      {"£1,250", "£1,249", "Price drop: £1,250 \u2192 £1,249"},
      {" £1,250 pcm\n", kNbsp + "£950 pcm", "Price drop: £1,250 pcm \u2192 £950 pcm (\u221224%)"},
      {"1" + kNarrow + "250 €", "1" + kNarrow + "000 €",
       "Price drop: 1" + kNarrow + "250 € \u2192 1" + kNarrow + "000 € (\u221220%)"},
      {"£1,250", "£0", "Price drop: £1,250 \u2192 £0 (\u2212100%)"},
  };
  for (const Case& c : cases) {
    std::optional<priceDrop> drop = priceDropOf(c.told, c.listed);
    ASSERT_TRUE(drop) << c.told << " to " << c.listed;
    EXPECT_EQ(dropLine(c.told, c.listed, *drop), c.line);
  }
}

}  // namespace
