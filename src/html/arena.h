// Memory for one document: large blocks handed out in order and released
// together when the arena goes. Everything placed here must be trivially
// destructible; nothing is freed one by one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace html {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  Arena(Arena&&) noexcept = default;
  Arena& operator=(Arena&&) noexcept = default;

  // n bytes aligned to `align` (a power of two). Throws std::bad_alloc when
  // the system has no more memory; the parser catches it at its boundary.
  void* allocate(size_t n, size_t align = alignof(std::max_align_t)) {
    size_t at = (used_ + align - 1) & ~(align - 1);
    if (blocks_.empty() || at + n > size_) {
      grow(n + align);
      at = (used_ + align - 1) & ~(align - 1);
    }
    used_ = at + n;
    bytes_ += n;
    return blocks_.back().get() + at;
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

 private:
  static constexpr size_t kBlock = size_t{64} << 10;

  void grow(size_t atLeast) {
    size_t size = kBlock;
    if (!blocks_.empty()) size = std::min(size_ * 2, size_t{4} << 20);
    if (size < atLeast) size = atLeast;
    blocks_.emplace_back(new char[size]);
    size_ = size;
    used_ = 0;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t size_ = 0;  // of the last block
  size_t used_ = 0;  // of the last block
  size_t bytes_ = 0;
};

}  // namespace html
