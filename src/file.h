// The process's file work on POSIX descriptors: an owned descriptor,
// writing a whole buffer, reading a whole regular file within a bound, and
// replacing a file atomically and durably. Error texts name the operation
// and the path, with the system's cause in lower case: "open PATH: no such
// file or directory".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

// Closes the descriptor it holds when it goes out of scope.
class descriptor {
 public:
  explicit descriptor(int fd) : fd_(fd) {}
  descriptor(descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  ~descriptor();

  int get() const { return fd_; }

  // Closes now; gives 0 or the error number.
  int close();

 private:
  int fd_;
};

// Writes all bytes, going on after short and interrupted writes; gives 0
// or the error number.
int writeAll(int fd, std::string_view bytes);

// The system's description of an error number, first letter in lower case.
std::string describeErrno(int err);

// What readWholeFile asks of the file it reads.
struct readRules {
  // The largest file read.
  size_t MaxBytes = 0;
  // Whether a symbolic link at the path itself is followed; links among
  // the directories above it are followed either way.
  bool FollowLink = true;
  // Whether the file must be one this user keeps: owned by this user and
  // not writable by every user. Off only for a file whose place vouches
  // for it, such as the service manager's credentials.
  bool CheckOwner = true;
};

// The content of the file at `path`, or nothing when there is no file.
// What is at the path is looked at before it is opened, and again once it
// is open: it must be a regular file, since another local user who made a
// FIFO, socket or device there could block the process or feed it; those
// give "open PATH: not a regular file" and are never opened. The files
// read here steer what the process sends, so with checkOwner on one is
// trusted only when this user owns it ("open PATH: owned by another user")
// and not every user may write it ("open PATH: writable by every user"); a
// group that may write it is accepted, as a umask of 002 makes the user's
// own files. With followLink off a symbolic link at the path is not
// followed ("open PATH: is a symbolic link"). A directory gives "read
// PATH: is a directory", a file of more than maxBytes "read PATH: file
// larger than N bytes", other failures "open PATH: cause" or "read PATH:
// cause".
Result<std::optional<std::string>> readWholeFile(const std::string& path, const readRules& rules);

// The same for a file this user keeps, the short form most callers need.
inline Result<std::optional<std::string>> readWholeFile(const std::string& path, size_t maxBytes,
                                                        bool followLink = true) {
  return readWholeFile(path, readRules{.MaxBytes = maxBytes, .FollowLink = followLink});
}

// Replaces the file at `path` with `bytes` atomically: the bytes go to a
// new file in the same directory, which is synced and renamed over the old
// one, and the directory is synced. A new file gets `newMode` (0644 unless
// given) less the umask. An existing file keeps its mode when it is one
// readWholeFile trusts and its owner may read it; any other (a file left
// unreadable, another user's, one every user may write) is replaced by a
// file of `newMode`. A symbolic link at the path is replaced by the file,
// never followed, whatever it points to. An existing path that is
// neither a regular file nor a directory (a FIFO, socket or device) is
// refused with "open PATH: not a regular file", a directory with "open
// PATH: is a directory". Other failures give "open PATH: cause", "write
// PATH: cause" (also for a failed sync), "close PATH: cause" or "rename
// PATH: cause", and, except for a failed sync of the directory after the
// rename, leave the old file as it was.
// After a successful replacement, new files of this kind left in the
// directory by a writer that was killed, owned by this user and older than
// kStaleTemporaryAge seconds, are removed.
Result<void> replaceFile(const std::string& path, std::string_view bytes, unsigned newMode = 0644);

inline constexpr long kStaleTemporaryAge = 600;

// replaceFile, but the file written gets exactly `mode` (its permission
// bits), whatever the umask and the mode of the file it replaces: for a
// file that other users read.
Result<void> replaceFileWithMode(const std::string& path, std::string_view bytes, unsigned mode);

// Whether replaceFile could write `path` now: its directory takes a new
// file. Nothing is changed. Fails as replaceFile would open it.
Result<void> checkReplaceable(const std::string& path);

// Takes an exclusive lock on the file at `path` without waiting: the file
// is created with mode 0600 if missing and opened without following a
// symbolic link at the path ("open PATH: is a symbolic link", as
// readWholeFile words it). The lock lasts as long as the descriptor given
// back stays open; nothing is given back when another open file holds the
// lock. A FIFO, socket or device at the path gives "open PATH: not a
// regular file", other failures "open PATH: cause" or "lock PATH: cause".
Result<std::optional<descriptor>> lockFile(const std::string& path);
