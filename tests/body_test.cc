/*
 * Feeds gunzip, inflateBody and decodeBody with compressed bodies, whole and damaged, and compares
 * the outcome with the exact body or the exact error text. The inputs are built in memory: page()
 * makes the text, compress() or testsupport::gzipStored() packs it, and withSize() and flipped()
 * spoil chosen bytes. expectOutcome() then judges the result, taking an empty cause to mean that
 * decoding must succeed. The size bound is tested beside the formats, since a small body can
 * unpack to a huge one.
 */
#include "body.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstdint>
#include <string>

#include "support/server.h"

namespace {

enum class Wrap { gzip, zlib, raw };

// `data` compressed by libdeflate at `level`.
std::string compress(std::string_view data, Wrap wrap = Wrap::gzip, int level = 6) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::string out;
  // One buffer size serves the three wrappings, because gzip's header and trailer (18 bytes) are
  // longer than zlib's (6) and raw deflate has none.
  out.resize(libdeflate_gzip_compress_bound(c, data.size()) + 64);
  size_t n = wrap == Wrap::gzip
                 ? libdeflate_gzip_compress(c, data.data(), data.size(), out.data(), out.size())
             : wrap == Wrap::zlib
                 ? libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size())
                 : libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  // libdeflate returns the bytes written, or 0 when the output does not fit; the spare room must
  // go, as it would read as data after the stream.
  out.resize(n);
  return out;
}

// A page-like text of about `size` bytes that does not compress to nothing.
std::string page(size_t size) {
  std::string out = "<html><body>";
  // A fixed seed gives the same text in every run, and a shorter page is the beginning of a longer
  // one. The unsigned arithmetic below wraps by definition.
  uint32_t x = 12345;
  while (out.size() < size) {
    x = x * 1103515245 + 12345;
    out += "<a href=\"/p/" + std::to_string(x % 100000) + "\">£" + std::to_string(x % 3000) +
           " pcm</a>\n";
  }
  // The last link usually runs past `size`. The cut makes the length exact, which the size field
  // cases need: they count on 3000 bytes when they write 2999 and 3001.
  out.resize(size);
  return out;
}

// The gzip stream with its trailer's size field (ISIZE) replaced.
std::string withSize(std::string gz, uint32_t size) {
  // The field is the last four bytes, lowest byte first: 3001 is 0xBB9, stored as B9 0B 00 00. The
  // stream must have at least four bytes.
  for (int i = 0; i < 4; ++i) gz[gz.size() - 4 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  return gz;
}

// Changing one bit guarantees a different byte, whatever was there. `at` must lie within the
// string.
std::string flipped(std::string s, size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x01);
  return s;
}

// The text names the bound, so a case that expects it must decode with a maximum of 65536.
const std::string kLarge = "response body larger than 65536 bytes";

// The outcome a case wants: `want` decoded, or the error `cause` when that
// is not empty.
void expectOutcome(const Result<std::string>& got, const std::string& want,
                   const std::string& cause) {
  // A failed ASSERT leaves only this function, so the caller's loop goes on to its next case; it
  // also keeps the lines after it from reading a value or an error that is not there. The bodies
  // are compared inside EXPECT_TRUE so that a mismatch prints two sizes and not 200000 bytes of
  // text.
  if (cause.empty()) {
    ASSERT_TRUE(got) << got.error().Text;
    EXPECT_TRUE(*got == want) << "decoded " << got->size() << " bytes, want " << want.size();
  } else {
    ASSERT_FALSE(got) << "decoded " << got->size() << " bytes";
    EXPECT_EQ(got.error().Text, cause);
  }
}
const std::string kCorrupt =
    "error while processing content unencoding: invalid or truncated gzip data";

TEST(Gunzip, DecodesOrFailsWithItsCause) {
  const std::string small = page(3000);
  const std::string big = page(200000);
  const std::string zeros(1 << 20, '\0');
  const std::string gz = compress(small);
  const size_t wide = 1 << 20;
  // The trailer is a four-byte CRC followed by the four-byte size, hence the offsets 8 and 4 from
  // the end. The bound holds for the members together: 40000 + 40000 bytes fail at 65536 though
  // either would fit. A bomb that claims 100 bytes must fail as too large, not as corrupt, so the
  // bound has to act before the size field is compared.
  struct Case {
    const char* name;
    std::string in;
    size_t max;
    std::string want;   // the decoded body, when `cause` is empty
    std::string cause;  // the error's text
  } cases[] = {
      {"fast level", compress(big, Wrap::gzip, 1), wide, big, ""},
      {"default level", compress(big), wide, big, ""},
      {"best level", compress(big, Wrap::gzip, 12), wide, big, ""},
      {"stored blocks", testsupport::gzipStored(small), wide, small, ""},
      {"empty member", compress(""), wide, "", ""},
      {"two members", gz + compress(big), wide, small + big, ""},
      // The trailer's size field is the last member's: far too small for
      // the first.
      {"big member then a tiny one", compress(big) + compress("x"), wide, big + "x", ""},
      {"three members, one empty", gz + compress("") + compress("end"), wide, small + "end", ""},
      {"exactly at the bound", compress(std::string(65536, 'a')), 65536, std::string(65536, 'a'),
       ""},
      {"one byte past the bound", compress(std::string(65537, 'a')), 65536, "", kLarge},
      {"bomb", compress(zeros), 65536, "", kLarge},
      {"bomb claiming to be small", withSize(compress(zeros), 100), 65536, "", kLarge},
      {"bomb in a second member", gz + compress(zeros), 65536, "", kLarge},
      {"members adding up past the bound",
       compress(std::string(40000, 'a')) + compress(std::string(40000, 'b')), 65536, "", kLarge},
      {"size field too small", withSize(gz, 2999), wide, "", kCorrupt},
      {"size field too large", withSize(gz, 3001), wide, "", kCorrupt},
      {"size field absurd", withSize(gz, 0xffffffffu), wide, "", kCorrupt},
      {"CRC wrong", flipped(gz, gz.size() - 8), wide, "", kCorrupt},
      {"data corrupt", flipped(compress(big), 500), wide, "", kCorrupt},
      {"no trailer", gz.substr(0, gz.size() - 8), wide, "", kCorrupt},
      {"half the stream", compress(big).substr(0, compress(big).size() / 2), wide, "", kCorrupt},
      {"second member cut short", gz + gz.substr(0, 30), wide, "", kCorrupt},
      {"junk after", gz + "junk", wide, "",
       "error while processing content unencoding: 4 bytes of junk after the gzip data"},
      // Zeros after the last member pad the stream (to a block, say), as
      // gzip(1) accepts them; anything else there is junk, zeros included.
      {"zeros after one member", gz + std::string(7, '\0'), wide, small, ""},
      {"zeros after two members", gz + compress(big) + std::string(512, '\0'), wide, small + big,
       ""},
      {"zeros then a non-zero byte", gz + std::string(3, '\0') + "\x01", wide, "",
       "error while processing content unencoding: 4 bytes of junk after the gzip data"},
      {"not gzip", "<html>plain</html>", wide, "",
       "error while processing content unencoding: not gzip data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectOutcome(gunzip(c.in, c.max), c.want, c.cause);
  }
}

// A body that breaks off is refused wherever it breaks, never handed on in
// part.
TEST(Gunzip, EveryTruncationFails) {
  const std::string data = page(2000);
  for (const std::string& gz :
       {compress(data), compress(data, Wrap::gzip, 12), testsupport::gzipStored(data)}) {
    // Starts with the empty input, which gunzip refuses, and stops one byte short of the whole
    // stream, which would decode. The 1 MiB maximum is far above the 2000 bytes of data, so no
    // failure here comes from the bound.
    for (size_t n = 0; n < gz.size(); ++n) {
      Result<std::string> got = gunzip(std::string_view(gz).substr(0, n), 1 << 20);
      ASSERT_FALSE(got) << "a stream of " << gz.size() << " bytes cut to " << n << " decoded to "
                        << got->size() << " bytes";
    }
  }
}

TEST(InflateBody, ReadsZlibAndRawDeflate) {
  const std::string big = page(100000);
  const std::string zlib = compress(big, Wrap::zlib);
  // Both formats go through the same call, which is not told which one it gets. A zlib stream ends
  // in a four-byte checksum: flipping its last byte spoils it and cutting four bytes removes it,
  // while the compressed data stays whole.
  struct Case {
    const char* name;
    std::string in;
    std::string want;
    std::string cause;
  } cases[] = {
      {"zlib", zlib, big, ""},
      {"raw deflate", compress(big, Wrap::raw), big, ""},
      {"zlib checksum wrong", flipped(zlib, zlib.size() - 1), "",
       "error while processing content unencoding: invalid or truncated deflate data"},
      {"zlib cut short", zlib.substr(0, zlib.size() - 4), "",
       "error while processing content unencoding: invalid or truncated deflate data"},
      {"junk after zlib", zlib + "xy", "",
       "error while processing content unencoding: 2 bytes of junk after the zlib data"},
      {"bomb", compress(std::string(1 << 20, 'z'), Wrap::zlib), "", kLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bound follows from the expected error: 65536 where kLarge is wanted, otherwise 1 MiB,
    // since the 100000-byte page would not fit in 65536.
    expectOutcome(inflateBody(c.in, c.cause == kLarge ? 65536 : 1 << 20), c.want, c.cause);
  }
}

TEST(DecodeBody, UndoesTheCodingsNamed) {
  const std::string text = page(5000);
  const std::string gz = compress(text);
  // Names match in either case and with white space around them, and an error shows the name in
  // lower case. Empty names and "identity" change nothing, yet an undecoded body still has to fit:
  // 70000 bytes fail. In the last case the first decoding gives a small gzip stream and only the
  // second passes the bound, so the limit must hold at the later step too.
  struct Case {
    std::string codings;
    std::string body;
    std::string want;
    std::string cause;
  } cases[] = {
      {"gzip", gz, text, ""},
      {"GZip", gz, text, ""},
      {"x-gzip", gz, text, ""},
      {" gzip\t", gz, text, ""},
      {"deflate", compress(text, Wrap::zlib), text, ""},
      {"", text, text, ""},
      {"identity", text, text, ""},
      {"identity, gzip", gz, text, ""},
      {"gzip,identity,", gz, text, ""},
      // Applied in the order named, so undone last first.
      {"deflate, gzip", compress(compress(text, Wrap::zlib)), text, ""},
      {"gzip, gzip", compress(gz), text, ""},
      {"gzip", text, "", "error while processing content unencoding: not gzip data"},
      {"br", gz, "", "unrecognized content encoding type \"br\""},
      {"compress", text, "", "unrecognized content encoding type \"compress\""},
      // An unknown name anywhere fails before anything is decoded.
      {"Zstd, gzip", gz, "", "unrecognized content encoding type \"zstd\""},
      // Nothing to decode, whatever the names.
      {"gzip", "", "", ""},
      {"br", "", "", ""},
      {"identity", std::string(70000, 'x'), "", kLarge},
      {"gzip, gzip", compress(compress(std::string(1 << 20, 'a'))), "", kLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Content-Encoding: " + c.codings);
    expectOutcome(decodeBody(c.body, c.codings, 65536), c.want, c.cause);
  }
}

}  // namespace
