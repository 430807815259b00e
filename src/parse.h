// Listing extraction: turns the bytes of one search-result page into the
// flats it shows, sorted by ID, each ID once.
#pragma once

#include <gumbo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "flat.h"

// The document tree of one page, built as an HTML5 parser with the scripting
// flag set builds it: the content of a noscript element is one raw text and
// never markup. Gumbo parses with scripting off, so the tree is first built
// as Gumbo sees the page; where a noscript then makes it differ from the
// scripting-on tree, the page is parsed again with that noscript turned into
// a raw-text element of the same length. Nodes stay valid while the tree
// lives; the page must outlive the tree.
class tree {
 public:
  static Result<tree> build(std::string_view page);

  tree(tree&&) noexcept;
  tree& operator=(tree&&) noexcept;
  ~tree();

  const GumboNode* document() const;

  // Whether element is a noscript whose content is raw text. Its children in
  // the Gumbo tree are then to be ignored.
  bool rawNoscript(const GumboNode* element) const;

  // The raw content of such a noscript, as its text node holds it: line
  // breaks made line feeds and NUL characters replaced. Empty when the
  // element has no content (and so no text node).
  std::string noscriptText(const GumboNode* element) const;

  // How many times Gumbo parsed the page: 1 unless a noscript forced another
  // look.
  int parses() const;

 private:
  struct state;
  explicit tree(std::unique_ptr<state> s);
  std::unique_ptr<state> s_;
};

// The flats of page, sorted ascending by ID with equal IDs merged.
Result<std::vector<flat>> parse(std::string_view page);

// The listing anchors below document, in document order.
std::vector<const GumboNode*> findNodes(const GumboNode* document);

// The first attribute of element, in page order, named exactly name, or null.
const GumboAttribute* matchAttr(const GumboNode* element, std::string_view name);

// The flat that one listing anchor of t shows.
Result<flat> parseNode(const tree& t, const GumboNode* anchor);

// The listing number in a link such as "/properties/123#/?channel=RES_LET".
Result<int64_t> parseID(std::string_view link);
