#include "sent.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "ascii.h"
#include "json.h"

namespace {

// The system's description of an error number, first letter in lower case.
std::string describeErrno(int err) {
  char buf[256];
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty()) text[0] = lowerASCII(text[0]);
  return text;
}

std::unexpected<Error> fsError(std::string_view op, const std::string& path, int err) {
  return fail(std::string(op) + " " + path + ": " + describeErrno(err));
}

bool lessID(const flat& a, const flat& b) { return compareID(a, b) < 0; }

// Sorts by ID only when the list is out of order, so that a sorted list
// keeps its exact order.
void sortByID(std::vector<flat>& flats) {
  if (!std::is_sorted(flats.begin(), flats.end(), lessID)) std::sort(flats.begin(), flats.end(), lessID);
}

// Closes the descriptor it holds when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; gives 0 or the error number.
  int close() {
    int r = ::close(fd_);
    fd_ = -1;
    return r == 0 || errno == EINTR ? 0 : errno;
  }

 private:
  int fd_;
};

// Writes all bytes; gives 0 or the error number.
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
  if (name.size() != prefix.size() + kRandomChars + 4 || !name.starts_with(prefix) || !name.ends_with(".tmp")) {
    return false;
  }
  std::string_view middle = name.substr(prefix.size(), kRandomChars);
  return std::all_of(middle.begin(), middle.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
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

// Writes an existing file that is not a regular one (a device, a pipe)
// the plain way: there is nothing to rename over.
Result<void> writeInPlace(const std::string& path, std::string_view bytes) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (fd.get() < 0) return fsError("open", path, errno);
  if (int err = writeAll(fd.get(), bytes)) return fsError("write", path, err);
  if (int err = fd.close()) return fsError("close", path, err);
  return {};
}

// Replaces the file at the path with the bytes through a new file beside
// it, so that the path always holds either the old or the new bytes.
Result<void> replaceFile(const std::string& path, std::string_view bytes) {
  if (path.empty()) return fsError("open", path, ENOENT);
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

  struct stat old {};
  bool exists = ::stat(path.c_str(), &old) == 0;
  if (base.empty() || (exists && S_ISDIR(old.st_mode))) return fsError("open", path, EISDIR);
  if (exists && !S_ISREG(old.st_mode)) return writeInPlace(path, bytes);

  Descriptor dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() < 0) return fsError("open", path, errno);

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    temp = randomName(base);
    fd = ::openat(dirfd.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fsError("open", path, errno);
  Descriptor file(fd);

  auto abandon = [&](std::string_view op, int err) {
    ::unlinkat(dirfd.get(), temp.c_str(), 0);
    return fsError(op, path, err);
  };
  if (exists && ::fchmod(file.get(), old.st_mode & 07777) != 0) return abandon("open", errno);
  if (int err = writeAll(file.get(), bytes)) return abandon("write", err);
  if (::fsync(file.get()) != 0) return abandon("write", errno);
  if (int err = file.close()) return abandon("close", err);
  if (::renameat(dirfd.get(), temp.c_str(), dirfd.get(), base.c_str()) != 0) return abandon("rename", errno);
  // Make the rename itself durable; some file systems cannot sync a
  // directory and say so with EINVAL.
  if (::fsync(dirfd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) return fsError("write", path, errno);
  removeStaleTemporaries(dirfd.get(), base);
  return {};
}

}  // namespace

std::string encodeSent(std::vector<flat>& flats) {
  std::string out = "[";
  for (flat& f : flats) {
    if (out.size() > 1) out += ',';
    const JsonField fields[] = {
        {"id", JsonField::Int64, &f.ID, nullptr},
        {"price", JsonField::String, nullptr, &f.Price},
    };
    appendJsonObject(out, fields);
  }
  out += ']';
  return out;
}

Result<std::vector<flat>> decodeSent(std::string_view content) {
  std::vector<flat> flats;
  flat record;
  const JsonField fields[] = {
      {"id", JsonField::Int64, &record.ID, nullptr},
      {"price", JsonField::String, nullptr, &record.Price},
  };
  if (auto r = decodeArray(content, fields, [&] { flats.push_back(record); }); !r) {
    return std::unexpected(r.error());
  }
  for (size_t i = 1; i < flats.size(); i++) {
    if (flats[i].ID < flats[i - 1].ID) return fail("Invalid sent: not sorted");
  }
  return flats;
}

Result<std::vector<flat>> readSent(const std::string& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::vector<flat>{};
    return fsError("open", path, errno);
  }
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fsError("read", path, errno);
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }

  return decodeSent(content);
}

Result<void> writeSent(std::vector<flat>& flats, const std::string& path) {
  sortByID(flats);
  return replaceFile(path, encodeSent(flats));
}

std::vector<flat> removeFlats(bool removePresent, const std::vector<flat>& from, std::vector<flat>& ref) {
  sortByID(ref);
  std::vector<flat> kept;
  for (const flat& f : from) {
    auto at = std::lower_bound(ref.begin(), ref.end(), f, lessID);
    bool present = at != ref.end() && compareID(*at, f) == 0;
    if (present != removePresent) kept.push_back(f);
  }
  return kept;
}

std::vector<flat> removeAlreadySent(const std::vector<flat>& pageFlats, std::vector<flat>& sent) {
  return removeFlats(true, pageFlats, sent);
}

std::vector<flat> removeDelisted(const std::vector<flat>& sent, std::vector<flat>& seen) {
  return removeFlats(false, sent, seen);
}
