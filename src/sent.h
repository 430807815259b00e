// The sent-flats file, which remembers the announced flats between cycles,
// and the filters that find new flats and forget delisted ones.
//
// The file is one compact JSON array of {"id":N,"price":"..."} objects in
// ascending ID order, with no line break at the end ("[]" when empty).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "flat.h"

// Reads the sent-flats file as readWholeFile does (file.h) into the sorted
// list it holds. A missing file gives an empty list. Read failures give "read PATH: cause" or "open
// PATH: cause" ("open PATH: not a regular file" for a FIFO, socket or device, "open PATH: is a
// symbolic link" for a link at the path, which is not followed), a file larger than kSentMaxBytes
// "read PATH: file larger than 67108864 bytes", bad content a JSON error, IDs out of order
// "Invalid sent: not sorted".
Result<sortedFlats> readSent(const std::string& path);

// The bound on the file read, as on a page: far above any real list (a
// flat takes some 40 bytes), and it keeps a file that someone else made
// from taking the memory of the process.
inline constexpr size_t kSentMaxBytes = size_t{64} << 20;

// Replaces the file with the list's encoding through replaceFile (file.h):
// atomically, never writing into a FIFO, socket or device, with the errors
// named there.
Result<void> writeSent(const sortedFlats& flats, const std::string& path);

// The file's content for a list, in the list's order, and the list a
// content gives ("Invalid sent: not sorted" for IDs out of order).
std::string encodeSent(const std::vector<flat>& flats);
Result<std::vector<flat>> decodeSent(std::string_view content);

// The flats of `from`, in their order and with their repeats, whose ID is
// in `ref` when removePresent is off, or is not in `ref` when it is on.
std::vector<flat> removeFlats(bool removePresent, const std::vector<flat>& from,
                              const sortedFlats& ref);

// The page's flats that are not in the sent list yet.
std::vector<flat> removeAlreadySent(const std::vector<flat>& pageFlats, const sortedFlats& sent);

// The sent flats that are still in the seen list.
sortedFlats removeDelisted(const sortedFlats& sent, const sortedFlats& seen);
