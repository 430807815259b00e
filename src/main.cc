// Entry point: reads the options, checks the Telegram settings and runs
// the polling loop.
#include <sys/prctl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config.h"
#include "log.h"
#include "options.h"
#include "vandrel.h"

int main(int argc, char** argv) {
  // The token lives in this process's memory and environment: no core file
  // may hold it, and no other process of the same user may read it through
  // ptrace or /proc/PID/environ and /proc/PID/mem.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

  Config config;
  OptionSet options;
  declareOptions(options, config, std::getenv("VANDREL_TELEGRAM_BOT_API_TOKEN"),
                 std::getenv("VANDREL_TELEGRAM_CHAT_ID"));

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto rest = options.parse(args);
  if (!rest || rest->empty()) {
    // The option's error line, if any, then the usage text. The watcher
    // does not start: in the journal, all of it is a failure.
    std::string text = !rest && !rest.error().line.empty() ? rest.error().line + "\n" : "";
    writeDiagnostic(text + usageText(options), Severity::error);
    return 2;
  }
  config.urls = std::move(*rest);

  if (!config.dryRun) {
    if (config.apiToken.empty()) {
      writeDiagnostic("Going to send messages to Telegram, but no API token was provided\n",
                      Severity::error);
      return 1;
    }
    if (config.chatID.empty()) {
      writeDiagnostic("Going to send messages to Telegram, but no chat id was provided\n",
                      Severity::error);
      return 1;
    }
  }
  return mainLoop(config);
}
