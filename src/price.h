// Price drops: whether a flat's price text, as the page lists it now, is
// lower than the price text the chat was last told, and the line that says
// so. Only texts that hold one amount, written the same way around it (the
// same currency sign, the same words), are compared; anything else is never
// a drop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The text without the white space at either end: ASCII space, tab, CR and
// LF, U+00A0 and U+202F.
std::string_view trimmedPrice(std::string_view text);

// The one amount of a trimmed price text: its value in hundredths and where
// its digits and separators stand in the trimmed text.
struct priceAmount {
  int64_t Hundredths = 0;
  size_t Offset = 0;
  size_t Length = 0;

  bool operator==(const priceAmount&) const = default;
};

// The amount of the text (trimmed first) when it holds exactly one: one
// run that starts with a digit and goes on through digits and through the
// separators ',', '.', ' ', U+00A0 and U+202F that a digit directly
// follows. In the run a separator followed by exactly three digits is a
// thousands separator, and a last '.' or ',' followed by one or two digits
// is the decimal mark: "£1,250.50", "1 250 €", "€1.250,50", "£950 pcm".
// Nothing when the text holds no run or more than one ("£1,250 - £1,400"),
// or when its run is not read by those rules or is not sound:
// - its thousands separators are not all the same character;
// - its decimal mark is the character of its thousands separators
//   ("1,250,50");
// - the digits before the first thousands separator are more than three or
//   start with 0 ("12345,678", "0,250");
// - a sign ('-', '+', U+2212) or a '.' or ',' stands right before it;
// - its value in hundredths does not fit an int64_t.
std::optional<priceAmount> priceAmountOf(std::string_view text);

// A price that went down: by how many whole percent of the told price,
// rounded down, 0 when by less than one percent.
struct priceDrop {
  int Percent = 0;

  bool operator==(const priceDrop&) const = default;
};

// The drop from `told`, the price text the chat was last told, to `listed`,
// the one the page lists now, when both hold one amount, the trimmed texts
// are byte for byte the same before and after it, and the listed amount is
// lower than a told amount above zero. Nothing otherwise: a rise, the same
// amount, texts that do not compare ("£1,250 pcm" and "£1,100 pw", "£1,250"
// and "€1,100").
std::optional<priceDrop> priceDropOf(std::string_view told, std::string_view listed);

// The chat's line for a drop, with the trimmed texts:
// "Price drop: £1,250 → £1,100 (−12%)", where the arrow is U+2192 and the
// minus U+2212; without the percentage when it is 0.
std::string dropLine(std::string_view told, std::string_view listed, const priceDrop& drop);
