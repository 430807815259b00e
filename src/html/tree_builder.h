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
// paragraph, end tags search the whole stack); past these bounds the parse
// stops with an error instead.
//
// A step is one visit of a stack entry, list entry or attribute in a search,
// a few nanoseconds at most, so the step bound keeps a failing parse within
// about 0.1 s of CPU per MB. Markup without such amplification makes at most
// about one node per two bytes and needs a few steps per byte, but real
// pages make far fewer: a realistic result page one per 50 bytes, the
// densest of some 110,000 documentation pages one per 13. The node bound,
// one per 4 bytes, keeps even those three times inside it; a node takes 24
// bytes, so the bound keeps the tree within about 6 times the page's size,
// and copies of formatting elements, which it does not count, within their
// own.
// Copies of formatting elements, the nodes that amplification makes, have a
// bound of their own, one per 8 bytes: even sloppy markup (an
// unclosed <font> reopened in every paragraph) makes about one per ten
// bytes, while a hostile page makes thousands per paragraph and should be
// refused before its tree takes more than a few times the page's size.
struct WorkBudget {
  size_t maxNodes;
  size_t maxSteps;
  size_t maxCopies;
  static WorkBudget forPage(size_t bytes) {
    return {bytes / 4 + 10000, 16 * bytes + 100000, bytes / 8 + 10000};
  }
};

// What a parse used of its budget.
struct WorkUsed {
  size_t nodes = 0;
  size_t steps = 0;
  size_t copies = 0;
};

// Tokenizes `text` (decoded input, see decodeInput) and builds its document
// tree in `arena`. `pageBytes` is the size of the page as downloaded, for
// the error line. Returns the document node, or one error line when the
// page exceeds `budget`. May throw std::bad_alloc.
std::expected<Node*, std::string> buildTree(std::string_view text, size_t pageBytes,
                                            const WorkBudget& budget, Arena& arena,
                                            WorkUsed* used = nullptr);

}  // namespace html
