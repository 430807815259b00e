// Page health: for each listing address, the cycles in a row in which it
// yielded no flat, kept in a file beside the state file across restarts,
// and the rules of when the log and the chat are told that a page went
// blind and that it sees again.
//
// The file STATE.health is one compact JSON array with one object per
// listing address of the command line, in command-line order:
//   {"url":"http://user:***@host/a","key":"9f86d0...","cycles":7,
//    "since":1767225600,"last":"Bad response status: 403","alert":"told",
//    "message":"","recovery":""}
// "url" is the address with its password masked; "key" the SHA-256 of the
// address as given, in hexadecimal, which tells apart addresses that
// differ only in their password (or in bytes that are not UTF-8) without
// holding the password; "cycles" the length of
// the streak; "since" when its first cycle ran (Unix seconds, 0 without a
// streak); "last" the cause of its latest cycle; "alert" how far the alert
// of this streak went ("", "logged", "owed" or "told"); "message" the text
// of an alert still owed to the chat; "recovery" the text of a recovery
// message still owed to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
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
  std::string url;     // the address, password masked
  std::string key;     // healthKey of the address; empty in a file of an older version
  int64_t cycles = 0;  // cycles in a row without flats
  int64_t since = 0;   // when the first of them ran; 0 without a streak
  std::string last;    // the cause of the latest of them
  alertState alert = alertState::none;
  std::string message;   // the alert text while it is owed
  std::string recovery;  // a recovery text still owed, from this streak or the one before
};

// What one cycle saw of one address. A page abandoned on a stop signal is
// not reported at all: it changes nothing.
enum class pageCheck { listed, noFlats, failed };

struct pageSeen {
  std::string url;  // as given on the command line; masked here
  pageCheck check = pageCheck::listed;
  std::string cause;     // for a failed page: its error line
  std::time_t when = 0;  // when the page was checked
};

// The cause logged for a page that was read and listed no flat.
inline constexpr std::string_view kNoFlatsCause = "the page listed no flats";

// The key of an address as given: its SHA-256 digest in lower-case hex.
std::string healthKey(std::string_view address);

// The address as the records, the log and the chat show it: its password
// masked.
std::string shownAddress(std::string_view address);

// The path of the health file beside the state file.
std::string healthPath(const std::string& statePath);

// Applies one cycle to the records. `addresses` are the listing addresses
// of the command line: the records come out in their order, one per
// distinct address (by key), and records of other addresses are dropped.
// An address seen several times in the cycle counts as listed when any of
// its downloads listed flats, else by its last result. Gives the warning
// lines to log, in order: an alert when a streak reaches `alertAfter`
// (never when it is 0), a recovery when a page whose alert was logged
// lists flats again. Outside a dry run an alert is owed to the chat, and a
// recovery once the chat was told; a streak past `alertAfter` whose alert
// was only logged (by a dry run, or with alerts off) is told by the first
// run that is not dry. A recovery drops an alert still owed, and with
// alerts off (0) an owed alert is dropped too. The cause kept of a failed
// page is cut to the shown address plus kCauseRoom bytes. Linear in the
// addresses and pages.
std::vector<std::string> recordCycle(std::vector<pageHealth>& records,
                                     const std::vector<std::string>& addresses,
                                     const std::vector<pageSeen>& seen, int64_t alertAfter,
                                     bool dryRun);

// A message owed to the chat: the record it belongs to and its text.
struct owedMessage {
  size_t record;
  bool recovery;  // a recovery message, else an alert
  std::string text;
};

// The messages owed, record by record, a recovery before an alert.
std::vector<owedMessage> owedMessages(const std::vector<pageHealth>& records);

// Notes that an owed message went out.
void markSent(std::vector<pageHealth>& records, const owedMessage& message);

// The file's content for the records, and the records a content gives
// (a JSON error, or "Invalid health: ..." for values out of range).
std::string encodeHealth(const std::vector<pageHealth>& records);
Result<std::vector<pageHealth>> decodeHealth(std::string_view content);

// The room a record's cause ("last") may take beyond its shown address.
inline constexpr size_t kCauseRoom = 1024;

// How a message owed to the chat fared: it went out, it did not (and
// stays owed), or the sending of this cycle is over.
enum class delivery { sent, notSent, stopped };

// The cycle's one call into page health: brings the records up to date
// with what the cycle saw (recordCycle) and logs the lines that gives;
// outside a dry run offers what the records owe the chat to `send`, in
// order, until it answers `stopped`; and writes the file at `path`, after
// each message that went out (a kill then repeats nothing) and at the end.
// A file that cannot be written is one error line for the cycle, and the
// records go on in memory.
void reportCycle(std::vector<pageHealth>& records, const std::string& path,
                 const std::vector<std::string>& addresses, const std::vector<pageSeen>& seen,
                 int64_t alertAfter, bool dryRun,
                 const std::function<delivery(const std::string& text)>& send);

// The bound on the file read for these addresses: 4 MiB, plus room for
// the longest record each of them can be written as (its address in every
// text, each byte escaped), so that whatever the command line, what was
// written reads back.
size_t healthReadBound(const std::vector<std::string>& addresses);

// The records of a file, and a line to log about them when some had to be
// dropped.
struct loadedHealth {
  std::vector<pageHealth> records;
  std::string note;
};

// Reads the health file as the sent-flats file is read (file.h), but
// without following a symbolic link: a missing file gives no records; a
// file that is not a regular file of this user's, not writable by every
// user, is not read ("open PATH: ..."); content that does not decode gives
// "read PATH: " and the decoder's error. Records of an older version,
// without a key, are matched to the address whose shown form they hold;
// those that cannot be told apart that way are dropped, and the note says
// how many start afresh.
Result<loadedHealth> readHealth(const std::string& path, const std::vector<std::string>& addresses);

// The records at start-up: readHealth's, with its note logged; a file that
// cannot be read is logged once and gives none (the first cycle replaces it).
std::vector<pageHealth> loadHealth(const std::string& path,
                                   const std::vector<std::string>& addresses);

// Replaces the file atomically (file.h's replaceFile), a new file with mode
// 0600 less the umask.
Result<void> writeHealth(const std::vector<pageHealth>& records, const std::string& path);
