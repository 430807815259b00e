#include "log.h"

#include <unistd.h>

#include <cstdio>

#include "file.h"

std::string formatLogLine(std::time_t when, std::string_view message) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line = stamp;
  line += message;
  if (message.empty() || message.back() != '\n') line += '\n';
  return line;
}

std::string formatLogTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return stamp;
}

void logLine(std::string_view message, Severity /*severity*/) {
  std::string line = formatLogLine(std::time(nullptr), message);
  // One write per line, so lines from the one thread never interleave with
  // partial output. A log that cannot be written has nowhere to say so.
  writeAll(STDERR_FILENO, line);
}
