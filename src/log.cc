#include "log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "ascii.h"
#include "file.h"

std::string formatLogTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return stamp;
}

std::string formatLogLine(std::time_t when, std::string_view message) {
  std::string line = formatLogTime(when);
  line += ' ';
  line += message;
  if (message.empty() || message.back() != '\n') line += '\n';
  return line;
}

std::string formatJournalText(std::string_view text, priority severity) {
  // Built piece by piece: `"<" + std::to_string(...)` makes GCC 12 at -O3
  // warn about an overlapping copy that cannot happen (-Wrestrict).
  std::string prefix = "<";
  prefix += std::to_string(static_cast<int>(severity));
  prefix += '>';
  std::string out;
  out.reserve(text.size() + prefix.size() + 1);
  // At least one line, even for empty text; a final newline ends the last
  // line rather than starting another.
  size_t start = 0;
  do {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out += prefix;
    out += text.substr(start, end - start);
    out += '\n';
    start = end + 1;
  } while (start < text.size());
  return out;
}

bool isJournalStream(const char* value, int fd) {
  if (value == nullptr) return false;
  const std::string_view text = value;
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  // Both numbers whole and plain: no sign, no blanks, nothing after.
  const std::optional<uint64_t> device = decimalASCII(text.substr(0, colon), UINT64_MAX);
  const std::optional<uint64_t> inode = decimalASCII(text.substr(colon + 1), UINT64_MAX);
  if (!device || !inode) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  return static_cast<uint64_t>(st.st_dev) == *device && static_cast<uint64_t>(st.st_ino) == *inode;
}

namespace {

// Decided once, at the first line: the service manager sets the variable
// when it connects standard error to the journal, and a process started
// from there with its standard error redirected elsewhere inherits the
// variable, so the descriptor itself must match.
bool toJournal() {
  static const bool kJournal = isJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO);
  return kJournal;
}

// The error lines since the last takeErrorLines().
std::mutex errorsMutex;
loggedErrors errorsLogged;

}  // namespace

void logLine(std::string_view message, priority severity) {
  if (severity == priority::error) {
    std::lock_guard lock(errorsMutex);
    errorsLogged.Count++;
    if (errorsLogged.First.size() < kKeptErrorLines) errorsLogged.First.emplace_back(message);
  }
  std::string line = toJournal() ? formatJournalText(message, severity)
                                 : formatLogLine(std::time(nullptr), message);
  // One write per line, so lines from the one thread never interleave with
  // partial output. A log that cannot be written has nowhere to say so.
  writeAll(STDERR_FILENO, line);
}

loggedErrors takeErrorLines() {
  std::lock_guard lock(errorsMutex);
  return std::exchange(errorsLogged, loggedErrors{});
}

void writeDiagnostic(std::string_view text, priority severity) {
  if (toJournal()) {
    writeAll(STDERR_FILENO, formatJournalText(text, severity));
  } else {
    writeAll(STDERR_FILENO, text);
  }
}
