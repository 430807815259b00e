#include "credential.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "file.h"

namespace {

// The content of the file at `path`, or nothing when there is none; the
// errors as readWholeFile words them.
Result<std::optional<std::string>> readBounded(const std::string& path) {
  auto fsError = [&](const char* op, int err) {
    return fail(std::string(op) + " " + path + ": " + describeErrno(err));
  };
  auto tooLarge = [&] {
    return fail("read " + path + ": file larger than " + std::to_string(kMaxCredentialBytes) +
                " bytes");
  };
  auto check = [&](const struct stat& st) -> Result<void> {
    if (S_ISDIR(st.st_mode)) return fsError("read", EISDIR);
    if (!S_ISREG(st.st_mode)) return fail("open " + path + ": not a regular file");
    if (static_cast<unsigned long long>(st.st_size) > kMaxCredentialBytes) return tooLarge();
    return {};
  };
  // Looked at first, so that a FIFO or a device is never opened.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return fsError("open", errno);
  }
  if (Result<void> ok = check(before); !ok) return std::unexpected(ok.error());
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    return fsError("open", errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fsError("read", errno);
  if (Result<void> ok = check(st); !ok) return std::unexpected(ok.error());

  // One byte more than the bound tells a file that grew since the fstat.
  std::string content(kMaxCredentialBytes + 1, '\0');
  size_t size = 0;
  while (size < content.size()) {
    ssize_t n = ::read(fd.get(), content.data() + size, content.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fsError("read", errno);
    if (n == 0) break;
    size += static_cast<size_t>(n);
  }
  if (size > kMaxCredentialBytes) return tooLarge();
  content.resize(size);
  return content;
}

}  // namespace

Result<std::optional<std::string>> readCredential(const char* directory, std::string_view name) {
  if (directory == nullptr || *directory == '\0') return std::nullopt;
  const std::string prefix = "credential " + std::string(name) + ": ";
  Result<std::optional<std::string>> read =
      readBounded(std::string(directory) + "/" + std::string(name));
  if (!read) return fail(prefix + read.error().text);
  if (!*read) return std::nullopt;

  std::string& secret = **read;
  if (secret.ends_with("\r\n")) {
    secret.resize(secret.size() - 2);
  } else if (secret.ends_with('\n')) {
    secret.pop_back();
  }
  if (secret.empty()) return std::nullopt;
  if (secret.find_first_of("\r\n") != std::string::npos) {
    return fail(prefix + "holds more than one line");
  }
  if (std::any_of(secret.begin(), secret.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return fail(prefix + "holds a control character");
  }
  return read;
}
