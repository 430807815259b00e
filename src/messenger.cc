#include "messenger.h"

#include "http.h"
#include "json.h"
#include "redact.h"

const char* const kBotAPIBase = "https://api.telegram.org";

std::string messenger::makeURL() const {
  return std::string(kBotAPIBase) + "/bot" + token + "/sendMessage";
}

Result<errorResponse> decodeErrorResponse(std::string_view body) {
  errorResponse response;
  const jsonField parameters[] = {
      {"retry_after", jsonField::int64, &response.RetryAfter, nullptr},
  };
  const jsonField fields[] = {
      {"error_code", jsonField::int64, &response.ErrorCode, nullptr},
      {"description", jsonField::string, nullptr, &response.Description},
      {"parameters", jsonField::object, nullptr, nullptr, parameters},
  };
  if (Result<void> r = decodeObject(body, fields); !r) return std::unexpected(r.error());
  return response;
}

std::string flatMessage(const flat& f, const site& where) { return f.Price + "\n" + where.URL(f); }

std::expected<void, sendFailure> messenger::Send(const std::string& text,
                                                 const httpProgress& progress) const {
  // A 200 means the message went out: its body is not read, so that a
  // reply broken off after the status line cannot get the flat sent twice.
  Result<httpResponse> response = processClient().postForm(
      makeURL(), {{"chat_id", chatID}, {"text", text}}, token, 200, progress);
  // The client has masked the token in its own errors already.
  if (!response) return std::unexpected(sendFailure{response.error().Text});
  if (response->Status == 200) return {};

  // The refusal comes from the far end, which could repeat the token.
  Result<errorResponse> refusal = decodeErrorResponse(response->Body);
  std::string why = refusal ? "Error code: " + std::to_string(refusal->ErrorCode) +
                                  ", description: " + refusal->Description
                            : refusal.error().Text;
  sendFailure failure{maskToken(std::move(why), token)};
  if (response->Status == 429) {
    failure.FloodLimit = true;
    if (refusal) failure.RetryAfter = refusal->RetryAfter;
  }
  return std::unexpected(std::move(failure));
}
