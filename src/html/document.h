// The parser's entry point: a page's bytes in, its document tree out.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "html/arena.h"
#include "html/node.h"
#include "html/tree_builder.h"

namespace html {

// A parsed page. Owns every node; texts may be views into the page's bytes,
// so the bytes must outlive the document.
class Document {
 public:
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;

  // The document node; its children are the doctype, comments and <html>.
  const Node* root() const { return root_; }
  // The nodes made and steps taken, against the page's work budget.
  const WorkUsed& used() const { return used_; }
  // The bytes the tree and everything it refers to take besides the page.
  size_t bytes() const { return arena_.bytes(); }

 private:
  friend std::expected<Document, std::string> parse(std::string_view, const WorkBudget&);
  Document() = default;

  Arena arena_;
  Node* root_ = nullptr;
  WorkUsed used_;
};

// Parses a whole page as a browser with scripting enabled would (the
// content of noscript is text). The error is one line: the page exceeded
// its work budget, or memory ran out.
std::expected<Document, std::string> parse(std::string_view bytes);
std::expected<Document, std::string> parse(std::string_view bytes, const WorkBudget& budget);

}  // namespace html
