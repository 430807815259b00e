#include "file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>

#include "ascii.h"

descriptor::~descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int descriptor::close() {
  int r = ::close(fd_);
  fd_ = -1;
  return r == 0 || errno == EINTR ? 0 : errno;
}

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

std::string describeErrno(int err) {
  char buf[256];
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty()) text[0] = lowerASCII(text[0]);
  return text;
}

namespace {

std::unexpected<errorLine> fsError(std::string_view op, const std::string& path, int err) {
  return fail(std::string(op) + " " + path + ": " + describeErrno(err));
}

std::unexpected<errorLine> notRegular(const std::string& path) {
  return fail("open " + path + ": not a regular file");
}

// A FIFO, a socket or a device: never read or written, since another user
// who made one at the path could block the process or talk to it.
bool special(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode); }

std::unexpected<errorLine> isLink(const std::string& path) {
  return fail("open " + path + ": is a symbolic link");
}

// Whether a file found at a path may be read as one this process keeps:
// a regular file (or a directory, whose read then fails with the system's
// cause), and, unless checkOwner is off, owned by this user and not
// writable by every user.
Result<void> checkKept(const std::string& path, const struct stat& st, bool checkOwner = true) {
  if (S_ISLNK(st.st_mode)) return isLink(path);
  if (special(st.st_mode)) return notRegular(path);
  if (!S_ISREG(st.st_mode) || !checkOwner) return {};
  if (st.st_uid != ::geteuid()) return fail("open " + path + ": owned by another user");
  if ((st.st_mode & S_IWOTH) != 0) return fail("open " + path + ": writable by every user");
  return {};
}

// The new files written beside `base` are named ".BASE.XXXXXXXXXXXX.tmp"
// with random letters and digits.
constexpr size_t kRandomChars = 12;

std::string temporaryPrefix(std::string_view base) {
  // Appended piece by piece: `"." + std::string(...)` makes GCC 12 at -O3
  // warn about an overlapping copy that cannot happen (-Wrestrict).
  std::string prefix = ".";
  prefix += base.substr(0, 200);
  prefix += '.';
  return prefix;
}

// A file name that no other writer is likely to pick.
std::string randomName(std::string_view base) {
  static const char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static unsigned counter = 0;
  unsigned char bytes[kRandomChars];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
                    (static_cast<uint64_t>(getpid()) << 40) ^ ++counter;
    for (unsigned char& b : bytes) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      b = static_cast<unsigned char>(seed >> 56);
    }
  }
  std::string name = temporaryPrefix(base);
  for (unsigned char b : bytes) name += kChars[b % 62];
  return name + ".tmp";
}

// Whether `name` is one of randomName(base)'s names.
bool temporaryName(std::string_view name, std::string_view base) {
  std::string prefix = temporaryPrefix(base);
  if (name.size() != prefix.size() + kRandomChars + 4 || !name.starts_with(prefix) ||
      !name.ends_with(".tmp")) {
    return false;
  }
  std::string_view middle = name.substr(prefix.size(), kRandomChars);
  return std::all_of(middle.begin(), middle.end(),
                     [](char c) { return isDigitASCII(c) || isLetterASCII(c); });
}

// A process killed between creating its new file and renaming it leaves
// that file behind. Removes such files of ours that are older than any
// write could take, so that crashes over months do not pile them up. Best
// effort: what cannot be read or removed stays.
void removeStaleTemporaries(int dirfd, std::string_view base) {
  int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  while (const dirent* e = ::readdir(dir)) {
    if (!temporaryName(e->d_name, base)) continue;
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (now.tv_sec - st.st_mtim.tv_sec < kStaleTemporaryAge) continue;
    ::unlinkat(fd, e->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

Result<std::optional<std::string>> readWholeFile(const std::string& path, const readRules& rules) {
  const bool followLink = rules.FollowLink;
  const size_t maxBytes = rules.MaxBytes;
  // Looked at first, so that a FIFO or device is never opened at all.
  struct stat before {};
  if ((followLink ? ::stat(path.c_str(), &before) : ::lstat(path.c_str(), &before)) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return fsError("open", path, errno);
  }
  if (Result<void> ok = checkKept(path, before, rules.CheckOwner); !ok) {
    return std::unexpected(ok.error());
  }
  descriptor fd(::open(
      path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)));
  if (fd.get() < 0) {
    int err = errno;
    if (err == ENOENT) return std::nullopt;
    if (err == ELOOP && !followLink) return isLink(path);
    return fsError("open", path, err);
  }
  // What was opened may have been put at the path since it was looked at.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fsError("read", path, errno);
  if (Result<void> ok = checkKept(path, st, rules.CheckOwner); !ok) {
    return std::unexpected(ok.error());
  }
  // A directory goes on to the read, which fails with the system's cause.
  auto tooLarge = [&] {
    return fail("read " + path + ": file larger than " + std::to_string(maxBytes) + " bytes");
  };
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > maxBytes) return tooLarge();

  std::string content;
  try {
    if (S_ISREG(st.st_mode)) content.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fsError("read", path, errno);
      }
      if (n == 0) break;
      // The file may have grown since the fstat.
      if (static_cast<size_t>(n) > maxBytes - content.size()) return tooLarge();
      content.append(buf, static_cast<size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    return fsError("read", path, ENOMEM);
  }
  return content;
}

namespace {

// The directory of a path and the name in it.
std::pair<std::string, std::string> splitPath(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return {std::move(dir), std::move(base)};
}

}  // namespace

Result<void> checkReplaceable(const std::string& path) {
  if (path.empty()) return fsError("open", path, ENOENT);
  auto [dir, base] = splitPath(path);
  struct stat old {};
  if (base.empty() || (::lstat(path.c_str(), &old) == 0 && S_ISDIR(old.st_mode))) {
    return fsError("open", path, EISDIR);
  }
  // A file without a name, gone when closed: the directory takes a new
  // file, and nothing in it changes.
  descriptor probe(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (probe.get() >= 0) return {};
  const int err = errno;
  if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL) return fsError("open", path, err);
  // A file system without such files: the permission is all that can be
  // asked without writing.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return fsError("open", path, errno);
  return {};
}

namespace {

// replaceFile's work; with `exact` the new file gets `newMode` itself,
// whatever the umask and the old file's mode.
Result<void> replace(const std::string& path, std::string_view bytes, unsigned newMode,
                     bool exact) {
  if (path.empty()) return fsError("open", path, ENOENT);
  auto [dir, base] = splitPath(path);

  // A symbolic link is replaced, never followed: what it points to is
  // neither written nor looked at.
  struct stat old {};
  bool exists = ::lstat(path.c_str(), &old) == 0;
  if (base.empty() || (exists && S_ISDIR(old.st_mode))) return fsError("open", path, EISDIR);
  if (exists && special(old.st_mode) && !S_ISLNK(old.st_mode)) return notRegular(path);
  // The old mode is kept only for a file of ours that its owner can read:
  // one left unreadable, or another user's, would pass its mode on.
  const bool keepMode = !exact && exists && S_ISREG(old.st_mode) && checkKept(path, old) &&
                        (old.st_mode & S_IRUSR) != 0;

  descriptor dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() < 0) return fsError("open", path, errno);

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    temp = randomName(base);
    fd = ::openat(dirfd.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  static_cast<mode_t>(newMode & 0777));
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fsError("open", path, errno);
  descriptor file(fd);

  auto abandon = [&](std::string_view op, int err) {
    ::unlinkat(dirfd.get(), temp.c_str(), 0);
    return fsError(op, path, err);
  };
  if (keepMode && ::fchmod(file.get(), old.st_mode & 07777) != 0) return abandon("open", errno);
  if (exact && ::fchmod(file.get(), static_cast<mode_t>(newMode & 0777)) != 0)
    return abandon("open", errno);
  if (int err = writeAll(file.get(), bytes)) return abandon("write", err);
  if (::fsync(file.get()) != 0) return abandon("write", errno);
  if (int err = file.close()) return abandon("close", err);
  if (::renameat(dirfd.get(), temp.c_str(), dirfd.get(), base.c_str()) != 0)
    return abandon("rename", errno);
  // Make the rename itself durable; some file systems cannot sync a
  // directory and say so with EINVAL.
  if (::fsync(dirfd.get()) != 0 && errno != EINVAL && errno != ENOTSUP)
    return fsError("write", path, errno);
  removeStaleTemporaries(dirfd.get(), base);
  return {};
}

}  // namespace

Result<void> replaceFile(const std::string& path, std::string_view bytes, unsigned newMode) {
  return replace(path, bytes, newMode, false);
}

Result<void> replaceFileWithMode(const std::string& path, std::string_view bytes, unsigned mode) {
  return replace(path, bytes, mode, true);
}

Result<std::optional<descriptor>> lockFile(const std::string& path) {
  // Read-only is enough for flock, and lets an existing lock file on a
  // read-only mount be used. O_NONBLOCK: a FIFO must not block the open.
  descriptor fd(::open(path.c_str(),
                       O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    int err = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      // O_NOFOLLOW fails a link with ELOOP, which the system words as
      // "too many levels of symbolic links"; said as the readers say it.
      if (S_ISLNK(st.st_mode) && err == ELOOP) return isLink(path);
      if (special(st.st_mode) && !S_ISLNK(st.st_mode)) return notRegular(path);
    }
    return fsError("open", path, err);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fsError("open", path, errno);
  if (special(st.st_mode)) return notRegular(path);
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return std::optional<descriptor>(std::move(fd));
    if (errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) return fsError("lock", path, errno);
  }
}
