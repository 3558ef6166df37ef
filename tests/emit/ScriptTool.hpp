#pragma once
// A temporary directory holding small shell scripts that stand in for the `shortcuts` tool,
// and a collector for outcomes that arrive on other threads.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestFiles.hpp"

namespace vesk::testing {

class ScriptDir {
 public:
  ScriptDir() = default;
  ~ScriptDir() {
    // Children the test left running (a hung tool) go before their directory does.
    for (const auto& pidFile : pidFiles_) {
      if (auto pid = readPid(pidFile)) ::kill(*pid, SIGKILL);
    }
  }
  ScriptDir(const ScriptDir&) = delete;
  ScriptDir& operator=(const ScriptDir&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return (dir_.path() / name).string(); }

  // Writes an executable /bin/sh script; $D in the body is this directory.
  std::string script(const std::string& name, const std::string& body) {
    const std::string p = file(name);
    std::ofstream out(p, std::ios::binary);
    out << "#!/bin/sh\nD='" << dir_.path().string() << "'\n" << body << "\n";
    out.close();
    ::chmod(p.c_str(), 0755);
    return p;
  }

  // Remembers a file into which a script writes a pid to be killed at the end.
  void killAtEnd(const std::string& pidFileName) { pidFiles_.push_back(file(pidFileName)); }

  std::optional<pid_t> readPid(const std::string& pidFile) const {
    std::ifstream in(pidFile);
    long pid = 0;
    if (in >> pid && pid > 1) return static_cast<pid_t>(pid);
    return std::nullopt;
  }

  // The NUL-separated arguments a script wrote with `printf '%s\0' "$@"`.
  std::optional<std::vector<std::string>> readArgs(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string all = ss.str();
    std::vector<std::string> args;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i] == '\0') {
        args.push_back(all.substr(begin, i - begin));
        begin = i + 1;
      }
    }
    return args;
  }

  bool exists(const std::string& name) const { return std::filesystem::exists(dir_.path() / name); }

  // Polls for a file the script creates.
  bool waitForFile(const std::string& name, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (exists(name)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exists(name);
  }

 private:
  TempDir dir_;
  std::vector<std::string> pidFiles_;
};

template <class T>
class Collector {
 public:
  // Notifies under the lock: a waiter that has what it needs may destroy the collector as soon
  // as the lock is free, and a notify after unlocking would then touch a destroyed variable.
  void add(const T& value) {
    std::lock_guard lock(mutex_);
    items_.push_back(value);
    cv_.notify_all();
  }
  // Waits until `n` items arrived or the timeout passed; returns what arrived.
  std::vector<T> waitFor(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return items_.size() >= n; });
    return items_;
  }
  std::vector<T> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

}  // namespace vesk::testing
