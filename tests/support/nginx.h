// An nginx child process for tests: HTTPS with HTTP/2 and gzip on an
// ephemeral port of 127.0.0.1, serving files from a temporary directory, with
// an access log that shows the protocol, connection reuse and compression.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/certs.h"

namespace testsupport {

struct AccessEntry {
  std::string protocol;  // $server_protocol: "HTTP/2.0", "HTTP/1.1"
  long connection = 0;   // $connection: the connection's serial number
  long requests = 0;     // $connection_requests: requests so far on it
  int status = 0;
  std::string method;
  std::string uri;
  std::string gzipRatio;  // $gzip_ratio: "-" when the body went uncompressed
  std::string acceptEncoding;
  std::string userAgent;
};

class Nginx {
 public:
  // Serves TLS with `leaf` (which should name 127.0.0.1). A start that fails
  // is reported as a test failure and leaves running() false.
  explicit Nginx(const Leaf& leaf);
  ~Nginx();  // stops the process by its PID (TERM, then KILL after 5 s)
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  // "https://127.0.0.1:PORT" + path
  std::string url(std::string_view path = "/") const;
  // Writes a file to be served at "/" + name.
  void put(const std::string& name, const std::string& content) const;
  // nginx may log a request just after its answer went out: waits up to
  // two seconds for at least `atLeast` entries.
  std::vector<AccessEntry> accessLog(size_t atLeast = 0) const;
  std::string errorLog() const;

 private:
  bool start(const Leaf& leaf);
  std::vector<AccessEntry> readLog() const;
  void stop();

  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
