// The key-combination recorder with the keyboard events a real X11 desktop delivers: a private
// Xvfb server for this binary, the settings window on it, and clicks and keys sent through the
// server with xdotool, right-hand modifiers included.
#include "engine/EngineTestSupport.hpp"

#include <QAbstractButton>
#include <QApplication>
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
#include "settings/ActionCard.hpp"
#include "settings/PanelModel.hpp"
#include "settings/SettingsSection.hpp"
#include "settings/SettingsWindowController.hpp"
#include "settings/HotkeyRecorderModel.hpp"
#include "settings/HotkeyRecorderView.hpp"
#include "ui/ThemedLabel.hpp"
#include "ui/VeskButton.hpp"

namespace vesk {
namespace {

using platform::ChildProcess;

std::optional<std::string> findTool(const std::string& name) {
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
    server_.emplace(*ChildProcess::spawn(*xvfb, {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                                         ChildProcess::Capture::standardOutput, &error));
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
  std::optional<ChildProcess> server_;
  std::string display_;
  QApplication* app_ = nullptr;
};

const auto* const kX11 = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

class RecorderX11Test : public testing::EngineTest {
 protected:
  void TearDown() override {
    controller_.reset();
    EngineTest::TearDown();
  }

  // Runs xdotool on the test's X server and waits for it.
  void xdotool(const std::vector<std::string>& args) {
    std::string error;
    auto child = ChildProcess::spawn(*findTool("xdotool"), args, ChildProcess::Capture::standardError, &error);
    ASSERT_TRUE(child) << error;
    std::string out;
    const auto exit = child->wait([&](std::string_view b) { out += b; },
                                  std::chrono::steady_clock::now() + std::chrono::seconds(30));
    ASSERT_TRUE(exit && exit->exited && exit->status == 0) << "xdotool failed: " << out;
  }

  void clickOn(QWidget* w) {
    const QPoint p = w->mapToGlobal(w->rect().center());
    xdotool({"mousemove", "--sync", std::to_string(p.x()), std::to_string(p.y()), "click", "1"});
  }

  // The settings window on its Actions page, active on the test's X server.
  void open() {
    makeEngine();
    controller_ = std::make_unique<SettingsWindowController>(*settings_, engine_);
    controller_->present(false);
    controller_->panel().setSection(SettingsSection::actions);
    QWidget* window = controller_->window();
    ASSERT_TRUE(testing::pumpUntil([&] {
      return window->windowHandle() && window->windowHandle()->isExposed() && QApplication::activeWindow() == window;
    }));
  }

  std::unique_ptr<SettingsWindowController> controller_;
};

TEST_F(RecorderX11Test, KeysPressedOnARealKeyboardAreRecorded) {
  open();
  ActionCard* card = controller_->window()->findChild<ActionCard*>(QStringLiteral("actionCard.2"));
  ASSERT_NE(card, nullptr);
  HotkeyRecorderView* recorder = card->recorder();

  clickOn(recorder->button());
  ASSERT_TRUE(testing::pumpUntil([&] { return recorder->model().recording(); }));
  EXPECT_EQ(recorder->button()->text(), "Press keys…");
  xdotool({"key", "ctrl+alt+k"});
  ASSERT_TRUE(testing::pumpUntil([&] { return !recorder->model().recording(); }));
  EXPECT_EQ(recorder->button()->text(), "Ctrl+Opt+K");
  EXPECT_EQ(settings_->hotkeyDraft(2), HotkeySpec::parsing("Ctrl+Opt+K"));
  EXPECT_EQ(settings_->bindings()[2], VeskAction::hotkey(HotkeySpec::parsing("Ctrl+Opt+K")));
  EXPECT_FALSE(recorder->model().complaint());

  // The right-hand Super key alone: the bare right Command, with the typing-key complaint.
  clickOn(recorder->button());
  ASSERT_TRUE(testing::pumpUntil([&] { return recorder->model().recording(); }));
  // Asked for the Super_R key symbol, xdotool first presses the first key of its modifier,
  // the left Super; the right key alone is sent by its key code, <RWIN> of the server's evdev
  // keymap.
  xdotool({"key", "134"});
  ASSERT_TRUE(testing::pumpUntil([&] { return !recorder->model().recording(); }));
  const HotkeySpec rightCommand(54, HotkeyModifiers{});
  EXPECT_EQ(settings_->hotkeyDraft(2), rightCommand);
  EXPECT_EQ(settings_->bindings()[2], VeskAction::hotkey(rightCommand));
  EXPECT_EQ(recorder->button()->text(), "RCmd");
  const std::string complaint = "RCmd" + std::string(HotkeyRecorderModel::typingKeySuffix);
  EXPECT_EQ(recorder->model().complaint(), complaint);
  EXPECT_EQ(recorder->complaintLabel()->text().toStdString(), complaint);
  EXPECT_FALSE(recorder->complaintLabel()->isHidden());
}

}  // namespace
}  // namespace vesk
