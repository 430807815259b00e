// The process-wide logger: "YYYY/MM/DD HH:MM:SS message" in local time on
// standard error, with a newline added when the message lacks one. When
// standard error is the journal, each line instead starts with its syslog
// priority ("<3>") and carries no time stamp: the journal stamps entries
// itself and files them by that priority.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// Formats one log line for the given moment (local time).
std::string formatLogLine(std::time_t when, std::string_view message);

// The moment as a log line shows it: "YYYY/MM/DD HH:MM:SS", local time.
std::string formatLogTime(std::time_t when);

// How bad a line is, as a syslog priority: a failure (a page that failed, a
// refused message, a file that could not be read or written), a warning that
// asks for attention (a page that stopped yielding flats), or the rest.
enum class priority { error = 3, warning = 4, info = 6 };

// Formats text for the journal's stream: every line of it starts with
// "<N>", N the severity's priority, and the text ends in a newline. Each
// line is an entry of its own there, so each carries the priority.
std::string formatJournalText(std::string_view text, priority severity);

// Whether `value`, as JOURNAL_STREAM holds it ("DEVICE:INODE" in decimal),
// names the file open as descriptor `fd`. False for a null, empty or
// malformed value.
bool isJournalStream(const char* value, int fd);

// Writes one line for the current moment to standard error.
void logLine(std::string_view message, priority severity = priority::info);

// The error lines (priority::error) logged since the last takeErrorLines():
// the first kKeptErrorLines of them and how many there were. What went
// wrong in a cycle, for its ping.
inline constexpr size_t kKeptErrorLines = 5;
struct loggedErrors {
  std::vector<std::string> First;
  int64_t Count = 0;
};

// Gives the error lines logged since the last call and starts afresh.
loggedErrors takeErrorLines();

// Writes text that is not a log line (the usage listing, a refusal to
// start) to standard error: as it is, or in the journal's form.
void writeDiagnostic(std::string_view text, priority severity);
