// The watcher itself: the polling cycle and the page download.
#pragma once

#include <string>
#include <vector>

#include "config.h"
#include "error.h"
#include "flat.h"

// Downloads one listing page: the body of a 200 response.
Result<std::string> fetch(const std::string& address);

// What a cycle carries from one address to the next.
struct cycleState {
  sortedFlats sent;  // loaded from the file, then every flat announced
  sortedFlats seen;  // every flat the pages listed
  // Outside dry-run the file is replaced with the loaded list before the
  // first message, so that a file that cannot be written stops the cycle
  // before anything reaches the chat.
  bool fileChecked = false;
  // Set by a flood-control refusal without a usable wait: nothing more is
  // sent this cycle, and the flats left are offered again next cycle.
  bool sendingStopped = false;
};

// How one listing address went.
enum class pageOutcome { listed, empty, failed };

// The work of one cycle for one listing address. A page that fails is
// logged and adds nothing. A listing page's flats join `seen`, and its new
// flats are announced in ID order, each joining `sent` once announced;
// outside dry-run the file is replaced after each message. Fails only when
// the sent-flats file cannot be written; then nothing more is sent.
Result<pageOutcome> doOneURL(const Config& config, const std::string& address, cycleState& state);

// One cycle: load the sent list, work through every address, write it back.
// Fails only when the sent-flats file cannot be read or written.
Result<void> loopOnce(const Config& config);

// Runs cycles until one fails (status 1) or, with -once, after the first
// one (status 0). Returns the process's exit status.
int mainLoop(const Config& config);
