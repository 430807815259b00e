// A loopback HTTP/1.1 server for tests: answers through a handler in a
// background thread on 127.0.0.1 (ephemeral port), keeps connections alive,
// records every request, and can play a TLS server, a CONNECT proxy that
// terminates TLS inside the tunnel, and a plain forward proxy.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // as sent: origin form, or absolute form through a proxy
  std::string version;
  Headers headers;
  std::string body;      // chunked bodies arrive decoded
  int connection = 0;    // 1 for the first accepted connection, and so on
  bool tls = false;      // came over TLS (directly or inside a tunnel)
  bool proxied = false;  // absolute-form target: the server acted as a forward proxy
  std::string tunnel;    // the CONNECT target this request came through, if any
  std::chrono::steady_clock::time_point at;  // when the request had been read

  // The first field of that name (any letter case), or "".
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

enum class Fault {
  none,
  closeMidBody,    // announce the whole body, send half of it, close
  neverAnswer,     // read the request, then say nothing until the server stops
  hangAfterBytes,  // send the first `hangAfter` bytes of the response, then hang
  endlessChunked,  // chunked body that never ends (until the peer goes away)
  dropConnection,  // read the request, then close without a byte of answer
  drip,            // send the head, then the body one byte at a time, `pause` apart
};

struct Reply {
  int status = 200;
  Headers headers;  // Content-Length is added unless given (or chunked)
  std::string body;
  Fault fault = Fault::none;
  size_t hangAfter = 0;
  std::chrono::milliseconds pause{100};  // for drip
};

using Handler = std::function<Reply(const Request&)>;

struct ServerOptions {
  // Serve TLS on every accepted connection.
  std::string certFile;
  std::string keyFile;
  // Answer CONNECT with 200 and serve TLS with this certificate inside the
  // tunnel, through the same handler.
  std::string tunnelCertFile;
  std::string tunnelKeyFile;
};

class Server {
 public:
  explicit Server(Handler handler, ServerOptions options = {});
  ~Server();  // stops the threads and closes every socket within about a second
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT" + path (https with a certificate).
  std::string url(std::string_view path = "/") const;
  // "127.0.0.1:PORT", for proxy variables.
  std::string hostPort() const;

  std::vector<Request> requests() const;
  std::vector<std::string> connectTargets() const;
  int connections() const;  // accepted TCP connections
  int handshakes() const;   // completed TLS handshakes, tunnels included

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A gzip member holding `data` in stored (uncompressed) deflate blocks: a
// valid gzip stream without a compression library.
std::string gzipStored(std::string_view data);

}  // namespace testsupport
