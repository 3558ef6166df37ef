#pragma once
// The system log sink. Standard error is kept for the lines a command prints on purpose, so
// diagnostics of the program itself go to syslog(3) under the ident "vesk" and nowhere else.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace vesk::platform {

void systemLog(std::string_view message);

// Tests observe what is logged: while a hook is set every message is also handed to it (on
// the logging thread). Pass an empty function to remove it.
void setSystemLogHook(std::function<void(std::string_view)> hook);

// A line that can come in floods (a refused datagram, a dropped knock): at most one a second
// reaches the log, and the next that does says how many went unlogged meanwhile, as
// " (N more <what> since the last report)". Any thread.
class ThrottledLog {
 public:
  explicit ThrottledLog(std::string what) : what_(std::move(what)) {}
  void log(std::string line);

 private:
  const std::string what_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_{};
  std::uint64_t leftOut_ = 0;
};

}  // namespace vesk::platform
