// The sent-flats file, which remembers the announced flats between cycles,
// and the filters that find new flats and forget delisted ones.
//
// The file is one compact JSON array of {"id":N,"price":"..."} objects in
// ascending ID order, with no line break at the end ("[]" when empty).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "flat.h"

// Reads the sent-flats file. A missing file gives an empty list. Read
// failures give "read PATH: cause" (or "open PATH: cause"), bad content a
// JSON error, IDs out of order "Invalid sent: not sorted".
Result<std::vector<flat>> readSent(const std::string& path);

// Sorts the list by ID in place when it is out of order, then replaces the
// file with its encoding. The file is replaced atomically: the bytes go to
// a new file in the same directory, which is synced and renamed over the
// old one, and the directory is synced. A new file gets mode 0644 less the
// umask, an existing one keeps its mode. A symbolic link at the path is
// replaced by the file, not written through; an existing path that is not a
// regular file (a device, a pipe) is written in place. Failures give "open
// PATH: cause", "write PATH: cause" (also for a failed sync), "close PATH:
// cause" or "rename PATH: cause", and, except for a failed sync of the
// directory after the rename, leave the old file as it was.
// After a successful replacement, new files of this kind left in the
// directory by a writer that was killed, owned by this user and older than
// kStaleTemporaryAge seconds, are removed.
Result<void> writeSent(std::vector<flat>& flats, const std::string& path);

inline constexpr long kStaleTemporaryAge = 600;

// The file's content for a list, in the list's order, and the list a
// content gives ("Invalid sent: not sorted" for IDs out of order).
std::string encodeSent(std::vector<flat>& flats);
Result<std::vector<flat>> decodeSent(std::string_view content);

// The flats of `from`, in their order and with their repeats, whose ID is
// in `ref` when removePresent is off, or is not in `ref` when it is on.
// `ref` is sorted by ID in place when it is out of order; `from` is left
// as it is.
std::vector<flat> removeFlats(bool removePresent, const std::vector<flat>& from, std::vector<flat>& ref);

// The page's flats that are not in the sent list yet.
std::vector<flat> removeAlreadySent(const std::vector<flat>& pageFlats, std::vector<flat>& sent);

// The sent flats that are still in the seen list.
std::vector<flat> removeDelisted(const std::vector<flat>& sent, std::vector<flat>& seen);
