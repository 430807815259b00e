#include "config.h"

#include <optional>
#include <utility>

#include "credential.h"
#include "options.h"

const char* const kUsageLine =
    "usage: vandrel [-api-token token] [-chat-id id] [-state file] [-frequency duration] "
    "[-once] [-dry-run] URL...\n";

void declareOptions(optionSet& options, settings& config, const char* envToken,
                    const char* envChatID) {
  const settings defaults;
  // The token is a secret: its default is never shown in the listing.
  options.addText("api-token", &config.APIToken, envToken ? envToken : "", "Telegram Bot API token",
                  /*hideDefault=*/true);
  options.addText("chat-id", &config.chatID, envChatID ? envChatID : "",
                  "Telegram chat id where to send notification messages");
  options.addText("state", &config.State, defaults.State,
                  "Filename to save and load already sent flats");
  options.addInterval("frequency", &config.Frequency, defaults.Frequency,
                      "Frequency interval to fetch new data");
  options.addBool("once", &config.Once, defaults.Once, "Run fetch and message loop only once");
  options.addInt("alert-after", &config.AlertAfter, defaults.AlertAfter,
                 "Cycles in a row without flats from a page before the chat is told (0: never)");
  options.addBool(
      "dry-run", &config.DryRun, defaults.DryRun,
      "Run entire flow, but print new flats to stdout instead of sending them to Telegram");
}

Result<void> takeCredentialToken(settings& config, const char* credentialsDirectory) {
  if (!config.APIToken.empty()) return {};
  Result<std::optional<std::string>> token = readCredential(credentialsDirectory, kTokenCredential);
  if (!token) return std::unexpected(token.error());
  if (*token) config.APIToken = std::move(**token);
  return {};
}

std::string usageText(const optionSet& options) { return kUsageLine + options.listing(); }
