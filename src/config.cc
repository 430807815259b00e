/*
 * Brings the settings together from built-in defaults, the environment, the command line and the
 * service's credentials. declareOptions ties each option to a field of config and gives it a
 * default, taken from the environment where a variable is set. The two take functions fill in the
 * token and the page headers afterwards, since they look at what the options left in config.
 * Faults come back as results with a text to show, and nothing here prints or exits.
 */
#include "config.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "credential.h"
#include "file.h"
#include "headers.h"
#include "options.h"
#include "quote.h"

const char* const kUsageLine =
    "usage: vandrel [-api-token token] [-chat-id id] [-state file] [-frequency duration] "
    "[-once] [-dry-run] URL...\n";

// Joined at compile time, so VANDREL_VERSION must be defined as a string literal.
const char* const kVersionLine = "vandrel " VANDREL_VERSION;

// The values are given by position and must keep the order of the struct's fields. An unset
// variable gives a null pointer; the others point into the process environment, so changing a
// variable later can leave them stale.
environmentDefaults environmentDefaults::fromProcess() {
  return {std::getenv("VANDREL_TELEGRAM_BOT_API_TOKEN"), std::getenv("VANDREL_TELEGRAM_CHAT_ID"),
          std::getenv("VANDREL_TELEGRAM_THREAD_ID"),     std::getenv("VANDREL_TELEGRAM_SILENT"),
          std::getenv("VANDREL_TELEGRAM_NO_PREVIEW"),    std::getenv("VANDREL_PING_URL")};
}

Result<void> declareOptions(optionSet& options, settings& config,
                            const environmentDefaults& environment) {
  // Starts with the built-in defaults. The thread id and the two on/off values from the
  // environment are laid over this copy, which then supplies the options' defaults; the token, the
  // chat id and the ping address go to their options directly.
  settings defaults;
  // A variable set to nothing counts as unset, so an empty VANDREL_TELEGRAM_SILENT leaves the
  // built-in default alone.
  auto given = [](const char* value) { return value != nullptr && *value != '\0'; };
  // An environment value that does not read is named as an option's is.
  auto unreadable = [](std::string_view what, const char* value,
                       std::string_view variable) -> Result<void> {
    // A thread id of abc reads: invalid value "abc" for VANDREL_TELEGRAM_THREAD_ID: parse error.
    return fail(std::string(what) + " " + quote(value) + " for " + std::string(variable) +
                ": parse error");
  };
  // Every option is declared even when a value does not read, so that the
  // usage text lists them all; the first fault is given.
  Result<void> outcome;
  // outcome starts as a success and takes faults only while it still is one. With both the thread
  // id and the silent value unreadable, the thread id's fault is the one returned.
  auto note = [&](Result<void> fault) {
    if (outcome) outcome = std::move(fault);
  };
  if (given(environment.ThreadID)) {
    if (std::optional<int64_t> n = parseInt(environment.ThreadID)) {
      // Set only when the whole value reads; after a fault the built-in default stands and the
      // option is still declared with it.
      defaults.ThreadID = *n;
    } else {
      note(unreadable("invalid value", environment.ThreadID, "VANDREL_TELEGRAM_THREAD_ID"));
    }
  }
  // An on/off default from the environment, read as the options read theirs.
  auto onOff = [&](const char* value, std::string_view variable, bool& target) {
    if (!given(value)) return;
    if (std::optional<bool> b = parseBool(value)) {
      target = *b;
    } else {
      note(unreadable("invalid boolean value", value, variable));
    }
  };
  // These must run before the options are added below, which take their defaults from the same
  // fields.
  onOff(environment.Silent, "VANDREL_TELEGRAM_SILENT", defaults.Silent);
  onOff(environment.NoPreview, "VANDREL_TELEGRAM_NO_PREVIEW", defaults.NoPreview);

  // The token is a secret: its default is never shown in the listing.
  options.addText("api-token", &config.APIToken, given(environment.Token) ? environment.Token : "",
                  "Telegram Bot API token",
                  /*hideDefault=*/true);
  options.addText("chat-id", &config.chatID, given(environment.ChatID) ? environment.ChatID : "",
                  "Telegram chat id where to send notification messages");
  options.addText("state", &config.State, defaults.State,
                  "Filename to save and load already sent flats");
  options.addInterval("frequency", &config.Frequency, defaults.Frequency,
                      "Frequency interval to fetch new data");
  options.addInterval("jitter", &config.Jitter, defaults.Jitter,
                      "Random part of each pause, up to this much shorter or longer than the "
                      "frequency interval");
  options.addBool("once", &config.Once, defaults.Once, "Run fetch and message loop only once");
  options.addInt("alert-after", &config.AlertAfter, defaults.AlertAfter,
                 "Cycles in a row without flats from a page before the chat is told (0: never)");
  options.addBool(
      "dry-run", &config.DryRun, defaults.DryRun,
      "Run entire flow, but print new flats to stdout instead of sending them to Telegram");
  options.addInt("thread-id", &config.ThreadID, defaults.ThreadID,
                 "Telegram forum topic (message thread id) of the chat to send messages to (0: "
                 "none)");
  options.addBool("silent", &config.Silent, defaults.Silent,
                  "Send messages without a notification sound");
  options.addBool("no-preview", &config.NoPreview, defaults.NoPreview,
                  "Send messages without link previews");
  options.addBool("price-drops", &config.PriceDrops, defaults.PriceDrops,
                  "Announce a flat again when its price drops below the one the chat was told");
  options.addBool("check", &config.Check, defaults.Check,
                  "Check the token, the chat, each page and the state file once, then exit");
  options.addText("headers", &config.HeadersFile, defaults.HeadersFile,
                  "File of request header lines (Name: value) sent with every page download");
  // The ping address holds a key: its default is never shown either.
  options.addText("ping", &config.PingURL, given(environment.PingURL) ? environment.PingURL : "",
                  "Address of a monitor to ping after every cycle (healthchecks-style, or an "
                  "Uptime Kuma push address)",
                  /*hideDefault=*/true);
  options.addText("metrics", &config.Metrics, defaults.Metrics,
                  "File to write the metrics of each cycle to, for node-exporter's textfile "
                  "collector");
  options.addBool("version", &config.Version, defaults.Version, "Print the version and exit");
  return outcome;
}

// Falls back to the stored credential when neither the command line nor the environment gave a
// token. It tests config.APIToken, so it belongs after the options have been read.
Result<void> takeCredentialToken(settings& config, const char* credentialsDirectory) {
  // A token already there wins without the credential being looked at, so an unreadable credential
  // does no harm then.
  if (!config.APIToken.empty()) return {};
  Result<std::optional<std::string>> token = readCredential(credentialsDirectory, kTokenCredential);
  if (!token) return std::unexpected(token.error());
  // The outer result tells of a failed read, the inner optional of a missing credential. A missing
  // one is no error here: APIToken just stays empty, which checkSetup reports as none given.
  if (*token) config.APIToken = std::move(**token);
  return {};
}

// Takes the header lines from the file named by the option or, when none is named, from the
// credential; the two are never merged. config.PageHeaders is replaced only once the whole text
// has parsed, so a fault leaves it as it was.
std::expected<void, headersFault> takeRequestHeaders(settings& config,
                                                     const char* credentialsDirectory) {
  // For text that could not be had. It leaves Usage as headersFault starts it, while a text that
  // was read but does not parse sets it below, so the caller can tell the two apart.
  auto unreadable = [](std::string text) {
    headersFault f;
    f.Text = std::move(text);
    return std::unexpected(std::move(f));
  };
  std::string source;
  std::optional<std::string> text;
  if (!config.HeadersFile.empty()) {
    // The file steers what goes out with every page, as the state file
    // steers what is sent: held to the same trust.
    Result<std::optional<std::string>> read = readWholeFile(config.HeadersFile, kMaxHeadersBytes);
    if (!read) return unreadable("request headers: " + read.error().Text);
    // An empty optional means the file does not exist. Someone asked for this file by name, so
    // that is a fault, unlike a missing credential.
    if (!*read) {
      return unreadable("request headers: open " + config.HeadersFile +
                        ": no such file or directory");
    }
    // Handed to parseHeaders along with the text, to say where the lines came from.
    source = "request headers " + config.HeadersFile;
    text = std::move(*read);
  } else {
    Result<std::optional<std::string>> read =
        readCredentialText(credentialsDirectory, kHeadersCredential, kMaxHeadersBytes);
    if (!read) return unreadable(read.error().Text);
    source = "credential " + std::string(kHeadersCredential);
    text = std::move(*read);
  }
  // Reached without text only when no file was named and there is no credential: the pages are
  // then fetched with PageHeaders as it stands.
  if (!text) return {};
  Result<requestHeaders> headers = parseHeaders(*text, source);
  if (!headers) {
    headersFault f;
    f.Text = std::move(headers.error().Text);
    f.Usage = true;
    return std::unexpected(std::move(f));
  }
  config.PageHeaders = std::move(*headers);
  return {};
}

// Lists the options declared so far, so declareOptions has to run first; it declares them all even
// when it returns a fault.
std::string usageText(const optionSet& options) { return kUsageLine + options.listing(); }
