// The watcher itself: the polling cycle and the page download.
#pragma once

#include <string>
#include <vector>

#include "config.h"
#include "error.h"
#include "flat.h"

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
