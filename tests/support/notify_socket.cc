/*
 * Binds a datagram socket in a directory of its own and gathers what arrives, with receive times,
 * in got. The optional reader thread and received() both empty the kernel's queue through
 * drainLocked, so mu guards the draining and got together and keeps arrival order. texts and
 * waitFor build on received(). The destructor sets done and joins the thread before it closes the
 * descriptor.
 */
#include "support/notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/process.h"

namespace testsupport {

struct NotifySocket::Impl {
  std::string dir;
  std::string path;
  int fd = -1;
  std::mutex mu;
  std::vector<Notification> got;
  std::atomic<bool> done{false};
  std::thread reader;

  // Takes every queued datagram; the caller holds mu.
  void drainLocked() {
    char buf[4096];
    // The CMSG macros read cmsghdr structures in place, so the buffer needs their alignment.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    for (;;) {
      iovec iov{buf, sizeof buf};
      // Built anew for each datagram, because recvmsg overwrites msg_controllen with the length it
      // used.
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
      if (n < 0) return;
      // Stands in when no kernel time stamp comes with the datagram.
      auto at = std::chrono::system_clock::now();
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec ts;
          std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
          at = std::chrono::system_clock::time_point(
              std::chrono::duration_cast<std::chrono::system_clock::duration>(
                  std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
        }
      }
      got.push_back({std::string(buf, static_cast<size_t>(n)), at});
    }
  }

  void run() {
    while (!done) {
      pollfd p{fd, POLLIN, 0};
      // The 20 ms time-out bounds how long the destructor waits for the thread to notice done.
      if (poll(&p, 1, 20) > 0) {
        std::lock_guard<std::mutex> lock(mu);
        drainLocked();
      }
    }
  }
};

NotifySocket::NotifySocket(Reading reading) : impl_(std::make_unique<Impl>()) {
  impl_->dir = makeTempDir("vandrel-notify");
  impl_->path = impl_->dir + "/notify";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating NUL, hence >= and the + 1 in the copy below.
  if (impl_->path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(addr.sun_path, impl_->path.c_str(), impl_->path.size() + 1);
  impl_->fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (impl_->fd < 0 || bind(impl_->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("cannot bind " + impl_->path);
  }
  int on = 1;
  // Enabled before the path is handed out, so datagrams sent to it carry a stamp.
  setsockopt(impl_->fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  if (reading == Reading::collect) impl_->reader = std::thread([this] { impl_->run(); });
}

NotifySocket::~NotifySocket() {
  impl_->done = true;
  if (impl_->reader.joinable()) impl_->reader.join();
  close(impl_->fd);
  removeTree(impl_->dir);
}

const std::string& NotifySocket::path() const { return impl_->path; }

std::vector<Notification> NotifySocket::received() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Draining here includes datagrams the thread has not reached yet. It also empties the queue
  // under Reading::never, which lets blocked senders go on.
  impl_->drainLocked();
  return impl_->got;
}

std::vector<std::string> NotifySocket::texts() {
  std::vector<std::string> out;
  for (const Notification& n : received()) out.push_back(n.text);
  return out;
}

bool NotifySocket::waitFor(const std::function<bool(const std::vector<Notification>&)>& done,
                           std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Tested before the deadline, so the predicate runs at least once even with a zero limit. It
    // gets a copy, and mu is not held while it runs.
    if (done(received())) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace testsupport
