#include "messenger.h"

#include "http.h"
#include "json.h"

const char* const kBotAPIBase = "https://api.telegram.org";

std::string messenger::makeURL() const { return std::string(kBotAPIBase) + "/bot" + token + "/sendMessage"; }

// Replaces every occurrence of the token in an error text.
static Error masked(Error error, const std::string& token) {
  if (token.empty()) return error;
  std::string& t = error.text;
  for (size_t at = t.find(token); at != std::string::npos; at = t.find(token, at)) {
    t.replace(at, token.size(), "<token>");
    at += 7;
  }
  return error;
}

Result<errorResponse> decodeErrorResponse(std::string_view body) {
  errorResponse response;
  const JsonField fields[] = {
      {"error_code", JsonField::Int64, &response.ErrorCode, nullptr},
      {"description", JsonField::String, nullptr, &response.Description},
  };
  if (Result<void> r = decodeObject(body, fields); !r) return std::unexpected(r.error());
  return response;
}

Result<void> messenger::Send(flat f) const {
  std::string text = f.Price + "\n" + f.URL();
  // A 200 means the message went out: its body is not read, so that a
  // reply broken off after the status line cannot get the flat sent twice.
  Result<HttpResponse> response =
      httpClient().postForm(makeURL(), {{"chat_id", chatID}, {"text", text}}, token, 200);
  if (!response) return std::unexpected(masked(response.error(), token));
  if (response->status == 200) return {};

  Result<errorResponse> refusal = decodeErrorResponse(response->body);
  if (!refusal) return std::unexpected(masked(refusal.error(), token));
  return std::unexpected(masked(Error{"Error code: " + std::to_string(refusal->ErrorCode) +
                                      ", description: " + refusal->Description},
                                token));
}
