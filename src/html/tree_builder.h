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
// about one node per two bytes (a realistic result page one per 50) and
// needs a few steps per byte; a node costs about 100 bytes of memory, so the
// node bound keeps the tree near 100 times the page's size at worst.
//
// Copies of formatting elements are bounded where they can grow faster than
// the page. The adoption agency copies at most four elements in each of its
// eight rounds, so misnested end tags make a few copies each, however many
// came before. A reconstruction copies every formatting element closed since
// the last marker; with alike attributes there are at most three of each of
// the fourteen formatting names (the "Noah's Ark" clause), kFreeReopened in
// all. Only distinct attributes make the list longer, and a page that reopens
// such a list in paragraph after paragraph builds a tree of the list's length
// times the paragraphs: the copies that reconstructions make beyond the first
// kFreeReopened each count against maxReopened, an eighth of the node bound.
// An unclosed <font> reopened in every paragraph never counts; the hostile
// page that reopens thousands per paragraph is refused within a few of them.
struct WorkBudget {
  static constexpr size_t kFreeReopened = 3 * 14;
  size_t maxNodes;
  size_t maxSteps;
  size_t maxReopened;
  static WorkBudget forPage(size_t bytes) {
    return {bytes + 10000, 16 * bytes + 100000, bytes / 8 + 10000};
  }
};

// What a parse used of its budget.
struct WorkUsed {
  size_t nodes = 0;
  size_t steps = 0;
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
