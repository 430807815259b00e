// Bodies are decoded whole with libdeflate, which needs the output's room
// up front: the room starts at what the data announces (a gzip member's
// ISIZE, the size mod 2^32 of the last member, and only a hint) and
// doubles up to the bound whenever it proves too small, the unit at hand
// then decoded again from its start. A body within its hint is decoded
// once, into a buffer of its own size. Room that cannot be had is an
// error of the body, like one too large: nothing is thrown.
#include "body.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "ascii.h"
#include "quote.h"

namespace {

const char kUnencoding[] = "error while processing content unencoding: ";

errorLine tooLarge(size_t maxSize) {
  return errorLine{"response body larger than " + std::to_string(maxSize) + " bytes"};
}

errorLine corrupt(const std::string& what) { return errorLine{kUnencoding + what}; }

errorLine noRoom() { return errorLine{"out of memory for the decoded body"}; }

struct freeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using decompressor = std::unique_ptr<libdeflate_decompressor, freeDecompressor>;

// One of libdeflate's three decoders (raw deflate, zlib, gzip), each
// reporting what it read and what it wrote.
using decodeFn = libdeflate_result (*)(libdeflate_decompressor*, const void*, size_t, void*, size_t,
                                       size_t*, size_t*);

enum class decodeOutcome { decoded, bad, tooLarge, outOfMemory };

// Decodes the unit (a gzip member, a zlib stream, raw deflate data) that
// starts at in[*pos], appending to `out` and advancing *pos past it. `room`
// is the size `out` may take before it grows; it is updated as it grows.
decodeOutcome decodeUnit(libdeflate_decompressor* d, decodeFn decode, std::string_view in,
                         size_t* pos, std::string& out, size_t* room, size_t maxSize) {
  const size_t start = out.size();
  for (;;) {
    libdeflate_result result = LIBDEFLATE_BAD_DATA;
    size_t read = 0;
    size_t written = 0;
    // Only *room counts: libstdc++ 12 may hand the operation the larger
    // capacity it chose rather than the size asked for. When the room
    // cannot be had, `out` is left as it was.
    try {
      out.resize_and_overwrite(*room, [&](char* p, size_t) {
        result = decode(d, in.data() + *pos, in.size() - *pos, p + start, *room - start, &read,
                        &written);
        return result == LIBDEFLATE_SUCCESS ? start + written : start;
      });
    } catch (const std::bad_alloc&) {
      return decodeOutcome::outOfMemory;
    }
    if (result == LIBDEFLATE_SUCCESS) {
      *pos += read;
      return decodeOutcome::decoded;
    }
    if (result != LIBDEFLATE_INSUFFICIENT_SPACE) return decodeOutcome::bad;
    if (*room >= maxSize) return decodeOutcome::tooLarge;
    // Doubling bounds the work of all the attempts by twice the last one.
    size_t left = in.size() - *pos;
    size_t grown = std::max({*room * 2, start + left * 4, size_t{4096}});
    *room = std::min(grown, maxSize);
    // Nothing before this unit to keep: the old room goes before the new
    // is taken, rather than both being held at once.
    if (start == 0) out = std::string();
  }
}

uint32_t le32(std::string_view in, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return v;
}

// Deflate cannot expand data by more than this factor (a 258-byte match
// costs at least two bits), plus a little for the block headers.
constexpr size_t kMaxRatio = 1032;

// The room to start with for `in` whose decoded size is said to be `hint`:
// the hint unless it cannot be true, never past the bound.
size_t firstRoom(std::string_view in, uint64_t hint, size_t maxSize) {
  uint64_t possible = uint64_t{in.size()} * kMaxRatio + 1024;
  uint64_t room = hint <= possible ? hint : uint64_t{in.size()} * 4;
  return static_cast<size_t>(std::min<uint64_t>(room, maxSize));
}

bool startsGzip(std::string_view in, size_t at) {
  return in.size() - at >= 3 && in.substr(at, 3) == std::string_view("\x1f\x8b\x08", 3);
}

// A zlib header (RFC 1950): deflate with a window of at most 32 KiB, the
// two bytes a multiple of 31.
bool startsZlib(std::string_view in) {
  if (in.size() < 2) return false;
  unsigned cmf = static_cast<unsigned char>(in[0]);
  unsigned flg = static_cast<unsigned char>(in[1]);
  return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0;
}

std::string junkAfter(size_t bytes, const char* what) {
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + " of junk after the " + what +
         " data";
}

}  // namespace

Result<std::string> gunzip(std::string_view in, size_t maxSize) {
  if (!startsGzip(in, 0)) return std::unexpected(corrupt("not gzip data"));
  decompressor d(libdeflate_alloc_decompressor());
  if (!d) return fail("out of memory for a gzip decoder");
  // A gzip member ends in its size mod 2^32: the last member's, for a
  // stream of several. (A stream padded with zeros ends in them instead:
  // that hint is wrong, and the room grows as for any other.)
  uint32_t hint = in.size() >= 18 ? le32(in, in.size() - 4) : 0;
  size_t room = firstRoom(in, hint, maxSize);
  std::string out;
  size_t pos = 0;
  while (pos < in.size()) {
    if (pos > 0 && !startsGzip(in, pos)) {
      // Zeros after the last member pad the stream, as gzip(1) allows.
      std::string_view rest = in.substr(pos);
      if (std::all_of(rest.begin(), rest.end(), [](char c) { return c == '\0'; })) break;
      return std::unexpected(corrupt(junkAfter(rest.size(), "gzip")));
    }
    switch (decodeUnit(d.get(), &libdeflate_gzip_decompress_ex, in, &pos, out, &room, maxSize)) {
      case decodeOutcome::decoded: break;
      case decodeOutcome::tooLarge: return std::unexpected(tooLarge(maxSize));
      case decodeOutcome::outOfMemory: return std::unexpected(noRoom());
      case decodeOutcome::bad: return std::unexpected(corrupt("invalid or truncated gzip data"));
    }
  }
  return out;
}

Result<std::string> inflateBody(std::string_view in, size_t maxSize) {
  decompressor d(libdeflate_alloc_decompressor());
  if (!d) return fail("out of memory for a deflate decoder");
  const bool zlib = startsZlib(in);
  decodeFn decode = zlib ? &libdeflate_zlib_decompress_ex : &libdeflate_deflate_decompress_ex;
  size_t room = firstRoom(in, uint64_t{in.size()} * 4, maxSize);
  std::string out;
  size_t pos = 0;
  switch (decodeUnit(d.get(), decode, in, &pos, out, &room, maxSize)) {
    case decodeOutcome::decoded: break;
    case decodeOutcome::tooLarge: return std::unexpected(tooLarge(maxSize));
    case decodeOutcome::outOfMemory: return std::unexpected(noRoom());
    case decodeOutcome::bad: return std::unexpected(corrupt("invalid or truncated deflate data"));
  }
  if (pos < in.size()) {
    return std::unexpected(corrupt(junkAfter(in.size() - pos, zlib ? "zlib" : "deflate")));
  }
  return out;
}

Result<std::string> decodeBody(std::string body, std::string_view codings, size_t maxSize) try {
  if (body.empty()) return body;
  // Every name is known before anything is decoded.
  enum class contentCoding { gzip, deflate };
  std::vector<contentCoding> steps;
  for (std::string_view piece : splitList(codings)) {
    std::string name = lowerASCII(piece);
    if (name.empty() || name == "identity") continue;
    if (name == "gzip" || name == "x-gzip") {
      steps.push_back(contentCoding::gzip);
    } else if (name == "deflate") {
      steps.push_back(contentCoding::deflate);
    } else {
      return fail("unrecognized content encoding type " + quote(name));
    }
  }
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    Result<std::string> decoded =
        *step == contentCoding::gzip ? gunzip(body, maxSize) : inflateBody(body, maxSize);
    if (!decoded) return decoded;
    body = std::move(*decoded);
  }
  if (body.size() > maxSize) return std::unexpected(tooLarge(maxSize));
  return body;
} catch (const std::bad_alloc&) {
  // The little the names and the causes take; the room for a body is
  // looked after where it is taken.
  return std::unexpected(noRoom());
}
