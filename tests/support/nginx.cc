/*
 * Runs nginx as a direct child in the foreground, so the PID that fork returns is the server's own
 * and waitpid and kill reach it. The constructor makes the directories and calls start, which
 * picks a port, writes the configuration, forks, and polls until the port takes a connection.
 * Tests then place files with put and read back parsed log entries with accessLog. pid_ ties the
 * methods together: it is positive while a child is owned and -1 once that child has been reaped.
 */
#include "support/nginx.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

// Binding to port 0 makes the kernel choose a free port, which getsockname reads back. The socket
// is closed again so that nginx can bind the port, which means the number is not reserved. Returns
// 0 when bind or getsockname fails.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

// Readiness probe: a completed TCP connect shows that nginx is listening. It sends no request and
// does no TLS handshake.
bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The access log's fields, separated by '|'.
const char kLogFormat[] =
    "$server_protocol|$connection|$connection_requests|$status|$request_method|$request_uri|"
    "$gzip_ratio|$http_accept_encoding|$http_user_agent";

}  // namespace

Nginx::Nginx(const Leaf& leaf) {
  std::filesystem::create_directories(dir_.path() + "/www");
  std::filesystem::create_directories(dir_.path() + "/tmp");
  // The mode is set outright because create_directories leaves it subject to the umask.
  chmod((dir_.path() + "/www").c_str(), 0755);
  // A port can be taken between freePort and nginx's own bind, so each attempt calls start afresh,
  // with a new port and a rewritten configuration.
  for (int attempt = 0; attempt < 3 && !running(); ++attempt) {
    if (start(leaf)) return;
  }
  ADD_FAILURE() << "nginx did not start:\n" << errorLog();
}

Nginx::~Nginx() { stop(); }

// On true, pid_ holds a live child whose port takes connections. On false no child is left: fork
// failed, nginx ended early and was reaped, or stop() ended it after the polling ran out.
bool Nginx::start(const Leaf& leaf) {
  port_ = freePort();
  const std::string& d = dir_.path();
  // "daemon off" and "master_process off" keep nginx in the one process forked below. The temp
  // paths point into the test's own directory, so no write access to system directories is needed.
  // gzip_types adds text/plain to text/html, which nginx compresses whenever gzip is on.
  std::string conf = "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + d +
                     "/nginx.pid;\nerror_log " + d +
                     "/error.log;\n"
                     "events { worker_connections 64; }\n"
                     "http {\n"
                     "  types { text/html html; text/plain txt; }\n"
                     "  default_type application/octet-stream;\n"
                     "  log_format vandrel '" +
                     kLogFormat +
                     "';\n"
                     "  access_log " +
                     d +
                     "/access.log vandrel;\n"
                     "  client_body_temp_path " +
                     d +
                     "/tmp/body;\n"
                     "  proxy_temp_path " +
                     d +
                     "/tmp/proxy;\n"
                     "  fastcgi_temp_path " +
                     d +
                     "/tmp/fastcgi;\n"
                     "  uwsgi_temp_path " +
                     d +
                     "/tmp/uwsgi;\n"
                     "  scgi_temp_path " +
                     d +
                     "/tmp/scgi;\n"
                     "  keepalive_timeout 60s;\n"
                     "  gzip on;\n  gzip_types text/plain;\n  gzip_min_length 20;\n"
                     "  server {\n"
                     "    listen 127.0.0.1:" +
                     std::to_string(port_) +
                     " ssl http2;\n"
                     "    ssl_certificate " +
                     leaf.certFile +
                     ";\n"
                     "    ssl_certificate_key " +
                     leaf.keyFile +
                     ";\n"
                     "    root " +
                     d +
                     "/www;\n"
                     "  }\n"
                     "}\n";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before nginx reads it.
  std::ofstream(d + "/nginx.conf") << conf;
  std::string conffile = d + "/nginx.conf";
  std::string errfile = d + "/error.log";
  pid_t pid = fork();
  if (pid == 0) {
    // "-e" sends messages from before the configuration is read to the same error log, so
    // errorLog() shows configuration errors too.
    execlp("nginx", "nginx", "-p", d.c_str(), "-e", errfile.c_str(), "-c", conffile.c_str(),
           nullptr);
    // Reached only when exec failed. _exit skips the exit handlers and stream buffers inherited
    // from the test process; the parent sees the exit in its waitpid loop.
    _exit(127);
  }
  if (pid < 0) return false;
  pid_ = pid;
  // 100 rounds of 50 ms give nginx about five seconds. An exit is checked before the probe, so a
  // failed start returns early with the child reaped.
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (accepts(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop();
  return false;
}

void Nginx::stop() {
  // Makes a second stop, or one after a failed start, do nothing. It also keeps kill from being
  // given -1, which would signal a whole set of processes.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  // This wait may block, because SIGKILL cannot be caught or ignored.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string Nginx::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void Nginx::put(const std::string& name, const std::string& content) const {
  std::string path = dir_.path() + "/www/" + name;
  std::ofstream(path, std::ios::binary) << content;
  chmod(path.c_str(), 0644);
}

// Reads the whole log again each round. On time-out it returns what there is, so the caller must
// still check the size; with atLeast 0 it reads once and does not wait.
std::vector<AccessEntry> Nginx::accessLog(size_t atLeast) const {
  std::vector<AccessEntry> entries = readLog();
  for (int i = 0; i < 40 && entries.size() < atLeast; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    entries = readLog();
  }
  return entries;
}

std::vector<AccessEntry> Nginx::readLog() const {
  std::vector<AccessEntry> entries;
  std::istringstream in(readAll(dir_.path() + "/access.log"));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string part; std::getline(fields, part, '|');) f.push_back(part);
    // kLogFormat has nine fields; a shorter line is dropped before the numbers are parsed. For
    // example, "HTTP/2.0|3|2|200|GET|/a|2.10|gzip|x" gives connection 3, its second request, and
    // status 200.
    if (f.size() < 9) continue;
    AccessEntry e;
    e.protocol = f[0];
    e.connection = std::stol(f[1]);
    e.requests = std::stol(f[2]);
    e.status = std::stoi(f[3]);
    e.method = f[4];
    e.uri = f[5];
    e.gzipRatio = f[6];
    e.acceptEncoding = f[7];
    e.userAgent = f[8];
    entries.push_back(std::move(e));
  }
  return entries;
}

std::string Nginx::errorLog() const { return readAll(dir_.path() + "/error.log"); }

}  // namespace testsupport
