#include "html/arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>

namespace html {
namespace {

constexpr size_t kPage = 4096;
// The first stretch mapped, and the most added at once.
constexpr size_t kFirstMap = size_t{256} << 10;
constexpr size_t kMaxMapStep = size_t{64} << 20;
// A released region is kept for the thread's next arena with at most this
// much of its memory, which spares a parser that runs page after page from
// mapping, faulting in and unmapping the same memory each time.
constexpr size_t kKeptBytes = size_t{4} << 20;

// Regions lie in slots of their own size from here up, far below where the
// system places mappings of its own choosing (just under the stack, near the
// top of the 128 TiB of user address space) and above the low addresses
// that the program, its heap and the sanitizers' shadow memory use. Only
// what a region uses is mapped, so a limit on address space (RLIMIT_AS)
// counts the memory used, not the slot.
constexpr uintptr_t kFirstSlot = uintptr_t{0x2000} << 32;  // 32 TiB
constexpr size_t kSlots = 4096;                            // 8 TiB of slots

// Maps [at, at + n) read-write where nothing is mapped yet; false when
// something is, or memory ran out.
bool mapAt(char* at, size_t n) {
  void* p = mmap(at, n, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (p == MAP_FAILED) return false;
  if (p != at) {  // a kernel that took the address as a mere hint
    munmap(p, n);
    return false;
  }
  return true;
}

struct KeptRegion {
  char* base = nullptr;
  size_t mapped = 0;
  ~KeptRegion() {
    if (base) munmap(base, mapped);
  }
};
thread_local KeptRegion kept;

void release(char* base, size_t mapped) {
  if (!base) return;
  if (kept.base) {
    munmap(base, mapped);
    return;
  }
  if (mapped > kKeptBytes) {
    munmap(base + kKeptBytes, mapped - kKeptBytes);
    mapped = kKeptBytes;
  }
  kept.base = base;
  kept.mapped = mapped;
}

}  // namespace

Arena::~Arena() { release(base_, committed_); }

Arena& Arena::operator=(Arena&& other) noexcept {
  if (this != &other) {
    release(base_, committed_);
    base_ = std::exchange(other.base_, nullptr);
    used_ = std::exchange(other.used_, 0);
    committed_ = std::exchange(other.committed_, 0);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void Arena::reserve() {
  if (kept.base) {
    base_ = std::exchange(kept.base, nullptr);
    committed_ = kept.mapped;
  } else {
    // The first free slot: a slot is taken while its first page is mapped.
    for (size_t i = 0; i < kSlots && !base_; ++i) {
      char* slot = reinterpret_cast<char*>(kFirstSlot + i * kRegionBytes);
      if (mapAt(slot, kFirstMap)) {
        base_ = slot;
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (!base_) throw std::bad_alloc();
    committed_ = kFirstMap;
  }
  new (base_) Header{nullptr, 0};
  used_ = sizeof(Header);
}

void Arena::commit(size_t end) {
  if (!base_) {
    reserve();
    return;  // the caller checks again
  }
  if (end > kRegionBytes) throw std::bad_alloc();
  size_t needed = std::min((end + kPage - 1) & ~(kPage - 1), kRegionBytes);
  size_t wanted = std::max(needed, committed_ + std::min(committed_, kMaxMapStep));
  wanted = std::min((wanted + kPage - 1) & ~(kPage - 1), kRegionBytes);
  // Where address space is short, no more than is needed.
  if (!mapAt(base_ + committed_, wanted - committed_)) {
    if (wanted == needed || !mapAt(base_ + committed_, needed - committed_)) {
      throw std::bad_alloc();
    }
    wanted = needed;
  }
  committed_ = wanted;
}

void Arena::setInput(std::string_view input) {
  if (!base_) reserve();
  Header* h = reinterpret_cast<Header*>(base_);
  h->input = input.data();
  h->inputSize = input.size();
}

TextRef Arena::ref(std::string_view s) {
  if (s.empty()) return {};
  if (!base_) reserve();
  uintptr_t p = reinterpret_cast<uintptr_t>(s.data());
  uintptr_t region = reinterpret_cast<uintptr_t>(base_);
  uint32_t size = static_cast<uint32_t>(s.size());
  if (p >= region && p < region + used_) return {static_cast<uint32_t>(p - region), size};
  const Header* h = reinterpret_cast<const Header*>(base_);
  uintptr_t input = reinterpret_cast<uintptr_t>(h->input);
  if (h->input && p >= input && p + s.size() <= input + h->inputSize) {
    return {kInputBit | static_cast<uint32_t>(p - input), size};
  }
  return {offsetOf(copy(s).data()), size};
}

}  // namespace html
