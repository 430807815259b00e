// The html5lib tree-construction text form of a document: one "| " line per
// node and attribute, two blanks per depth, so that our tree can be compared
// with the conformance data and with any other parser's output.
#pragma once

#include <string>

#include "html/node.h"

namespace html {

// The lines for every descendant of root (a document node), each ending in
// a line feed. A template's children are printed under a "content" line.
std::string dump(const Node* root);

}  // namespace html
