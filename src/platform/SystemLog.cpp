#include "platform/SystemLog.hpp"

#include <syslog.h>

#include <mutex>
#include <string>

namespace vesk::platform {
namespace {

std::mutex& hookMutex() {
  static auto* m = new std::mutex;  // outlives every static destructor
  return *m;
}

std::function<void(std::string_view)>& hookSlot() {
  static auto* h = new std::function<void(std::string_view)>;
  return *h;
}

}  // namespace

void systemLog(std::string_view message) {
  static std::once_flag opened;
  // No LOG_PERROR and no LOG_CONS: nothing may reach standard error or the console.
  std::call_once(opened, [] { openlog("vesk", LOG_PID | LOG_NDELAY, LOG_USER); });
  // syslog takes a C string; an embedded NUL would cut the message short.
  std::string text(message);
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  syslog(LOG_NOTICE, "%s", text.c_str());

  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(hookMutex());
    hook = hookSlot();
  }
  if (hook) hook(text);
}

void setSystemLogHook(std::function<void(std::string_view)> hook) {
  std::lock_guard lock(hookMutex());
  hookSlot() = std::move(hook);
}

void ThrottledLog::log(std::string line) {
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (last_ != std::chrono::steady_clock::time_point{} && now - last_ < std::chrono::seconds(1)) {
      ++leftOut_;
      return;
    }
    last_ = now;
    if (leftOut_ > 0) line += " (" + std::to_string(leftOut_) + " more " + what_ + " since the last report)";
    leftOut_ = 0;
  }
  systemLog(line);
}

}  // namespace vesk::platform
