#include "html/input.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace html {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The length of the UTF-8 sequence at p when it is valid (1 to 4), or minus
// the length of its maximal invalid subpart (the bytes that one U+FFFD
// replaces), as the WHATWG Encoding standard's UTF-8 decoder reads them.
int sequenceAt(const uint8_t* p, const uint8_t* end) {
  uint8_t b = p[0];
  if (b < 0x80) return 1;
  int need;
  uint8_t low = 0x80, high = 0xBF;  // bounds of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  int seen = 1;
  for (int i = 0; i < need; ++i) {
    if (p + seen == end) return -seen;
    uint8_t c = p[seen];
    if (c < low || c > high) return -seen;
    low = 0x80;
    high = 0xBF;
    ++seen;
  }
  return seen;
}

// The first byte in [p, end) that is not ASCII or is a CR, or end: most of
// a page is such plain text, so it is skipped many bytes at a time.
const uint8_t* skipPlainASCII(const uint8_t* p, const uint8_t* end) {
#if defined(__SSE2__)
  // A byte is flagged when its high bit is set or it equals CR (the
  // comparison sets every bit of a CR, the high one included).
  const __m128i cr = _mm_set1_epi8('\r');
  auto flagged = [&](const uint8_t* at) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, cr))));
  };
  while (end - p >= 32) {
    unsigned mask = flagged(p) | flagged(p + 16) << 16;
    if (mask != 0) return p + std::countr_zero(mask);
    p += 32;
  }
  if (end - p >= 16) {
    if (unsigned mask = flagged(p); mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  // Eight bytes at a time: the whole text without SSE2, else what is left.
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    // A zero byte in word ^ 0x0D0D... marks a CR.
    uint64_t x = word ^ 0x0D0D0D0D0D0D0D0Dull;
    if ((word & 0x8080808080808080ull) ||
        ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull))
      break;
    p += 8;
  }
  while (p < end && *p < 0x80 && *p != '\r') ++p;
  return p;
}

// Index of the first byte from which the text needs changing (a CR, or an
// invalid sequence), or size when it needs none.
size_t firstChange(const uint8_t* begin, const uint8_t* end) {
  const uint8_t* p = begin;
  for (;;) {
    p = skipPlainASCII(p, end);
    if (p == end) return end - begin;
    if (*p == '\r') return p - begin;
    int n = sequenceAt(p, end);
    if (n < 0) return p - begin;
    p += n;
  }
}

// Writes the changed text of [p, end) to out (when not null) and returns
// its length.
size_t rewrite(const uint8_t* p, const uint8_t* end, char* out) {
  size_t size = 0;
  auto put = [&](const void* bytes, size_t n) {
    if (out) std::memcpy(out + size, bytes, n);
    size += n;
  };
  while (p < end) {
    const uint8_t* run = p;
    p = skipPlainASCII(p, end);
    if (p > run) put(run, p - run);
    if (p == end) break;
    if (*p == '\r') {
      put("\n", 1);
      p += (p + 1 < end && p[1] == '\n') ? 2 : 1;
      continue;
    }
    int n = sequenceAt(p, end);
    if (n > 0) {
      put(p, n);
      p += n;
    } else {
      put(kReplacement, 3);
      p += -n;
    }
  }
  return size;
}

}  // namespace

std::string_view decodeInput(std::string_view bytes, Arena& arena) {
  const uint8_t* begin = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* end = begin + bytes.size();
  if (bytes.size() >= 3 && begin[0] == 0xEF && begin[1] == 0xBB && begin[2] == 0xBF) begin += 3;
  size_t keep = firstChange(begin, end);
  std::string_view text(reinterpret_cast<const char*>(begin), end - begin);
  if (keep == text.size()) return text;
  size_t size = keep + rewrite(begin + keep, end, nullptr);
  char* out = static_cast<char*>(arena.allocate(size, 1));
  std::memcpy(out, begin, keep);
  rewrite(begin + keep, end, out + keep);
  return {out, size};
}

}  // namespace html
