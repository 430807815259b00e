// The command line of the program: the settings of a run, the options
// that set them, and the usage text; the token the service manager passes
// when the command line and the environment give none; and the request
// headers of the listing pages, from -headers or the service manager.
// Depends on the option parser and on the service manager's credentials.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "headers.h"
#include "site.h"

class optionSet;

// The settings of one run, fixed before the first cycle. The initial values
// are the options' defaults.
struct settings {
  std::string APIToken;
  std::string chatID;
  std::string State = "/tmp/vandrel-sent.json";
  std::chrono::nanoseconds Frequency = std::chrono::minutes(5);
  // Each pause is Frequency plus a random part between -Jitter and +Jitter
  // (of a negative one, its absolute value), never below zero; 0 pauses
  // exactly Frequency.
  std::chrono::nanoseconds Jitter = std::chrono::nanoseconds::zero();
  bool Once = false;
  bool DryRun = false;
  // How every message goes: to a forum topic (0: none), without a
  // notification sound, without link previews.
  int64_t ThreadID = 0;
  bool Silent = false;
  bool NoPreview = false;
  // Announces a flat already announced again when its price went down.
  bool PriceDrops = false;
  // Checks the setup once instead of watching.
  bool Check = false;
  // Says the version and ends.
  bool Version = false;
  // Cycles in a row without flats from one page before the chat is told;
  // 0 never tells it.
  int64_t AlertAfter = 6;
  std::vector<std::string> URLs;  // listing addresses, in command-line order
  // Where the flats' own pages are: the build's base address unless
  // VANDREL_SITE_BASE sets another at start-up.
  site ListingSite;
  // The file of the admin's request headers for the listing pages (-headers;
  // "": none, the service manager's credential then), and the fields read
  // from it or from that credential at start-up.
  std::string HeadersFile;
  requestHeaders PageHeaders;
  // The monitor pinged after every cycle ("": none); its path is a key.
  std::string PingURL;
  // The metrics file written after each cycle (-metrics; "": none).
  std::string Metrics;
};

// The fixed first line of the usage text.
extern const char* const kUsageLine;

// What -version says: "vandrel VERSION".
extern const char* const kVersionLine;

// The values of the environment variables that give options their
// defaults, each null when unset.
struct environmentDefaults {
  const char* Token = nullptr;      // VANDREL_TELEGRAM_BOT_API_TOKEN
  const char* ChatID = nullptr;     // VANDREL_TELEGRAM_CHAT_ID
  const char* ThreadID = nullptr;   // VANDREL_TELEGRAM_THREAD_ID
  const char* Silent = nullptr;     // VANDREL_TELEGRAM_SILENT
  const char* NoPreview = nullptr;  // VANDREL_TELEGRAM_NO_PREVIEW
  const char* PingURL = nullptr;    // VANDREL_PING_URL

  // This process's.
  static environmentDefaults fromProcess();
};

// Declares the options into `options`, bound to the fields of `config`,
// with settings's initial values as their defaults, except where the
// environment gives one (a value that is set and not empty). An
// environment value is read as the option reads its own; one that does not
// read gives the error line to show before the usage text.
Result<void> declareOptions(optionSet& options, settings& config,
                            const environmentDefaults& environment);

// The credential that holds the token when the service manager passes it
// (systemd's LoadCredential=telegram-bot-api-token:FILE).
inline constexpr std::string_view kTokenCredential = "telegram-bot-api-token";

// When the options left the token empty (neither -api-token nor the
// environment gave one), takes it from the credential kTokenCredential in
// `credentialsDirectory`, the value of CREDENTIALS_DIRECTORY (null when
// unset). A missing or empty credential leaves the token empty; one that
// cannot be read, or is not one line without white space or control
// characters, gives readCredential()'s error.
Result<void> takeCredentialToken(settings& config, const char* credentialsDirectory);

// The credential that holds the request headers under the service manager
// (systemd's LoadCredential=request-headers:FILE).
inline constexpr std::string_view kHeadersCredential = "request-headers";

// Why the request headers were refused: the line to show, and whether the
// fault is a usage error (the text breaks a rule of parseHeaders) rather
// than a file that could not be read or trusted.
struct headersFault : errorLine {
  bool Usage = false;
};

// Fills config.PageHeaders. With -headers, from that file, read only when
// it is a regular file of this user's that not every user may write, of at
// most kMaxHeadersBytes; a symbolic link to one is followed. Without it,
// from the credential kHeadersCredential in `credentialsDirectory` (the
// value of CREDENTIALS_DIRECTORY, null when unset), within the same bound;
// a missing credential, or one of empty lines, gives none. The file's
// errors are "request headers: " followed by readWholeFile()'s (a missing
// file is "open PATH: no such file or directory"), the credential's are
// readCredentialText()'s; a text that parseHeaders() refuses gives its
// line, with the source "request headers PATH" or "credential
// request-headers", and Usage set. No line holds a value.
std::expected<void, headersFault> takeRequestHeaders(settings& config,
                                                     const char* credentialsDirectory);

// The usage line followed by the options listing.
std::string usageText(const optionSet& options);
