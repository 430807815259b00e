// End-to-end tests of the metrics file (-metrics): what the binary writes
// after a cycle, held to Prometheus's own checker (promtool) and served by
// Debian's node-exporter through its textfile collector, and a file that
// readers never see half-written while cycles run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/watcher.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// The path of a program on $PATH or in the usual places, or "".
std::string programPath(const std::string& name) {
  std::string dirs = "/usr/bin:/bin:/usr/sbin:/usr/local/bin";
  if (const char* path = std::getenv("PATH")) dirs = std::string(path) + ":" + dirs;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// A loopback port that was free a moment ago.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// The whole answer (head and body) of an HTTP/1.0 GET of `path` on the
// loopback port, or "" when nothing answers.
std::string httpGet(int port, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buf[65536];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
    }
  }
  ::close(fd);
  return answer;
}

// Why the text is not a whole metrics file as the watcher writes it, or ""
// when it is: every line ended by a line feed, each a # HELP or # TYPE line
// or a sample with a number, and the last family's last sample last.
std::string incomplete(const std::string& text) {
  static const std::regex sampleLine(R"(^vandrel_[a-z_]+(\{[^{}]*\})? -?[0-9]+(\.[0-9]+)?$)");
  if (text.empty()) return "empty";
  if (text.back() != '\n') return "no line feed at the end";
  size_t start = 0;
  std::string last;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    last = text.substr(start, end - start);
    if (!last.starts_with("# HELP vandrel_") && !last.starts_with("# TYPE vandrel_") &&
        !std::regex_match(last, sampleLine)) {
      return "not a line of the format: " + last;
    }
    start = end + 1;
  }
  if (!last.starts_with("vandrel_page_failures_total{kind=\"held_back\"} ")) {
    return "ends early: " + last;
  }
  return "";
}

class Metrics : public Watcher {
 protected:
  void SetUp() override {
    Watcher::SetUp();
    oldMask_ = ::umask(077);  // as the service runs
  }
  void TearDown() override { ::umask(oldMask_); }

  std::string metricsFile() const { return dir_.path() + "/vandrel.prom"; }

  // One dry-run cycle over a page listing two flats, behind an address
  // with a password, and a page that is not there (404).
  Outcome oneCycle(const std::string& file) {
    pages_.set("/a", page({{11, "£1,100"}, {12, "£1,200"}}));
    return run({"-dry-run", "-once", "-state", state(), "-metrics", file, withPassword("/a"),
                pages_.url("/missing")});
  }

  // The page server's address of `path`, with the user ann and a password.
  std::string withPassword(const std::string& path) const {
    std::string url = pages_.url(path);
    return url.insert(std::string("http://").size(), "ann:s3cret@");
  }
  std::string shown(const std::string& path) const {
    std::string url = pages_.url(path);
    return url.insert(std::string("http://").size(), "ann:***@");
  }

  Pages pages_;
  mode_t oldMask_ = 0;
};

TEST_F(Metrics, ACycleWritesTheSeriesForOtherReaders) {
  const std::time_t before = std::time(nullptr);
  Outcome o = oneCycle(metricsFile());
  ASSERT_EQ(o.status, 0) << o.err;
  struct stat st {};
  ASSERT_EQ(::lstat(metricsFile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "under a umask of 077";
  const std::string text = readFile(metricsFile());
  EXPECT_EQ(incomplete(text), "");
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  const std::string a = "{url=\"" + shown("/a") + "\"}";
  const std::string missing = "{url=\"" + pages_.url("/missing") + "\"}";
  for (const std::string& want : {
           "\nvandrel_page_flats" + a + " 2\n",
           "\nvandrel_page_flats" + missing + " 0\n",
           "\nvandrel_page_cycles_without_flats" + a + " 0\n",
           "\nvandrel_page_cycles_without_flats" + missing + " 1\n",
           "\nvandrel_page_last_listed_timestamp_seconds" + missing + " 0\n",
           std::string("\nvandrel_flats_announced_total 2\n"),
           std::string("\nvandrel_messages_refused_total 0\n"),
           std::string("\nvandrel_page_failures_total{kind=\"status\"} 1\n"),
           std::string("\nvandrel_page_failures_total{kind=\"transfer\"} 0\n"),
       }) {
    EXPECT_NE(text.find(want), std::string::npos) << want << " in:\n" << text;
  }
  // The times of the cycle, in Unix seconds.
  for (const std::string& name : {std::string("vandrel_last_cycle_timestamp_seconds"),
                                  std::string("vandrel_last_good_cycle_timestamp_seconds"),
                                  "vandrel_page_last_listed_timestamp_seconds" + a}) {
    const size_t at = text.find("\n" + name + " ");
    ASSERT_NE(at, std::string::npos) << name;
    const long long value = std::stoll(text.substr(at + name.size() + 2));
    EXPECT_GE(value, before) << name;
    EXPECT_LE(value, std::time(nullptr)) << name;
  }
}

TEST_F(Metrics, PromtoolAcceptsTheFile) {
  const std::string promtool = programPath("promtool");
  if (promtool.empty()) GTEST_SKIP() << "promtool not installed (Debian package prometheus)";
  Outcome o = oneCycle(metricsFile());
  ASSERT_EQ(o.status, 0) << o.err;
  Outcome check = testsupport::run(
      {"/bin/sh", "-c", "exec \"$0\" check metrics < \"$1\"", promtool, metricsFile()}, env(), 60s);
  EXPECT_EQ(check.status, 0) << check.out << check.err << "\n" << readFile(metricsFile());
  EXPECT_EQ(check.out + check.err, "");
}

TEST_F(Metrics, NodeExporterServesTheSeries) {
  const std::string exporter = programPath("prometheus-node-exporter");
  if (exporter.empty()) {
    GTEST_SKIP() << "prometheus-node-exporter not installed (Debian package "
                    "prometheus-node-exporter)";
  }
  // As the package sets it up: the watcher writes in a directory of its
  // own, and the collector's directory holds a link to the file.
  const std::string own = dir_.path() + "/run", collected = dir_.path() + "/textfile";
  ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(collected.c_str(), 0755), 0);
  ASSERT_EQ(::symlink((own + "/vandrel.prom").c_str(), (collected + "/vandrel.prom").c_str()), 0);
  Outcome o = oneCycle(own + "/vandrel.prom");
  ASSERT_EQ(o.status, 0) << o.err;

  const int port = freePort();
  ASSERT_NE(port, 0);
  Child node({exporter, "--web.listen-address=127.0.0.1:" + std::to_string(port),
              "--collector.textfile.directory=" + collected, "--collector.disable-defaults",
              "--collector.textfile"},
             env());
  std::string answer;
  for (auto until = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
    answer = httpGet(port, "/metrics");
    if (answer.find("\r\n\r\n") != std::string::npos) break;
  }
  node.kill(SIGTERM);
  EXPECT_NE(node.wait(10s), -1) << "node-exporter did not stop";
  ASSERT_TRUE(answer.starts_with("HTTP/1.0 200")) << answer << node.err();
  for (const std::string& want : {
           "\nvandrel_page_flats{url=\"" + shown("/a") + "\"} 2\n",
           std::string("\nvandrel_flats_announced_total 2\n"),
           std::string("\nvandrel_page_failures_total{kind=\"status\"} 1\n"),
           std::string("\n# TYPE vandrel_page_failures_total counter\n"),
           std::string("\nnode_textfile_scrape_error 0\n"),
       }) {
    EXPECT_NE(answer.find(want), std::string::npos) << want << " in:\n" << answer;
  }
}

TEST_F(Metrics, ReadersNeverSeeAHalfWrittenFile) {
  pages_.set("/a", page({{1, "£1"}, {2, "£2"}}));
  Child watcher({binary(), "-dry-run", "-frequency", "10ms", "-state", state(), "-metrics",
                 metricsFile(), pages_.url("/a"), pages_.url("/b")},
                env());
  int reads = 0;
  std::set<std::string> versions;
  for (auto until = std::chrono::steady_clock::now() + 3s;
       std::chrono::steady_clock::now() < until;) {
    struct stat st {};
    if (::stat(metricsFile().c_str(), &st) != 0) {
      // Not written yet; once there, it is always there.
      ASSERT_EQ(reads, 0) << "the file went away";
      std::this_thread::sleep_for(1ms);
      continue;
    }
    const std::string text = readFile(metricsFile());
    reads++;
    ASSERT_EQ(incomplete(text), "") << "read " << reads << ":\n" << text;
    versions.insert(text);
  }
  watcher.kill(SIGTERM);
  EXPECT_EQ(watcher.wait(10s), 128 + SIGTERM) << watcher.err();
  // The reads met the files of many cycles, not one.
  EXPECT_GT(count(watcher.err(), "Going to sleep for 10ms"), 20u);
  EXPECT_GT(reads, 100);
  EXPECT_GT(versions.size(), 2u) << reads << " reads";
  EXPECT_EQ(count(watcher.err(), "vandrel.prom"), 0u) << watcher.err();
}

// A file that cannot be written is logged at its first failure only, and
// the watcher goes on.
TEST_F(Metrics, AFileThatCannotBeWrittenIsLoggedOnce) {
  pages_.set("/a", page({{1, "£1"}}));
  const std::string file = dir_.path() + "/missing/vandrel.prom";
  Child watcher({binary(), "-dry-run", "-frequency", "10ms", "-state", state(), "-metrics", file,
                 pages_.url("/a")},
                env());
  EXPECT_TRUE(watcher.waitForErr(
      [](const std::string& err) { return count(err, "Going to sleep for 10ms") >= 5; }, 30s))
      << watcher.err();
  watcher.kill(SIGTERM);
  EXPECT_EQ(watcher.wait(10s), 128 + SIGTERM) << watcher.err();
  EXPECT_EQ(count(watcher.err(), "open " + file + ": no such file or directory\n"), 1u)
      << watcher.err();
  EXPECT_EQ(count(watcher.err(), line(1, "£1")), 1u);
}

}  // namespace
