// The key-combination recorder with the keyboard events a real X11 desktop delivers: a private
// Xvfb server for this binary, the settings window on it, and clicks and keys sent through the
// server with xdotool, right-hand modifiers included.
#include "X11TestSupport.hpp"

#include <QAbstractButton>

#include <string>

#include "settings/ActionCard.hpp"
#include "settings/HotkeyRecorderModel.hpp"
#include "settings/HotkeyRecorderView.hpp"
#include "ui/ThemedLabel.hpp"
#include "ui/VeskButton.hpp"

namespace vesk {
namespace {

const auto* const kX11 = ::testing::AddGlobalTestEnvironment(new testing::XvfbEnvironment);

class RecorderX11Test : public testing::X11SettingsTest {};

TEST_F(RecorderX11Test, KeysPressedOnARealKeyboardAreRecorded) {
  open(SettingsSection::actions);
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
