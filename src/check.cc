/*
 * Tries each part of a setup for real and logs one finding for each, carrying on after a failure
 * so that one run shows every fault. The token comes first because the chat test depends on it;
 * the pages and the state file are tried whatever came before. All findings pass through one
 * lambda that counts them, and the counts decide the last line and the exit status.
 */
#include "check.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "file.h"
#include "flat.h"
#include "log.h"
#include "messenger.h"
#include "parse.h"
#include "redact.h"
#include "sent.h"
#include "world.h"

namespace {

// A refusal's line, and what to do about it when a person must act.
std::string explain(const sendFailure& failure) {
  return failure.Cause.empty() ? failure.Text : failure.Text + "; " + failure.Cause;
}

std::string hostName() {
  char name[256] = {};
  // One byte less than the array is offered, so a name that is cut short still ends in the array's
  // zero.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "this host";
  return name;
}

}  // namespace

int checkSetup(const settings& config) {
  int failed = 0;
  int checked = 0;
  // Each check below takes exactly one path to report, so checked ends at 3 plus the number of
  // pages.
  auto report = [&](bool good, const std::string& line) {
    checked++;
    if (!good) failed++;
    logLine(line, good ? priority::info : priority::error);
  };

  messenger chat{
      config.APIToken, config.chatID, {config.ThreadID, config.Silent, config.NoPreview}};
  bool tokenGood = false;
  if (config.APIToken.empty()) {
    report(false, "Token: none given");
  } else if (std::expected<std::string, sendFailure> bot = chat.botName(); !bot) {
    report(false, "Token: " + explain(bot.error()));
  } else {
    tokenGood = true;
    report(true, "Token: accepted, the bot is " + *bot);
  }

  if (config.chatID.empty()) {
    report(false, "Chat: no chat id given");
  } else if (!tokenGood) {
    // Counted as a failure although nothing was sent. With no token, a chat id, one good page and
    // a good state file, the sum is 2 of 4 failed.
    report(false, "Chat " + config.chatID + ": not tried without a working token");
  } else if (std::expected<void, sendFailure> sent = chat.Send(
                 "Setup check of vandrel on " + hostName() + ": its messages reach this chat.");
             !sent) {
    report(false, "Chat " + config.chatID + ": " + explain(sent.error()));
  } else {
    report(true, "Chat " + chat.chatID + ": a test message went through");
  }

  for (const std::string& address : config.URLs) {
    const std::string shown = "Page " + maskPassword(address, address);
    Result<std::string> page = downloadPage(address);
    if (!page) {
      report(false, shown + ": " + page.error().Text);
      continue;
    }
    Result<std::vector<flat>> flats = parse(*page);
    if (!flats) {
      report(false, shown + ": " + flats.error().Text);
    } else if (flats->empty()) {
      // A page that parses but lists nothing fails the check too.
      report(false, shown + ": lists no flats");
    } else {
      report(true, shown + ": lists " + std::to_string(flats->size()) + " flats");
    }
  }

  const std::string state = "State file " + config.State;
  // The file must read before its replacement is tried; sent stays in scope down to the last
  // branch, which needs its size.
  if (Result<sortedFlats> sent = readSent(config.State); !sent) {
    report(false, state + ": " + sent.error().Text);
  } else if (Result<void> w = checkReplaceable(config.State); !w) {
    report(false, state + ": " + w.error().Text);
  } else {
    report(true,
           state + ": readable, " + std::to_string(sent->size()) + " flats recorded, and writable");
  }

  if (failed == 0) {
    logLine("Setup check: all " + std::to_string(checked) + " checks passed");
    return 0;
  }
  logLine("Setup check: " + std::to_string(failed) + " of " + std::to_string(checked) +
              " checks failed",
          priority::error);
  return 1;
}
