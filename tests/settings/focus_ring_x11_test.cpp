// Focus rings in the settings window under real X11 input (xdotool): the window opens without
// one though a control holds the focus, Tab brings the ring where the keyboard acts, a click
// takes it away again, and Tab reaches the key-combination recorder, which Space then starts.
#include "X11TestSupport.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>

#include <string>

#include "core/DetectorConfig.hpp"
#include "emit/HotkeyCombination.hpp"
#include "emit/VeskAction.hpp"
#include "platform/Defaults.hpp"
#include "settings/actions/ActionCard.hpp"
#include "settings/actions/HotkeyRecorderView.hpp"
#include "ui/Theme.hpp"
#include "ui/VeskButton.hpp"

namespace vesk {
namespace {

const auto* const kX11 = ::testing::AddGlobalTestEnvironment(new testing::XvfbEnvironment);

constexpr std::int64_t ms = 1'000'000;

class FocusRingX11Test : public testing::X11SettingsTest {
 protected:
  // Whether `w` draws anything for having the focus: its rendering as it is against its
  // rendering once the focus is taken from it (and given back).
  static bool drawsARing(QWidget* w) {
    const QImage with = w->grab().toImage();
    w->clearFocus();
    QCoreApplication::processEvents();
    const QImage without = w->grab().toImage();
    w->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    return with != without;
  }

  static std::string nameOf(const QWidget* w) {
    return w == nullptr ? "nothing" : std::string(w->metaObject()->className()) + " " + w->objectName().toStdString();
  }
};

TEST_F(FocusRingX11Test, ARingShowsOnlyOnceTheKeyboardIsUsedAndAClickTakesItAway) {
  // An earlier build's timing, so that the General page shows the migration notice and its
  // "Show" button.
  DetectorConfig old = DetectorConfig::defaults();
  old.gateWindowNs = 110 * ms;
  old.maxInterTapNs = 400 * ms;
  old.confirmWindowNs = 180 * ms;
  auto suite = platform::Defaults::suite("dev.vesk.settings");
  ASSERT_TRUE(suite);
  ASSERT_TRUE(suite->setData("detectorConfig", old.encodeJson()));
  open(SettingsSection::general);
  ASSERT_FALSE(settings_->migrationNotes().empty());
  QWidget* window = controller_->window();

  // Opened: a control holds the focus, and nothing shows it.
  ASSERT_TRUE(testing::pumpUntil([&] { return QApplication::focusWidget() != nullptr; }));
  QWidget* opened = QApplication::focusWidget();
  EXPECT_FALSE(Theme::showsFocusRing(opened)) << nameOf(opened);
  EXPECT_FALSE(drawsARing(opened)) << nameOf(opened) << " wears a ring though nothing was typed";

  // Tab: the ring is where the keyboard now acts.
  xdotool({"key", "Tab"});
  ASSERT_TRUE(testing::pumpUntil([&] { return QApplication::focusWidget() != opened; }));
  QWidget* tabbed = QApplication::focusWidget();
  ASSERT_NE(tabbed, nullptr);
  EXPECT_TRUE(Theme::showsFocusRing(tabbed)) << nameOf(tabbed);
  EXPECT_TRUE(drawsARing(tabbed)) << nameOf(tabbed);

  // A click on "Show" (which takes no focus itself): the window changes page and no ring is
  // left anywhere.
  auto* show = window->findChild<QAbstractButton*>(QStringLiteral("general.migrationNotice.show"));
  ASSERT_NE(show, nullptr);
  clickOn(show);
  ASSERT_TRUE(testing::pumpUntil([&] { return controller_->panel().section() == SettingsSection::advanced; }));
  testing::pumpFor(std::chrono::milliseconds(100));
  QWidget* after = QApplication::focusWidget();
  EXPECT_FALSE(Theme::showsFocusRing(after)) << nameOf(after);
  if (after != nullptr) {
    EXPECT_FALSE(drawsARing(after)) << nameOf(after) << " wears a ring after a click";
  }

  // The keyboard again: the ring comes back where the focus is.
  xdotool({"key", "shift+Tab"});
  ASSERT_TRUE(testing::pumpUntil([&] { return QApplication::focusWidget() != nullptr && Theme::showsFocusRing(QApplication::focusWidget()); }));
  EXPECT_TRUE(drawsARing(QApplication::focusWidget())) << nameOf(QApplication::focusWidget());
}

TEST_F(FocusRingX11Test, TabReachesTheRecordersButtonAndSpaceStartsRecording) {
  open(SettingsSection::actions);
  auto* card = controller_->window()->findChild<ActionCard*>(QStringLiteral("actionCard.2"));
  ASSERT_NE(card, nullptr);
  HotkeyRecorderView* recorder = card->recorder();
  QWidget* button = recorder->button();
  int presses = 0;
  for (; presses < 40 && QApplication::focusWidget() != button; ++presses) {
    QWidget* was = QApplication::focusWidget();
    xdotool({"key", "Tab"});
    ASSERT_TRUE(testing::pumpUntil([&] { return QApplication::focusWidget() != was; })) << "Tab moved on from " << nameOf(was);
  }
  ASSERT_EQ(QApplication::focusWidget(), button) << "after " << presses << " presses of Tab";
  EXPECT_TRUE(Theme::showsFocusRing(button));
  EXPECT_TRUE(drawsARing(button));

  // Space presses it: recording, and the keys that follow are the combination.
  xdotool({"key", "space"});
  ASSERT_TRUE(testing::pumpUntil([&] { return recorder->model().recording(); }));
  xdotool({"key", "ctrl+alt+k"});
  ASSERT_TRUE(testing::pumpUntil([&] { return !recorder->model().recording(); }));
  EXPECT_EQ(settings_->bindings()[2], VeskAction::hotkey(HotkeySpec::parsing("Ctrl+Opt+K")));
  // Committed on the key press; its release starts nothing.
  testing::pumpFor(std::chrono::milliseconds(200));
  EXPECT_FALSE(recorder->model().recording());

  // Space while recording is a key like any other, not a second press of the button.
  xdotool({"key", "space"});
  ASSERT_TRUE(testing::pumpUntil([&] { return recorder->model().recording(); }));
  xdotool({"key", "space"});
  ASSERT_TRUE(testing::pumpUntil([&] { return recorder->model().complaint().has_value(); }));
  EXPECT_TRUE(recorder->model().recording()) << "a bare Space is refused and recording goes on";
  xdotool({"key", "Escape"});
  ASSERT_TRUE(testing::pumpUntil([&] { return !recorder->model().recording(); }));
  EXPECT_EQ(settings_->bindings()[2], VeskAction::hotkey(HotkeySpec::parsing("Ctrl+Opt+K")));
  EXPECT_EQ(QApplication::focusWidget(), button);
}

}  // namespace
}  // namespace vesk
