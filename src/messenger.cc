#include "messenger.h"

#include <utility>

#include "ascii.h"
#include "http.h"
#include "json.h"
#include "log.h"
#include "redact.h"
#include "utf8.h"

const char* const kBotAPIBase = "https://api.telegram.org";

namespace {

// What a person must mend before a refusal of this kind goes away, in the
// words they act on; empty when the refusal is about this message alone.
std::string closedChatCause(long status, const std::string& description) {
  if (status == 401 || status == 404) return "the token was refused";
  if (status == 403) return "the bot was removed from the chat or blocked";
  if (status != 400) return {};
  const std::string said = lowerASCII(description);
  if (said.find("chat not found") != std::string::npos) return "the chat id is wrong";
  if (said.find("message thread not found") != std::string::npos) return "the thread id is wrong";
  if (said.find("not enough rights") != std::string::npos ||
      said.find("have no rights") != std::string::npos) {
    return "the bot may not post in the chat";
  }
  return {};
}

sendFailure transferFailure(const httpError& error) {
  sendFailure f;
  f.Text = error.Text;
  f.Trouble = sendTrouble::unavailable;
  f.Transfer = true;
  f.RequestWritten = error.RequestWritten;
  return f;
}

}  // namespace

std::string messenger::makeURL(const std::string& method) const {
  return std::string(kBotAPIBase) + "/bot" + token + "/" + method;
}

formFields messenger::messageFields(const std::string& text) const {
  formFields fields{{"chat_id", chatID}, {"text", text}};
  if (Options.ThreadID != 0) {
    fields.emplace_back("message_thread_id", std::to_string(Options.ThreadID));
  }
  if (Options.Silent) fields.emplace_back("disable_notification", "true");
  if (Options.NoPreview) fields.emplace_back("link_preview_options", R"({"is_disabled":true})");
  return fields;
}

Result<errorResponse> decodeErrorResponse(std::string_view body) {
  errorResponse response;
  const jsonField parameters[] = {
      {"retry_after", jsonField::int64, &response.RetryAfter, nullptr},
      {"migrate_to_chat_id", jsonField::int64, &response.MigrateTo, nullptr},
  };
  const jsonField fields[] = {
      {"error_code", jsonField::int64, &response.ErrorCode, nullptr},
      {"description", jsonField::string, nullptr, &response.Description},
      {"parameters", jsonField::object, nullptr, nullptr, parameters},
  };
  if (Result<void> r = decodeObject(body, fields); !r) return std::unexpected(r.error());
  return response;
}

sendFailure classifyRefusal(long status, std::string_view body, std::string_view token) {
  // The refusal comes from the far end, which could repeat the token.
  Result<errorResponse> refusal = decodeErrorResponse(body);
  std::string why = refusal ? "Error code: " + std::to_string(refusal->ErrorCode) +
                                  ", description: " + refusal->Description
                            : refusal.error().Text;
  sendFailure failure;
  failure.Text = maskToken(std::move(why), token);
  // Only the Bot API's own JSON says what it refused; anything else (a
  // proxy's error page, a server error) says it could not be reached.
  if (!refusal || refusal->ErrorCode == 0 || status >= 500) {
    failure.Trouble = sendTrouble::unavailable;
    return failure;
  }
  if (status == 429) {
    failure.Trouble = sendTrouble::floodLimit;
    failure.RetryAfter = refusal->RetryAfter;
    return failure;
  }
  if (std::string cause = closedChatCause(status, refusal->Description); !cause.empty()) {
    failure.Trouble = sendTrouble::chatClosed;
    failure.Cause = maskToken(cause + " (Telegram: " + refusal->Description + ")", token);
    return failure;
  }
  if (status == 400 && refusal->MigrateTo != 0) failure.MigrateTo = refusal->MigrateTo;
  return failure;
}

namespace {

// "FIRST\nURL" within kMessageUnits: the line feed and the address go out
// whole; the first line takes the room left. An address that leaves none
// (the site's base makes it at most a few hundred bytes) gets the bare
// ellipsis and a message the Bot API will refuse.
std::string withAddress(std::string first, const std::string& address) {
  const size_t fixed = 1 + utf16Units(address);
  if (fixed + utf16Units(first) > kMessageUnits) {
    first =
        fixed < kMessageUnits ? shortenedTo(first, kMessageUnits - fixed) : std::string(kEllipsis);
  }
  return first + "\n" + address;
}

}  // namespace

std::string flatMessage(const flat& f, const site& where) {
  return withAddress(f.Price, where.URL(f));
}

std::string dropMessage(const flat& f, const std::string& told, const priceDrop& drop,
                        const site& where) {
  return withAddress(dropLine(told, f.Price, drop), where.URL(f));
}

namespace {

std::expected<void, sendFailure> post(const messenger& m, const std::string& text,
                                      const httpProgress& progress) {
  // A 200 means the message went out: its body is not read, so that a
  // reply broken off after the status line cannot get the flat sent twice.
  httpResult<httpResponse> response =
      processClient().postForm(m.makeURL(), m.messageFields(text), m.token, 200, progress);
  // The client has masked the token in its own errors already.
  if (!response) return std::unexpected(transferFailure(response.error()));
  if (response->Status == 200) return {};
  return std::unexpected(classifyRefusal(response->Status, response->Body, m.token));
}

}  // namespace

std::expected<void, sendFailure> messenger::Send(const std::string& text,
                                                 const httpProgress& progress) {
  std::expected<void, sendFailure> sent = post(*this, text, progress);
  if (sent || sent.error().MigrateTo == 0) return sent;
  // The old id never works again; the new one holds for the rest of the
  // process, and the admin's own setting wins again once changed.
  const std::string moved = std::to_string(sent.error().MigrateTo);
  logLine("Chat " + chatID + " was upgraded to a supergroup; messages go to " + moved +
              " now: set the chat id to it",
          priority::warning);
  chatID = moved;
  sent = post(*this, text, progress);
  if (!sent) sent.error().MigrateTo = 0;
  return sent;
}

std::expected<std::string, sendFailure> messenger::botName(const httpProgress& progress) const {
  httpResult<httpResponse> response =
      processClient().postForm(makeURL("getMe"), {}, token, 0, progress);
  if (!response) return std::unexpected(transferFailure(response.error()));
  if (response->Status != 200) {
    return std::unexpected(classifyRefusal(response->Status, response->Body, token));
  }
  std::string username;
  const jsonField bot[] = {{"username", jsonField::string, nullptr, &username}};
  const jsonField fields[] = {{"result", jsonField::object, nullptr, nullptr, bot}};
  if (Result<void> r = decodeObject(response->Body, fields); !r || username.empty()) {
    sendFailure f;
    f.Text = "getMe gave no bot name";
    f.Trouble = sendTrouble::unavailable;
    return std::unexpected(std::move(f));
  }
  return "@" + maskToken(std::move(username), token);
}
