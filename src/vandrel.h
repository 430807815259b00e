// The watcher itself: its options, the polling cycle and the page download.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error.h"
#include "flat.h"

class OptionSet;

// The settings of one run, fixed before the first cycle.
struct Config {
  std::string apiToken;
  std::string chatID;
  std::string state = "/tmp/vandrel-sent.json";
  int64_t frequency = 5LL * 60 * 1000 * 1000 * 1000;  // nanoseconds
  bool once = false;
  bool dryRun = false;
  std::vector<std::string> urls;  // listing addresses, in command-line order
};

// The fixed first line of the usage text.
extern const char* const kUsageLine;

// Declares the six options into `options`, bound to the fields of
// `config`. The defaults of -api-token and -chat-id are the given
// environment values (null or empty when unset).
void declareOptions(OptionSet& options, Config& config, const char* envToken, const char* envChatID);

// The usage line followed by the options listing.
std::string usageText(const OptionSet& options);

// Writes the usage text to standard error and ends the process with status 2.
[[noreturn]] void usage(const OptionSet& options);

// Downloads one listing page: the body of a 200 response.
Result<std::string> fetch(const std::string& address);

// The work of one cycle for one listing address. On success the page's
// flats are appended to `seen` and every accepted new flat to `sent`; on
// error both lists are left as they were.
Result<void> doOneURL(const Config& config, const std::string& address, std::vector<flat>& sent,
                      std::vector<flat>& seen);

// One cycle: load the sent list, work through every address, write it back.
// Fails only when the sent-flats file cannot be read or written.
Result<void> loopOnce(const Config& config);

// Runs cycles until one fails (status 1) or, with -once, after the first
// one (status 0). Returns the process's exit status.
int mainLoop(const Config& config);
