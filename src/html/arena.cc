#include "html/arena.h"

#include <sys/mman.h>

#include <algorithm>

namespace html {
namespace {

constexpr size_t kPage = 4096;
// The first stretch made usable, and the most added at once.
constexpr size_t kFirstCommit = size_t{256} << 10;
constexpr size_t kMaxCommitStep = size_t{64} << 20;
// A released region is kept for the thread's next arena with at most this
// much of its memory, which spares a parser that runs page after page from
// mapping, faulting in and unmapping the same memory each time.
constexpr size_t kKeptBytes = size_t{4} << 20;

struct KeptRegion {
  char* base = nullptr;
  size_t committed = 0;
  ~KeptRegion() {
    if (base) munmap(base, Arena::kRegionBytes);
  }
};
thread_local KeptRegion kept;

void release(char* base, size_t committed) {
  if (!base) return;
  if (kept.base) {
    munmap(base, Arena::kRegionBytes);
    return;
  }
  if (committed > kKeptBytes) {
    madvise(base + kKeptBytes, committed - kKeptBytes, MADV_DONTNEED);
  }
  kept.base = base;
  kept.committed = committed;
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
    committed_ = kept.committed;
    used_ = sizeof(Header);
    new (base_) Header{nullptr, 0};
    return;
  }
  // Twice the size, so that an aligned region lies inside; the rest goes
  // back at once. Address space only: nothing is backed yet.
  void* p = mmap(nullptr, 2 * kRegionBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  uintptr_t start = reinterpret_cast<uintptr_t>(p);
  uintptr_t aligned = (start + kRegionBytes - 1) & ~(kRegionBytes - 1);
  if (aligned > start) munmap(p, aligned - start);
  uintptr_t end = start + 2 * kRegionBytes;
  if (end > aligned + kRegionBytes) {
    munmap(reinterpret_cast<void*>(aligned + kRegionBytes), end - aligned - kRegionBytes);
  }
  base_ = reinterpret_cast<char*>(aligned);
  committed_ = 0;
  used_ = 0;
}

void Arena::commit(size_t end) {
  if (!base_) reserve();
  if (end > kRegionBytes) throw std::bad_alloc();
  size_t target = std::max({end, committed_ + std::min(committed_, kMaxCommitStep), kFirstCommit});
  target = std::min((target + kPage - 1) & ~(kPage - 1), kRegionBytes);
  if (mprotect(base_ + committed_, target - committed_, PROT_READ | PROT_WRITE) != 0) {
    throw std::bad_alloc();
  }
  if (committed_ == 0) {
    new (base_) Header{nullptr, 0};
    used_ = sizeof(Header);
  }
  committed_ = target;
}

void Arena::setInput(std::string_view input) {
  if (!base_) commit(sizeof(Header));
  Header* h = reinterpret_cast<Header*>(base_);
  h->input = input.data();
  h->inputSize = input.size();
}

TextRef Arena::ref(std::string_view s) {
  if (s.empty()) return {};
  if (!base_) commit(sizeof(Header));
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
