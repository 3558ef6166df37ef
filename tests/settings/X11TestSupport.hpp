#pragma once
// The settings window on a real X server: a private Xvfb for the whole test binary, the Qt
// application on it, and input sent through the server with xdotool, so the window sees the
// key, click and wheel events a desktop really delivers. Main thread only, like the window.
//
// Usage:
//   const auto* const kX11 = ::testing::AddGlobalTestEnvironment(new testing::XvfbEnvironment);
//   class MyTest : public testing::X11SettingsTest {};
//   TEST_F(MyTest, X) { open(SettingsSection::actions); clickOn(widget); xdotool({"key", "ctrl+k"}); }
#include "engine/EngineTestSupport.hpp"

#include <QApplication>
#include <QCursor>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/QtMainQueue.hpp"
#include "platform/Process.hpp"
#include "settings/PanelModel.hpp"
#include "settings/SettingsSection.hpp"
#include "settings/SettingsWindowController.hpp"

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

// A private X server for the whole binary, and the Qt application on it. The server picks a
// free display itself and reports it once it accepts connections; the application goes
// before the server does, since Qt ends a process whose X connection breaks.
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto xvfb = findTool("Xvfb");
    ASSERT_TRUE(xvfb) << "Xvfb is missing; scripts/install-deps.sh installs it";
    ASSERT_TRUE(findTool("xdotool")) << "xdotool is missing; scripts/install-deps.sh installs it";
    std::string error;
    server_.emplace(*platform::ChildProcess::spawn(
        *xvfb, {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
        platform::ChildProcess::Capture::standardOutput, &error));
    std::string out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      const auto exit = server_->wait([&](std::string_view bytes) { out += bytes; },
                                      std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
      ASSERT_FALSE(exit) << "Xvfb ended before it was ready";
    }
    ASSERT_NE(out.find('\n'), std::string::npos) << "Xvfb reported no display";
    display_ = ":" + out.substr(0, out.find('\n'));
    ::setenv("DISPLAY", display_.c_str(), 1);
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
    if (server_) {
      server_->terminate();
      server_->wait([](std::string_view) {}, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    }
  }

 private:
  std::optional<platform::ChildProcess> server_;
  std::string display_;
  QApplication* app_ = nullptr;
};

// A real engine over the simulated machine and its settings window on the X server.
class X11SettingsTest : public EngineTest {
 protected:
  void TearDown() override {
    controller_.reset();
    EngineTest::TearDown();
  }

  // Runs xdotool on the test's X server and waits for it.
  void xdotool(const std::vector<std::string>& args) {
    std::string error;
    auto child = platform::ChildProcess::spawn(*findTool("xdotool"), args,
                                               platform::ChildProcess::Capture::standardError, &error);
    ASSERT_TRUE(child) << error;
    std::string out;
    const auto exit = child->wait([&](std::string_view b) { out += b; },
                                  std::chrono::steady_clock::now() + std::chrono::seconds(30));
    ASSERT_TRUE(exit && exit->exited && exit->status == 0) << "xdotool failed: " << out;
  }

  // Puts the pointer over `at` in `w` (its centre by default), waiting until the server has it.
  // A synchronous move to where the pointer already is would wait for a motion that never
  // comes, so that move is left out.
  void pointAt(QWidget* w, std::optional<QPoint> at = std::nullopt) {
    const QPoint p = w->mapToGlobal(at.value_or(w->rect().center()));
    if (QCursor::pos() == p) return;
    xdotool({"mousemove", "--sync", std::to_string(p.x()), std::to_string(p.y())});
  }

  void clickOn(QWidget* w) {
    pointAt(w);
    xdotool({"click", "1"});
  }

  // The settings window on `section`, shown and active on the test's X server.
  void open(SettingsSection section) {
    makeEngine();
    controller_ = std::make_unique<SettingsWindowController>(*settings_, engine_);
    controller_->present(false);
    controller_->panel().setSection(section);
    QWidget* window = controller_->window();
    ASSERT_TRUE(pumpUntil([&] {
      return window->windowHandle() && window->windowHandle()->isExposed() && QApplication::activeWindow() == window;
    }));
  }

  std::unique_ptr<SettingsWindowController> controller_;
};

}  // namespace vesk::testing
