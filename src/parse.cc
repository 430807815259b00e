#include "parse.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "html/document.h"
#include "site.h"

using html::Node;
using html::NodeType;

std::vector<const Node*> findNodes(const Node* document) {
  std::vector<const Node*> found;
  for (const Node* n = document->firstChild(); n != nullptr; n = html::next(n, document)) {
    if (isListingAnchor(*n)) found.push_back(n);
  }
  return found;
}

namespace {

// Whether text ends in one of the characters of Unicode's White_Space
// property, and if so how many bytes that character takes.
size_t trailingSpace(std::string_view text) {
  static constexpr std::string_view kSpaces[] = {
      "\t",           "\n",           "\v",
      "\f",           "\r",           " ",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
      "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
      "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80",
  };
  for (std::string_view s : kSpaces) {
    if (text.ends_with(s)) return s.size();
  }
  return 0;
}

// The price that one node's data text shows, if any.
std::optional<std::string> priceIn(std::string_view text) {
  if (text.ends_with(" pcm")) {
    text.remove_suffix(4);
    return std::string(text);
  }
  if (text.starts_with("\xC2\xA3")) {
    // Starting with the pound sign, the text has no leading white space.
    while (size_t n = trailingSpace(text)) text.remove_suffix(n);
    return std::string(text);
  }
  return std::nullopt;
}

// The first price among the data texts of the descendants of anchor, in
// document order. An element takes part by its tag name, which can never
// pass (no space, and it begins with an ASCII letter), so only text and
// comments are looked at.
std::optional<std::string> findPrice(const Node* anchor) {
  for (const Node* n = anchor->firstChild(); n != nullptr; n = html::next(n, anchor)) {
    if (n->type != NodeType::Text && n->type != NodeType::Comment) continue;
    if (std::optional<std::string> price = priceIn(n->text())) return price;
  }
  return std::nullopt;
}

}  // namespace

Result<flat> parseNode(const Node* anchor) {
  const html::Attribute* href = anchor->attribute("href", html::kAnyNamespace);
  if (href == nullptr) return fail("Couldn't find URL");
  Result<int64_t> id = parseID(href->value());
  if (!id) return std::unexpected(id.error());
  std::optional<std::string> price = findPrice(anchor);
  if (!price) return fail("Couldn't find price");
  return flat{*id, std::move(*price)};
}

Result<std::vector<flat>> parse(std::string_view page) {
  std::vector<flat> flats;
  {
    std::expected<html::Document, std::string> document = html::parse(page);
    if (!document) return fail(std::move(document.error()));
    for (const Node* anchor : findNodes(document->root())) {
      // An anchor that is no listing is left out without a trace.
      if (Result<flat> f = parseNode(anchor)) flats.push_back(std::move(*f));
    }
  }
  std::sort(flats.begin(), flats.end(),
            [](const flat& a, const flat& b) { return compareID(a, b) < 0; });
  auto last = std::unique(flats.begin(), flats.end(),
                          [](const flat& a, const flat& b) { return a.ID == b.ID; });
  flats.erase(last, flats.end());
  return flats;
}
