// The key-combination recorder with the keyboard events a real X11 desktop delivers: a private
// Xvfb server for this binary, the settings window on it, and clicks and keys sent through the
// server with xdotool, right-hand modifiers included.
#include "settings/X11TestSupport.hpp"

#include <QAbstractButton>

#include <string>
#include <utility>

#include "emit/KeyCodes.hpp"
#include "settings/actions/ActionCard.hpp"
#include "settings/actions/HotkeyRecorderModel.hpp"
#include "settings/actions/HotkeyRecorderView.hpp"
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

// Every key of the numeric keypad, pressed with Control on the server's keyboard, is stored as
// that keypad key, never as the main-row key that prints the same character.
TEST_F(RecorderX11Test, KeypadKeysAreRecordedAsKeypadKeys) {
  open(SettingsSection::actions);
  ActionCard* card = controller_->window()->findChild<ActionCard*>(QStringLiteral("actionCard.2"));
  ASSERT_NE(card, nullptr);
  HotkeyRecorderView* recorder = card->recorder();
  const std::pair<const char*, const char*> keys[] = {
      {"KP_0", "Keypad0"},  {"KP_1", "Keypad1"},        {"KP_2", "Keypad2"},         {"KP_3", "Keypad3"},
      {"KP_4", "Keypad4"},  {"KP_5", "Keypad5"},        {"KP_6", "Keypad6"},         {"KP_7", "Keypad7"},
      {"KP_8", "Keypad8"},  {"KP_9", "Keypad9"},        {"KP_Multiply", "KeypadMultiply"},
      {"KP_Add", "KeypadPlus"}, {"KP_Subtract", "KeypadMinus"}, {"KP_Divide", "KeypadDivide"},
      {"KP_Decimal", "KeypadDecimal"}, {"KP_Enter", "KeypadEnter"}, {"KP_Equal", "KeypadEquals"},
  };
  for (const auto& [keysym, name] : keys) {
    SCOPED_TRACE(keysym);
    clickOn(recorder->button());
    ASSERT_TRUE(testing::pumpUntil([&] { return recorder->model().recording(); }));
    xdotool({"key", std::string("ctrl+") + keysym});
    ASSERT_TRUE(testing::pumpUntil([&] { return !recorder->model().recording(); }));
    const HotkeySpec expected(*KeyCodes::code(name), HotkeyModifiers::control);
    EXPECT_EQ(settings_->hotkeyDraft(2), expected);
    EXPECT_EQ(settings_->bindings()[2], VeskAction::hotkey(expected));
    EXPECT_EQ(recorder->button()->text().toStdString(), std::string("Ctrl+") + name);
    EXPECT_FALSE(recorder->model().complaint());
  }
}

// A key the emitter has no code for still gets an answer: the recorder complains and goes on
// recording, and a real combination after it commits.
TEST_F(RecorderX11Test, AKeyWithoutACodeIsAnsweredNotSwallowed) {
  open(SettingsSection::actions);
  ActionCard* card = controller_->window()->findChild<ActionCard*>(QStringLiteral("actionCard.2"));
  ASSERT_NE(card, nullptr);
  HotkeyRecorderView* recorder = card->recorder();
  const HotkeySpec before = settings_->hotkeyDraft(2);

  clickOn(recorder->button());
  ASSERT_TRUE(testing::pumpUntil([&] { return recorder->model().recording(); }));
  xdotool({"key", "ctrl+dead_acute"});
  ASSERT_TRUE(testing::pumpUntil([&] { return recorder->model().complaint().has_value(); }));
  EXPECT_EQ(*recorder->model().complaint(), HotkeyRecorderModel::unsendableKeyComplaint);
  EXPECT_TRUE(recorder->model().recording());
  EXPECT_EQ(settings_->hotkeyDraft(2), before);
  ASSERT_TRUE(testing::pumpUntil([&] { return recorder->complaintLabel()->isVisible(); }));

  xdotool({"key", "dead_grave"});
  ASSERT_TRUE(testing::pumpUntil(
      [&] { return recorder->model().complaint() == std::string(HotkeyRecorderModel::bareKeyComplaint); }));
  EXPECT_TRUE(recorder->model().recording());

  xdotool({"key", "ctrl+alt+j"});
  ASSERT_TRUE(testing::pumpUntil([&] { return !recorder->model().recording(); }));
  EXPECT_EQ(settings_->hotkeyDraft(2), HotkeySpec::parsing("Ctrl+Opt+J"));
}

}  // namespace
}  // namespace vesk
