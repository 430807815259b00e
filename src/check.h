// The setup check (-check): whether the token, the chat, each listing page
// and the state file work, said one line each, without watching.
#pragma once

#include "config.h"

// Checks, in this order: the token (the Bot API's getMe names the bot);
// the chat (a short test message that names the watcher's host goes out,
// by the same rules and options as every message); each page (downloaded,
// and how many flats it lists now, or why none); the state file (it reads,
// and its directory takes a new file). Neither the state file nor the
// page health file changes. Each finding is one log line, at error
// priority when it fails; a last line sums them up. Returns the exit
// status: 0 when everything holds, else 1.
int checkSetup(const settings& config);
