// The process-wide logger: "YYYY/MM/DD HH:MM:SS message" in local time on
// standard error, with a newline added when the message lacks one.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// Formats one log line for the given moment (local time).
std::string formatLogLine(std::time_t when, std::string_view message);

// Writes one line for the current moment to standard error.
void logLine(std::string_view message);
