// Memory for one document: blocks of memory mapped as it fills, handed out
// in order and released together when the arena goes. Everything placed
// here must be trivially destructible; nothing is freed one by one.
//
// No address is fixed and nothing is reserved ahead: each block is a
// stretch of kBlockBytes aligned to its size, wherever the system puts it,
// of which only the start is mapped at first (kFirstMapBytes); the rest is
// mapped in place as the block fills, unless another mapping has taken that
// place meanwhile, and then the arena goes on in a new block. An allocation
// larger than a quarter of a block gets a run of whole blocks to itself. Nothing ever moves. The
// document's nodes link to each other, and to their texts, by 32-bit offsets: the top bits of an
// offset number a block of the document (its table of block addresses lies at the start of its
// first block), the low bits are the place inside it. A process-wide directory, indexed by an
// address's block, tells which document a block belongs to, so that an object in the arena finds
// the table from its own address alone (see node.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

namespace html {

// A text as two 32-bit numbers: where it starts (an offset in the arena's
// blocks, or with Arena::kInputBit set, in the arena's input) and its size.
struct TextRef {
  uint32_t at = 0;
  uint32_t size = 0;
};

class Arena {
 public:
  // The size and alignment of a block, and of the space of offsets:
  // at most kOffsetBytes are handed out.
  static constexpr size_t kBlockBits = 20;
  static constexpr size_t kBlockBytes = size_t{1} << kBlockBits;
  static constexpr size_t kOffsetBytes = size_t{1} << 31;
  static constexpr size_t kBlocks = kOffsetBytes >> kBlockBits;
  static constexpr uint32_t kInputBit = uint32_t{1} << 31;
  // What a new block maps at first (rounded up to the page size).
  static constexpr size_t kFirstMapBytes = size_t{256} << 10;

  Arena() = default;
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  Arena(Arena&& other) noexcept { *this = std::move(other); }
  Arena& operator=(Arena&& other) noexcept;

  // n bytes aligned to `align` (a power of two). Throws std::bad_alloc when
  // the offsets are used up or the system has no more memory; the parser
  // catches it at its boundary.
  void* allocate(size_t n, size_t align = alignof(std::max_align_t)) {
    size_t at = (used_ + align - 1) & ~(align - 1);
    // The last byte mapped in a block is never handed out, so that texts
    // that touch in memory always lie in one block, and never reach into
    // another mapping.
    if (at + n >= limit_) return allocateSlow(n, align);
    used_ = at + n;
    bytes_ += n;
    return cur_ + at;
  }

  template <class T, class... Args>
  T* make(Args&&... args) {
    static_assert(std::is_trivially_destructible_v<T>);
    return new (allocate(sizeof(T), alignof(T))) T{std::forward<Args>(args)...};
  }

  template <class T>
  T* array(size_t n) {
    static_assert(std::is_trivially_destructible_v<T> &&
                  std::is_trivially_default_constructible_v<T>);
    return static_cast<T*>(allocate(sizeof(T) * (n ? n : 1), alignof(T)));
  }

  // A copy of s that lives as long as the arena.
  std::string_view copy(std::string_view s) {
    if (s.empty()) return {};
    char* p = static_cast<char*>(allocate(s.size(), 1));
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }

  // Bytes handed out so far.
  size_t bytes() const { return bytes_; }

  // The calls to mmap made by the arenas of the calling thread so far,
  // mappings that failed included: for the tests, which count what growing
  // a document costs.
  static uint64_t mapCalls();

  // The text the document is parsed from, which TextRefs may point into
  // without a copy. It must outlive the arena's users.
  void setInput(std::string_view input);

  // A reference to s: where it already lies in the arena or the input, or
  // else to a copy made in the arena.
  TextRef ref(std::string_view s);

  // The offset of p, an address handed out by an arena.
  static uint32_t offsetOf(const void* p) {
    return entryOf(p).first | static_cast<uint32_t>(address(p) & (kBlockBytes - 1));
  }

  // The object at `offset` in the arena that holds `inArena`.
  template <class T>
  static T* at(const void* inArena, uint32_t offset) {
    return reinterpret_cast<T*>(entryOf(inArena).header->locate(offset));
  }

  // The text r refers to, r taken from an object in the arena that holds
  // `inArena`.
  static std::string_view text(const void* inArena, TextRef r) {
    const Header* h = entryOf(inArena).header;
    if (r.at & kInputBit) return {h->input + (r.at & ~kInputBit), r.size};
    return {h->locate(r.at), r.size};
  }

 private:
  // At the start of the first block; offset 0 is thus never an object's.
  struct Header {
    const char* input;
    size_t inputSize;
    // The address of each block in use, by the top bits of its offsets.
    char* blocks[kBlocks];

    char* locate(uint32_t offset) const {
      return blocks[offset >> kBlockBits] + (offset & (kBlockBytes - 1));
    }
  };

 public:
  // What the directory knows of a block: the header of the arena that holds
  // it (null for none), its first offset there, and how many bytes from its
  // start are the arena's (the rest of the block is not mapped by it, and
  // may hold another mapping). Public for the directory's definition only.
  struct Entry {
    const Header* header;
    uint32_t first;
    uint32_t mapped;
  };

 private:
  // The directory: a two-level table over the blocks of the address space
  // (48 bits at most for the mappings the system chooses; all of a 32-bit
  // space). An entry is written by the thread that maps or hands out its
  // block before any address in it is handed out, and read by whoever then
  // holds the document.
  static constexpr unsigned kAddressBits = sizeof(void*) < 8 ? 32 : 48;
  static constexpr unsigned kLeafBits = sizeof(void*) < 8 ? 12 : 14;
  static constexpr unsigned kRootBits = kAddressBits - kBlockBits - kLeafBits;
  static std::atomic<Entry*> directory_[size_t{1} << kRootBits];

  static uint64_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }
  static const Entry& entryOf(const void* p) {
    uint64_t block = address(p) >> kBlockBits;
    return directory_[block >> kLeafBits].load(
        std::memory_order_relaxed)[block & ((uint64_t{1} << kLeafBits) - 1)];
  }
  // The entry of the block at p, made on first use; null when p lies beyond
  // what the directory covers or memory ran out.
  static Entry* entryFor(const void* p);
  // The entry of the block at p if there is one.
  static const Entry* findEntry(const void* p);

  void* allocateSlow(size_t n, size_t align);
  // Makes the first block and its header.
  void start();
  // Adds `count` blocks of the mapping `at`, of which `mapped` bytes from
  // its start are mapped, to the table.
  void addBlocks(char* at, size_t count, size_t mapped);
  // Makes a block the one being filled, with `need` bytes mapped at least.
  void fillNewBlock(size_t need);

  Header* header_ = nullptr;
  char* cur_ = nullptr;  // the block being filled
  size_t used_ = 0;      // in cur_
  size_t limit_ = 0;     // the bytes mapped of cur_
  // How far cur_ may yet be mapped: the whole block, or what it has once
  // another mapping was found in the way.
  size_t room_ = 0;
  uint32_t nextBlock_ = 0;
  size_t bytes_ = 0;
};

}  // namespace html
