// The parser's arena: how its blocks grow in place, and what that costs
// when another mapping of the process has taken part of a block.
#include "html/arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using html::Arena;

size_t pageBytes() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// Makes sure that another mapping lies from `from` on, before `end`: maps
// an inaccessible page at the first free page there and returns it, or
// returns null when every page there is taken already (by what the
// sanitizers or the C library placed, say).
char* mapForeignPage(char* from, char* end) {
  size_t page = pageBytes();
  for (char* at = from; at + page <= end; at += page) {
    void* p = mmap(at, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == at) return at;
    if (p != MAP_FAILED) munmap(p, page);  // a system that took the address as a hint only
  }
  return nullptr;
}

struct Node {
  uint64_t index;
  uint64_t check;
  uint32_t parent;
  uint32_t next;
};
static_assert(sizeof(Node) == 24);

// 4 MiB of nodes, as a large page's tree takes.
constexpr size_t kNodes = (size_t{4} << 20) / sizeof(Node);

struct Filled {
  uint64_t calls = 0;      // mmap calls the arena made for the nodes
  size_t blocks = 0;       // the blocks the nodes lie in
  size_t inForeign = 0;    // nodes that reach into the other mapping
  size_t overwritten = 0;  // nodes that lost what was written in them
};

// An arena's first block with another mapping from `foreignAt` bytes into
// it on (none placed for 0); then the nodes. Run in a thread of its own,
// whose arenas have no blocks kept from earlier ones: the first block is a
// new one, of which only the first step is mapped.
Filled fill(size_t foreignAt) {
  Filled out;
  std::thread([&] {
    std::vector<Node*> nodes;
    nodes.reserve(kNodes);
    Arena arena;
    char* first = static_cast<char*>(arena.allocate(1));
    char* block = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(first) &
                                          ~uintptr_t{Arena::kBlockBytes - 1});
    char* foreign = nullptr;
    if (foreignAt) foreign = mapForeignPage(block + foreignAt, block + Arena::kBlockBytes);
    uint64_t before = Arena::mapCalls();
    for (size_t i = 0; i < kNodes; ++i) {
      Node* n = arena.make<Node>(i, ~i, static_cast<uint32_t>(i), 0u);
      nodes.push_back(n);
    }
    out.calls = Arena::mapCalls() - before;
    std::set<uintptr_t> blocks;
    for (size_t i = 0; i < kNodes; ++i) {
      const char* p = reinterpret_cast<const char*>(nodes[i]);
      blocks.insert(reinterpret_cast<uintptr_t>(p) >> Arena::kBlockBits);
      if (foreign && p + sizeof(Node) > foreign && p < foreign + pageBytes()) ++out.inForeign;
      if (nodes[i]->index != i || nodes[i]->check != ~i) ++out.overwritten;
    }
    out.blocks = blocks.size();
    if (foreign) munmap(foreign, pageBytes());
  }).join();
  return out;
}

// Wherever another mapping lies in a block's unmapped part, the block grows
// by doubling up to it and the arena then goes on in a new block: a try
// that fails costs one call, not two for every page up to that mapping.
// Growing blocks cost a few calls each (placing a block takes up to three,
// doubling from 256 KiB to 1 MiB two, finding the way taken one), and the
// nodes fill whole blocks.
TEST(Arena, GrowthStopsAtAnotherMappingAndStaysGeometric) {
  struct Case {
    const char* where;
    size_t foreignAt;
  } cases[] = {
      {"none placed by the test", 0},
      {"right after the first step", Arena::kFirstMapBytes},
      {"past the first doubling", Arena::kBlockBytes / 2 + Arena::kBlockBytes / 4},
      {"in the block's last page", Arena::kBlockBytes - pageBytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    Filled got = fill(c.foreignAt);
    EXPECT_EQ(got.inForeign, 0u);
    EXPECT_EQ(got.overwritten, 0u);
    // 4 MiB and the table of blocks fill five blocks; the other mapping
    // cuts one short, and so may a mapping the system placed by chance.
    // Blocks left at their first step would take seventeen, and creeping up
    // to the other mapping page by page well over a hundred calls.
    EXPECT_LE(got.blocks, 7u);
    // Six calls a block at most, and one for a leaf of the directory.
    EXPECT_LE(got.calls, 6 * got.blocks + 1);
    std::printf("%s: %llu calls, %zu blocks\n", c.where, static_cast<unsigned long long>(got.calls),
                got.blocks);
  }
}

}  // namespace
