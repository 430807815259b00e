#include "world.h"

#include "notify.h"
#include "stop.h"

namespace {

// A transfer, however slow, is the process at work, not hung. A page is
// abandoned on a stop; libcurl asks at once when the signal interrupts its
// wait.
std::string_view pageProgress() {
  notifyWatchdog();
  return ::stopAsked() ? "abandoned on a stop signal" : "";
}

std::string_view messageProgress() {
  notifyWatchdog();
  return "";
}

}  // namespace

Result<std::string> liveWorld::fetch(const std::string& address) {
  return download_(address, pageProgress);
}

std::expected<void, sendFailure> liveWorld::announce(const flat& f) {
  return messenger_.Send(f, messageProgress);
}

std::expected<void, sendFailure> liveWorld::send(const std::string& text) {
  return messenger_.SendText(text, messageProgress);
}

bool liveWorld::stopAsked() { return ::stopAsked(); }

bool liveWorld::wait(std::chrono::nanoseconds duration) { return waitUnlessStopped(duration); }
