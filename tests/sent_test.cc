#include "sent.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using testsupport::entries;
using testsupport::readFile;
using testsupport::writeFile;

const std::string kFFFD = "\xEF\xBF\xBD";

// Runs fn in a forked child and gives back the text it returns.
std::string inChild(const std::function<std::string()>& fn) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    std::string text = fn();
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(pipefd[1], text.data() + done, text.size() - done);
      if (n <= 0) _exit(3);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(pipefd[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + text;
  return text;
}

// Drops root's right to bypass file permissions; a no-op for other users.
bool dropPrivileges() {
  if (geteuid() != 0) return true;
  return setgid(65534) == 0 && setuid(65534) == 0;
}

class Sent : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sent_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    chmod(dir_.c_str(), 0755);  // reachable after dropping privileges
    oldMask_ = umask(022);
  }
  void TearDown() override {
    umask(oldMask_);
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir_, ec)) {
      if (e.is_directory()) chmod(e.path().c_str(), 0755);
    }
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
  mode_t oldMask_ = 0;
};

TEST_F(Sent, ReadsTheFileFormat) {
  struct Case {
    std::string content;
    std::vector<flat> want;
  } cases[] = {
      {"null", {}},
      {" \t\r\nnull\n", {}},
      {"[]", {}},
      {"\n[ ]\n", {}},
      {R"([{"id":7,"price":"a\u003cb"},{"id":101,"price":"£950"}])", {{7, "a<b"}, {101, "£950"}}},
      {R"([{"ID":1,"PRICE":"a"},{"Id":2,"pRiCe":"b"}])", {{1, "a"}, {2, "b"}}},
      {R"([{"id":1,"price":"x","extra":{"a":[1,{"b":null}]},"more":[true,false,"s",1.5e3],"n":null}])",
       {{1, "x"}}},
      {R"([{"price":"p"},{"id":3}])", {{0, "p"}, {3, ""}}},
      {R"([{"id":null,"price":"b"},{"id":1,"price":null}])", {{0, "b"}, {1, ""}}},
      {R"([{"id":1,"ID":2,"price":"a","Price":"b"}])", {{2, "b"}}},
      {R"([{"Id":5,"id":4}])", {{4, ""}}},
      {R"([null,{"id":1}])", {{0, ""}, {1, ""}}},
      {R"([{"id":1},{"id":1},{"id":2}])", {{1, ""}, {1, ""}, {2, ""}}},
      {R"([{"id":-9223372036854775808},{"id":9223372036854775807}])",
       {{std::numeric_limits<int64_t>::min(), ""}, {std::numeric_limits<int64_t>::max(), ""}}},
      {"[{\"id\":1,\"price\":\"\xFF\xFE\"},{\"id\":2,\"price\":\"\\ud800\"}]", {{1, kFFFD + kFFFD}, {2, kFFFD}}},
  };
  for (const Case& c : cases) {
    writeFile(path("sent.json"), c.content);
    auto got = readSent(path("sent.json"));
    ASSERT_TRUE(got) << c.content << ": " << got.error().text;
    EXPECT_EQ(*got, c.want) << c.content;
  }
}

TEST_F(Sent, RejectsBadContent) {
  struct Case {
    std::string content;
    std::string error;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {" \n\t\r", "unexpected end of JSON input"},
      {R"([{"id":1})", "unexpected end of JSON input"},
      {"\xEF\xBB\xBF[]", "invalid character '\\xef' looking for beginning of value at offset 0"},
      {"[] x", "invalid character 'x' after top-level value at offset 3"},
      {"[]\n[]", "invalid character '[' after top-level value at offset 3"},
      {R"([{"id":"1"}])", "cannot unmarshal string into field id of type int64 at offset 7"},
      {R"([{"id":5.0}])", "cannot unmarshal number 5.0 into field id of type int64 at offset 7"},
      {R"([{"id":1e3}])", "cannot unmarshal number 1e3 into field id of type int64 at offset 7"},
      {R"([{"id":9223372036854775808}])",
       "cannot unmarshal number 9223372036854775808 into field id of type int64 at offset 7"},
      {R"([{"id":true}])", "cannot unmarshal bool into field id of type int64 at offset 7"},
      {R"([{"price":1}])", "cannot unmarshal number into field price of type string at offset 10"},
      {R"([{"price":{}}])", "cannot unmarshal object into field price of type string at offset 10"},
      {"[1]", "cannot unmarshal number into array element of type object at offset 1"},
      {R"(["a"])", "cannot unmarshal string into array element of type object at offset 1"},
      {"[[]]", "cannot unmarshal array into array element of type object at offset 1"},
      {"[false]", "cannot unmarshal bool into array element of type object at offset 1"},
      {"{}", "cannot unmarshal object into value of type array at offset 0"},
      {"1", "cannot unmarshal number into value of type array at offset 0"},
      {R"("a")", "cannot unmarshal string into value of type array at offset 0"},
      {R"([{"id":2},{"id":1}])", "Invalid sent: not sorted"},
      {R"([{"id":1},{"id":3},{"id":2},{"id":4}])", "Invalid sent: not sorted"},
  };
  for (const Case& c : cases) {
    writeFile(path("sent.json"), c.content);
    auto got = readSent(path("sent.json"));
    ASSERT_FALSE(got) << c.content;
    EXPECT_EQ(got.error().text, c.error) << c.content;
  }
}

TEST_F(Sent, MissingFileIsAnEmptyList) {
  for (std::string p : {path("none.json"), path("no-dir/none.json")}) {
    auto got = readSent(p);
    ASSERT_TRUE(got) << p << ": " << got.error().text;
    EXPECT_TRUE(got->empty());
  }
}

TEST_F(Sent, ReadFailuresNameTheOperationAndPath) {
  writeFile(path("plain"), "[]");
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {dir_, "read " + dir_ + ": is a directory"},
      {path("plain/sent.json"), "open " + path("plain/sent.json") + ": not a directory"},
  };
  for (const Case& c : cases) {
    auto got = readSent(c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().text, c.error);
  }

  writeFile(path("locked.json"), "[]");
  chmod(path("locked.json").c_str(), 0);
  std::string text = inChild([&] {
    if (!dropPrivileges()) return std::string("cannot drop privileges");
    auto got = readSent(path("locked.json"));
    return got ? std::string("no error") : got.error().text;
  });
  EXPECT_EQ(text, "open " + path("locked.json") + ": permission denied");
}

TEST_F(Sent, WritesTheFileFormat) {
  struct Case {
    std::vector<flat> flats;
    std::string want;
  } cases[] = {
      {{}, "[]"},
      {{{101, "£950"}, {7, "a<b"}}, R"([{"id":7,"price":"a\u003cb"},{"id":101,"price":"£950"}])"},
      {{{0, ""}}, R"([{"id":0,"price":""}])"},
      {{{std::numeric_limits<int64_t>::min(), " 1 000 "}, {-1, "x"}},
       R"([{"id":-9223372036854775808,"price":" 1 000 "},{"id":-1,"price":"x"}])"},
      {{{1, "\"\\/\b\f\n\r\t\x1b<>&\x7f\xE2\x80\xA8\xE2\x80\xA9\xFF"}},
       R"([{"id":1,"price":"\"\\/\b\f\n\r\t\u001b\u003c\u003e\u0026)" "\x7f" R"(\u2028\u2029\ufffd"}])"},
  };
  for (Case& c : cases) {
    auto ok = writeSent(c.flats, path("sent.json"));
    ASSERT_TRUE(ok) << ok.error().text;
    EXPECT_EQ(readFile(path("sent.json")), c.want);
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"sent.json"}) << "only the file, no leftovers";
  }
}

TEST_F(Sent, WriteThenReadGivesTheSameFlats) {
  std::vector<flat> flats = {
      {-3, ""},
      {1, "£950 pcm"},
      {1, "same id, \"quoted\" \\ <b> & 'x'"},
      {2, "tab\there\nline\r\x01\x1f\x7f/"},
      {3, "\xF0\x9F\x98\x80 \xE2\x80\xA8\xE2\x80\xA9 \xEF\xBF\xBD"},
      {4, std::string("nul\0inside", 10)},
      {5, "bad \xFF\xC3 and \xED\xA0\x80"},
  };
  std::vector<flat> want = flats;
  want.back().Price = "bad " + kFFFD + kFFFD + " and " + kFFFD + kFFFD + kFFFD;
  ASSERT_TRUE(writeSent(flats, path("sent.json")));
  auto got = readSent(path("sent.json"));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, want);
}

TEST_F(Sent, WriteSortsTheCallersListOnlyWhenOutOfOrder) {
  // Out of order: sorted in place.
  std::vector<flat> flats = {{101, "a"}, {7, "b"}, {50, "c"}};
  ASSERT_TRUE(writeSent(flats, path("sent.json")));
  EXPECT_EQ(flats, (std::vector<flat>{{7, "b"}, {50, "c"}, {101, "a"}}));

  // Sorted with many equal IDs: an unstable sort would be free to shuffle
  // them, so the exact order must survive.
  std::vector<flat> sorted;
  for (int i = 0; i < 1000; i++) sorted.push_back({i / 100, std::to_string(999 - i)});
  std::vector<flat> copy = sorted;
  ASSERT_TRUE(writeSent(sorted, path("sent.json")));
  EXPECT_EQ(sorted, copy);
  auto back = readSent(path("sent.json"));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, copy);
}

TEST_F(Sent, WriteFailuresNameTheOperationAndPath) {
  writeFile(path("plain"), "x");
  fs::create_directory(path("sub"));
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {path("missing/sent.json"), "open " + path("missing/sent.json") + ": no such file or directory"},
      {path("plain/sent.json"), "open " + path("plain/sent.json") + ": not a directory"},
      {path("sub"), "open " + path("sub") + ": is a directory"},
      {path("new/"), "open " + path("new/") + ": is a directory"},
  };
  for (const Case& c : cases) {
    std::vector<flat> flats = {{1, "a"}};
    auto ok = writeSent(flats, c.path);
    ASSERT_FALSE(ok) << c.path;
    EXPECT_EQ(ok.error().text, c.error);
  }
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"plain", "sub"}));
  EXPECT_TRUE(entries(path("sub")).empty());
}

TEST_F(Sent, NewFileTakesUmaskExistingFileKeepsItsMode) {
  struct Case {
    mode_t mask;
    int existing;  // -1: no file yet
    mode_t want;
  } cases[] = {
      {022, -1, 0644},
      {077, -1, 0600},
      {002, -1, 0644},
      {022, 0600, 0600},
      {077, 0664, 0664},
      {022, 0640, 0640},
  };
  for (const Case& c : cases) {
    std::string p = path("mode.json");
    unlink(p.c_str());
    if (c.existing >= 0) {
      writeFile(p, "[]");
      chmod(p.c_str(), static_cast<mode_t>(c.existing));
    }
    umask(c.mask);
    std::vector<flat> flats = {{1, "a"}};
    ASSERT_TRUE(writeSent(flats, p));
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want) << "umask " << c.mask << " existing " << c.existing;
    EXPECT_EQ(readFile(p), R"([{"id":1,"price":"a"}])");
  }
}

TEST_F(Sent, FailedWriteIntoReadOnlyDirectoryLeavesOldFile) {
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
    std::vector<flat> flats = {{2, "new"}};
    auto ok = writeSent(flats, p);
    return ok ? std::string("no error") : ok.error().text;
  });
  EXPECT_EQ(text, "open " + p + ": permission denied");
  EXPECT_EQ(readFile(p), old);
  EXPECT_EQ(entries(path("ro")), std::vector<std::string>{"sent.json"});
}

TEST_F(Sent, FailedWriteRemovesItsNewFileAndLeavesOldFile) {
  std::string p = path("sent.json");
  const std::string old = R"([{"id":1,"price":"old"}])";
  writeFile(p, old);
  std::string text = inChild([&] {
    // Files may not grow past 4 KiB in the child: the write fails midway.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
    std::vector<flat> flats;
    for (int i = 0; i < 10000; i++) flats.push_back({i, "price"});
    auto ok = writeSent(flats, p);
    return ok ? std::string("no error") : ok.error().text;
  });
  EXPECT_EQ(text, "write " + p + ": file too large");
  EXPECT_EQ(readFile(p), old);
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"sent.json"});
}

TEST_F(Sent, SymlinkAtThePathIsReplacedNotFollowed) {
  writeFile(path("target.json"), "[]");
  ASSERT_EQ(symlink("target.json", path("sent.json").c_str()), 0);
  std::vector<flat> flats = {{1, "a"}};
  ASSERT_TRUE(writeSent(flats, path("sent.json")));
  EXPECT_FALSE(fs::is_symlink(path("sent.json")));
  EXPECT_EQ(readFile(path("sent.json")), R"([{"id":1,"price":"a"}])");
  EXPECT_EQ(readFile(path("target.json")), "[]");
}

TEST_F(Sent, SpecialFileAtThePathIsWrittenInPlace) {
  std::string p = path("pipe");
  ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
  int reader = open(p.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::vector<flat> flats = {{1, "a"}};
  auto ok = writeSent(flats, p);
  ASSERT_TRUE(ok) << ok.error().text;
  char buf[64] = {};
  ssize_t n = read(reader, buf, sizeof buf);
  close(reader);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), R"([{"id":1,"price":"a"}])");
  struct stat st {};
  ASSERT_EQ(lstat(p.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(Sent, WriteRemovesOnlyStaleTemporaryFilesOfItsOwn) {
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
  make(".sent.json.a1B2c3D4e5F6.tmp", old);     // stale: removed
  make(".sent.json.000000000000.tmp", old);     // stale: removed
  make(".sent.json.a1B2c3D4e5F7.tmp", 30);      // another writer's, still fresh
  make(".sent.json.a1B2c3D4e5.tmp", old);       // not one of our names
  make(".sent.json.a1B2c3D4e5F6-.tmp", old);
  make(".other.json.a1B2c3D4e5F6.tmp", old);    // belongs to another state file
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
  ASSERT_EQ(utimensat(AT_FDCWD, path(".sent.json.link00000000.tmp").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

  std::vector<flat> flats = {{1, "£1"}};
  ASSERT_TRUE(writeSent(flats, path("sent.json")));
  std::vector<std::string> kept = {".other.json.a1B2c3D4e5F6.tmp", ".sent.json.a1B2c3D4e5.tmp",
                                   ".sent.json.a1B2c3D4e5F6-.tmp",  ".sent.json.a1B2c3D4e5F7.tmp",
                                   ".sent.json.dir000000000.tmp",   ".sent.json.link00000000.tmp",
                                   "sent.json",                     "sent.json.a1B2c3D4e5F6.tmp"};
  if (root) kept.push_back(".sent.json.theirs000000.tmp");
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(entries(dir_), kept);
}

TEST_F(Sent, KilledWriterLeavesTheOldOrTheNewList) {
  std::vector<flat> a, b;
  for (int i = 0; i < 50000; i++) {
    a.push_back({i, "£" + std::to_string(i)});
    b.push_back({i + 1, "<b> " + std::to_string(i)});
  }
  std::string p = path("sent.json");
  // Kill within a few times the length of one write, so that some kills
  // land mid-write and some after a complete one.
  std::vector<flat> first = a;
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(writeSent(first, p));
  auto oneWrite = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  auto window = 6 * oneWrite.count() + 20000;

  std::mt19937 random(12345);
  int changes = 0;
  std::vector<flat> last = a;
  for (int kill = 0; kill < 30; kill++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(20);  // never outlives a stuck parent
      for (int round = 0; round < 1000; round++) {
        std::vector<flat> next = round % 2 == 0 ? b : a;
        if (!writeSent(next, p)) _exit(1);
      }
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % window));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with status " << status;

    auto got = readSent(p);
    ASSERT_TRUE(got) << "after kill " << kill << ": " << got.error().text;
    ASSERT_TRUE(*got == a || *got == b) << "after kill " << kill << ": " << got->size() << " flats";
    if (*got != last) changes++;
    last = *got;
  }
  // The kills must have landed between complete writes at least sometimes,
  // or the check above proved nothing.
  EXPECT_GT(changes, 0);
  std::cout << "content changed between kills " << changes << " times; " << entries(dir_).size() - 1
            << " abandoned temporary files\n";
}

TEST(RemoveFlats, KeepsFromOrderAndSortsRef) {
  using L = std::vector<flat>;
  struct Case {
    bool removePresent;
    L from, ref;
    L want, refAfter;
  } cases[] = {
      {true, {{1, "a"}, {2, "b"}}, {}, {{1, "a"}, {2, "b"}}, {}},
      {false, {{1, "a"}, {2, "b"}}, {}, {}, {}},
      {true, {}, {{1, "a"}}, {}, {{1, "a"}}},
      {false, {}, {{1, "a"}}, {}, {{1, "a"}}},
      // Only IDs count: another price is the same flat.
      {true, {{1, "new"}, {2, "b"}}, {{1, "old"}}, {{2, "b"}}, {{1, "old"}}},
      {false, {{1, "sent"}, {2, "b"}}, {{1, "seen"}}, {{1, "sent"}}, {{1, "seen"}}},
      // `from` keeps its order and repeats; an unsorted `ref` is sorted.
      {true,
       {{9, "x"}, {3, "y"}, {9, "z"}, {4, "w"}, {3, "v"}},
       {{8, ""}, {3, ""}, {10, ""}},
       {{9, "x"}, {9, "z"}, {4, "w"}},
       {{3, ""}, {8, ""}, {10, ""}}},
      {false,
       {{9, "x"}, {3, "y"}, {9, "z"}, {4, "w"}, {3, "v"}},
       {{9, ""}, {3, ""}, {10, ""}},
       {{9, "x"}, {3, "y"}, {9, "z"}, {3, "v"}},
       {{3, ""}, {9, ""}, {10, ""}}},
      // Edges of the binary search: below, above, first and last of ref.
      {false,
       {{-100, ""}, {1, ""}, {2, ""}, {5, ""}, {6, ""}, {100, ""}},
       {{1, ""}, {3, ""}, {5, ""}},
       {{1, ""}, {5, ""}},
       {{1, ""}, {3, ""}, {5, ""}}},
      // A sorted ref with equal IDs keeps its exact order.
      {true, {{2, "f"}}, {{1, "c"}, {1, "b"}, {1, "a"}, {2, "z"}}, {}, {{1, "c"}, {1, "b"}, {1, "a"}, {2, "z"}}},
  };
  for (Case& c : cases) {
    L from = c.from;
    L got = removeFlats(c.removePresent, from, c.ref);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(c.ref, c.refAfter);
    EXPECT_EQ(from, c.from) << "from must not change";
  }
}

TEST(RemoveFlats, AgreesWithALinearScanOnLargeLists) {
  std::mt19937 random(7);
  std::vector<flat> from, ref;
  for (int i = 0; i < 3000; i++) from.push_back({static_cast<int64_t>(random() % 5000) - 2500, std::to_string(i)});
  for (int i = 0; i < 1500; i++) ref.push_back({static_cast<int64_t>(random() % 5000) - 2500, ""});
  for (bool removePresent : {true, false}) {
    std::vector<flat> want;
    for (const flat& f : from) {
      bool present = std::any_of(ref.begin(), ref.end(), [&](const flat& r) { return r.ID == f.ID; });
      if (present != removePresent) want.push_back(f);
    }
    std::vector<flat> r = ref;
    EXPECT_EQ(removeFlats(removePresent, from, r), want);
    EXPECT_TRUE(std::is_sorted(r.begin(), r.end(), [](const flat& x, const flat& y) { return x.ID < y.ID; }));
  }
}

TEST(RemoveFlats, NamedFormsPickTheirSide) {
  std::vector<flat> page = {{1, "£1"}, {2, "£2 new"}, {3, "£3"}};
  std::vector<flat> sent = {{5, "£5"}, {2, "£2 old"}};  // out of order, as after a page's additions
  EXPECT_EQ(removeAlreadySent(page, sent), (std::vector<flat>{{1, "£1"}, {3, "£3"}}));
  EXPECT_EQ(sent, (std::vector<flat>{{2, "£2 old"}, {5, "£5"}}));

  std::vector<flat> seen = {{3, "£3"}, {2, "£2 new"}};
  EXPECT_EQ(removeDelisted(sent, seen), (std::vector<flat>{{2, "£2 old"}}));
  EXPECT_EQ(seen, (std::vector<flat>{{2, "£2 new"}, {3, "£3"}}));

  std::vector<flat> none;
  EXPECT_TRUE(removeDelisted(sent, none).empty());
}

}  // namespace
