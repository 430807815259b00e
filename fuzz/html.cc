// The HTML parser on arbitrary bytes: it either builds a tree or refuses the
// page as too complex; the tree never holds more nodes than the page's work
// budget allows, every text in it is valid UTF-8, its links agree, and a
// walk over it ends.
#include "html/document.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view page = bytesOf(data, size);
  auto document = html::parse(page);
  if (!document) {
    FUZZ_CHECK(document.error().starts_with("Page too complex: "), document.error());
    return 0;
  }
  const html::Node* root = document->root();
  // Nodes from the page's markup, and copies of formatting elements.
  const html::WorkBudget allowed = html::WorkBudget::forPage(size);
  const size_t budget = allowed.maxNodes + allowed.maxCopies;
  size_t nodes = 0;
  for (const html::Node* n = root->firstChild(); n != nullptr; n = html::next(n, root)) {
    FUZZ_CHECK(++nodes <= budget, "more nodes than the budget of " + std::to_string(budget));
    FUZZ_CHECK(n->parent() != nullptr, "a node without a parent");
    FUZZ_CHECK(n->nextSibling() == nullptr || n->nextSibling()->prevSibling() == n,
               "sibling links");
    FUZZ_CHECK(n->parent()->firstChild() != n || n->prevSibling() == nullptr, "first child links");
    FUZZ_CHECK(n->nextSibling() != nullptr || n->parent()->lastChild() == n, "last child links");
    switch (n->type) {
      case html::NodeType::Text:
      case html::NodeType::Comment: FUZZ_CHECK(validUtf8(n->text()), visible(n->text())); break;
      case html::NodeType::Element:
        FUZZ_CHECK(!n->name().empty(), "an element without a name");
        for (const html::Attribute& a : n->attributes()) {
          FUZZ_CHECK(validUtf8(a.name()) && validUtf8(a.value()), visible(a.value()));
        }
        break;
      default: break;
    }
  }
  return 0;
}
