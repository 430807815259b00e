/*
 * An HTTP/1.1 server on a loopback port that records requests and answers them through the test's
 * handler, with faults on demand. acceptLoop gives each connection a thread running work, which
 * does the TLS handshake if a certificate was loaded and then loops in serve: readRequest,
 * handler, answer. A CONNECT can turn a plain connection into a TLS tunnel, served by the same
 * loop. Sockets are non-blocking, and waiting goes through wait, which gives up once stopping is
 * set. mu guards the records, the open descriptors and the thread list, and the destructor depends
 * on a fixed order of shutdown.
 */
#include "support/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "ascii.h"

namespace testsupport {

namespace {

// Upper bound on how long a waiting thread takes to notice that the server is stopping.
constexpr int kPollMs = 50;

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// The caller owns the returned context. On failure the test is marked failed and null comes back;
// SSL_CTX_free accepts null, so the partial clean-up here and the destructor need no check.
SSL_CTX* makeContext(const std::string& cert, const std::string& key) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    ADD_FAILURE() << "test server cannot load " << cert << " / " << key;
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

// Gives the first match, ignoring ASCII case. A missing field and one with an empty value both
// give an empty string; hasHeader tells them apart.
std::string Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFoldASCII(k, name)) return v;
  }
  return {};
}

bool Request::hasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return equalFoldASCII(h.first, name); });
}

struct Server::Impl {
  Handler handler;
  SSL_CTX* ctx = nullptr;
  SSL_CTX* tunnelCtx = nullptr;
  int listenFd = -1;
  // The destructor writes a byte to wake[1] to rouse the acceptor from its poll at once.
  int wake[2] = {-1, -1};
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<int> connections{0};
  std::atomic<int> handshakes{0};

  mutable std::mutex mu;
  std::vector<Request> requests;
  std::vector<std::string> targets;
  std::set<int> openFds;
  std::vector<std::thread> workers;
  std::thread acceptor;

  struct Conn {
    int fd = -1;
    SSL* ssl = nullptr;
    // Bytes received but not yet consumed. Reading may run past the end of a request, and the
    // surplus stays here for the next one.
    std::string in;
    int number = 0;
  };

  // Waits for the socket; false once the server stops.
  bool wait(int fd, short events) {
    while (!stopping) {
      pollfd p{fd, events, 0};
      int r = poll(&p, 1, kPollMs);
      // Errors and hang-ups also count as ready; the read or write that follows then reports them.
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
    return false;
  }

  // Appends what arrives to c.in; false at the end of the stream.
  bool readSome(Conn& c) {
    char buf[16384];
    for (;;) {
      if (c.ssl != nullptr) {
        // Reading is tried before polling, because OpenSSL may hold decrypted bytes that poll on
        // the socket would not show.
        int n = SSL_read(c.ssl, buf, sizeof buf);
        if (n > 0) {
          c.in.append(buf, static_cast<size_t>(n));
          return true;
        }
        int err = SSL_get_error(c.ssl, n);
        if (err == SSL_ERROR_WANT_READ) {
          if (!wait(c.fd, POLLIN)) return false;
        } else if (err == SSL_ERROR_WANT_WRITE) {
          if (!wait(c.fd, POLLOUT)) return false;
        } else {
          return false;
        }
      } else {
        ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
          c.in.append(buf, static_cast<size_t>(n));
          return true;
        }
        if (n == 0) return false;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        if (!wait(c.fd, POLLIN)) return false;
      }
    }
  }

  bool writeAll(Conn& c, std::string_view data) {
    while (!data.empty()) {
      if (c.ssl != nullptr) {
        // After a wait, data is unchanged, so the retry passes the same pointer and length, as
        // OpenSSL expects of a repeated SSL_write.
        int n = SSL_write(c.ssl, data.data(), static_cast<int>(data.size()));
        if (n > 0) {
          data.remove_prefix(static_cast<size_t>(n));
          continue;
        }
        int err = SSL_get_error(c.ssl, n);
        if (err == SSL_ERROR_WANT_WRITE) {
          if (!wait(c.fd, POLLOUT)) return false;
        } else if (err == SSL_ERROR_WANT_READ) {
          if (!wait(c.fd, POLLIN)) return false;
        } else {
          return false;
        }
      } else {
        ssize_t n = send(c.fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
          data.remove_prefix(static_cast<size_t>(n));
          continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        if (!wait(c.fd, POLLOUT)) return false;
      }
    }
    return true;
  }

  bool handshake(Conn& c, SSL_CTX* context) {
    // From here on c owns the SSL object and its reads and writes go through it. work frees it,
    // also when the handshake fails.
    c.ssl = SSL_new(context);
    SSL_set_fd(c.ssl, c.fd);
    for (;;) {
      int r = SSL_accept(c.ssl);
      if (r == 1) {
        ++handshakes;
        return true;
      }
      int err = SSL_get_error(c.ssl, r);
      if (err == SSL_ERROR_WANT_READ) {
        if (!wait(c.fd, POLLIN)) return false;
      } else if (err == SSL_ERROR_WANT_WRITE) {
        if (!wait(c.fd, POLLOUT)) return false;
      } else {
        // OpenSSL's error queue belongs to the thread, and leftovers could mislead a later
        // SSL_get_error.
        ERR_clear_error();
        return false;
      }
    }
  }

  // Holds the connection until the peer closes it or the server stops.
  void hang(Conn& c) {
    while (wait(c.fd, POLLIN)) {
      char b[4096];
      // Peeking shows whether the peer has closed without taking bytes from under OpenSSL. What
      // did arrive is then discarded by the matching read below, or poll would return at once
      // again and again.
      ssize_t n = recv(c.fd, b, sizeof b, MSG_PEEK);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
      if (n > 0 && c.ssl == nullptr) recv(c.fd, b, static_cast<size_t>(n), 0);
      if (n > 0 && c.ssl != nullptr) {
        int got = SSL_read(c.ssl, b, sizeof b);
        if (got <= 0 && SSL_get_error(c.ssl, got) != SSL_ERROR_WANT_READ) return;
      }
    }
  }

  // Sets end to the index of the next CRLF at or after from, reading more as needed. The line
  // stays in c.in, and the caller erases it.
  bool readLine(Conn& c, size_t from, size_t& end) {
    while ((end = c.in.find("\r\n", from)) == std::string::npos) {
      if (!readSome(c)) return false;
    }
    return true;
  }

  bool readRequest(Conn& c, Request& r) {
    size_t end;
    while ((end = c.in.find("\r\n\r\n")) == std::string::npos) {
      if (!readSome(c)) return false;
    }
    // Keeps the CRLF of the last field, so the loop below finds one after each field. For "GET /
    // HTTP/1.1", "Host: a" and the empty line, end is 23: head takes 25 bytes and 27 are erased.
    std::string head = c.in.substr(0, end + 2);
    c.in.erase(0, end + 4);
    size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    size_t sp1 = line.find(' ');
    size_t sp2 = line.rfind(' ');
    // The target is what lies between the first and the last space. A line with no space, or just
    // one, is refused, which ends the connection.
    if (sp1 == std::string::npos || sp2 == sp1) return false;
    r.method = line.substr(0, sp1);
    r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    r.version = line.substr(sp2 + 1);
    for (size_t at = lineEnd + 2; at < head.size();) {
      size_t e = head.find("\r\n", at);
      std::string field = head.substr(at, e - at);
      at = e + 2;
      size_t colon = field.find(':');
      if (colon == std::string::npos) continue;
      std::string value = field.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      r.headers.emplace_back(field.substr(0, colon), value);
    }
    if (equalFoldASCII(r.header("Transfer-Encoding"), "chunked")) {
      for (;;) {
        if (!readLine(c, 0, end)) return false;
        // strtoul stops at the first character that is not a hex digit, so a chunk extension after
        // ';' is ignored. A size line "1a" means 26 bytes, and the loop below waits for 28 to
        // include the closing CRLF.
        size_t size = std::strtoul(c.in.substr(0, end).c_str(), nullptr, 16);
        c.in.erase(0, end + 2);
        if (size == 0) {
          // Trailer lines after the last chunk are read and dropped up to the empty line, so the
          // next request starts clean.
          while (readLine(c, 0, end)) {
            bool last = end == 0;
            c.in.erase(0, end + 2);
            if (last) return true;
          }
          return false;
        }
        while (c.in.size() < size + 2) {
          if (!readSome(c)) return false;
        }
        r.body += c.in.substr(0, size);
        c.in.erase(0, size + 2);
      }
    }
    // Without the header this parses an empty string to 0, so the body is empty and nothing is
    // waited for.
    size_t length = std::strtoul(r.header("Content-Length").c_str(), nullptr, 10);
    while (c.in.size() < length) {
      if (!readSome(c)) return false;
    }
    r.body = c.in.substr(0, length);
    c.in.erase(0, length);
    return true;
  }

  // Sends the reply; false when the connection is to be closed.
  bool answer(Conn& c, const Reply& reply, bool close) {
    bool chunked = reply.fault == Fault::endlessChunked;
    std::string head =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    bool hasLength = false;
    for (const auto& [k, v] : reply.headers) {
      head += k + ": " + v + "\r\n";
      // A Content-Length from the handler is sent as given and no second one is added, so a test
      // can announce a length that differs from the body.
      hasLength = hasLength || equalFoldASCII(k, "Content-Length");
    }
    if (chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else if (!hasLength) {
      head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    switch (reply.fault) {
      case Fault::none: return writeAll(c, head + reply.body) && !close;
      case Fault::closeMidBody:
        // The head announces the full length but half the body follows: a 10-byte body ends after
        // 5 bytes.
        writeAll(c, head + reply.body.substr(0, reply.body.size() / 2));
        return false;
      case Fault::neverAnswer: hang(c); return false;
      case Fault::dropConnection: return false;
      case Fault::hangAfterBytes:
        // hangAfter counts from the first byte of the head, so the cut can fall inside the
        // headers. A value beyond the reply's end sends it whole and then hangs.
        if (writeAll(c, (head + reply.body).substr(0, reply.hangAfter))) hang(c);
        return false;
      case Fault::drip:
        if (!writeAll(c, head)) return false;
        for (char byte : reply.body) {
          std::this_thread::sleep_for(reply.pause);
          if (stopping || !writeAll(c, std::string(1, byte))) return false;
        }
        return !close;
      case Fault::endlessChunked: {
        std::string piece = reply.body.empty() ? std::string(1024, 'x') : reply.body;
        char size[32];
        // The size line is hexadecimal: the default piece of 1024 bytes gets "400". The closing
        // zero-size chunk is not sent, so the body has no end until the peer leaves or the server
        // stops.
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        std::string chunk = size + piece + "\r\n";
        if (!writeAll(c, head)) return false;
        while (!stopping && writeAll(c, chunk)) {
        }
        return false;
      }
    }
    return false;
  }

  void serve(Conn& c, const std::string& tunnel) {
    for (;;) {
      Request r;
      if (!readRequest(c, r)) return;
      r.at = std::chrono::steady_clock::now();
      r.connection = c.number;
      r.tls = c.ssl != nullptr;
      r.tunnel = tunnel;
      // CONNECT opens a tunnel only on a plain connection with a tunnel certificate loaded;
      // otherwise it goes to the handler like other requests.
      if (r.method == "CONNECT" && tunnelCtx != nullptr && c.ssl == nullptr) {
        {
          std::lock_guard lock(mu);
          targets.push_back(r.target);
        }
        if (!writeAll(c, "HTTP/1.1 200 Connection established\r\n\r\n")) return;
        // OpenSSL reads straight from the socket and would miss bytes already in c.in, so a client
        // that sent some before the 200 is disconnected.
        if (!c.in.empty() || !handshake(c, tunnelCtx)) return;
        // The nested call handles the rest of the connection. c.ssl is now set, so a CONNECT
        // inside the tunnel reaches the handler and the nesting goes no deeper.
        serve(c, r.target);
        return;
      }
      r.proxied = r.target.starts_with("http://") || r.target.starts_with("https://");
      {
        std::lock_guard lock(mu);
        // Recorded before the handler runs, so requests that end in a fault are listed too.
        requests.push_back(r);
      }
      // Called without mu, so a handler may take its time without holding up other connections.
      // Those run on their own threads, so state that handlers share needs its own locking.
      Reply reply = handler(r);
      bool close = equalFoldASCII(r.header("Connection"), "close") || r.version == "HTTP/1.0";
      if (!answer(c, reply, close)) return;
    }
  }

  void work(int fd, int number) {
    Conn c;
    c.fd = fd;
    c.number = number;
    if (ctx == nullptr || handshake(c, ctx)) serve(c, "");
    if (c.ssl != nullptr) {
      SSL_shutdown(c.ssl);
      SSL_free(c.ssl);
    }
    // Closing and erasing happen under one lock. Otherwise the destructor could shut down a
    // descriptor number that had already been closed and reused.
    std::lock_guard lock(mu);
    close(fd);
    openFds.erase(fd);
  }

  void acceptLoop() {
    while (!stopping) {
      pollfd p[2] = {{listenFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (poll(p, 2, kPollMs) <= 0 || p[1].revents != 0) continue;
      // Non-blocking, so reads and writes return to wait(), where stopping is checked.
      int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) continue;
      int number = ++connections;
      std::lock_guard lock(mu);
      // Entered before its thread starts, so the erase in work finds it there.
      openFds.insert(fd);
      workers.emplace_back([this, fd, number] { work(fd, number); });
    }
  }
};

Server::Server(Handler handler, ServerOptions options) : impl_(std::make_unique<Impl>()) {
  // OpenSSL writes with write(2): a peer that went away must not kill the test.
  signal(SIGPIPE, SIG_IGN);
  Impl& s = *impl_;
  s.handler = std::move(handler);
  if (!options.certFile.empty()) s.ctx = makeContext(options.certFile, options.keyFile);
  if (!options.tunnelCertFile.empty())
    s.tunnelCtx = makeContext(options.tunnelCertFile, options.tunnelKeyFile);
  s.listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  // Port 0 lets the kernel choose, and getsockname reads the choice back. Once listen succeeds,
  // the kernel queues connections, so clients may connect before the acceptor thread first runs.
  if (bind(s.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(s.listenFd, 64) != 0 ||
      getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      pipe2(s.wake, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "test server cannot listen on 127.0.0.1";
    return;
  }
  s.port = ntohs(addr.sin_port);
  s.acceptor = std::thread([&s] { s.acceptLoop(); });
}

Server::~Server() {
  Impl& s = *impl_;
  s.stopping = true;
  if (s.wake[1] >= 0) (void)!write(s.wake[1], "x", 1);
  // The acceptor goes first: after this join no new worker or descriptor can appear.
  if (s.acceptor.joinable()) s.acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(s.mu);
    // Wakes workers that are waiting on a peer. The descriptors stay open here, as each worker
    // closes its own.
    for (int fd : s.openFds) shutdown(fd, SHUT_RDWR);
    // The threads are moved out so they can be joined without mu, which each worker needs in order
    // to finish; joining under the lock would deadlock.
    workers.swap(s.workers);
  }
  for (std::thread& t : workers) t.join();
  for (int fd : {s.listenFd, s.wake[0], s.wake[1]}) {
    if (fd >= 0) close(fd);
  }
  // Freed after the joins, because workers use the contexts for their handshakes.
  SSL_CTX_free(s.ctx);
  SSL_CTX_free(s.tunnelCtx);
}

int Server::port() const { return impl_->port; }

std::string Server::hostPort() const { return "127.0.0.1:" + std::to_string(impl_->port); }

std::string Server::url(std::string_view path) const {
  return std::string(impl_->ctx != nullptr ? "https://" : "http://") + hostPort() +
         std::string(path);
}

std::vector<Request> Server::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::vector<std::string> Server::connectTargets() const {
  std::lock_guard lock(impl_->mu);
  return impl_->targets;
}

int Server::connections() const { return impl_->connections; }

int Server::handshakes() const { return impl_->handshakes; }

// Wraps data as a gzip stream without compressing it, in stored blocks, so the output size can be
// predicted: 18 bytes plus 5 for each block plus the data.
std::string gzipStored(std::string_view data) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char b : data) {
    crc ^= b;
    // One CRC-32 step for one bit. 0u - (crc & 1u) is all ones when the low bit is set and zero
    // otherwise, so the polynomial is applied without a branch.
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xffffffffu;
  // Appends the lowest byte first: 0x12345678 becomes 78 56 34 12.
  auto le32 = [](std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  // The length is given because the literal contains zero bytes, at which a plain C string would
  // end.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  size_t at = 0;
  // do-while, so that empty input still yields one final block of length 0, which the format
  // needs.
  do {
    // The block length field has 16 bits. 70000 bytes become a block of 65535 with flag 0 and one
    // of 4465 with flag 1.
    size_t n = std::min<size_t>(data.size() - at, 65535);
    bool last = at + n == data.size();
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(n & 0xff);
    out += static_cast<char>(n >> 8);
    // The length is followed by its ones' complement, which decoders compare against it.
    out += static_cast<char>(~n & 0xff);
    out += static_cast<char>((~n >> 8) & 0xff);
    out.append(data.substr(at, n));
    at += n;
  } while (at < data.size());
  // The trailer holds the CRC of the uncompressed data and then its length modulo 2^32, in that
  // order.
  le32(out, crc);
  le32(out, static_cast<uint32_t>(data.size()));
  return out;
}

}  // namespace testsupport
