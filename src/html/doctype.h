// The document's compatibility mode, decided by its doctype as the HTML
// standard's "initial" insertion mode decides it.
#pragma once

#include <cstdint>

#include "html/tokenizer.h"

namespace html {

enum class Quirks : uint8_t { No, Limited, Full };

// The mode a document with this doctype token is in: quirks for a missing
// or unexpected name, a forced-quirks token and the legacy public and system
// identifiers of old browsers; limited quirks for the transitional and
// frameset identifiers of HTML 4.01 (with a system identifier) and
// XHTML 1.0; no quirks otherwise.
Quirks quirksOf(const Token& doctype);

}  // namespace html
