// Response bodies: arbitrary bytes decoded as gzip and as deflate never
// crash and never yield more than the bound, failing only with the causes
// the decoder names; the input compressed for real (one gzip member or
// two, at a level the input picks) decodes back to itself, and past a
// bound just below its size fails as too large.
#include <libdeflate.h>

#include <string>

#include "body.h"
#include "support.h"

namespace {

constexpr size_t kBound = 256 << 10;

void checkCause(const Result<std::string>& got, size_t bound) {
  if (got) {
    FUZZ_CHECK(got->size() <= bound, std::to_string(got->size()));
    return;
  }
  const std::string& text = got.error().Text;
  FUZZ_CHECK(text == "response body larger than " + std::to_string(bound) + " bytes" ||
                 text.starts_with("error while processing content unencoding: "),
             text);
}

std::string gzipOf(libdeflate_compressor* c, std::string_view data) {
  std::string out(libdeflate_gzip_compress_bound(c, data.size()), '\0');
  size_t n = libdeflate_gzip_compress(c, data.data(), data.size(), out.data(), out.size());
  FUZZ_CHECK(n > 0);
  out.resize(n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = bytesOf(data, size);

  checkCause(decodeBody(std::string(input), "gzip", kBound), kBound);
  checkCause(decodeBody(std::string(input), "deflate", kBound), kBound);

  int level = size == 0 ? 6 : data[0] % 13;
  // A compressor for each level, kept: setting one up costs more than a run.
  static libdeflate_compressor* compressors[13] = {};
  if (compressors[level] == nullptr) compressors[level] = libdeflate_alloc_compressor(level);
  libdeflate_compressor* c = compressors[level];
  FUZZ_CHECK(c != nullptr);
  // One member, then two split where the input's second byte says.
  std::string one = gzipOf(c, input);
  size_t cut = size < 2 ? 0 : data[1] * size / 256;
  std::string two = gzipOf(c, input.substr(0, cut)) + gzipOf(c, input.substr(cut));
  for (const std::string& gz : {one, two}) {
    Result<std::string> back = gunzip(gz, size);
    FUZZ_CHECK(back, back ? "" : back.error().Text);
    FUZZ_CHECK(*back == input, visible(*back));
    if (size > 0) {
      Result<std::string> over = gunzip(gz, size - 1);
      FUZZ_CHECK(!over && over.error().Text ==
                              "response body larger than " + std::to_string(size - 1) + " bytes",
                 over ? "decoded" : over.error().Text);
    }
  }
  return 0;
}
