#pragma once
// What reaches the system log while a LogCapture lives: every line, from any thread, kept in
// order. One capture at a time, since the log has one hook.
#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SystemLog.hpp"

namespace vesk::testing {

class LogCapture {
 public:
  LogCapture() {
    platform::setSystemLogHook([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { platform::setSystemLogHook({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines that hold `text`, in the order they came.
  std::vector<std::string> with(std::string_view text) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  std::size_t count(std::string_view text) const { return with(text).size(); }
  bool contains(std::string_view text) const { return count(text) > 0; }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace vesk::testing
