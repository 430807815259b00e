// The page health records as they are kept across restarts: the record of
// one listing address, and its file beside the state file, STATE.health.
// When records change is health.h's.
//
// The file is one compact JSON array with one object per listing address
// of the command line, in command-line order:
//   {"url":"http://user:***@host/a","key":"","rank":1,"cycles":7,
//    "since":1767225600,"last":"Bad response status: 403","alert":"told",
//    "message":"","recovery":"","hold":1767229200,"refusals":3,
//    "held":"back-off after 3 refusals"}
// "url" is the address with its password masked; "rank" tells apart
// addresses whose shown forms are equal (they differ only in their
// password): the first of them on the command line is 1, the next 2, and
// so on, so that nothing in the file is derived from a password. "key" is
// what older versions kept instead, the SHA-256 of the address as given;
// it is written empty, so that an older version matches the record by its
// shown form, and read from an older file to match its records. "cycles"
// is the length of the streak; "since" when its first cycle ran (Unix
// seconds, 0 without a streak); "last" the cause of its latest cycle;
// "alert" how far the alert of this streak went ("", "logged", "owed" or
// "told"); "message" the text of an alert still owed to the chat;
// "recovery" the text of a recovery message still owed to it. "hold" is
// the time (Unix seconds) before which the page is not asked for, 0 for
// none; "refusals" how many refusals (403, 429, 503) in a row it answered;
// "held" why it is held back ("Retry-After", or "back-off after N
// refusals"). Older files without the last three read as without a hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// How far the alert of a streak went.
enum class alertState {
  none,    // not logged yet
  logged,  // logged; the chat is not to be told (dry run, or alerts off)
  owed,    // logged; the message has not gone out yet
  told,    // logged and the message went out
};

// One listing address's record.
struct pageHealth {
  std::string URL;     // the address, password masked
  std::string Key;     // healthKey of the address: its identity among the records
  int64_t Rank = 0;    // among the addresses of the same shown form, from 1
  int64_t Cycles = 0;  // cycles in a row without flats
  int64_t Since = 0;   // when the first of them ran; 0 without a streak
  std::string Last;    // the cause of the latest of them
  alertState Alert = alertState::none;
  std::string Message;     // the alert text while it is owed
  std::string Recovery;    // a recovery text still owed, from this streak or the one before
  int64_t HoldUntil = 0;   // not asked for before this time (Unix seconds); 0: no hold
  int64_t Refusals = 0;    // refusals in a row
  std::string HoldReason;  // why it is held back
};

// A record's identity: its shown address and its rank among the
// addresses of that shown form. Derived from nothing secret.
std::string healthKey(std::string_view shown, int64_t rank);

// The identity of each address of the command line, in its order: the
// same address twice has one identity, and addresses that differ only in
// their password are told apart by their rank.
std::vector<std::string> healthKeys(const std::vector<std::string>& addresses);

// What older versions keyed a record by: the SHA-256 digest of the address
// as given, in lower-case hex. Only read, to match an older file.
std::string legacyHealthKey(std::string_view address);

// The address as the records, the log and the chat show it: its password
// masked.
std::string shownAddress(std::string_view address);

// The path of the health file beside the state file.
std::string healthPath(const std::string& statePath);

// The file's content for the records, and the records a content gives
// (a JSON error, or "Invalid health: ..." for values out of range).
std::string encodeHealth(const std::vector<pageHealth>& records);
Result<std::vector<pageHealth>> decodeHealth(std::string_view content);

// The room a record's cause ("last") may take beyond its shown address.
inline constexpr size_t kCauseRoom = 1024;

// The bound on the file read for these addresses: 4 MiB, plus room for
// the longest record each of them can be written as (its address in every
// text, each byte escaped), so that whatever the command line, what was
// written reads back.
size_t healthReadBound(const std::vector<std::string>& addresses);

// The records of a file, and a line to log about them when some had to be
// dropped.
struct loadedHealth {
  std::vector<pageHealth> Records;
  std::string Note;
};

// Reads the health file as the sent-flats file is read (file.h), but
// without following a symbolic link: a missing file gives no records; a
// file that is not a regular file of this user's, not writable by every
// user, is not read ("open PATH: ..."); content that does not decode gives
// "read PATH: " and the decoder's error. Records of an older version,
// without a key, are matched to the address whose shown form they hold;
// those that cannot be told apart that way are dropped, and the note says
// how many start afresh. Records keyed by the digest of their address are
// matched through it.
Result<loadedHealth> readHealth(const std::string& path, const std::vector<std::string>& addresses);

// Replaces the file atomically (file.h's replaceFile), a new file with mode
// 0600 less the umask.
Result<void> writeHealth(const std::vector<pageHealth>& records, const std::string& path);
