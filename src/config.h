// The command line of the program: the settings of a run, the options
// that set them, and the usage text; and the token the service manager
// passes when the command line and the environment give none. Depends on
// the option parser and on the service manager's credentials.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "site.h"

class OptionSet;

// The settings of one run, fixed before the first cycle. The initial values
// are the options' defaults.
struct Config {
  std::string apiToken;
  std::string chatID;
  std::string state = "/tmp/vandrel-sent.json";
  std::chrono::nanoseconds frequency = std::chrono::minutes(5);
  bool once = false;
  bool dryRun = false;
  // Cycles in a row without flats from one page before the chat is told;
  // 0 never tells it.
  int64_t alertAfter = 6;
  std::vector<std::string> urls;  // listing addresses, in command-line order
  // Where the flats' own pages are: the build's base address unless
  // VANDREL_SITE_BASE sets another at start-up.
  site listingSite;
};

// The fixed first line of the usage text.
extern const char* const kUsageLine;

// Declares the options into `options`, bound to the fields of
// `config`, with Config's initial values as their defaults, except that the
// defaults of -api-token and -chat-id are the given environment values
// (null or empty when unset).
void declareOptions(OptionSet& options, Config& config, const char* envToken,
                    const char* envChatID);

// The credential that holds the token when the service manager passes it
// (systemd's LoadCredential=telegram-bot-api-token:FILE).
inline constexpr std::string_view kTokenCredential = "telegram-bot-api-token";

// When the options left the token empty (neither -api-token nor the
// environment gave one), takes it from the credential kTokenCredential in
// `credentialsDirectory`, the value of CREDENTIALS_DIRECTORY (null when
// unset). A missing or empty credential leaves the token empty; one that
// cannot be read, or is not one line without white space or control
// characters, gives readCredential()'s error.
Result<void> takeCredentialToken(Config& config, const char* credentialsDirectory);

// The usage line followed by the options listing.
std::string usageText(const OptionSet& options);
