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
// stops with an error instead. Markup whose work per byte is bounded, however
// sloppy, stays inside them.
//
// A step is one visit of a stack entry, list entry or attribute in a search,
// a few nanoseconds at most, so the step bound keeps a failing parse within
// about 0.1 s of CPU per MB. Markup without such amplification makes at most
// about one node per two bytes and needs a few steps per byte, but real
// pages make far fewer: a realistic result page one per 50 bytes, the
// densest of some 110,000 documentation pages one per 13. The node bound,
// one per 4 bytes of nodes made from the page's own markup, keeps even those
// three times inside it; a node takes 24 bytes.
//
// Copies of formatting elements, the nodes that amplification makes, are
// bounded apart. The adoption agency copies at most four elements in each of
// its eight rounds, so misnested end tags make a few copies each, however
// many came before. A reconstruction copies every formatting element closed
// since the last marker; with alike attributes there are at most three of
// each of the fourteen formatting names (the "Noah's Ark" clause),
// kFreeReopened in all. Only distinct attributes make the list longer, and a
// page that reopens such a list in paragraph after paragraph builds a tree of
// the list's length times the paragraphs: the copies that reconstructions
// make beyond the first kFreeReopened each count against maxReopened, one
// per 8 bytes, so that page is refused within a few paragraphs while an
// unclosed <font> reopened in every paragraph never counts. All copies
// together count against maxCopies, one per 2 bytes: far above what sloppy
// but linear markup makes (formatting closed in the wrong order, about one
// per 4 bytes), a last bound on the tree's size.
struct WorkBudget {
  static constexpr size_t kFreeReopened = 3 * 14;
  size_t maxNodes;  // nodes made from the page's markup
  size_t maxSteps;
  size_t maxCopies;    // copies of formatting elements
  size_t maxReopened;  // copies beyond kFreeReopened per reconstruction
  static WorkBudget forPage(size_t bytes) {
    return {bytes / 4 + 10000, 16 * bytes + 100000, bytes / 2 + 10000, bytes / 8 + 10000};
  }
};

// What a parse used of its budget.
struct WorkUsed {
  size_t nodes = 0;  // copies included
  size_t steps = 0;
  size_t copies = 0;    // copies of formatting elements
  size_t reopened = 0;  // copies beyond kFreeReopened per reconstruction
};

// Tokenizes `text` (decoded input, see decodeInput) and builds its document
// tree in `arena`. `pageBytes` is the size of the page as downloaded, for
// the error line. Returns the document node, or one error line when the
// page exceeds `budget`. May throw std::bad_alloc.
std::expected<Node*, std::string> buildTree(std::string_view text, size_t pageBytes,
                                            const WorkBudget& budget, Arena& arena,
                                            WorkUsed* used = nullptr);

}  // namespace html
