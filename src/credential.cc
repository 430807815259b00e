#include "credential.h"

#include <algorithm>

#include "file.h"

Result<std::optional<std::string>> readCredentialText(const char* directory, std::string_view name,
                                                      size_t maxBytes) {
  if (directory == nullptr || *directory == '\0') return std::nullopt;
  // Only systemd and the service's user can write the directory, and
  // systemd may leave the file owned by root: its place vouches for it, so
  // its owner is not looked at. A link there is systemd's to make.
  readRules rules;
  rules.MaxBytes = maxBytes;
  rules.CheckOwner = false;
  Result<std::optional<std::string>> read =
      readWholeFile(std::string(directory) + "/" + std::string(name), rules);
  if (!read) return fail("credential " + std::string(name) + ": " + read.error().Text);
  return read;
}

Result<std::optional<std::string>> readCredential(const char* directory, std::string_view name) {
  const std::string prefix = "credential " + std::string(name) + ": ";
  Result<std::optional<std::string>> read =
      readCredentialText(directory, name, kMaxCredentialBytes);
  if (!read || !*read) return read;

  // The rule packaging/check-settings applies too, so that the unit never
  // starts the program with a credential the program refuses.
  std::string& secret = **read;
  if (secret.ends_with("\r\n")) {
    secret.resize(secret.size() - 2);
  } else if (secret.ends_with('\n')) {
    secret.pop_back();
  }
  // The unit's default, one empty line (systemd refuses an empty value),
  // stands for no credential.
  if (secret.empty()) return std::nullopt;
  if (secret.find_first_of("\r\n") != std::string::npos) {
    return fail(prefix + "holds more than one line");
  }
  if (std::any_of(secret.begin(), secret.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return fail(prefix + "holds a control character");
  }
  // A token never holds a blank: one there is an editor's or a paste's,
  // and would only get every message refused.
  if (secret.find(' ') != std::string::npos) return fail(prefix + "holds white space");
  return read;
}
