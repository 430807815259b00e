#include "config.h"

#include <optional>
#include <utility>

#include "credential.h"
#include "options.h"

const char* const kUsageLine =
    "usage: vandrel [-api-token token] [-chat-id id] [-state file] [-frequency duration] "
    "[-once] [-dry-run] URL...\n";

void declareOptions(OptionSet& options, Config& config, const char* envToken,
                    const char* envChatID) {
  const Config defaults;
  // The token is a secret: its default is never shown in the listing.
  options.addText("api-token", &config.apiToken, envToken ? envToken : "", "Telegram Bot API token",
                  /*hideDefault=*/true);
  options.addText("chat-id", &config.chatID, envChatID ? envChatID : "",
                  "Telegram chat id where to send notification messages");
  options.addText("state", &config.state, defaults.state,
                  "Filename to save and load already sent flats");
  options.addInterval("frequency", &config.frequency, defaults.frequency,
                      "Frequency interval to fetch new data");
  options.addBool("once", &config.once, defaults.once, "Run fetch and message loop only once");
  options.addInt("alert-after", &config.alertAfter, defaults.alertAfter,
                 "Cycles in a row without flats from a page before the chat is told (0: never)");
  options.addBool(
      "dry-run", &config.dryRun, defaults.dryRun,
      "Run entire flow, but print new flats to stdout instead of sending them to Telegram");
}

Result<void> takeCredentialToken(Config& config, const char* credentialsDirectory) {
  if (!config.apiToken.empty()) return {};
  Result<std::optional<std::string>> token = readCredential(credentialsDirectory, kTokenCredential);
  if (!token) return std::unexpected(token.error());
  if (*token) config.apiToken = std::move(**token);
  return {};
}

std::string usageText(const OptionSet& options) { return kUsageLine + options.listing(); }
