#include "html/arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace html {
namespace {

// Allocations above this get a run of blocks of their own; smaller ones
// share blocks, so that a block wastes at most this at its end.
constexpr size_t kMaxShared = Arena::kBlockBytes / 4;
// Released blocks kept, with their memory, for the thread's next arenas,
// which spares a parser that runs page after page from mapping, faulting in
// and unmapping the same memory each time. Every other block goes back to
// the system when its arena goes, so that a large page leaves no more than
// this behind for the next one.
constexpr size_t kKeptBlocks = 4;

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

size_t pageBytes() {
  static const size_t bytes = [] {
    long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<size_t>(n) : size_t{4096};
  }();
  return bytes;
}

size_t roundToPage(size_t n) {
  size_t page = pageBytes();
  return std::min((n + page - 1) & ~(page - 1), Arena::kBlockBytes);
}

constexpr int kProt = PROT_READ | PROT_WRITE;
constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

thread_local uint64_t mapsMade = 0;

// Every mapping the arena makes goes through here, to be counted.
void* map(void* at, size_t bytes, int flags) {
  ++mapsMade;
  return mmap(at, bytes, kProt, flags, -1, 0);
}

// The first `bytes` of a stretch of whole blocks, mapped read-write at an
// address aligned to a block, where the system chooses. The system places a
// new mapping at the top of a free gap, so the gap goes on below it: what it
// gives is moved down to the block boundary beneath, unless something lies
// there. Only if that fails is a stretch one block larger than needed
// mapped, and what lies before and after the aligned part given back at
// once: under a limit on address space that stretch may not fit where the
// blocks themselves would. The rest of the last block is left unmapped.
char* mapBlocks(size_t bytes) {
  if (bytes > Arena::kOffsetBytes) throw std::bad_alloc();
  void* p = map(nullptr, bytes, kFlags);
  if (p == MAP_FAILED) throw std::bad_alloc();
  uintptr_t start = reinterpret_cast<uintptr_t>(p);
  uintptr_t below = start & ~uintptr_t{Arena::kBlockBytes - 1};
  if (below == start) return static_cast<char*>(p);
  munmap(p, bytes);
  char* want = reinterpret_cast<char*>(below);
  p = map(want, bytes, kFlags | MAP_FIXED_NOREPLACE);
  if (p == want) return want;
  if (p != MAP_FAILED) munmap(p, bytes);  // a system that took the address as a hint only

  size_t page = pageBytes();
  size_t extra = page < Arena::kBlockBytes ? Arena::kBlockBytes - page : 0;
  p = map(nullptr, bytes + extra, kFlags);
  if (p == MAP_FAILED) throw std::bad_alloc();
  uintptr_t wide = reinterpret_cast<uintptr_t>(p);
  uintptr_t aligned = (wide + Arena::kBlockBytes - 1) & ~uintptr_t{Arena::kBlockBytes - 1};
  if (aligned > wide) munmap(p, aligned - wide);
  if (wide + extra > aligned) {
    munmap(reinterpret_cast<char*>(aligned + bytes), wide + extra - aligned);
  }
  return reinterpret_cast<char*>(aligned);
}

enum class Growth {
  done,
  taken,     // another mapping lies in the way
  noMemory,  // the system would not map that much
};

// Maps the bytes of `block` from `mapped` to `wanted` in place.
Growth extendBlock(char* block, size_t mapped, size_t wanted) {
  char* at = block + mapped;
  void* p = map(at, wanted - mapped, kFlags | MAP_FIXED_NOREPLACE);
  if (p == MAP_FAILED) return errno == EEXIST ? Growth::taken : Growth::noMemory;
  if (p != at) {  // a system that took the address as a hint only
    munmap(p, wanted - mapped);
    return Growth::taken;
  }
  return Growth::done;
}

struct Block {
  char* at;
  size_t mapped;
};

struct KeptBlocks {
  Block blocks[kKeptBlocks] = {};
  size_t count = 0;
  ~KeptBlocks() {
    for (size_t i = 0; i < count; ++i) munmap(blocks[i].at, blocks[i].mapped);
  }
};
thread_local KeptBlocks kept;

// A block with `need` bytes mapped at least: a kept one if there is one,
// else a new one with at least its first step mapped.
Block takeBlock(size_t need) {
  size_t first = roundToPage(std::max(Arena::kFirstMapBytes, need));
  while (kept.count) {
    Block b = kept.blocks[--kept.count];
    if (b.mapped >= need) return b;
    if (extendBlock(b.at, b.mapped, first) == Growth::done) return {b.at, first};
    munmap(b.at, b.mapped);
  }
  return {mapBlocks(first), first};
}

void giveBack(Block b) {
  if (kept.count < kKeptBlocks) {
    kept.blocks[kept.count++] = b;
  } else {
    munmap(b.at, b.mapped);
  }
}

}  // namespace

std::atomic<Arena::Entry*> Arena::directory_[size_t{1} << kRootBits];

uint64_t Arena::mapCalls() { return mapsMade; }

Arena::Entry* Arena::entryFor(const void* p) {
  uint64_t block = address(p) >> kBlockBits;
  if (block >> (kRootBits + kLeafBits)) return nullptr;
  std::atomic<Entry*>& root = directory_[block >> kLeafBits];
  Entry* leaf = root.load(std::memory_order_acquire);
  if (!leaf) {
    size_t size = sizeof(Entry) << kLeafBits;
    void* m = map(nullptr, size, MAP_PRIVATE | MAP_ANONYMOUS);
    if (m == MAP_FAILED) return nullptr;
    Entry* expected = nullptr;
    if (root.compare_exchange_strong(expected, static_cast<Entry*>(m), std::memory_order_acq_rel)) {
      leaf = static_cast<Entry*>(m);
    } else {  // another thread made it first
      munmap(m, size);
      leaf = expected;
    }
  }
  return &leaf[block & ((uint64_t{1} << kLeafBits) - 1)];
}

const Arena::Entry* Arena::findEntry(const void* p) {
  uint64_t block = address(p) >> kBlockBits;
  if (block >> (kRootBits + kLeafBits)) return nullptr;
  const Entry* leaf = directory_[block >> kLeafBits].load(std::memory_order_acquire);
  return leaf ? &leaf[block & ((uint64_t{1} << kLeafBits) - 1)] : nullptr;
}

Arena::~Arena() {
  // From the last block down: the table lies in the first.
  for (uint32_t i = nextBlock_; i-- > 0;) {
    char* block = header_->blocks[i];
    Entry* e = entryFor(block);
    size_t mapped = e->mapped;
    *e = {nullptr, 0, 0};
    giveBack({block, mapped});
  }
}

Arena& Arena::operator=(Arena&& other) noexcept {
  if (this != &other) {
    this->~Arena();
    header_ = std::exchange(other.header_, nullptr);
    cur_ = std::exchange(other.cur_, nullptr);
    used_ = std::exchange(other.used_, 0);
    limit_ = std::exchange(other.limit_, 0);
    room_ = std::exchange(other.room_, 0);
    nextBlock_ = std::exchange(other.nextBlock_, 0);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void Arena::addBlocks(char* at, size_t count, size_t mapped) {
  Entry* entries[kBlocks];
  bool fits = count <= kBlocks - nextBlock_;
  for (size_t j = 0; fits && j < count; ++j) {
    entries[j] = entryFor(at + j * kBlockBytes);
    fits = entries[j] != nullptr;
  }
  if (!fits) {
    if (count == 1) {
      giveBack({at, mapped});
    } else {
      munmap(at, mapped);
    }
    throw std::bad_alloc();
  }
  for (size_t j = 0; j < count; ++j) {
    header_->blocks[nextBlock_] = at + j * kBlockBytes;
    size_t inBlock = std::min(mapped - j * kBlockBytes, kBlockBytes);
    *entries[j] = {header_, nextBlock_ << kBlockBits, static_cast<uint32_t>(inBlock)};
    ++nextBlock_;
  }
}

void Arena::fillNewBlock(size_t need) {
  Block b = takeBlock(need);
  addBlocks(b.at, 1, b.mapped);
  cur_ = b.at;
  used_ = 0;
  limit_ = b.mapped;
  room_ = kBlockBytes;
}

void Arena::start() {
  Block b = takeBlock(sizeof(Header) + 1);
  header_ = reinterpret_cast<Header*>(b.at);
  header_->input = nullptr;
  header_->inputSize = 0;
  nextBlock_ = 0;
  try {
    addBlocks(b.at, 1, b.mapped);
  } catch (const std::bad_alloc&) {
    header_ = nullptr;
    throw;
  }
  cur_ = b.at;
  used_ = sizeof(Header);
  limit_ = b.mapped;
  room_ = kBlockBytes;
}

void* Arena::allocateSlow(size_t n, size_t align) {
  if (!header_) {
    start();
    return allocate(n, align);
  }
  if (n > kMaxShared) {
    // A run of its own, one byte longer than n at least; the block being
    // filled goes on being filled.
    if (n >= kOffsetBytes) throw std::bad_alloc();
    size_t count = (n + kBlockBytes) >> kBlockBits;
    char* run = mapBlocks(count * kBlockBytes);
    addBlocks(run, count, count * kBlockBytes);
    bytes_ += n;
    return run;
  }
  size_t at = (used_ + align - 1) & ~(align - 1);
  if (at + n < room_) {
    // The block may grow: map more of it in place, twice what it has (or
    // what n needs). Short of memory, just what n needs is tried. Once
    // another mapping is found in the way, the block grows no further: the
    // arena goes on in a new block rather than try for every page up to
    // that mapping, two calls a page.
    size_t needed = roundToPage(at + n + 1);
    size_t wanted = std::max(needed, roundToPage(2 * limit_));
    Growth grown = extendBlock(cur_, limit_, wanted);
    if (grown == Growth::noMemory && wanted > needed) {
      grown = extendBlock(cur_, limit_, wanted = needed);
    }
    if (grown == Growth::done) {
      limit_ = wanted;
      entryFor(cur_)->mapped = static_cast<uint32_t>(wanted);
      return allocate(n, align);
    }
    if (grown == Growth::taken) room_ = limit_;
  }
  fillNewBlock(n + align);
  return allocate(n, align);
}

void Arena::setInput(std::string_view input) {
  if (!header_) start();
  header_->input = input.data();
  header_->inputSize = input.size();
}

TextRef Arena::ref(std::string_view s) {
  if (s.empty()) return {};
  if (!header_) start();
  uint32_t size = static_cast<uint32_t>(s.size());
  const Entry* e = findEntry(s.data());
  if (e && e->header == header_ && (address(s.data()) & (kBlockBytes - 1)) < e->mapped) {
    return {offsetOf(s.data()), size};
  }
  uintptr_t p = reinterpret_cast<uintptr_t>(s.data());
  uintptr_t input = reinterpret_cast<uintptr_t>(header_->input);
  if (header_->input && p >= input && p + s.size() <= input + header_->inputSize) {
    return {kInputBit | static_cast<uint32_t>(p - input), size};
  }
  return {offsetOf(copy(s).data()), size};
}

}  // namespace html
