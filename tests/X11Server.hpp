#pragma once
// A private Xvfb for the whole test binary and the Qt application on it, with the main queue
// bound to its event loop: the X11 tests' counterpart of QtTestApp.hpp. Main thread only.
//
// Usage:
//   const auto* const kX11 = ::testing::AddGlobalTestEnvironment(new vesk::testing::XvfbEnvironment);
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "engine/QtMainQueue.hpp"
#include "platform/Process.hpp"

namespace vesk::testing {

inline std::optional<std::string> findTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (platform::isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

// A private X server: it picks a free display itself and reports it once it accepts
// connections. Ended (SIGTERM) when it goes out of scope, unless kill() ended it already.
class PrivateXvfb {
 public:
  // False, with the reason in `error`, when the server could not be started or reported no
  // display within a generous bound.
  bool start(std::string* error) {
    const auto xvfb = findTool("Xvfb");
    if (!xvfb) {
      *error = "Xvfb is missing; scripts/install-deps.sh installs it";
      return false;
    }
    auto spawned = platform::ChildProcess::spawn(
        *xvfb, {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
        platform::ChildProcess::Capture::standardOutput, error);
    if (!spawned) return false;
    server_.emplace(std::move(*spawned));
    std::string out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      const auto exit = server_->wait([&](std::string_view bytes) { out += bytes; },
                                      std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
      if (exit) {
        *error = "Xvfb ended before it was ready";
        return false;
      }
    }
    if (out.find('\n') == std::string::npos) {
      *error = "Xvfb reported no display";
      return false;
    }
    display_ = ":" + out.substr(0, out.find('\n'));
    return true;
  }

  ~PrivateXvfb() { stop(); }

  // Ends the server (SIGTERM) and waits for it to be gone.
  void stop() {
    if (!server_ || server_->exitStatus()) return;
    server_->terminate();
    server_->wait([](std::string_view) {}, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  }

  const std::string& display() const { return display_; }

  // Ends the server at once with `signo` and waits for it to be gone.
  void kill(int signo) {
    if (!server_ || server_->exitStatus()) return;
    ::kill(server_->pid(), signo);
    server_->wait([](std::string_view) {}, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  }

 private:
  std::optional<platform::ChildProcess> server_;
  std::string display_;
};

// A private X server for the whole binary, and the Qt application on it. The application goes
// before the server does, since Qt ends a process whose X connection breaks.
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(findTool("xdotool")) << "xdotool is missing; scripts/install-deps.sh installs it";
    std::string error;
    ASSERT_TRUE(server_.start(&error)) << error;
    ::setenv("DISPLAY", server_.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "vesk-test";
    static char* argv[] = {name, nullptr};
    bindMainQueueToQt();
    app_ = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }

  void TearDown() override {
    QCoreApplication::processEvents();
    delete app_;
    app_ = nullptr;
    server_.stop();
  }

 private:
  PrivateXvfb server_;
  QApplication* app_ = nullptr;
};

}  // namespace vesk::testing
