#pragma once
// The settings window on a real X server (X11Server.hpp), and input sent through the server
// with xdotool, so the window sees the key, click and wheel events a desktop really delivers.
// Main thread only, like the window.
//
// Usage:
//   const auto* const kX11 = ::testing::AddGlobalTestEnvironment(new testing::XvfbEnvironment);
//   class MyTest : public testing::X11SettingsTest {};
//   TEST_F(MyTest, X) { open(SettingsSection::actions); clickOn(widget); xdotool({"key", "ctrl+k"}); }
#include "X11Server.hpp"
#include "engine/EngineTestSupport.hpp"

#include <QApplication>
#include <QCursor>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Process.hpp"
#include "settings/PanelModel.hpp"
#include "settings/SettingsSection.hpp"
#include "settings/SettingsWindowController.hpp"

namespace vesk::testing {

// A real engine over the simulated machine and its settings window on the X server.
class X11SettingsTest : public EngineTest {
 protected:
  void TearDown() override {
    controller_.reset();
    EngineTest::TearDown();
  }

  void xdotool(const std::vector<std::string>& args) { testing::xdotool(args); }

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
