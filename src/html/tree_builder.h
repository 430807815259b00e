// Tree construction for whole documents, by the insertion modes of the
// WHATWG HTML standard ("Tree construction"), with the scripting flag on.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "html/arena.h"
#include "html/node.h"

namespace html {

// Bounds on the work of one parse, proportional to the page's size. The
// standard lets some shapes of markup cost quadratic time and memory (the
// reconstruction of formatting elements copies them into every new
// paragraph); past these bounds the parse stops with an error instead.
struct WorkBudget {
  size_t maxNodes;
  size_t maxSteps;
  static WorkBudget forPage(size_t bytes) {
    return {8 * bytes + 10000, 64 * bytes + 100000};
  }
};

// Tokenizes `text` (decoded input, see decodeInput) and builds its document
// tree in `arena`. `pageBytes` is the size of the page as downloaded, for
// the error line. Returns the document node, or one error line when the
// page exceeds `budget`. May throw std::bad_alloc.
std::expected<Node*, std::string> buildTree(std::string_view text, size_t pageBytes,
                                            const WorkBudget& budget, Arena& arena);

}  // namespace html
