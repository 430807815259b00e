// The body of an HTTP response as it is meant: the content codings the
// server applied (its Content-Encoding) undone, within a bound on the size.
// Whole bodies in memory, decoded in one pass each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error.h"

// The content codings a request accepts, for its Accept-Encoding.
inline constexpr std::string_view kAcceptEncoding = "gzip";

// The body as received, decoded by the Content-Encoding value `codings`: a
// comma-separated list of codings in the order they were applied, undone
// last first; names in any letter case, "identity" and empty entries doing
// nothing. "gzip" (alias "x-gzip") and "deflate" (a zlib stream, or raw
// deflate data as some servers send it) are understood. An empty body is
// empty whatever the codings. The causes it fails with:
//   response body larger than MAX bytes                 (any step's output)
//   error while processing content unencoding: WHAT     (corrupt, truncated
//                                                        or followed by junk)
//   unrecognized content encoding type "NAME"
//   out of memory for the decoded body                  (no room to be had)
// Nothing is thrown, not even when memory runs out.
Result<std::string> decodeBody(std::string body, std::string_view codings, size_t maxSize);

// The gzip stream `in`: one or more members one after the other, each with
// its CRC and size checked, decoded into at most maxSize bytes. Zero bytes
// after the last member are padding; any other byte there is junk. The
// causes are those of decodeBody.
Result<std::string> gunzip(std::string_view in, size_t maxSize);

// The "deflate" coding: a zlib stream, or raw deflate data when `in` does
// not start with a zlib header. The causes are those of decodeBody.
Result<std::string> inflateBody(std::string_view in, size_t maxSize);
