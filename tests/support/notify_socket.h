// A service manager's notification socket, owned by a test: an AF_UNIX
// datagram socket bound to a fresh path, whose datagrams a background
// thread collects with the moment each arrived; or, to play a manager that
// hangs, one that nobody reads, whose queue fills until senders block.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct Notification {
  std::string text;
  // When the kernel queued it (the socket's receive time stamp, wall
  // clock): exact even when the reading thread is slow to run.
  std::chrono::system_clock::time_point at;
};

class NotifySocket {
 public:
  enum class Reading { collect, never };
  explicit NotifySocket(Reading reading = Reading::collect);
  ~NotifySocket();  // stops the thread, closes and removes the socket
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // The value for NOTIFY_SOCKET.
  const std::string& path() const;

  // Every datagram so far, in arrival order, those still queued included.
  std::vector<Notification> received();
  // The texts alone.
  std::vector<std::string> texts();

  // Waits until `done` holds for the datagrams so far, or the limit passes.
  bool waitFor(const std::function<bool(const std::vector<Notification>&)>& done,
               std::chrono::milliseconds limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
