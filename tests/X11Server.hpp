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
#include <vector>

#include <unistd.h>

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

// Runs xdotool on the test's X server ($DISPLAY) and waits for it; a failure fails the test.
inline void xdotool(const std::vector<std::string>& args) {
  std::string error;
  auto child = platform::ChildProcess::spawn(*findTool("xdotool"), args, platform::ChildProcess::Capture::standardError,
                                             &error);
  ASSERT_TRUE(child) << error;
  std::string out;
  const auto exit = child->wait([&](std::string_view b) { out += b; },
                                std::chrono::steady_clock::now() + std::chrono::seconds(30));
  ASSERT_TRUE(exit && exit->exited && exit->status == 0) << "xdotool failed: " << out;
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
    // VESK_TEST_SCREEN ("1024x600") gives a screen of another size.
    const char* size = std::getenv("VESK_TEST_SCREEN");
    const std::string screen = std::string(size != nullptr && *size != '\0' ? size : "1280x1024") + "x24";
    auto spawned = platform::ChildProcess::spawn(
        *xvfb, {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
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
    if (windowManager_) startWindowManager();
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
    if (manager_) {
      manager_->terminate();
      manager_->wait([](std::string_view) {}, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    }
    server_.stop();
  }

  // With true, a window manager that frames windows (openbox) runs on the server before the
  // application connects, so windows get title bars and frame margins as on a desktop.
  explicit XvfbEnvironment(bool windowManager = false) : windowManager_(windowManager) {}

 private:
  void startWindowManager() {
    const auto openbox = findTool("openbox");
    ASSERT_TRUE(openbox) << "openbox is missing; scripts/install-deps.sh installs it";
    // It runs the start-up command once it manages the screen.
    char marker[] = "/tmp/vesk-wm-ready-XXXXXX";
    const int fd = ::mkstemp(marker);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ::unlink(marker);
    std::string error;
    manager_.emplace(*platform::ChildProcess::spawn(*openbox, {"--sm-disable", "--startup", std::string("touch ") + marker},
                                                    platform::ChildProcess::Capture::standardOutput, &error));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::access(marker, F_OK) != 0 && std::chrono::steady_clock::now() < until) {
      const auto exit = manager_->wait([](std::string_view) {}, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
      ASSERT_FALSE(exit) << "openbox ended before it managed the screen";
    }
    ASSERT_EQ(::access(marker, F_OK), 0) << "openbox did not start";
    ::unlink(marker);
  }

  PrivateXvfb server_;
  bool windowManager_ = false;
  std::optional<platform::ChildProcess> manager_;
  QApplication* app_ = nullptr;
};

}  // namespace vesk::testing
