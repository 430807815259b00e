// Memory for one document: one region of address space, handed out in order
// and released together when the arena goes. Everything placed here must be
// trivially destructible; nothing is freed one by one.
//
// The region lies in a slot of address space of its own, mapped only as it
// fills, so that it never moves and never needs copying to grow. Slots are
// aligned to their size: any address inside a region gives the region's
// start by masking, which lets the document's nodes link to each other, and
// to their texts, with 32-bit offsets instead of pointers (see node.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

namespace html {

// A text as two 32-bit numbers: where it starts (an offset in the arena's
// region, or with Arena::kInputBit set, in the arena's input) and its size.
struct TextRef {
  uint32_t at = 0;
  uint32_t size = 0;
};

class Arena {
 public:
  // The size and alignment of the region: at most this much is handed out.
  static constexpr size_t kRegionBytes = size_t{1} << 31;
  static constexpr uint32_t kInputBit = uint32_t{1} << 31;

  Arena() = default;
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  Arena(Arena&& other) noexcept { *this = std::move(other); }
  Arena& operator=(Arena&& other) noexcept;

  // n bytes aligned to `align` (a power of two). Throws std::bad_alloc when
  // the region is full or the system has no more memory; the parser catches
  // it at its boundary.
  void* allocate(size_t n, size_t align = alignof(std::max_align_t)) {
    size_t at = (used_ + align - 1) & ~(align - 1);
    while (at + n > committed_) {
      commit(at + n);
      at = (used_ + align - 1) & ~(align - 1);
    }
    used_ = at + n;
    bytes_ += n;
    return base_ + at;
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

  // The text the document is parsed from, which TextRefs may point into
  // without a copy. It must outlive the arena's users.
  void setInput(std::string_view input);

  // A reference to s: where it already lies in the region or the input, or
  // else to a copy made in the region.
  TextRef ref(std::string_view s);

  // The offset of p, an address handed out by this arena, in the region.
  static uint32_t offsetOf(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) & (kRegionBytes - 1));
  }

  // The object at `offset` in the region that holds `inRegion`.
  template <class T>
  static T* at(const void* inRegion, uint32_t offset) {
    return reinterpret_cast<T*>(regionOf(inRegion) + offset);
  }

  // The text r refers to, r taken from an object in the region that holds
  // `inRegion`.
  static std::string_view text(const void* inRegion, TextRef r) {
    if (r.at & kInputBit) return {header(inRegion)->input + (r.at & ~kInputBit), r.size};
    return {regionOf(inRegion) + r.at, r.size};
  }

 private:
  // At the region's start; offset 0 is thus never an object's.
  struct Header {
    const char* input;
    size_t inputSize;
  };

  static char* regionOf(const void* p) {
    return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(p) & ~(kRegionBytes - 1));
  }
  static const Header* header(const void* inRegion) {
    return reinterpret_cast<const Header*>(regionOf(inRegion));
  }

  // Takes a slot (or the thread's kept region) and maps its start.
  void reserve();
  // Maps the region up to `end` at least, or takes a slot first.
  void commit(size_t end);

  char* base_ = nullptr;
  size_t used_ = 0;
  size_t committed_ = 0;  // mapped
  size_t bytes_ = 0;
};

}  // namespace html
