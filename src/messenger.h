// Posts chat messages through the Bot API's sendMessage: a flat's
// announcement, and the watcher's own messages.
#pragma once

#include <cstdint>
#include <string>

#include "error.h"
#include "flat.h"
#include "http.h"
#include "site.h"

// Scheme and host of the Bot API, without a trailing slash.
extern const char* const kBotAPIBase;

// The part of a refused call's JSON body that is read. RetryAfter is
// parameters.retry_after, the seconds a flood-control refusal asks to wait,
// or -1 when the body names none.
struct errorResponse {
  int64_t ErrorCode = 0;
  std::string Description;
  int64_t RetryAfter = -1;
};

// A message that did not go out: the line to log (never holding the token),
// whether it was a flood-control refusal (status 429), and for one the
// seconds the Bot API asks to wait before the same message may be sent
// again, or -1 when it named none.
struct sendFailure {
  std::string Text;
  bool FloodLimit = false;
  int64_t RetryAfter = -1;
};

struct messenger {
  std::string token;
  std::string chatID;

  // The sendMessage endpoint; the token goes in unchanged.
  std::string makeURL() const;

  // Posts the text to the chat as the form fields chat_id and text. No
  // error when the Bot API answered 200. The transfer asks `progress` as it
  // runs (http.h).
  std::expected<void, sendFailure> Send(const std::string& text,
                                        const httpProgress& progress = {}) const;
};

// A flat's announcement: "PRICE\nURL", the price text, a line feed and the
// flat's property-page address on `where`. The one place it is made.
std::string flatMessage(const flat& f, const site& where);

// Decodes a refusal body into an errorResponse.
Result<errorResponse> decodeErrorResponse(std::string_view body);
