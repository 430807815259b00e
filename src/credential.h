// The credentials the service manager passes to the service: systemd's
// LoadCredential= and SetCredential= put each one in a file of its own, named
// after it, in a read-only directory that CREDENTIALS_DIRECTORY names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

// The largest credential file read; a secret such as a bot token is some 50
// bytes.
inline constexpr size_t kMaxCredentialBytes = 4096;

// The one-line secret the credential `name` holds in `directory` (the value
// of CREDENTIALS_DIRECTORY), without its line feed or CR LF. Nothing when the
// directory is null or empty, when it or the file is missing, or when the
// file holds nothing but that line end (the unit's default for the token is
// one empty line). Only systemd and the service's user can write there, and
// systemd leaves a credential owned by root (readable by the service's user
// through an ACL) where the file system supports ACLs, so the file's owner is
// not looked at; it is read by readWholeFile (file.h) and must be a regular
// file of at most kMaxCredentialBytes. What is left once the line end is off
// must be one line without control characters or white space. Errors name
// the credential, never its content: "credential NAME: " followed by "open
// PATH: not a regular file" (a FIFO, socket or device, never opened), "read
// PATH: is a directory", "read PATH: file larger than 4096 bytes", "open
// PATH: CAUSE" or "read PATH: CAUSE", "holds more than one line", "holds a
// control character" (a tab among them) or "holds white space".
Result<std::optional<std::string>> readCredential(const char* directory, std::string_view name);

// The whole content of the credential `name` in `directory`, as it is, for
// a credential of many lines: nothing when the directory is null or empty
// or when it or the file is missing; otherwise read as readCredential()
// reads, within `maxBytes`, its errors "credential NAME: " and the file's.
Result<std::optional<std::string>> readCredentialText(const char* directory, std::string_view name,
                                                      size_t maxBytes);
