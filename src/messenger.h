// Announces one flat as a chat message through the Bot API's sendMessage.
#pragma once

#include <cstdint>
#include <string>

#include "error.h"
#include "flat.h"

// Scheme and host of the Bot API, without a trailing slash.
extern const char* const kBotAPIBase;

// The part of a refused call's JSON body that is read.
struct errorResponse {
  int64_t ErrorCode = 0;
  std::string Description;
};

struct messenger {
  std::string token;
  std::string chatID;

  // The sendMessage endpoint; the token goes in unchanged.
  std::string makeURL() const;

  // Posts "PRICE\nURL" to the chat. No error when the Bot API answered 200.
  // No error text ever holds the token.
  Result<void> Send(flat f) const;
};

// Decodes a refusal body into an errorResponse.
Result<errorResponse> decodeErrorResponse(std::string_view body);
