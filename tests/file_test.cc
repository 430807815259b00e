#include "file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/certs.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using testsupport::dropPrivileges;
using testsupport::entries;
using testsupport::inChild;
using testsupport::readFile;
using testsupport::writeFile;

std::string textOf(const Result<std::optional<std::string>>& r) {
  if (!r) return "error: " + r.error().Text;
  return *r ? **r : "(no file)";
}

class File : public ::testing::Test {
 protected:
  void SetUp() override { oldMask_ = umask(022); }
  void TearDown() override { umask(oldMask_); }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

  testsupport::TempDir dir_;  // mode 0755: reachable after dropping privileges
  mode_t oldMask_ = 0;
};

TEST_F(File, ReadsAWholeFileUpToTheBound) {
  struct Case {
    std::string content;
    size_t maxBytes;
    std::string want;
  } cases[] = {
      {"", 0, ""},
      {"[]", 2, "[]"},
      {std::string("a\0b\n", 4), 100, std::string("a\0b\n", 4)},
      {std::string(200000, 'x'), 200000, std::string(200000, 'x')},
      {"[] ", 2, "error: read " + path("f") + ": file larger than 2 bytes"},
      {std::string(200001, 'x'), 200000,
       "error: read " + path("f") + ": file larger than 200000 bytes"},
  };
  for (const Case& c : cases) {
    writeFile(path("f"), c.content);
    EXPECT_EQ(textOf(readWholeFile(path("f"), c.maxBytes)), c.want) << c.content.size() << " bytes";
  }
  for (std::string p : {path("none"), path("no-dir/none")}) {
    EXPECT_EQ(textOf(readWholeFile(p, 100)), "(no file)") << p;
  }
}

TEST_F(File, ReadFailuresNameTheOperationAndPath) {
  writeFile(path("plain"), "[]");
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {dir_.path(), "read " + dir_.path() + ": is a directory"},
      {path("plain/sent.json"), "open " + path("plain/sent.json") + ": not a directory"},
  };
  for (const Case& c : cases) {
    auto got = readWholeFile(c.path, 100);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().Text, c.error);
  }

  writeFile(path("locked.json"), "[]");
  chmod(path("locked.json").c_str(), 0);
  // The reader's own file, which it cannot read.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path("locked.json").c_str(), 65534, 65534), 0);
  }
  std::string text = inChild([&] {
    if (!dropPrivileges()) return std::string("cannot drop privileges");
    return textOf(readWholeFile(path("locked.json"), 100));
  });
  EXPECT_EQ(text, "error: open " + path("locked.json") + ": permission denied");
}

// The files read steer what the process sends: one that another user owns
// or every user may write is not read, unless the caller vouches for it; a
// link is followed only when asked.
TEST_F(File, OnlyFilesOfThisUserAreRead) {
  struct Case {
    std::string name;
    mode_t mode;
    bool theirs;  // owned by another user (needs root to set up)
    bool followLink;
    std::string want;
    bool checkOwner = true;
  } cases[] = {
      {"own.json", 0600, false, true, "[]"},
      {"group.json", 0664, false, true, "[]"},
      {"everyone.json", 0666, false, true,
       "error: open " + path("everyone.json") + ": writable by every user"},
      {"theirs.json", 0644, true, true,
       "error: open " + path("theirs.json") + ": owned by another user"},
      {"link.json", 0600, false, false,
       "error: open " + path("link.json") + ": is a symbolic link"},
      {"link.json", 0600, false, true, "[]"},
      // A file whose place vouches for it: only its kind and size count.
      {"everyone.json", 0666, false, true, "[]", false},
      {"theirs.json", 0644, true, true, "[]", false},
      {"link.json", 0600, false, false, "error: open " + path("link.json") + ": is a symbolic link",
       false},
  };
  writeFile(path("target.json"), "[]");
  ASSERT_EQ(symlink("target.json", path("link.json").c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.theirs && geteuid() != 0) continue;
    if (c.name != "link.json") {
      writeFile(path(c.name), "[]");
      ASSERT_EQ(chmod(path(c.name).c_str(), c.mode), 0);
      if (c.theirs) {
        ASSERT_EQ(chown(path(c.name).c_str(), 65534, 65534), 0);
      }
    }
    readRules rules;
    rules.MaxBytes = 100;
    rules.FollowLink = c.followLink;
    rules.CheckOwner = c.checkOwner;
    EXPECT_EQ(textOf(readWholeFile(path(c.name), rules)), c.want)
        << (c.checkOwner ? "owner checked" : "owner not checked");
  }
}

// Only a link at the path itself counts: directories above it reached
// through a link are followed, as the service's /var/lib/vandrel is.
TEST_F(File, LinksAboveThePathAreFollowed) {
  ASSERT_EQ(mkdir(path("private").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(path("private/vandrel").c_str(), 0700), 0);
  ASSERT_EQ(symlink("private/vandrel", path("state").c_str()), 0);
  const std::string p = path("state/sent.json");
  ASSERT_TRUE(replaceFile(p, "[]"));
  EXPECT_EQ(textOf(readWholeFile(p, 100, false)), "[]");
  auto lock = lockFile(p + ".lock");
  ASSERT_TRUE(lock) << lock.error().Text;
  EXPECT_TRUE(lock->has_value());
  EXPECT_EQ(entries(path("private/vandrel")),
            (std::vector<std::string>{"sent.json", "sent.json.lock"}));
}

// Another local user may make a FIFO, a socket or a device node the path
// before the process first writes there. Reading must neither block on it
// nor take what its maker feeds in, and writing must not send the list to
// whoever reads at the other end.
TEST_F(File, FifoSocketAndDeviceAreNeitherReadNorWritten) {
  std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  std::string socket = path("socket");
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  // Device nodes of our own, never the system's: were they replaced, only
  // this directory would notice. Making them needs root.
  std::vector<std::string> paths = {fifo, socket};
  std::vector<std::string> names = {"fifo", "socket"};
  if (geteuid() == 0) {
    ASSERT_EQ(mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(mknod(path("zero").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
    ASSERT_EQ(symlink("zero", path("link-to-zero").c_str()), 0);
    paths.insert(paths.end(), {path("null"), path("zero"), path("link-to-zero")});
    names.insert(names.end(), {"link-to-zero", "null", "zero"});
  }
  std::sort(names.begin(), names.end());

  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    const std::string want = "open " + p + ": not a regular file";
    // In a child with an alarm: an open that waits for a writer would
    // otherwise hang the test.
    EXPECT_EQ(inChild([&] { return textOf(readWholeFile(p, 1000)); }), "error: " + want);
    auto wrote = inChild([&] {
      auto r = replaceFile(p, "[]");
      return r ? std::string("written") : r.error().Text;
    });
    // A link is replaced, never written through.
    EXPECT_EQ(wrote, p == path("link-to-zero") ? "written" : want);
  }

  // The FIFO is not even opened: a writer waiting for a reader to open it
  // goes on waiting.
  {
    std::atomic<bool> opened{false};
    std::thread writerThread([&] {
      int fd = open(fifo.c_str(), O_WRONLY);
      opened = true;
      if (fd >= 0) close(fd);
    });
    EXPECT_EQ(textOf(readWholeFile(fifo, 1000)), "error: open " + fifo + ": not a regular file");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(opened) << "the reader opened the FIFO";
    int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writerThread.join();
    if (release >= 0) close(release);
  }

  // With a writer holding the FIFO open and bytes waiting in it, those
  // bytes are not read, and nothing is added to them.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(writeAll(writer, R"([{"id":1,"price":"fed"}])"), 0);
  std::string text = inChild([&] {
    auto wrote = replaceFile(fifo, "[]");
    return textOf(readWholeFile(fifo, 1000)) + " / " + (wrote ? "written" : wrote.error().Text);
  });
  EXPECT_EQ(text,
            "error: open " + fifo + ": not a regular file / open " + fifo + ": not a regular file");
  close(writer);
  char buf[100] = {};
  ssize_t n = read(reader, buf, sizeof buf);
  close(reader);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), R"([{"id":1,"price":"fed"}])");
  close(listener);

  struct stat st {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(lstat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  if (geteuid() == 0) {
    ASSERT_EQ(lstat(path("link-to-zero").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(lstat(path("zero").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  EXPECT_EQ(entries(dir_.path()), names);
}

TEST_F(File, WriteFailuresNameTheOperationAndPath) {
  writeFile(path("plain"), "x");
  fs::create_directory(path("sub"));
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {path("missing/sent.json"),
       "open " + path("missing/sent.json") + ": no such file or directory"},
      {path("plain/sent.json"), "open " + path("plain/sent.json") + ": not a directory"},
      {path("sub"), "open " + path("sub") + ": is a directory"},
      {path("new/"), "open " + path("new/") + ": is a directory"},
  };
  for (const Case& c : cases) {
    auto ok = replaceFile(c.path, "[]");
    ASSERT_FALSE(ok) << c.path;
    EXPECT_EQ(ok.error().Text, c.error);
  }
  EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"plain", "sub"}));
  EXPECT_TRUE(entries(path("sub")).empty());
}

TEST_F(File, NewFileTakesUmaskExistingFileKeepsItsMode) {
  struct Case {
    mode_t mask;
    int existing;  // -1: no file yet
    mode_t want;
    unsigned newMode = 0644;
  } cases[] = {
      {022, -1, 0644},
      {077, -1, 0600},
      {002, -1, 0644},
      {022, 0600, 0600},
      {077, 0664, 0664},
      {022, 0640, 0640},
      {022, -1, 0600, 0600},
      {000, -1, 0600, 0600},
      {022, 0644, 0644, 0600},
      // A file its owner could not read, or that every user could write,
      // does not pass its mode on.
      {022, 0000, 0600, 0600},
      {022, 0200, 0644},
      {022, 0666, 0600, 0600},
  };
  for (const Case& c : cases) {
    std::string p = path("mode.json");
    unlink(p.c_str());
    if (c.existing >= 0) {
      writeFile(p, "[]");
      chmod(p.c_str(), static_cast<mode_t>(c.existing));
    }
    umask(c.mask);
    ASSERT_TRUE(replaceFile(p, "new", c.newMode));
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want)
        << "umask " << c.mask << " existing " << c.existing << " new mode " << c.newMode;
    EXPECT_EQ(readFile(p), "new");
  }
}

TEST_F(File, ReplacementWithModeIgnoresUmaskAndOldMode) {
  struct Case {
    mode_t mask;
    int existing;  // -1: no file yet
    unsigned mode;
  } cases[] = {
      {077, -1, 0644},   {077, 0600, 0644}, {022, 0666, 0644},
      {002, 0664, 0644}, {000, -1, 0600},   {077, 0000, 0644},
  };
  for (const Case& c : cases) {
    std::string p = path("metrics.prom");
    unlink(p.c_str());
    if (c.existing >= 0) {
      writeFile(p, "old");
      chmod(p.c_str(), static_cast<mode_t>(c.existing));
    }
    umask(c.mask);
    ASSERT_TRUE(replaceFileWithMode(p, "new\n", c.mode));
    struct stat st {};
    ASSERT_EQ(lstat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode) << "umask " << c.mask << " existing " << c.existing;
    EXPECT_EQ(readFile(p), "new\n");
  }
  // Nothing is left beside it.
  EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"metrics.prom"}));
}

TEST_F(File, FailedWriteIntoReadOnlyDirectoryLeavesOldFile) {
  // The file itself is writable by anyone, so only a writer that goes
  // through a new file in the directory is refused.
  fs::create_directory(path("ro"));
  std::string p = path("ro/sent.json");
  const std::string old = R"([{"id":1,"price":"old"}])";
  writeFile(p, old);
  chmod(p.c_str(), 0666);
  chmod(path("ro").c_str(), 0555);
  std::string text = inChild([&] {
    if (!dropPrivileges()) return std::string("cannot drop privileges");
    auto ok = replaceFile(p, "new");
    return ok ? std::string("no error") : ok.error().Text;
  });
  EXPECT_EQ(text, "open " + p + ": permission denied");
  EXPECT_EQ(readFile(p), old);
  EXPECT_EQ(entries(path("ro")), std::vector<std::string>{"sent.json"});
}

TEST_F(File, FailedWriteRemovesItsNewFileAndLeavesOldFile) {
  std::string p = path("sent.json");
  const std::string old = R"([{"id":1,"price":"old"}])";
  writeFile(p, old);
  std::string text = inChild([&] {
    // Files may not grow past 4 KiB in the child: the write fails midway.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
    auto ok = replaceFile(p, std::string(100000, 'x'));
    return ok ? std::string("no error") : ok.error().Text;
  });
  EXPECT_EQ(text, "write " + p + ": file too large");
  EXPECT_EQ(readFile(p), old);
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"sent.json"});
}

TEST_F(File, SymlinkAtThePathIsReplacedNotFollowed) {
  writeFile(path("target.json"), "[]");
  ASSERT_EQ(symlink("target.json", path("sent.json").c_str()), 0);
  ASSERT_TRUE(replaceFile(path("sent.json"), "new"));
  EXPECT_FALSE(fs::is_symlink(path("sent.json")));
  EXPECT_EQ(readFile(path("sent.json")), "new");
  EXPECT_EQ(readFile(path("target.json")), "[]");
}

TEST_F(File, WriteRemovesOnlyStaleTemporaryFilesOfItsOwn) {
  // Files as a killed writer leaves them, and files that only look alike.
  auto make = [&](const std::string& name, long ageSeconds) {
    std::ofstream(path(name)) << "[";
    timespec times[2] = {};
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= ageSeconds;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  };
  const long old = kStaleTemporaryAge + 60;
  make(".sent.json.a1B2c3D4e5F6.tmp", old);  // stale: removed
  make(".sent.json.000000000000.tmp", old);  // stale: removed
  make(".sent.json.a1B2c3D4e5F7.tmp", 30);   // another writer's, still fresh
  make(".sent.json.a1B2c3D4e5.tmp", old);    // not one of our names
  make(".sent.json.a1B2c3D4e5F6-.tmp", old);
  make(".other.json.a1B2c3D4e5F6.tmp", old);  // belongs to another state file
  make("sent.json.a1B2c3D4e5F6.tmp", old);
  const bool root = geteuid() == 0;
  if (root) {  // another user's stale file
    make(".sent.json.theirs000000.tmp", old);
    ASSERT_EQ(chown(path(".sent.json.theirs000000.tmp").c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(mkdir(path(".sent.json.dir000000000.tmp").c_str(), 0755), 0);
  ASSERT_EQ(symlink("sent.json", path(".sent.json.link00000000.tmp").c_str()), 0);
  timespec times[2] = {};
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= old;
  times[1] = times[0];
  ASSERT_EQ(
      utimensat(AT_FDCWD, path(".sent.json.link00000000.tmp").c_str(), times, AT_SYMLINK_NOFOLLOW),
      0);

  ASSERT_TRUE(replaceFile(path("sent.json"), "[]"));
  std::vector<std::string> kept = {".other.json.a1B2c3D4e5F6.tmp",
                                   ".sent.json.a1B2c3D4e5.tmp",
                                   ".sent.json.a1B2c3D4e5F6-.tmp",
                                   ".sent.json.a1B2c3D4e5F7.tmp",
                                   ".sent.json.dir000000000.tmp",
                                   ".sent.json.link00000000.tmp",
                                   "sent.json",
                                   "sent.json.a1B2c3D4e5F6.tmp"};
  if (root) kept.push_back(".sent.json.theirs000000.tmp");
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(entries(dir_.path()), kept);
}

TEST_F(File, KilledWriterLeavesTheOldOrTheNewContent) {
  std::string a, b;
  for (int i = 0; i < 50000; i++) {
    a += "{\"id\":" + std::to_string(i) + ",\"price\":\"£" + std::to_string(i) + "\"}";
    b += "{\"id\":" + std::to_string(i + 1) + ",\"price\":\"<b> " + std::to_string(i) + "\"}";
  }
  std::string p = path("sent.json");
  // Kill within a few times the length of one write, so that some kills
  // land mid-write and some after a complete one.
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(replaceFile(p, a));
  auto oneWrite = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  auto window = 6 * oneWrite.count() + 20000;

  std::mt19937 random(12345);
  int changes = 0;
  std::string last = a;
  for (int kill = 0; kill < 30; kill++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(20);  // never outlives a stuck parent
      for (int round = 0; round < 1000; round++) {
        if (!replaceFile(p, round % 2 == 0 ? b : a)) _exit(1);
      }
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % window));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with status " << status;

    auto got = readWholeFile(p, a.size() + b.size());
    ASSERT_TRUE(got && *got) << "after kill " << kill << ": " << textOf(got).substr(0, 200);
    ASSERT_TRUE(**got == a || **got == b)
        << "after kill " << kill << ": " << (*got)->size() << " bytes";
    if (**got != last) changes++;
    last = **got;
  }
  // The kills must have landed between complete writes at least sometimes,
  // or the check above proved nothing.
  EXPECT_GT(changes, 0);
  std::cout << "content changed between kills " << changes << " times; "
            << entries(dir_.path()).size() - 1 << " abandoned temporary files\n";
}

}  // namespace

TEST_F(File, LockIsExclusiveUntilItsDescriptorCloses) {
  const std::string lock = path("sent.json.lock");
  auto first = lockFile(lock);
  ASSERT_TRUE(first) << first.error().Text;
  ASSERT_TRUE(first->has_value());
  struct stat st {};
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // flock belongs to the open file, so a second open in this process
  // stands for another watcher.
  auto second = lockFile(lock);
  ASSERT_TRUE(second) << second.error().Text;
  EXPECT_FALSE(second->has_value());

  // An existing lock file is reused as it is.
  first->reset();
  ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
  auto third = lockFile(lock);
  ASSERT_TRUE(third) << third.error().Text;
  EXPECT_TRUE(third->has_value());
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(File, LockFailuresNameThePath) {
  ASSERT_EQ(symlink(path("target").c_str(), path("link").c_str()), 0);
  writeFile(path("file.lock"), "");
  ASSERT_EQ(symlink("file.lock", path("link-to-file").c_str()), 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path, error;
  } cases[] = {
      {path("link"), "open " + path("link") + ": is a symbolic link"},
      {path("link-to-file"), "open " + path("link-to-file") + ": is a symbolic link"},
      {path("fifo"), "open " + path("fifo") + ": not a regular file"},
      {path("none/x.lock"), "open " + path("none/x.lock") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    auto r = lockFile(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().Text, c.error);
  }
  EXPECT_FALSE(testsupport::fileExists(path("target"))) << "the link was followed";
}
