// Fault tests of the built binary: listing servers that break off, stall,
// redirect forever or send too much; a TLS server with the wrong name; a Bot
// API that drops the connection; a state directory that is read-only, full
// or taken by a directory; kills at random moments; and pages made to hurt
// the parser. Every server runs on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "flat.h"
#include "http.h"
#include "sent.h"
#include "support/certs.h"
#include "support/emulation.h"
#include "support/process.h"
#include "support/server.h"
#include "support/watcher.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The state file the binary writes for these flats (prices without
// characters that JSON escapes).
std::string sentFile(const std::vector<flat>& flats) {
  std::string out = "[";
  for (const flat& f : flats) {
    if (out.size() > 1) out += ',';
    out += "{\"id\":" + std::to_string(f.ID) + ",\"price\":\"" + f.Price + "\"}";
  }
  return out + "]";
}

// The peak resident memory of a running child, in KiB, from the kernel's
// high-water mark; 0 once the process is gone.
long peakKiB(pid_t pid) {
  std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("VmHWM:");
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

// A listing anchor as the pages show it.
std::string anchor(int64_t id, const std::string& text) {
  return "<a data-testid=\"property-price\" href=\"/properties/" + std::to_string(id) +
         "#/?channel=RES_LET\">" + text + "</a>";
}

// Why a test that limits the watcher's address space cannot run under an
// emulator.
constexpr const char* kAddressLimitUnderQemu =
    "prlimit --as bounds the emulator's own address space, and qemu's 128 MiB buffer for "
    "translated code alone exceeds the limit";

class Faults : public Watcher {
 protected:
  void SetUp() override {
    Watcher::SetUp();
    if (HasFatalFailure()) return;
    pages_.set("/good", page({{1, "£1"}}));
  }

  // One dry-run cycle over the addresses, with extra environment.
  Outcome cycle(const std::vector<std::string>& urls,
                const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> args = {"-dry-run", "-once", "-state", state()};
    args.insert(args.end(), urls.begin(), urls.end());
    return run(args, extraEnv);
  }

  // A cycle over a failing address followed by a good page, with flat 5
  // remembered from before and listed nowhere: the failure is exactly the
  // one line `want`, the good page is still announced, the run succeeds, and
  // flat 5 is kept, since a cycle with a failed page forgets nothing.
  void expectSkipped(const std::string& badURL, const std::string& want,
                     const std::vector<std::string>& extraEnv = {}, std::string goodURL = "") {
    if (goodURL.empty()) goodURL = pages_.url("/good");
    writeFile(state(), sentFile({{5, "£5"}}));
    Outcome o = cycle({badURL, goodURL}, extraEnv);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(messages(o.err), (std::vector<std::string>{want, line(1, "£1")}));
    EXPECT_EQ(readFile(state()), sentFile({{1, "£1"}, {5, "£5"}}));
  }

  Pages pages_;
};

// ---- listing servers --------------------------------------------------

TEST_F(Faults, BrokenListingServersAreLoggedAndTheCycleGoesOn) {
  // A listing in the first half of every faulty body: were a cut-off or
  // over-long body used at all, flat 2 would be announced.
  const std::string listed = page({{2, "£2"}});
  std::string cutOff = listed + std::string(4096, '\n');
  std::string overBound = listed;
  overBound.resize(kHttpMaxBody + 1, ' ');

  Pages bad;
  const std::string loop = bad.url("/loop");
  auto getFails = [&](const char* path, const std::string& cause) {
    return "Get \"" + bad.url(path) + "\": " + cause;
  };
  struct Case {
    std::string path;
    Reply reply;
    std::string want;  // the one line logged
  } cases[] = {
      {"/cut", Reply{200, {}, cutOff, Fault::closeMidBody},
       getFails("/cut", "transfer closed with " +
                            std::to_string(cutOff.size() - cutOff.size() / 2) +
                            " bytes remaining to read")},
      {"/loop", Reply{302, {{"Location", loop}}, ""},
       getFails("/loop", "stopped after 10 redirects")},
      {"/relative-loop", Reply{301, {{"Location", "/relative-loop"}}, ""},
       getFails("/relative-loop", "stopped after 10 redirects")},
      {"/over", Reply{200, {}, overBound},
       getFails("/over", "response body larger than 67108864 bytes")},
      // An error page said to be gzip that is not: the status is what
      // failed, not the body's coding.
      {"/forbidden",
       Reply{403, {{"Content-Encoding", "gzip"}}, "<html><body>Forbidden</body></html>"},
       "Bad response status: 403"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    bad.set(c.path, c.reply);
    size_t before = bad.requests();
    expectSkipped(bad.url(c.path), c.want);
    if (c.reply.status / 100 == 3) {
      EXPECT_EQ(bad.requests() - before, static_cast<size_t>(kHttpMaxRequests));
    }
  }
  EXPECT_EQ(kHttpMaxBody, size_t{67108864});
}

// A body that keeps coming: the download stops at the bound, without
// waiting for the end and without holding more than about one bound.
TEST_F(Faults, BodiesBeyondTheBoundStopEarlyAndStayBounded) {
  Pages bad;
  // Announces a gigabyte, sends just over the bound, then waits: only the
  // bound can end this before the stall guard.
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n";
  Reply announced{200,
                  {{"Content-Length", "1073741824"}},
                  std::string(kHttpMaxBody + 65536, 'x'),
                  Fault::hangAfterBytes};
  announced.hangAfter = head.size() + announced.body.size();
  bad.set("/announced", announced);
  bad.set("/endless", Reply{200, {}, std::string(65536, 'x'), Fault::endlessChunked});

  for (std::string path : {"/announced", "/endless"}) {
    SCOPED_TRACE(path);
    writeFile(state(), sentFile({{5, "£5"}}));
    Clock::time_point start = Clock::now();
    Child child(
        {binary(), "-dry-run", "-once", "-state", state(), bad.url(path), pages_.url("/good")},
        env());
    long peak = 0;
    int status = -1;
    while ((status = child.wait(0ms)) == -1 && secondsSince(start) < 100) {
      peak = std::max(peak, peakKiB(child.pid()));
      std::this_thread::sleep_for(2ms);
    }
    double took = secondsSince(start);
    EXPECT_EQ(status, 0) << child.err();
    EXPECT_EQ(child.out(), "");
    EXPECT_EQ(messages(child.err()),
              (std::vector<std::string>{
                  "Get \"" + bad.url(path) + "\": response body larger than 67108864 bytes",
                  line(1, "£1")}));
    EXPECT_EQ(readFile(state()), sentFile({{1, "£1"}, {5, "£5"}}));
    EXPECT_LT(took, 60.0) << "the bound must end the download, not the stall guard";
    // One bound of body (the buffer may double once past half of it) and the
    // process around it; an unbounded reader would pass this long before
    // the server gives up.
#ifdef VANDREL_SANITIZED
    const long bounds = 6;  // the sanitizers' shadow memory and quarantine
#else
    const long bounds = 3;
#endif
    // Under an emulator the process is the emulator, whose own memory (its
    // buffer of translated code among it) counts too.
    const long emulator = testsupport::underEmulation() ? 64 * 1024 : 0;
    EXPECT_LT(peak, bounds * static_cast<long>(kHttpMaxBody / 1024) + emulator) << peak << " KiB";
    std::printf("%s: %.1f s, peak resident %ld KiB\n", path.c_str(), took, peak);
    RecordProperty(path.substr(1) + "_peak_kib", static_cast<int>(peak));
  }
}

// The bound itself is allowed: a page of exactly kHttpMaxBody bytes is read
// and its listing found.
TEST_F(Faults, BodyOfExactlyTheBoundIsRead) {
  std::string body = page({{2, "£2"}});
  body.resize(kHttpMaxBody, ' ');
  pages_.set("/full", body);
  Outcome o = cycle({pages_.url("/full")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(messages(o.err), std::vector<std::string>{line(2, "£2")});
  EXPECT_EQ(readFile(state()), sentFile({{2, "£2"}}));
}

// An address without a scheme is not guessed to be http (in clear text,
// and past the proxy rules), and no other protocol is spoken: the page fails
// before anything reaches the network.
TEST_F(Faults, AddressesThatAreNotHttpOrHttpsFailBeforeAnyRequest) {
  Pages bad;
  bad.set("/a", page({{2, "£2"}}));
  const std::string hostPort = bad.url("").substr(7);
  const std::vector<std::string> proxies = {"HTTP_PROXY=http://" + hostPort,
                                            "HTTPS_PROXY=http://" + hostPort};
  struct Case {
    std::string address;
    std::string scheme;
  } cases[] = {
      {hostPort + "/a", ""},
      {"listings.invalid/a", ""},
      {"ftp://" + hostPort + "/a", "ftp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    expectSkipped(c.address,
                  "Get \"" + c.address + "\": unsupported protocol scheme \"" + c.scheme + "\"",
                  proxies);
  }
  EXPECT_EQ(bad.requests(), 0u);
  // An upper-case scheme is the same scheme.
  expectSkipped("HTTP://" + hostPort + "/missing", "Bad response status: 404", proxies);
  EXPECT_EQ(bad.requests(), 1u);
}

// A password in a listing address or a proxy address is written as "***"
// wherever the address shows.
TEST_F(Faults, PasswordsInAddressesAreNotLogged) {
  Pages bad;
  const std::string body = page({{2, "£2"}});
  bad.set("/cut", Reply{200, {}, body, Fault::closeMidBody});
  std::string address = bad.url("/cut");
  ASSERT_TRUE(address.starts_with("http://"));
  address.insert(7, "user:secret@");
  expectSkipped(address,
                "Get \"http://user:***@" + address.substr(19) + "\": transfer closed with " +
                    std::to_string(body.size() - body.size() / 2) + " bytes remaining to read");
  EXPECT_EQ(bad.requests(), 1u);

  // The proxy serves every host that is not on loopback; libcurl quotes an
  // address it cannot read.
  expectSkipped(
      "http://listings.invalid/a",
      "Get \"http://listings.invalid/a\": unsupported proxy syntax in 'http://user:***@[::1'",
      {"HTTP_PROXY=http://user:secret@[::1"});
}

TEST_F(Faults, CertificateForAnotherHostIsRefused) {
  Certs certs;
  Leaf other = certs.leaf({"other.example"});
  Leaf right = certs.leaf({"127.0.0.1"});
  Pages wrong(ServerOptions{other.certFile, other.keyFile, "", ""});
  Pages good(ServerOptions{right.certFile, right.keyFile, "", ""});
  wrong.set("/a", page({{2, "£2"}}));
  good.set("/good", page({{1, "£1"}}));
  // The same CA signs both: only the name tells them apart.
  expectSkipped(
      wrong.url("/a"),
      "Get \"" + wrong.url("/a") +
          "\": SSL: no alternative certificate subject name matches target host name '127.0.0.1'",
      {"SSL_CERT_FILE=" + certs.caFile()}, good.url("/good"));
  EXPECT_EQ(wrong.requests(), 0u);
}

// Waits out the stall guard for real: about two minutes.
class SlowFaults : public Faults {};

TEST_F(SlowFaults, ServerThatNeverAnswersFailsAfterTheStallTime) {
  Pages bad;
  bad.set("/silent", Reply{200, {}, "", Fault::neverAnswer});
  writeFile(state(), sentFile({{5, "£5"}}));
  const std::string want = "Get \"" + bad.url("/silent") + "\": no data received for " +
                           std::to_string(kHttpStallTime.count()) + "s";

  Clock::time_point start = Clock::now();
  Child child(
      {binary(), "-dry-run", "-once", "-state", state(), bad.url("/silent"), pages_.url("/good")},
      env());
  ASSERT_TRUE(
      child.waitForErr([&](const std::string& e) { return e.find(want) != std::string::npos; },
                       kHttpStallTime + 60s))
      << child.err();
  double took = secondsSince(start);
  std::printf("stall error after %.1f s\n", took);
  RecordProperty("stall_seconds", std::to_string(took));
  double stall = static_cast<double>(kHttpStallTime.count());
  EXPECT_GE(took, stall - 5) << "gave up too early";
  EXPECT_LE(took, stall + 15) << "gave up too late";
  EXPECT_EQ(child.wait(30s), 0) << child.err();
  EXPECT_EQ(child.out(), "");
  EXPECT_EQ(messages(child.err()), (std::vector<std::string>{want, line(1, "£1")}));
  EXPECT_EQ(readFile(state()), sentFile({{1, "£1"}, {5, "£5"}}));
}

// ---- the Bot API ------------------------------------------------------

TEST_F(Telegram, DroppedConnectionIsLoggedWithoutTheTokenAndTheFlatOfferedAgain) {
  const std::string body =
      R"({"ok":false,"error_code":403,"description":"Forbidden: bot was blocked"})";
  struct Case {
    const char* name;
    Reply reply;
    std::string cause;
  } cases[] = {
      {"before any answer", Reply{200, {}, "", Fault::dropConnection}, "empty reply from server"},
      {"in the middle of a refusal", Reply{403, {}, body, Fault::closeMidBody},
       "transfer closed with " + std::to_string(body.size() - body.size() / 2) +
           " bytes remaining to read"},
  };
  Pages pages;
  pages.set("/a", page({{8, "£800"}, {7, "£700"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(state().c_str());
    size_t before = received().size();
    // Flat 7's message meets the fault, which may have delivered it: the
    // cycle sends nothing more, and flat 8 waits too.
    answer({c.reply, Reply{200, {}, R"({"ok":true})"}});
    Outcome o = send({pages.url("/a")});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(messages(o.err),
              (std::vector<std::string>{
                  "Post \"https://api.telegram.org/bot<token>/sendMessage\": " + c.cause,
                  "The message may have been delivered; it is offered again next cycle",
                  "Sending ends for this cycle: the Bot API is unavailable; the messages left are "
                  "offered again next cycle"}));
    EXPECT_EQ(readFile(state()), "[]");
    EXPECT_EQ(received().size() - before, 1u);

    // The next cycle offers both again, in order.
    answer({});
    o = send({pages.url("/a")});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(messages(o.err), (std::vector<std::string>{line(7, "£700"), line(8, "£800")}));
    EXPECT_EQ(readFile(state()), sentFile({{7, "£700"}, {8, "£800"}}));
    std::vector<Request> got = received();
    ASSERT_EQ(got.size() - before, 3u);
    EXPECT_NE(got[before + 1].body.find("properties%2F7"), std::string::npos);
    EXPECT_NE(got.back().body.find("properties%2F8"), std::string::npos) << got.back().body;
  }
}

// Status 200 is the Bot API's acceptance, whatever follows it: the body of an
// accepted call is not read, so a body that breaks off or never ends does
// not make the message count as failed (and so sent again next cycle).
TEST_F(Telegram, AcceptedMessageCountsAsSentWhateverItsBodyDoes) {
  const std::string body = R"({"ok":true,"result":{"message_id":1}})";
  struct Case {
    const char* name;
    Reply reply;
  } cases[] = {
      {"breaks off", Reply{200, {}, body, Fault::closeMidBody}},
      {"never ends", Reply{200, {}, std::string(65536, ' '), Fault::endlessChunked}},
  };
  Pages pages;
  pages.set("/a", page({{7, "£700"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(state().c_str());
    size_t before = received().size();
    answer({c.reply});
    Clock::time_point start = Clock::now();
    Outcome o = send({pages.url("/a")});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(messages(o.err), std::vector<std::string>{line(7, "£700")});
    EXPECT_EQ(readFile(state()), sentFile({{7, "£700"}}));
    EXPECT_EQ(received().size() - before, 1u);
    EXPECT_LT(secondsSince(start), 30.0);
  }
}

// ---- the state file ---------------------------------------------------

TEST_F(Faults, StateDirectoryThatTheUserCannotWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  // Owned by root, mode 0755: another user may read but not create files.
  const std::string dir = dir_.path() + "/state";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string path = dir + "/sent.json";
  const std::string old = sentFile({{5, "£5"}});
  const std::string lock = path + ".lock";
  struct Case {
    mode_t fileMode;
    bool lockFile;  // a lock file the user may open is there already
    std::vector<std::string> want;
    size_t downloads;
    uid_t owner = 65534;  // the file is the user's own, unless
  } cases[] = {
      // Readable: the cycle runs and fails only at the write.
      {0644, true, {line(1, "£1"), "open " + path + ": permission denied"}, 1},
      // Not even readable: the cycle fails before any download.
      {0000, true, {"open " + path + ": permission denied"}, 0},
      // No lock file, and none can be made: nothing is downloaded.
      {0644, false, {"open " + lock + ": permission denied"}, 0},
      // Another user's file, or one every user may write, may have been
      // planted to silence the flats it lists: it is not read.
      {0644, true, {"open " + path + ": owned by another user"}, 0, 0},
      {0666, true, {"open " + path + ": writable by every user"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fileMode << (c.lockFile ? " with" : " without")
                                    << " a lock file, owner " << c.owner);
    writeFile(path, old);
    ASSERT_EQ(chmod(path.c_str(), c.fileMode), 0);
    ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
    std::remove(lock.c_str());
    if (c.lockFile) {
      writeFile(lock, "");
      ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
    }
    size_t before = pages_.requests();
    Outcome o = runCommand({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            binary(), "-dry-run", "-once", "-state", path, pages_.url("/good")});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(messages(o.err), c.want);
    EXPECT_EQ(pages_.requests() - before, c.downloads);
    EXPECT_EQ(readFile(path), old);
    const std::vector<std::string> names =
        c.lockFile ? std::vector<std::string>{"sent.json", "sent.json.lock"}
                   : std::vector<std::string>{"sent.json"};
    EXPECT_EQ(entries(dir), names);
  }
}

// A state directory on a tiny tmpfs of its own.
class FullDisk : public Faults {
 protected:
  void SetUp() override {
    Faults::SetUp();
    if (HasFatalFailure()) return;
    mountPoint_ = dir_.path() + "/small";
    ASSERT_EQ(mkdir(mountPoint_.c_str(), 0755), 0);
    if (mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_ && umount2(mountPoint_.c_str(), MNT_DETACH) != 0) {
      ADD_FAILURE() << "umount " << mountPoint_ << ": " << std::strerror(errno);
    }
    Faults::TearDown();
  }

  std::string mountPoint_;
  bool mounted_ = false;
};

TEST_F(FullDisk, StateFileThatNoLongerFitsKeepsTheOldOne) {
  const std::string path = mountPoint_ + "/sent.json";
  std::vector<flat> old = {{1, "£1"}, {2, "£2"}};
  writeFile(path, sentFile(old));

  // Leave about 8 KiB free, then list enough new flats to need several
  // times that: the new file is partly written when the space runs out.
  struct statvfs fs {};
  ASSERT_EQ(statvfs(mountPoint_.c_str(), &fs), 0);
  size_t free = static_cast<size_t>(fs.f_bavail) * fs.f_bsize;
  ASSERT_GT(free, 8192u);
  writeFile(mountPoint_ + "/filler", std::string(free - 8192, 'f'));
  ASSERT_EQ(statvfs(mountPoint_.c_str(), &fs), 0);
  ASSERT_LE(static_cast<size_t>(fs.f_bavail) * fs.f_bsize, 8192u);

  std::vector<std::pair<int64_t, std::string>> listed = {{1, "£1"}, {2, "£2"}};
  std::vector<std::string> want;
  for (int64_t id = 1000; id < 1600; ++id) {
    listed.emplace_back(id, "£" + std::to_string(id));
    want.push_back(line(id, "£" + std::to_string(id)));
  }
  pages_.set("/many", page(listed));
  want.push_back("write " + path + ": no space left on device");

  const std::vector<std::string> args = {"-dry-run", "-once", "-state", path, pages_.url("/many")};
  Outcome o = run(args);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(messages(o.err), want);
  EXPECT_EQ(readFile(path), sentFile(old));
  EXPECT_EQ(entries(mountPoint_),
            (std::vector<std::string>{"filler", "sent.json", "sent.json.lock"}))
      << "the partial file must be removed";

  // With room again the same cycle succeeds: the new flats were never
  // recorded, so they are announced again, and both old flats are kept.
  std::remove((mountPoint_ + "/filler").c_str());
  o = run(args);
  EXPECT_EQ(o.status, 0) << o.err;
  want.pop_back();
  EXPECT_EQ(messages(o.err), want);
  Result<sortedFlats> now = readSent(path);
  ASSERT_TRUE(now) << now.error().Text;
  EXPECT_EQ(now->size(), 602u);
}

TEST_F(Faults, StateFileThatIsADirectoryEndsTheProcessBeforeAnyDownload) {
  ASSERT_EQ(mkdir(state().c_str(), 0755), 0);
  writeFile(state() + "/keep", "untouched");
  Outcome o = cycle({pages_.url("/good")});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(messages(o.err), std::vector<std::string>{"read " + state() + ": is a directory"});
  EXPECT_EQ(pages_.requests(), 0u);
  EXPECT_EQ(entries(state()), std::vector<std::string>{"keep"});
  EXPECT_EQ(readFile(state() + "/keep"), "untouched");
  EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"sent.json", "sent.json.lock"}));
}

// With the default state path in /tmp, another local user can make it a
// FIFO, a socket or a device before the watcher first writes there. The
// watcher must not wait on it, take flats fed in through it, or write its
// list out through it: it stops before any download, and the thing stays
// as it was, with what its maker fed in still unread.
TEST_F(Faults, StateFileThatIsNoRegularFileEndsTheProcessBeforeAnyDownload) {
  const std::string fed = sentFile({{1, "£1"}});
  int reader = -1;
  int listener = -1;
  struct Case {
    const char* name;
    std::function<void()> make;
    mode_t type;
  } cases[] = {
      {"fifo with bytes in it",
       [&] {
         ASSERT_EQ(mkfifo(state().c_str(), 0666), 0);
         reader = open(state().c_str(), O_RDONLY | O_NONBLOCK);
         int writer = open(state().c_str(), O_WRONLY | O_NONBLOCK);
         ASSERT_GE(writer, 0);
         ASSERT_EQ(write(writer, fed.data(), fed.size()), static_cast<ssize_t>(fed.size()));
         close(writer);
       },
       S_IFIFO},
      {"socket",
       [&] {
         listener = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(state().size(), sizeof address.sun_path);
         std::strcpy(address.sun_path, state().c_str());
         ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ASSERT_EQ(listen(listener, 1), 0);
       },
       S_IFSOCK},
      // A node of its own for /dev/zero, never the system's; needs root.
      {"device", [&] { ASSERT_EQ(mknod(state().c_str(), S_IFCHR | 0666, makedev(1, 5)), 0); },
       S_IFCHR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.type == S_IFCHR && geteuid() != 0) continue;
    std::remove(state().c_str());
    c.make();
    if (HasFatalFailure()) return;
    Outcome o = cycle({pages_.url("/good")});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(messages(o.err),
              std::vector<std::string>{"open " + state() + ": not a regular file"});
    EXPECT_EQ(pages_.requests(), 0u);
    struct stat st {};
    ASSERT_EQ(lstat(state().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"sent.json", "sent.json.lock"}));
  }
  char buf[256];
  ssize_t n = read(reader, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), fed) << "the fed bytes were read";
  close(reader);
  close(listener);
}

// The page of request k lists the flats k*7 .. k*7 + n(k) - 1, priced by
// their IDs: each cycle writes a list of another length and content, and
// after a finished cycle the file holds exactly that cycle's list.
int64_t churnLength(int64_t k) { return 20 + (k * 13) % 40; }  // 20 to 59

std::vector<flat> churnFlats(int64_t k) {
  std::vector<flat> flats;
  for (int64_t id = k * 7; id < k * 7 + churnLength(k); ++id)
    flats.push_back({id, "£" + std::to_string(id)});
  return flats;
}

TEST_F(Faults, KilledAtRandomMomentsTheStateFileIsAlwaysACompleteList) {
  std::atomic<int64_t> served{0};
  Server churn([&](const Request&) {
    int64_t k = ++served;
    std::vector<std::pair<int64_t, std::string>> listed;
    for (const flat& f : churnFlats(k)) listed.emplace_back(f.ID, f.Price);
    return Reply{200, {}, page(listed)};
  });

  unsigned seed = static_cast<unsigned>(std::random_device{}());
  if (const char* s = std::getenv("VANDREL_KILL_SEED"))
    seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  std::printf("kill seed %u (set VANDREL_KILL_SEED to repeat)\n", seed);
  RecordProperty("kill_seed", std::to_string(seed));
  SCOPED_TRACE("kill seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delayMs(0, 500);

  const int kills = 40;
  int done = 0, present = 0;
  std::vector<int64_t> cyclesSeen;
  Clock::time_point start = Clock::now();
  for (; done < kills && secondsSince(start) < 50; ++done) {
    SCOPED_TRACE("kill " + std::to_string(done));
    {
      Child child({binary(), "-dry-run", "-frequency", "1ms", "-state", state(), churn.url("/")},
                  env());
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
      child.kill(SIGKILL);
      int status = child.wait(10s);
      // It may have died on its own first; that would be a fault of its own.
      ASSERT_EQ(status, 128 + SIGKILL) << child.err();
      EXPECT_EQ(child.out(), "");
    }
    if (!fileExists(state())) {
      EXPECT_EQ(present, 0) << "the state file disappeared";
      continue;
    }
    ++present;
    std::string content = readFile(state());
    Result<sortedFlats> got = readSent(state());
    ASSERT_TRUE(got) << got.error().Text << " in: " << content;
    ASSERT_FALSE(got->empty()) << content;
    ASSERT_TRUE(content.ends_with("]")) << content;
    int64_t first = got->flats().front().ID;
    ASSERT_EQ(first % 7, 0) << content;
    EXPECT_EQ(content, sentFile(churnFlats(first / 7))) << "not the list of any one cycle";
    if (cyclesSeen.empty() || cyclesSeen.back() != first / 7) cyclesSeen.push_back(first / 7);
  }

  // Leftovers: only the state file, its lock and health files, and the
  // temporary files of writes that a kill cut short, at most one per kill and none longer than a
  // list (at most 59 flats, with IDs below those of the last page).
  const int64_t bigID = served * 7 + 60;
  const size_t longest =
      sentFile(std::vector<flat>(59, flat{bigID, "£" + std::to_string(bigID)})).size();
  size_t temps = 0;
  for (const std::string& name : entries(dir_.path())) {
    if (name == "sent.json" || name == "sent.json.lock" || name == "sent.json.health") continue;
    EXPECT_TRUE(name.starts_with(".sent.json.") && name.ends_with(".tmp")) << name;
    // The health file's own temporaries hold one short record.
    if (name.starts_with(".sent.json.health.")) {
      EXPECT_LE(readFile(dir_.path() + "/" + name).size(), 1000u) << name;
      ++temps;
      continue;
    }
    EXPECT_LE(readFile(dir_.path() + "/" + name).size(), longest) << name;
    ++temps;
  }
  std::printf(
      "%d kills in %.1f s, state file present after %d, %zu distinct cycles seen, %zu temporary "
      "files left\n",
      done, secondsSince(start), present, cyclesSeen.size(), temps);
  RecordProperty("leftover_temporary_files", static_cast<int>(temps));
  EXPECT_LE(temps, static_cast<size_t>(done));
  EXPECT_GE(done, 20) << "too few kills within the time";
  EXPECT_GT(present, done / 2) << "too few kills came after a finished cycle";
  EXPECT_GE(cyclesSeen.size(), 5u) << "the kills did not land in different cycles";
  for (size_t i = 1; i < cyclesSeen.size(); ++i) EXPECT_GT(cyclesSeen[i], cyclesSeen[i - 1]);
}

// ---- hostile pages ----------------------------------------------------

// Runs one dry cycle over a single page and reports how long it took.
class Hostile : public Faults {
 protected:
  Outcome timed(const std::string& body, double limitSeconds) {
    pages_.set("/hostile", body);
    Clock::time_point start = Clock::now();
    Outcome o = cycle({pages_.url("/hostile")});
    double took = secondsSince(start);
    std::printf("page of %zu bytes: %.1f s\n", body.size(), took);
    RecordProperty("seconds", std::to_string(took));
    EXPECT_LT(took, limitSeconds);
    return o;
  }
};

TEST_F(Hostile, HundredThousandLevelsOfNesting) {
  const size_t depth = 100000;
  std::string body = "<!DOCTYPE html><html><body>";
  for (size_t i = 0; i < depth; ++i) body += "<div>";
  body += anchor(77, "<span>£77 pcm</span>");
  for (size_t i = 0; i < depth; ++i) body += "</div>";
  body += "</body></html>";
  Outcome o = timed(body, 150);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(messages(o.err), std::vector<std::string>{line(77, "£77")});
  EXPECT_EQ(readFile(state()), sentFile({{77, "£77"}}));
}

TEST_F(Hostile, MillionAnchors) {
  const int total = 1000000, every = 10000;
  std::string body = "<!DOCTYPE html><html><body>";
  body.reserve(32u << 20);
  std::vector<std::string> want;
  std::vector<flat> flats;
  for (int i = 0; i < total; ++i) {
    if (i % every == every / 2) {
      int64_t id = 5000000 + i;
      body += anchor(id, "<span>£" + std::to_string(i) + " pcm</span>");
      want.push_back(line(id, "£" + std::to_string(i)));
      flats.push_back({id, "£" + std::to_string(i)});
    } else {
      body += "<a href=\"/properties/" + std::to_string(i) + "\">" + std::to_string(i) + "</a>";
    }
  }
  body += "</body></html>";
  Outcome o = timed(body, 120);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(messages(o.err), want);
  EXPECT_EQ(readFile(state()), sentFile(flats));
}

TEST_F(Hostile, NulBytesAndInvalidUtf8AroundPrices) {
  using namespace std::string_literals;
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    int64_t id;
    std::string markup;  // inside the anchor
    std::string price;   // extracted; "" when the anchor is no listing
  } cases[] = {
      // A NUL among the text of the body is dropped by the tree builder.
      {101, "<span>£1\0 000 pcm</span>"s, "£1 000"},
      {102, "\0<span>£2 pcm</span>\0"s, "£2"},
      // Bytes that are no UTF-8 become U+FFFD.
      {103,
       "<span>£\xFF"
       "3 pcm</span>",
       "£" + fffd + "3"},
      {104, "<span>£4\xC3 pcm</span>", "£4" + fffd},
      {105, "<span>\xE2\x82 £5 pcm</span>", fffd + " £5"},
      // A NUL in a comment or in the raw text of a noscript becomes U+FFFD.
      {106, "<!--£6\0-->"s, "£6" + fffd},
      {107, "<noscript>£7\0 pcm</noscript>"s, "£7" + fffd},
      // Text keeps control characters, ordinary text and the raw text of a
      // noscript alike; the state file escapes them.
      {108, "<noscript>£8\x01\x7F pcm</noscript>", "£8\x01\x7F"},
      {110, "<span>£10\x01\x1B\x7F pcm</span>", "£10\x01\x1B\x7F"},
  };
  std::string body = "<!DOCTYPE html><html><body><ul>\n";
  std::vector<std::string> want;
  for (const Case& c : cases) {
    body += "<li>" + anchor(c.id, c.markup) + "</li>\n";
    want.push_back(line(c.id, c.price));
  }
  // A NUL in the link makes the anchor no listing.
  body += "<li><a data-testid=\"property-price\" href=\"/properties/109\0\">£9 pcm</a></li>\n"s;
  body += "</ul></body></html>";
  ASSERT_NE(body.find('\0'), std::string::npos);

  Outcome o = timed(body, 30);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(messages(o.err), want);

  // U+FFFD is written as its UTF-8 bytes, the controls below U+0020 as escapes.
  std::string file = readFile(state());
  EXPECT_EQ(file,
            "[{\"id\":101,\"price\":\"£1 000\"},{\"id\":102,\"price\":\"£2\"},"
            "{\"id\":103,\"price\":\"£\xEF\xBF\xBD"
            "3\"},{\"id\":104,\"price\":\"£4\xEF\xBF\xBD\"},"
            "{\"id\":105,\"price\":\"\xEF\xBF\xBD £5\"},{\"id\":106,\"price\":\"£6\xEF\xBF\xBD\"},"
            "{\"id\":107,\"price\":\"£7\xEF\xBF\xBD\"},{\"id\":108,\"price\":\"£8\\u0001\x7F\"},"
            "{\"id\":110,\"price\":\"£10\\u0001\\u001b\x7F\"}]");
  Result<sortedFlats> got = readSent(state());
  ASSERT_TRUE(got) << got.error().Text;
  ASSERT_EQ(got->size(), std::size(cases));
  for (size_t i = 0; i < got->size(); ++i) {
    EXPECT_EQ(got->flats()[i], (flat{cases[i].id, cases[i].price}));
  }

  // The binary reads its own file back: nothing is new the second time.
  o = cycle({pages_.url("/hostile")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(readFile(state()), file);
}

// A page whose tree would grow faster than its size fails alone, as a page
// that could not be downloaded does, and forgets nothing.
TEST_F(Hostile, PageTooComplexFailsThatPageAlone) {
  std::string body = "<!DOCTYPE html><html><body>";
  for (int i = 0; i < 4000; ++i) body += "<p><b id=" + std::to_string(i) + "></p>";
  for (int i = 0; i < 4000; ++i) body += "<p>x</p>";
  body += anchor(9, "£9 pcm");
  pages_.set("/complex", body);
  expectSkipped(pages_.url("/complex"), "Page too complex: more than " +
                                            std::to_string(body.size() / 8 + 10000) +
                                            " copies of formatting elements from " +
                                            std::to_string(body.size()) + " bytes");
}

// Memory that runs out while a page is parsed fails that page alone; the
// process goes on with the next page.
TEST_F(Hostile, MemoryRunningOutFailsThatPageAlone) {
  VANDREL_SKIP_UNDER_EMULATION(kAddressLimitUnderQemu);
#ifdef VANDREL_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
  std::string body = "<!DOCTYPE html><html><body>";
  body.reserve(28u << 20);
  for (int i = 0; i < 700000; ++i) {
    body += "<a href=\"/area/" + std::to_string(i) + "\">Area " + std::to_string(i) + "</a>\n";
  }
  pages_.set("/huge", body);
  writeFile(state(), sentFile({{5, "£5"}}));
  // 100 MB of address space hold the process and the downloaded page, not
  // the page's tree of 1.4 million nodes as well (the run needs about 130
  // MB; the process with a small page works within 70).
  Outcome o = runCommand({"/usr/bin/prlimit", "--as=100000000", binary(), "-dry-run", "-once",
                          "-state", state(), pages_.url("/huge"), pages_.url("/good")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(messages(o.err), (std::vector<std::string>{"Out of memory parsing a page of " +
                                                           std::to_string(body.size()) + " bytes",
                                                       line(1, "£1")}));
  EXPECT_EQ(readFile(state()), sentFile({{1, "£1"}, {5, "£5"}}));
#endif
}

// A large page that parses within a limit on address space gives its
// tree's memory back: the same page again, then a small page, parse within
// the same limit. The process needs about 48 MB for these pages in turn (30
// with a small page alone), and a page twice as large, with twice the tree,
// does not parse within 60.
TEST_F(Hostile, LargePagesInTurnThenASmallOneFitALimit) {
  VANDREL_SKIP_UNDER_EMULATION(kAddressLimitUnderQemu);
#ifdef VANDREL_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
  std::string body = "<!DOCTYPE html><html><body>";
  for (int i = 0; i < 160000; ++i) {
    body += "<a href=\"/area/" + std::to_string(i) + "\">Area " + std::to_string(i) + "</a>\n";
  }
  pages_.set("/large", body);
  pages_.set("/large-again", body);
  writeFile(state(), sentFile({{5, "£5"}}));
  Outcome o =
      runCommand({"/usr/bin/prlimit", "--as=60000000", binary(), "-dry-run", "-once", "-state",
                  state(), pages_.url("/large"), pages_.url("/large-again"), pages_.url("/good")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(messages(o.err), (std::vector<std::string>{line(1, "£1")}));
  EXPECT_EQ(readFile(state()), sentFile({{1, "£1"}, {5, "£5"}}));
#endif
}

// Memory that runs out for a page's body, as it arrives or as it is
// decoded, fails that page alone, with a cause that says so; the process
// goes on with the next page.
TEST_F(Hostile, MemoryRunningOutForABodyFailsThatPageAlone) {
  VANDREL_SKIP_UNDER_EMULATION(kAddressLimitUnderQemu);
#ifdef VANDREL_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
  // 60 MB of address space: more than twice what a cycle over a small page
  // needs (25 MB), and less than the room each body below takes by itself.
  // Every one lists flat 2, were it read at all.
  const char* const limit = "--as=60000000";
  const std::string listed = page({{2, "£2"}});
  std::string decodesLarge = listed;
  decodesLarge.resize(80u << 20, ' ');
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(9);
  ASSERT_NE(compressor, nullptr);
  std::string bomb(libdeflate_gzip_compress_bound(compressor, decodesLarge.size()), '\0');
  bomb.resize(libdeflate_gzip_compress(compressor, decodesLarge.data(), decodesLarge.size(),
                                       bomb.data(), bomb.size()));
  libdeflate_free_compressor(compressor);
  ASSERT_GT(bomb.size(), 0u);
  ASSERT_LT(bomb.size(), 100000u);
  decodesLarge = std::string();
  std::string large = listed;
  large.resize(60'000'000, ' ');
  std::string half = listed;
  half.resize(2 * 266, ' ');

  struct Case {
    const char* path;
    Reply reply;
    std::string cause;
  } cases[] = {
      // Decoded, it would pass the bound of 64 MiB; the room for it, taken
      // as the trailer announces, does not fit.
      {"/bomb", Reply{200, {{"Content-Encoding", "gzip"}}, bomb},
       "out of memory for the decoded body"},
      // Announces the bound, sends 266 bytes and closes: the room for the
      // announced length is taken with the first bytes.
      {"/lying-length",
       Reply{200, {{"Content-Length", std::to_string(kHttpMaxBody)}}, half, Fault::closeMidBody},
       "out of memory for the response body"},
      {"/large", Reply{200, {}, large}, "out of memory for the response body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    pages_.set(c.path, c.reply);
    writeFile(state(), sentFile({{5, "£5"}}));
    Outcome o = runCommand({"/usr/bin/prlimit", limit, binary(), "-dry-run", "-once", "-state",
                            state(), pages_.url(c.path), pages_.url("/good")});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(messages(o.err),
              (std::vector<std::string>{"Get \"" + pages_.url(c.path) + "\": " + c.cause,
                                        line(1, "£1")}));
    EXPECT_EQ(readFile(state()), sentFile({{1, "£1"}, {5, "£5"}}));
  }
#endif
}

TEST_F(Hostile, SixtyMegabytePageWithTheListingAtTheEnd) {
  const size_t size = 60'000'000;
  const std::string tail =
      "<div>" + anchor(424242, "<span>£4,242 pcm</span>") + "</div></body></html>\n";
  std::string body = "<!DOCTYPE html><html><head><title>Results</title></head><body>\n";
  body.reserve(size);
  std::string words;
  for (int i = 0; words.size() < 900; ++i) words += "spacious flat near the park, ";
  for (int i = 0; body.size() + tail.size() < size; ++i) {
    body += "<div class=\"card\"><p>" + words + "</p><a href=\"/properties/" + std::to_string(i) +
            "\">details</a></div>\n";
  }
  body += tail;
  ASSERT_LT(body.size(), kHttpMaxBody);
  Outcome o = timed(body, 120);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(messages(o.err), std::vector<std::string>{line(424242, "£4,242")});
  EXPECT_EQ(readFile(state()), sentFile({{424242, "£4,242"}}));
}

}  // namespace
