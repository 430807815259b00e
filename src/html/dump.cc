/*
 * Walks the tree in document order without recursion and appends each node's lines to one string.
 * The helpers print a single node and never descend; dump alone moves between nodes and keeps the
 * depth, which must drop on the way up by exactly what it rose on the way down.
 */
#include "html/dump.h"

#include <algorithm>
#include <vector>

namespace html {
namespace {

void indent(std::string& out, size_t depth) {
  out += "| ";
  out.append(depth * 2, ' ');
}

std::string_view nsPrefix(Namespace ns) {
  switch (ns) {
    case Namespace::SVG: return "svg ";
    case Namespace::MathML: return "math ";
    case Namespace::HTML: break;
  }
  return {};
}

std::string attrName(const Attribute& a) {
  std::string name;
  // The prefix is followed by a blank, not a colon: xlink:href prints as "xlink href".
  if (a.ns() != AttrNamespace::None) {
    name += a.prefix();
    name += ' ';
  }
  name += a.name();
  return name;
}

void element(std::string& out, const Node* n, size_t depth) {
  indent(out, depth);
  out += '<';
  out += nsPrefix(n->ns);
  out += n->name();
  out += ">\n";
  std::vector<std::pair<std::string, std::string_view>> attrs;
  for (const Attribute& a : n->attributes()) attrs.emplace_back(attrName(a), a.value());
  // Sorting by printed name, prefix included, makes the output independent of the attributes'
  // order in the page.
  std::sort(attrs.begin(), attrs.end());
  for (const auto& [name, value] : attrs) {
    indent(out, depth + 1);
    out += name;
    out += "=\"";
    out += value;
    out += "\"\n";
  }
}

// Nodes nested inside a template print one level deeper than in our tree,
// under the template's "content" line.
bool isTemplate(const Node* n) { return n->is(Tag::Template); }

}  // namespace

std::string dump(const Node* root) {
  std::string out;
  size_t depth = 0;  // of the current node's lines
  const Node* n = root->firstChild();
  while (n) {
    switch (n->type) {
      case NodeType::Element: element(out, n, depth); break;
      case NodeType::Text:
        indent(out, depth);
        out += '"';
        out += n->text();
        out += "\"\n";
        break;
      case NodeType::Comment:
        indent(out, depth);
        out += "<!-- ";
        out += n->text();
        out += " -->\n";
        break;
      case NodeType::Doctype:
        indent(out, depth);
        out += "<!DOCTYPE ";
        out += n->name();
        // One identifier is enough to print both, so a lone system identifier follows an empty
        // pair of quotes.
        if (!n->publicId().empty() || !n->systemId().empty()) {
          out += " \"";
          out += n->publicId();
          out += "\" \"";
          out += n->systemId();
          out += '"';
        }
        out += ">\n";
        break;
      case NodeType::Document: break;
    }
    if (n->firstChild()) {
      ++depth;
      if (isTemplate(n)) {
        indent(out, depth);
        out += "content\n";
        ++depth;
      }
      n = n->firstChild();
      continue;
    }
    // A template without children still gets its "content" line; depth itself stays as it is,
    // since nothing is entered.
    if (isTemplate(n)) {
      indent(out, depth + 1);
      out += "content\n";
    }
    // Climb to the next sibling, leaving the depth of each closed parent.
    while (n != root && !n->nextSibling()) {
      n = n->parent();
      // Leaves before the subtraction: root's children are at depth 0, and the unsigned depth
      // would wrap.
      if (n == root) break;
      depth -= isTemplate(n) ? 2 : 1;
    }
    n = n == root ? nullptr : n->nextSibling();
  }
  return out;
}

}  // namespace html
