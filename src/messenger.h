// Posts chat messages through the Bot API's sendMessage: a flat's
// announcement, and the watcher's own messages; and asks the Bot API who
// the bot is (getMe), for the setup check.
#pragma once

#include <cstdint>
#include <string>

#include "error.h"
#include "flat.h"
#include "http.h"
#include "price.h"
#include "site.h"

// Scheme and host of the Bot API, without a trailing slash.
extern const char* const kBotAPIBase;

// The part of a refused call's JSON body that is read. ErrorCode is 0 when
// the body names none. RetryAfter is parameters.retry_after, the seconds a
// flood-control refusal asks to wait, or -1 when the body names none;
// MigrateTo is parameters.migrate_to_chat_id, the new id of a group that
// became a supergroup, or 0.
struct errorResponse {
  int64_t ErrorCode = 0;
  std::string Description;
  int64_t RetryAfter = -1;
  int64_t MigrateTo = 0;
};

// What a refusal or failure means for the messages after it.
enum class sendTrouble {
  // This message was refused (a 400 for its text, say): the next may go.
  message,
  // A flood-control refusal (429): the same message may go after RetryAfter.
  floodLimit,
  // The chat is closed to the bot until a person acts (Cause says how).
  chatClosed,
  // The Bot API did not answer as the Bot API does: a 5xx, a body that is
  // not its JSON, or a transfer that failed.
  unavailable,
};

// A message that did not go out: the line to log (never holding the
// token), what it means, and:
// - for a flood limit, the seconds the Bot API asks to wait, or -1;
// - for a closed chat, the cause in the admin's words with Telegram's own
//   description;
// - for a failed transfer, Transfer is set, and RequestWritten says whether
//   a byte of the request went out (when none did, the Bot API cannot have
//   taken the message).
struct sendFailure {
  std::string Text;
  sendTrouble Trouble = sendTrouble::message;
  int64_t RetryAfter = -1;
  std::string Cause;
  bool Transfer = false;
  bool RequestWritten = false;
  // For a 400 that names the chat's new id (messenger::Send follows it).
  int64_t MigrateTo = 0;
};

// How every message is sent, alike for flats and the watcher's own.
struct messageOptions {
  int64_t ThreadID = 0;    // a forum topic, message_thread_id; 0: none
  bool Silent = false;     // disable_notification
  bool NoPreview = false;  // link_preview_options with is_disabled
};

struct messenger {
  std::string token;
  std::string chatID;
  messageOptions Options;

  // The address of a Bot API method; the token goes in unchanged.
  std::string makeURL(const std::string& method = "sendMessage") const;

  // The form fields of a message to the chat.
  formFields messageFields(const std::string& text) const;

  // Posts the text to the chat. No error when the Bot API answered 200.
  // A chat that moved (a group upgraded to a supergroup) is followed: a
  // warning is logged, the message goes once more to the new id, and so do
  // all later ones of this messenger. The transfer asks `progress` as it
  // runs (http.h).
  std::expected<void, sendFailure> Send(const std::string& text, const httpProgress& progress = {});

  // The bot's name as getMe gives it ("@username"), or the failure.
  std::expected<std::string, sendFailure> botName(const httpProgress& progress = {}) const;
};

// A flat's announcement: "PRICE\nURL", the price text, a line feed and the
// flat's property-page address on `where`. The one place it is made. A
// message that would take more than kMessageUnits UTF-16 code units (utf8.h)
// has its price text shortened to fit and ended with "…"; the address is
// never cut. The flat's price itself stays as it is.
std::string flatMessage(const flat& f, const site& where);

// A price drop's message: "LINE\nURL", the drop's line (dropLine, price.h)
// from the price `told` to the flat's, a line feed and the flat's
// property-page address on `where`. Made to fit kMessageUnits as
// flatMessage's: the line is shortened, never the address.
std::string dropMessage(const flat& f, const std::string& told, const priceDrop& drop,
                        const site& where);

// Decodes a refusal body into an errorResponse.
Result<errorResponse> decodeErrorResponse(std::string_view body);

// What an answer other than 200 means: its status and body as received.
// The line never holds `token`.
sendFailure classifyRefusal(long status, std::string_view body, std::string_view token);
