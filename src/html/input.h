// The bytes of a page as the tokenizer reads them.
#pragma once

#include <string_view>

#include "arena.h"

namespace html {

// The page's bytes read as UTF-8: a leading byte-order mark dropped, each
// maximal invalid subpart replaced by U+FFFD as the WHATWG Encoding
// standard's UTF-8 decoder does it, CR LF and lone CR made LF. Everything
// else, control characters and noncharacters included, is kept. Returns
// `bytes` itself (or a part of it) when nothing needed changing, else a
// copy in `arena`.
std::string_view decodeInput(std::string_view bytes, Arena& arena);

}  // namespace html
