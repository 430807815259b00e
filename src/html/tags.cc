#include "html/tags.h"

#include <array>
#include <cstring>

namespace html {
namespace {

constexpr std::string_view kNames[] = {"",
#define HTML_TAG_NAME(id, name) name,
                                       HTML_TAG_LIST(HTML_TAG_NAME)
#undef HTML_TAG_NAME
};
static_assert(std::size(kNames) == kTagCount);

// Open addressing over a power-of-two table, built once. Every start and end
// tag goes through here, so it must cost a hash and usually one compare.
constexpr size_t kSlots = 512;

constexpr uint32_t hashName(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

struct Table {
  std::array<Tag, kSlots> slots{};
  constexpr Table() {
    for (size_t t = 1; t < kTagCount; ++t) {
      size_t i = hashName(kNames[t]) & (kSlots - 1);
      while (slots[i] != Tag::Unknown) i = (i + 1) & (kSlots - 1);
      slots[i] = static_cast<Tag>(t);
    }
  }
};

constexpr Table kTable;

}  // namespace

Tag lookupTag(std::string_view name) {
  if (name.empty() || name.size() > 15) return Tag::Unknown;
  size_t i = hashName(name) & (kSlots - 1);
  for (;;) {
    Tag t = kTable.slots[i];
    if (t == Tag::Unknown) return t;
    std::string_view known = kNames[static_cast<size_t>(t)];
    if (known.size() == name.size() && std::memcmp(known.data(), name.data(), name.size()) == 0) {
      return t;
    }
    i = (i + 1) & (kSlots - 1);
  }
}

std::string_view tagName(Tag tag) { return kNames[static_cast<size_t>(tag)]; }

}  // namespace html
