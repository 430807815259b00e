#include "html/document.h"

#include <new>

#include "html/input.h"

namespace html {

std::expected<Document, std::string> parse(std::string_view bytes) {
  return parse(bytes, WorkBudget::forPage(bytes.size()));
}

std::expected<Document, std::string> parse(std::string_view bytes, const WorkBudget& budget) {
  if (bytes.size() > kMaxPageBytes) {
    return std::unexpected("Page too large to parse: " + std::to_string(bytes.size()) +
                           " bytes, at most " + std::to_string(kMaxPageBytes));
  }
  try {
    Document doc;
    std::string_view text = decodeInput(bytes, doc.arena_);
    auto root = buildTree(text, bytes.size(), budget, doc.arena_, &doc.used_);
    if (!root) return std::unexpected(std::move(root.error()));
    doc.root_ = *root;
    return doc;
  } catch (const std::bad_alloc&) {
    return std::unexpected("Out of memory parsing a page of " + std::to_string(bytes.size()) +
                           " bytes");
  }
}

}  // namespace html
