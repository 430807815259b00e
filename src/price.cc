#include "price.h"

#include <limits>

#include "ascii.h"

namespace {

const std::string_view kNoBreakSpace = "\xC2\xA0";            // U+00A0
const std::string_view kNarrowNoBreakSpace = "\xE2\x80\xAF";  // U+202F
const std::string_view kMinusSign = "\xE2\x88\x92";           // U+2212

// The bytes of the white space that text[i...] starts with, or 0.
size_t spaceAt(std::string_view text, size_t i) {
  if (i >= text.size()) return 0;
  char c = text[i];
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return 1;
  std::string_view rest = text.substr(i);
  if (rest.starts_with(kNoBreakSpace)) return kNoBreakSpace.size();
  if (rest.starts_with(kNarrowNoBreakSpace)) return kNarrowNoBreakSpace.size();
  return 0;
}

// The bytes of the separator that text[i...] starts with, or 0.
size_t separatorAt(std::string_view text, size_t i) {
  if (i >= text.size()) return 0;
  char c = text[i];
  if (c == ',' || c == '.' || c == ' ') return 1;
  std::string_view rest = text.substr(i);
  if (rest.starts_with(kNoBreakSpace)) return kNoBreakSpace.size();
  if (rest.starts_with(kNarrowNoBreakSpace)) return kNarrowNoBreakSpace.size();
  return 0;
}

size_t digitsAt(std::string_view text, size_t i) {
  size_t n = 0;
  while (i + n < text.size() && isDigitASCII(text[i + n])) ++n;
  return n;
}

// Where the run of digits and separators that starts at text[i], a digit,
// ends: a separator belongs to it only when a digit directly follows.
size_t runEnd(std::string_view text, size_t i) {
  for (;;) {
    i += digitsAt(text, i);
    size_t sep = separatorAt(text, i);
    if (sep == 0 || i + sep >= text.size() || !isDigitASCII(text[i + sep])) return i;
    i += sep;
  }
}

// Whether what stands right before text[i] makes the number after it
// something else than a price: a sign, or a mark that may start a fraction.
bool signedOrCutBefore(std::string_view text, size_t i) {
  if (i == 0) return false;
  char c = text[i - 1];
  if (c == '-' || c == '+' || c == '.' || c == ',') return true;
  return text.substr(0, i).ends_with(kMinusSign);
}

// The value in hundredths of a run of digits and separators, by the rules
// of priceAmountOf.
std::optional<int64_t> hundredthsOf(std::string_view run) {
  size_t leading = digitsAt(run, 0);
  std::string digits(run.substr(0, leading));
  std::string_view thousands;
  std::string_view fraction;
  size_t i = leading;
  while (i < run.size()) {
    size_t sepBytes = separatorAt(run, i);
    std::string_view sep = run.substr(i, sepBytes);
    i += sepBytes;
    size_t n = digitsAt(run, i);
    std::string_view group = run.substr(i, n);
    i += n;
    if (n == 3) {
      if (!thousands.empty() && sep != thousands) return std::nullopt;
      thousands = sep;
      digits += group;
    } else if (i == run.size() && (sep == "." || sep == ",") && (n == 1 || n == 2)) {
      if (sep == thousands) return std::nullopt;
      fraction = group;
    } else {
      return std::nullopt;
    }
  }
  if (!thousands.empty() && (leading > 3 || run[0] == '0')) return std::nullopt;
  digits += fraction;
  digits.append(2 - fraction.size(), '0');
  std::optional<uint64_t> value =
      decimalASCII(digits, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
  if (!value) return std::nullopt;
  return static_cast<int64_t>(*value);
}

// floor(part * 100 / whole) for 0 <= part < whole, exact for every int64_t
// without a wider type (32-bit targets have none): two digits of the long
// division, each found by adding the remainder ten times modulo whole, so
// that no sum passes 2 * whole.
int percentOf(int64_t part, int64_t whole) {
  const auto w = static_cast<uint64_t>(whole);
  auto remainder = static_cast<uint64_t>(part);
  int percent = 0;
  for (int digit = 0; digit < 2; ++digit) {
    uint64_t next = 0;
    int quotient = 0;
    for (int k = 0; k < 10; ++k) {
      next += remainder;
      if (next >= w) {
        next -= w;
        ++quotient;
      }
    }
    percent = percent * 10 + quotient;
    remainder = next;
  }
  return percent;
}

}  // namespace

std::string_view trimmedPrice(std::string_view text) {
  while (size_t n = spaceAt(text, 0)) text.remove_prefix(n);
  while (!text.empty()) {
    char c = text.back();
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      text.remove_suffix(1);
    } else if (text.ends_with(kNoBreakSpace)) {
      text.remove_suffix(kNoBreakSpace.size());
    } else if (text.ends_with(kNarrowNoBreakSpace)) {
      text.remove_suffix(kNarrowNoBreakSpace.size());
    } else {
      break;
    }
  }
  return text;
}

std::optional<priceAmount> priceAmountOf(std::string_view text) {
  text = trimmedPrice(text);
  std::optional<priceAmount> found;
  for (size_t i = 0; i < text.size();) {
    if (!isDigitASCII(text[i])) {
      ++i;
      continue;
    }
    if (found) return std::nullopt;
    size_t end = runEnd(text, i);
    if (signedOrCutBefore(text, i)) return std::nullopt;
    std::optional<int64_t> hundredths = hundredthsOf(text.substr(i, end - i));
    if (!hundredths) return std::nullopt;
    found = priceAmount{*hundredths, i, end - i};
    i = end;
  }
  return found;
}

std::optional<priceDrop> priceDropOf(std::string_view told, std::string_view listed) {
  told = trimmedPrice(told);
  listed = trimmedPrice(listed);
  std::optional<priceAmount> was = priceAmountOf(told);
  std::optional<priceAmount> now = priceAmountOf(listed);
  if (!was || !now) return std::nullopt;
  if (told.substr(0, was->Offset) != listed.substr(0, now->Offset)) return std::nullopt;
  if (told.substr(was->Offset + was->Length) != listed.substr(now->Offset + now->Length))
    return std::nullopt;
  if (was->Hundredths <= 0 || now->Hundredths >= was->Hundredths) return std::nullopt;
  return priceDrop{percentOf(was->Hundredths - now->Hundredths, was->Hundredths)};
}

std::string dropLine(std::string_view told, std::string_view listed, const priceDrop& drop) {
  std::string line = "Price drop: ";
  line += trimmedPrice(told);
  line += " \u2192 ";
  line += trimmedPrice(listed);
  if (drop.Percent >= 1) line += " (\u2212" + std::to_string(drop.Percent) + "%)";
  return line;
}
