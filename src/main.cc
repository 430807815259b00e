// Entry point: reads the options and the settings the environment gives,
// checks the Telegram settings, gives the HTTP client the request headers
// of the listing pages and runs the polling loop.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "config.h"
#include "error.h"
#include "http.h"
#include "log.h"
#include "notify.h"
#include "options.h"
#include "site.h"
#include "vandrel.h"

namespace {

// Opens on /dev/null whichever of standard input, output and error the
// process was started without (`<&- 2>&-`, as some schedulers and scripts
// start programs). Left closed, their numbers go to the next descriptors
// opened: the log would be written into whatever became descriptor 2, such
// as the stop signals' wake-up pipe, whose waits then never block, or the
// state file's lock.
Result<void> openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free number, this one: the lower ones are open.
    if (open("/dev/null", O_RDWR) < 0) {
      return fail(std::string("open /dev/null: ") + std::strerror(errno));
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else is opened.
  if (Result<void> r = openStandardDescriptors(); !r) {
    writeDiagnostic(r.error().Text + "\n", priority::error);
    return 1;
  }

  // The token lives in this process's memory and environment: no core file
  // may hold it, and no other process of the same user may read it through
  // ptrace or /proc/PID/environ and /proc/PID/mem.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

  settings config;
  optionSet options;
  // The cause of a usage error, if any, then the usage text. The watcher
  // does not start: in the journal the cause is the failure, and the usage
  // text that follows it is only information.
  auto usageError = [&](const std::string& cause) {
    if (!cause.empty()) writeDiagnostic(cause + "\n", priority::error);
    writeDiagnostic(usageText(options), cause.empty() ? priority::error : priority::info);
    // `systemctl status` shows the journal's last lines, the usage text's
    // tail: the manager's status line keeps the cause in view.
    if (!cause.empty() && underServiceManager()) {
      notifyStatus("Not started: " + cause);
      notifyFlush();
    }
    return 2;
  };
  if (Result<void> r = declareOptions(options, config, environmentDefaults::fromProcess()); !r) {
    return usageError(r.error().Text);
  }

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto rest = options.parse(args);
  if (rest && config.Version) {
    writeDiagnostic(std::string(kVersionLine) + "\n", priority::info);
    return 0;
  }
  if (!rest) return usageError(rest.error().Line);
  if (rest->empty()) return usageError("");
  config.URLs = std::move(*rest);

  // Before the first cycle, and before any thread starts.
  Result<site> listingSite = siteFromEnvironment(std::getenv("VANDREL_SITE_BASE"));
  if (!listingSite) {
    writeDiagnostic(listingSite.error().Text + "\n", priority::error);
    return 2;
  }
  config.ListingSite = std::move(*listingSite);
  if (Result<void> r = takeCredentialToken(config, std::getenv("CREDENTIALS_DIRECTORY")); !r) {
    writeDiagnostic(r.error().Text + "\n", priority::error);
    return 1;
  }
  // A headers file that cannot be read is treated as the token's
  // credential is; one that breaks the rules is a usage error.
  if (auto r = takeRequestHeaders(config, std::getenv("CREDENTIALS_DIRECTORY")); !r) {
    writeDiagnostic(r.error().Text + "\n", priority::error);
    return r.error().Usage ? 2 : 1;
  }
  if (Result<void> r = processClient().setPageHeaders(config.PageHeaders); !r) {
    writeDiagnostic(r.error().Text + "\n", priority::error);
    return 1;
  }

  // The setup check says itself what is missing.
  if (config.Check) return checkSetup(config);

  if (!config.DryRun) {
    if (config.APIToken.empty()) {
      writeDiagnostic("Going to send messages to Telegram, but no API token was provided\n",
                      priority::error);
      return 1;
    }
    if (config.chatID.empty()) {
      writeDiagnostic("Going to send messages to Telegram, but no chat id was provided\n",
                      priority::error);
      return 1;
    }
  }

  // A Type=notify start would wait for READY=1 until it times out: the
  // journal says why it never comes. The watcher itself runs on.
  if (Result<void> r = notifySetUp(); !r) {
    logLine("Cannot tell the service manager: " + r.error().Text, priority::error);
  }
  const int status = mainLoop(config);
  // The last status of a -once run.
  notifyFlush();
  return status;
}
