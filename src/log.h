// The process-wide logger: "YYYY/MM/DD HH:MM:SS message" in local time on
// standard error, with a newline added when the message lacks one.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// Formats one log line for the given moment (local time).
std::string formatLogLine(std::time_t when, std::string_view message);

// The moment as a log line shows it: "YYYY/MM/DD HH:MM:SS", local time.
std::string formatLogTime(std::time_t when);

// How bad a line is, as a syslog priority: a failure (a page that failed, a
// refused message, a file that could not be read or written), a warning that
// asks for attention (a page that stopped yielding flats), or the rest.
enum class Severity { error = 3, warning = 4, info = 6 };

// Writes one line for the current moment to standard error.
void logLine(std::string_view message, Severity severity = Severity::info);
