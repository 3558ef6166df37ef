// The General and Advanced pages and the experimental card in the real settings window, on a
// real engine over the simulated machine: permissions, the migration notice and card, the
// status card, the timing sliders and their read-outs, the resonator switch, and renderings
// of the four pages in both appearances.
#include "engine/EngineTestSupport.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QSlider>
#include <QWidget>
#include <QVariantAnimation>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "platform/Defaults.hpp"
#include "settings/AdvancedPage.hpp"
#include "settings/GeneralPage.hpp"
#include "settings/PageParts.hpp"
#include "settings/PanelModel.hpp"
#include "settings/SettingsView.hpp"
#include "settings/SettingsWindowController.hpp"
#include "settings/monitor/TapMonitorView.hpp"
#include "ui/Readout.hpp"
#include "ui/SliderRow.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"
#include "ui/ToggleSwitch.hpp"
#include "ui/Motion.hpp"
#include "ui/VeskButton.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Drives the settings window in-process: tests call widget, engine and store methods directly,
// then compare the widgets with the stored settings and the engine's live configuration. A change
// made in a widget goes through settings_ to the engine and back to the read-outs, while a change
// to the simulated machine reaches the window when engine_->watchdog() reads it. open() makes an
// engine only if the test has none yet, so anything start-up must find, such as a revoked
// permission or an old configuration, has to be in place first. The window works on settings_ and
// engine_, so it is torn down before either is replaced. Fades and window exposure need a turning
// event loop, which is why those checks wait in pumpUntil.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new testing::QtEnvironment);

// Nanoseconds in one millisecond. The detector's times are stored in nanoseconds, so 110 * ms is
// 110'000'000.
constexpr std::int64_t ms = 1'000'000;

// Searches all descendants by object name and type. A miss is recorded with EXPECT because ASSERT
// cannot be used in a function that returns a value, so the test goes on and the caller gets null.
template <class T = QWidget>
T* find(QWidget* root, const QString& name) {
  T* w = root->findChild<T*>(name);
  EXPECT_NE(w, nullptr) << name.toStdString();
  return w;
}

// QAbstractButton::click() also works on a hidden button, so visibility is checked first; without
// that a test could press something the user cannot see. A failed ASSERT leaves only this helper,
// and the calling test continues.
void click(QAbstractButton* b) {
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->isVisible() && b->isEnabled()) << b->objectName().toStdString();
  b->click();
}

// Shown on screen: the widget and every ancestor up to the window.
bool shown(QWidget* w) { return w && w->isVisible(); }

// Gives an empty string when the widget is missing; find has already recorded the failure by then.
QString readout(QWidget* root, const QString& name) {
  auto* r = find<Readout>(root, name);
  return r ? r->value() : QString();
}

// Reads the label's text as displayed, so it covers the two-part form too, such as "700 ms → 220
// ms" when the stored value is not the one in force.
QString sliderReadout(QWidget* root, const QString& row) {
  auto* r = find<SliderRow>(root, row);
  return r ? r->readoutLabel()->text() : QString();
}

// The colour at the centre of a widget, as the window renders it.
QColor centreColour(QWidget* window, QWidget* w) {
  // Twice the window's size with a pixel ratio of 2, so the window is drawn at double resolution.
  // A logical centre of (30, 40) is therefore read at pixel (60, 80).
  QImage image(window->size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  // A new QImage holds uninitialised memory, so it has to be filled before anything is drawn on
  // it.
  image.fill(Qt::transparent);
  window->render(&image);
  const QPoint c = w->mapTo(window, w->rect().center());
  return image.pixelColor(c * 2);
}

// Compares red, green and blue separately and ignores alpha. The limit is inclusive: with 24, a
// red of 200 matches 224 but not 225, and one channel outside it is enough to fail.
bool near(const QColor& a, const QColor& b, int tolerance = 24) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Fixture that adds a settings window to the engine test base. The base supplies the engine, the
// store and the simulated machine; controller_ is the only state added here.
class SettingsPagesTest : public testing::EngineTest {
 protected:
  // PATH changes for the whole process, and only after the base set-up has run. A program started
  // by its bare name from then on is not found.
  void SetUp() override {
    testing::EngineTest::SetUp();
    // No desktop handler: opening a pane only writes to the system log.
    ::setenv("PATH", "/nonexistent", 1);
  }

  // The window goes first because it was built on settings_ and engine_, which the base tear-down
  // must be free to release.
  void TearDown() override {
    controller_.reset();
    testing::EngineTest::TearDown();
  }

  // Stores a detector configuration before the store is opened, as an earlier build left it.
  void storeConfigBeforeLaunch(const DetectorConfig& c) {
    auto suite = platform::Defaults::suite("dev.vesk.settings");
    ASSERT_TRUE(suite);
    // Same key and JSON form that the tests read back with decodeJson. A failed ASSERT returns
    // from this helper only.
    ASSERT_TRUE(suite->setData("detectorConfig", c.encodeJson()));
  }

  // Returns the controller that the fixture still owns. A new controller is built before
  // assignment destroys the old one, so a test that opens repeatedly resets controller_ itself to
  // avoid having two windows alive at once.
  SettingsWindowController& open(SettingsSection section = SettingsSection::general) {
    if (!engine_) makeEngine();
    controller_ = std::make_unique<SettingsWindowController>(*settings_, engine_);
    controller_->present(false);
    controller_->panel().setSection(section);
    // windowHandle() is null until the native window exists, hence the check before isExposed().
    // Rendering and focus checks rely on the window being exposed when open() returns.
    EXPECT_TRUE(testing::pumpUntil([&] { return window()->windowHandle() && window()->windowHandle()->isExposed(); }));
    return *controller_;
  }

  // Valid only between open() and a reset of controller_, since it dereferences the pointer
  // unchecked.
  QWidget* window() const { return controller_->window(); }

  std::unique_ptr<SettingsWindowController> controller_;
};

// ---- General

TEST_F(SettingsPagesTest, PermissionCardShowsWhatIsMissingAndGoesAtTheNextRecheck) {
  // Revoked before the engine is made, so the first reading of the permissions already finds one
  // missing and the card is there when the window opens.
  ASSERT_EQ(sim({"revoke", "accessibility"}), 0);
  makeEngine();
  auto& c = open();
  QWidget* w = c.window();
  auto* card = find(w, "general.permissionCard");
  ASSERT_TRUE(shown(card));
  auto* input = find<PermissionStatusRow>(w, "permission.inputMonitoring");
  auto* access = find<PermissionStatusRow>(w, "permission.accessibility");
  EXPECT_TRUE(input->granted());
  EXPECT_EQ(input->pill()->text(), QStringLiteral("Granted"));
  EXPECT_EQ(input->pill()->tone(), Tone::green);
  EXPECT_EQ(input->dot()->tone(), Tone::green);
  EXPECT_FALSE(shown(input->button()));
  EXPECT_FALSE(access->granted());
  EXPECT_EQ(access->pill()->text(), QStringLiteral("Not granted"));
  EXPECT_EQ(access->pill()->tone(), Tone::red);
  EXPECT_EQ(access->dot()->tone(), Tone::red);
  ASSERT_TRUE(shown(access->button()));
  EXPECT_EQ(access->button()->text(), QStringLiteral("Open System Settings"));
  // The dots as drawn: green and red of the light palette.
  EXPECT_TRUE(near(centreColour(w, input->dot()), Theme::palette(Appearance::light).green));
  EXPECT_TRUE(near(centreColour(w, access->dot()), Theme::palette(Appearance::light).red));
  // The button asks the system for the grant.
  click(access->button());
  // One click makes exactly one request. The request does not grant anything by itself, so the
  // card has to stay.
  EXPECT_EQ(platform::permissionRequestCount("accessibility"), 1);
  EXPECT_TRUE(shown(card));  // nothing changes until the permissions are read again

  // This changes only the simulated machine. The card is still shown on the next line because the
  // engine has not read the permissions again; watchdog() does that without waiting for a timer.
  ASSERT_EQ(sim({"grant", "all"}), 0);
  EXPECT_TRUE(shown(card));
  engine_->watchdog();  // the engine's one-second re-check
  EXPECT_TRUE(testing::pumpUntil([&] { return !shown(card); }));  // once it has faded out
}

TEST_F(SettingsPagesTest, ForcedPermissionsStandInForTheEngines) {
  ASSERT_EQ(sim({"revoke", "all"}), 0);
  makeEngine();
  // Declared before the view that refers to it, so it is destroyed after the view.
  PanelModel panel;
  SettingsView::Options options;
  // The machine has every permission revoked while these options claim both are granted. A hidden
  // card therefore proves that the forced state wins over the engine's.
  options.forcedPermissions = PermissionState{true, true};
  SettingsView view(*settings_, engine_, panel, options);
  view.show();
  EXPECT_FALSE(shown(find(&view, "general.permissionCard")));
}

TEST_F(SettingsPagesTest, MigrationNoticeShowLeadsToAdvancedAndGotItRemovesBoth) {
  DetectorConfig old = DetectorConfig::defaults();
  old.gateWindowNs = 110 * ms;
  old.maxInterTapNs = 400 * ms;
  old.confirmWindowNs = 180 * ms;
  storeConfigBeforeLaunch(old);
  makeEngine();
  // Precondition for everything below: without notes there would be neither a notice nor a card to
  // look for.
  ASSERT_FALSE(settings_->migrationNotes().empty());
  auto& c = open();
  QWidget* w = c.window();
  auto* notice = find(w, "general.migrationNotice");
  ASSERT_TRUE(shown(notice));
  // Above the status card.
  EXPECT_LT(notice->mapTo(w, QPoint()).y(), find(w, "general.statusCard")->mapTo(w, QPoint()).y());

  click(find<QAbstractButton>(w, "general.migrationNotice.show"));
  EXPECT_EQ(c.panel().section(), SettingsSection::advanced);
  // Show only moves to the Advanced page. The notes have to survive it, since the card there is
  // filled from them.
  EXPECT_FALSE(settings_->migrationNotes().empty());
  auto* card = find(w, "advanced.migrationCard");
  ASSERT_TRUE(shown(card));
  const auto entries = card->findChildren<QWidget*>(QStringLiteral("advanced.note"));
  // One entry for each note. It is an ASSERT because entries[0] is read next.
  ASSERT_EQ(entries.size(), static_cast<qsizetype>(settings_->migrationNotes().size()));
  const auto& first = settings_->migrationNotes().front();
  EXPECT_EQ(entries[0]->findChild<QLabel*>(QStringLiteral("note.field"))->text().toStdString(), first.field);
  EXPECT_EQ(entries[0]->findChild<QLabel*>(QStringLiteral("note.change"))->text().toStdString(),
            first.was + " \u2192 " + first.now);
  EXPECT_EQ(entries[0]->findChild<QLabel*>(QStringLiteral("note.why"))->text().toStdString(), first.why);

  click(find<QAbstractButton>(w, "advanced.migrationCard.gotIt"));
  EXPECT_TRUE(settings_->migrationNotes().empty());
  EXPECT_TRUE(testing::pumpUntil([&] { return !shown(card); }));
  // Back to General before the check, because a widget on a page that is not showing is invisible
  // anyway and the expectation would prove nothing.
  c.panel().setSection(SettingsSection::general);
  EXPECT_FALSE(shown(notice));
}

TEST_F(SettingsPagesTest, StatusCardFollowsTheEngine) {
  struct Row {
    const char* sensor;
    bool revokeInput;
    bool enable;
    EngineStatus::Case expected;
    Tone dot;
    const char* label;
  };
  // One row for each status tried: switched off, running, input permission missing, and sensor
  // absent. The last three enable the engine, so only the machine's state tells them apart.
  const Row rows[] = {
      {"normal", false, false, EngineStatus::Case::off, Tone::secondary, "Off"},
      {"normal", false, true, EngineStatus::Case::running, Tone::green, "Listening"},
      {"normal", true, true, EngineStatus::Case::needsPermission, Tone::orange, "Needs permission"},
      {"absent", false, true, EngineStatus::Case::sensorLost, Tone::orange, "Sensor unavailable"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // The window from the previous row still uses the engine that makeEngine() is about to
    // replace, so it goes first.
    controller_.reset();
    // Starts from a fresh state so that a row's missing sensor or permission does not carry over
    // to the next. That also drops the Shortcuts tool path, which is why it is set again.
    machine_ = platform::MachineState{};
    machine_.shortcutsTool = (dir_ / "no-shortcuts-tool").string();
    machine_.sensor = r.sensor;
    machine_.inputMonitoring = !r.revokeInput;
    writeMachine();
    makeEngine();
    if (r.enable) {
      engine_->setEnabled(true);
      ASSERT_TRUE(settle());
    }
    ASSERT_EQ(engine_->status().kind(), r.expected) << engine_->status().description();
    QWidget* w = open().window();
    EXPECT_EQ(find<StatusDot>(w, "general.statusDot")->tone(), r.dot);
    EXPECT_EQ(find<QLabel>(w, "general.statusLabel")->text(), QString::fromUtf8(r.label));
    const bool running = r.expected == EngineStatus::Case::running;
    EXPECT_EQ(find<TapMonitorView>(w, "general.tapMonitor")->armed(), running);
    // The live numbers on Advanced are dimmed unless detection runs.
    auto* numbers = w->findChild<QWidget*>(QStringLiteral("advanced.monitorNumbers"));
    // Looked up with findChild rather than find, because null is an expected answer here and must
    // not count as a failure.
    if (!numbers) {  // the Advanced page is made the first time it is shown
      controller_->panel().setSection(SettingsSection::advanced);
      controller_->panel().setSection(SettingsSection::general);
      numbers = find(w, "advanced.monitorNumbers");
    }
    ASSERT_NE(numbers, nullptr);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(numbers->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), running ? 1.0 : 0.4);
    EXPECT_EQ(readout(w, "general.lastLatency"), QString::fromUtf8("\u2014"));
    EXPECT_EQ(readout(w, "general.tapsFired"), QStringLiteral("0"));
    // The rate is checked only for the rows where it must be zero; with detection running this
    // test fixes no value for it.
    if (r.expected != EngineStatus::Case::running) {
      EXPECT_EQ(readout(w, "general.sampleRate"), QStringLiteral("0 Hz"));
    }
    // Stops detection and lets the engine settle before the next row swaps the machine and the
    // engine.
    engine_->setEnabled(false);
    settle();
  }
}

TEST_F(SettingsPagesTest, EnableSwitchWritesOnlyWhenTheUserFlipsIt) {
  makeEngine();
  QWidget* w = open().window();
  auto* toggle = find<ToggleSwitch>(w, "general.enable");
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_TRUE(settings_->enabled());
  click(toggle);
  EXPECT_FALSE(settings_->enabled());
  // Read through a separate handle on the stored suite, which shows that the click reached the
  // stored defaults and not just the settings object in memory.
  EXPECT_EQ(platform::Defaults::suite("dev.vesk.settings")->boolean("enabled"), false);
  // Changed elsewhere (the menu): the switch follows without writing back.
  settings_->setEnabled(true);
  EXPECT_TRUE(toggle->isChecked());
}

TEST_F(SettingsPagesTest, ASingleTapWithNothingBoundShowsTheLastSeenLine) {
  makeEngine();
  engine_->setEnabled(true);
  // The order matters from here on: the engine has to be running and the detector settled before
  // the tap is sent, or the tap might not be recognised as a gesture.
  ASSERT_TRUE(testing::pumpUntil([&] { return engine_->status() == EngineStatus::running(); }));
  ASSERT_TRUE(platform::hid::ensureControlSocket());
  QWidget* w = open().window();
  auto* line = find<QLabel>(w, "general.unboundLine");
  EXPECT_FALSE(shown(line));
  EXPECT_EQ(find<QLabel>(w, "general.statusLabel")->text(), QStringLiteral("Listening"));
  EXPECT_TRUE(find<TapMonitorView>(w, "general.tapMonitor")->armed());
  ASSERT_TRUE(letTheDetectorSettle());
  ASSERT_EQ(sim({"tap", "count=1"}), 0);
  // Waits for the engine to report the gesture. The line is then expected at once, with no further
  // pumping in between.
  ASSERT_TRUE(testing::pumpUntil([&] { return engine_->lastUnboundGesture().has_value(); }));
  ASSERT_TRUE(shown(line));
  EXPECT_EQ(line->text(), GeneralPage::lastSeenText(1));
  // Bound to a key combination, the same gesture is no longer "nothing bound".
  settings_->setActionKind(VeskAction::Kind::hotkey, 1);
  // No new tap is sent: giving the single tap an action is enough to take the line away.
  EXPECT_FALSE(shown(line));
  engine_->setEnabled(false);
  settle();
}

// Covers the singular and the plural: 1 gives "1 tap" and 3 gives "3 taps".
TEST_F(SettingsPagesTest, UnboundGestureLine) {
  EXPECT_EQ(GeneralPage::lastSeenText(1), QString::fromUtf8("Last seen: 1 tap \u2014 nothing bound to it, so Vesk did nothing."));
  EXPECT_EQ(GeneralPage::lastSeenText(3), QString::fromUtf8("Last seen: 3 taps \u2014 nothing bound to it, so Vesk did nothing."));
}

// ---- Advanced

TEST_F(SettingsPagesTest, MaxGapSliderWritesTheStoreAndTheDetectorOnEveryStep) {
  makeEngine();
  QWidget* w = open(SettingsSection::advanced).window();
  auto* row = find<SliderRow>(w, "advanced.maxGap");
  QSlider* slider = row->slider();
  EXPECT_EQ(row->readoutLabel()->text(), QStringLiteral("220 ms"));
  // Two steps down, as the keyboard takes them: each one is stored and runs at once.
  for (std::int64_t expected : {210 * ms, 200 * ms}) {
    // triggerAction moves the slider by its single step, so the step size is tested too: from 220
    // ms, one step of 10 ms gives 210 and the next 200. Both are below the 220 ms confirm window,
    // so the live value equals the stored one.
    slider->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(settings_->config().maxInterTapNs, expected);
    EXPECT_EQ(engine_->liveConfig().maxInterTapNs, expected);
    // Decoded from the stored bytes, to show that each step is saved at once and not only when the
    // slider is released.
    const auto kept = DetectorConfig::decodeJson(*platform::Defaults::suite("dev.vesk.settings")->data("detectorConfig"));
    EXPECT_EQ(kept.maxInterTapNs, expected);
    EXPECT_EQ(row->readoutLabel()->text().toStdString(), PageParts::whole(expected / 1e6) + " ms");
  }
  // Above the confirm window: stored as set, run at the confirm window.
  slider->setValue(row->positionOf(300));
  // positionOf turns 300 ms into the slider's own integer position. The store keeps 300 ms, but
  // the gap in force is held to the 220 ms confirm window, and the read-out shows both numbers.
  EXPECT_EQ(settings_->config().maxInterTapNs, 300 * ms);
  EXPECT_EQ(engine_->liveConfig().maxInterTapNs, 220 * ms);
  EXPECT_EQ(row->readoutLabel()->text(), QString::fromUtf8("300 ms \u2192 220 ms"));
}

TEST_F(SettingsPagesTest, StoredValuesOutsideTheRangesAreShownAndKept) {
  DetectorConfig stored = DetectorConfig::defaults();
  stored.maxInterTapNs = 700 * ms;
  makeEngine();
  settings_->setConfig(stored);
  QWidget* w = open(SettingsSection::advanced).window();
  EXPECT_EQ(sliderReadout(w, "advanced.maxGap"), QString::fromUtf8("700 ms \u2192 220 ms"));
  const auto issues = w->findChildren<QLabel*>(QStringLiteral("advanced.issue"));
  // Exactly one issue is listed: 700 ms is above the 220 ms confirm window, and the other values
  // are defaults. The ASSERT also guards the issues[0] reads below.
  ASSERT_EQ(issues.size(), 1);
  EXPECT_TRUE(issues[0]->text().startsWith(QStringLiteral("Max gap between taps: "))) << issues[0]->text().toStdString();
  EXPECT_EQ(static_cast<ThemedLabel*>(issues[0])->tone(), Tone::orange);
  EXPECT_TRUE(shown(issues[0]));
  EXPECT_EQ(settings_->config().maxInterTapNs, 700 * ms);

  // Below and above the sliders' ranges: showing and refreshing the page writes nothing.
  stored = DetectorConfig::defaults();
  // The confirm window and the refractory time lie outside their sliders' ranges on opposite
  // sides, so a slider that wrote back its clamped position would change the stored value.
  stored.confirmWindowNs = 120 * ms;
  stored.maxInterTapNs = 900 * ms;
  stored.refractoryNs = 20'000 * ms;
  settings_->setConfig(stored);
  // Kept as raw JSON text, so even a rewrite of the stored data in another form would show up.
  const std::string before = *platform::Defaults::suite("dev.vesk.settings")->data("detectorConfig");
  // Leaving the page, returning to it, running the engine's re-check and turning the event loop
  // each give the page a chance to refresh; none of them may write.
  controller_->panel().setSection(SettingsSection::general);
  controller_->panel().setSection(SettingsSection::advanced);
  engine_->watchdog();
  testing::pumpFor(milliseconds(20));
  EXPECT_EQ(settings_->config(), stored);
  EXPECT_EQ(*platform::Defaults::suite("dev.vesk.settings")->data("detectorConfig"), before);
  EXPECT_EQ(sliderReadout(w, "advanced.confirmWindow"), QStringLiteral("120 ms"));
  // The confirm window in force is 120 ms, so the 900 ms gap is held to 120 ms.
  EXPECT_EQ(sliderReadout(w, "advanced.maxGap"), QString::fromUtf8("900 ms \u2192 120 ms"));
  // Refractory never shows the value in force, even when coherence caps it.
  EXPECT_NE(engine_->liveConfig().refractoryNs, stored.refractoryNs);
  EXPECT_EQ(sliderReadout(w, "advanced.refractory"), QStringLiteral("20000 ms"));
}

TEST_F(SettingsPagesTest, ResetToDefaultsKeepsTheCalibratedTiming) {
  makeEngine();
  DetectorConfig stored = DetectorConfig::defaults();
  // Reset is expected to use this calibrated time for both the gap and the confirm window: 400 and
  // 300 ms become 243 ms. Refractory has no calibrated value here and goes from 900 to 600 ms.
  stored.calibratedInterTapNs = 243 * ms;
  stored.maxInterTapNs = 400 * ms;
  stored.confirmWindowNs = 300 * ms;
  stored.refractoryNs = 900 * ms;
  settings_->setConfig(stored);
  QWidget* w = open(SettingsSection::advanced).window();
  click(find<QAbstractButton>(w, "advanced.reset"));
  EXPECT_EQ(settings_->config().maxInterTapNs, 243 * ms);
  EXPECT_EQ(settings_->config().confirmWindowNs, 243 * ms);
  EXPECT_EQ(sliderReadout(w, "advanced.maxGap"), QStringLiteral("243 ms"));
  EXPECT_EQ(sliderReadout(w, "advanced.confirmWindow"), QStringLiteral("243 ms"));
  EXPECT_EQ(sliderReadout(w, "advanced.refractory"), QStringLiteral("600 ms"));
  EXPECT_EQ(readout(w, "advanced.confirmWindowInForce"), QStringLiteral("243 ms"));
  // Without a calibrated time, the shipped 220 ms.
  stored.calibratedInterTapNs.reset();
  // Also puts back the 400, 300 and 900 ms from before the first reset, so the second click has
  // something to change.
  settings_->setConfig(stored);
  click(find<QAbstractButton>(w, "advanced.reset"));
  EXPECT_EQ(sliderReadout(w, "advanced.maxGap"), QStringLiteral("220 ms"));
  EXPECT_EQ(sliderReadout(w, "advanced.confirmWindow"), QStringLiteral("220 ms"));
}

TEST_F(SettingsPagesTest, MillisecondBindingStoresOnlyWhatFits) {
  makeEngine();
  // Binds one configuration field, chosen by member pointer, to a pair of functions that work in
  // milliseconds. get divides the stored 220'000'000 ns down to 220.0, and set does the reverse.
  DoubleBinding b = AdvancedPage::msBinding(*settings_, &DetectorConfig::maxInterTapNs);
  EXPECT_DOUBLE_EQ(b.get(), 220.0);
  b.set(250.9999);  // truncated toward zero
  EXPECT_EQ(settings_->config().maxInterTapNs, 250'999'900);
  const DetectorConfig before = settings_->config();
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     9.3e12, -9.3e12, 1e300}) {
    // NaN, the infinities and values beyond 64-bit nanoseconds are ignored and the configuration
    // stays as it was. For example, 9.3e12 ms would be 9.3e18 ns, above the largest value of about
    // 9.22e18.
    b.set(bad);
    EXPECT_EQ(settings_->config(), before) << bad;
  }
  EXPECT_EQ(AdvancedPage::nanosecondsFromMilliseconds(-1.5), -1'500'000);
  EXPECT_EQ(AdvancedPage::nanosecondsFromMilliseconds(9'000'000'000'000.0), 9'000'000'000'000'000'000);
  // Just past the limit: this would be 9'223'372'036'855'000'000 ns, 224'193 more than a signed
  // 64-bit integer holds, so the result is nullopt. The value above it, 9e18 ns, still fits.
  EXPECT_EQ(AdvancedPage::nanosecondsFromMilliseconds(9'223'372'036'855.0), std::nullopt);
  // The first argument is the set value and the second the one in force. When they are equal only
  // one number is shown; otherwise both appear with an arrow between them.
  EXPECT_EQ(AdvancedPage::msReadout(220 * ms, 220 * ms), "220 ms");
  EXPECT_EQ(AdvancedPage::msReadout(700 * ms, 220 * ms), "700 ms \u2192 220 ms");
}

TEST_F(SettingsPagesTest, ThresholdReadoutsWithoutAndWithCalibration) {
  makeEngine();
  QWidget* w = open(SettingsSection::advanced).window();
  EXPECT_EQ(readout(w, "advanced.effectiveThreshold"), QStringLiteral("0.032"));
  EXPECT_EQ(readout(w, "advanced.calibrated"), QStringLiteral("not yet"));
  EXPECT_EQ(readout(w, "advanced.confirmWindowInForce"), QStringLiteral("220 ms"));
  DetectorConfig c = settings_->config();
  c.calibratedThreshold = 0.05;
  c.sensitivity = 0.5;
  // With a calibration, the effective threshold is the calibrated one times the sensitivity: 0.05
  // * 0.5 = 0.025. The read-outs follow the store at once, with no pumping.
  settings_->setConfig(c);
  EXPECT_EQ(readout(w, "advanced.effectiveThreshold"), QStringLiteral("0.025"));
  EXPECT_EQ(readout(w, "advanced.calibrated"), QStringLiteral("0.050"));
}

TEST_F(SettingsPagesTest, ResonatorSwitchShowsTheExperimentOnBothPages) {
  makeEngine();
  DetectorConfig c = settings_->config();
  // A sensitivity other than 1 keeps the calibrated and the effective threshold apart, so the two
  // read-outs cannot be mistaken for each other.
  c.sensitivity = 2.0;
  c.calibratedThreshold = 0.05;
  settings_->setConfig(c);
  auto& ctl = open(SettingsSection::general);
  QWidget* w = ctl.window();
  auto* line = find(w, "general.experimentLine");
  EXPECT_FALSE(shown(line));
  // Needed before the banner can be looked up, because the Advanced page's widgets do not exist
  // until the page is first shown.
  ctl.panel().setSection(SettingsSection::advanced);
  auto* banner = find<QLabel>(w, "advanced.experimentBanner");
  EXPECT_FALSE(shown(banner));
  auto* resonator = find<ToggleSwitch>(w, "advanced.resonator");
  EXPECT_FALSE(resonator->isChecked());
  click(resonator);
  EXPECT_TRUE(settings_->experimentalResonator());
  ASSERT_TRUE(shown(banner));
  EXPECT_EQ(banner->text(), QStringLiteral("Running an experiment: resonator 40 Hz Q 2.0. Not the shipped detector."));
  // With the resonator on, the calibrated threshold shown is 0.011, and times the sensitivity of
  // 2.0 that gives 0.022. The stored 0.05 is left alone, so switching the resonator off needs no
  // restoring.
  EXPECT_EQ(readout(w, "advanced.effectiveThreshold"), QStringLiteral("0.022"));
  EXPECT_EQ(readout(w, "advanced.calibrated"), QStringLiteral("0.011"));
  EXPECT_EQ(settings_->config().calibratedThreshold, 0.05);  // nothing stored changed
  ctl.panel().setSection(SettingsSection::general);
  ASSERT_TRUE(shown(line));
  EXPECT_EQ(static_cast<QLabel*>(line)->text(),
            QStringLiteral("Running an experiment, not the shipped detector. See Advanced."));
  // Lap pairing as well: both named, resonator first.
  ctl.panel().setSection(SettingsSection::advanced);
  click(find<ToggleSwitch>(w, "advanced.lapPairing"));
  EXPECT_EQ(banner->text(),
            QStringLiteral("Running an experiment: resonator 40 Hz Q 2.0, lap pairing. Not the shipped detector."));
  // With both experiments off the banner goes and the plain detector's threshold is back: 0.05 *
  // 2.0 = 0.100.
  click(resonator);
  click(find<ToggleSwitch>(w, "advanced.lapPairing"));
  EXPECT_FALSE(shown(banner));
  EXPECT_EQ(readout(w, "advanced.effectiveThreshold"), QStringLiteral("0.100"));
}

TEST_F(SettingsPagesTest, DisclosureStartsClosedAndOpensOnTheCaveats) {
  makeEngine();
  QWidget* w = open(SettingsSection::advanced).window();
  auto* detail = find(w, "advanced.lapPairingDetail");
  EXPECT_FALSE(shown(detail));
  click(find<QAbstractButton>(w, "advanced.disclosure"));
  EXPECT_TRUE(shown(detail));
  EXPECT_TRUE(controller_->view()->showLapPairingDetail());
  EXPECT_EQ(detail->findChildren<QWidget*>(QStringLiteral("caveat")).size(), 3);
  // Whether the detail is open lives in the view only; opening it must not add a key to the stored
  // defaults.
  EXPECT_FALSE(settings_->defaults().contains("showLapPairingDetail"));
}

// Every control the Tab key reaches on a page shows that it has the keyboard once Tab took it
// there: its rendering with the focus differs from the one without it, by an amber ring, in
// both appearances.
TEST_F(SettingsPagesTest, EveryControlTheTabKeyReachesDrawsAFocusRing) {
  makeEngine();
  for (const Appearance a : {Appearance::light, Appearance::dark}) {
    for (const SettingsSection section : SettingsSections::all) {
      QWidget* w = open(section).window();
      controller_->view()->setAppearance(a);
      // A widget has the keyboard focus only while its window is active, so without this the
      // hasFocus() waits below could not succeed.
      QApplication::setActiveWindow(w);
      ASSERT_TRUE(testing::pumpUntil([&] { return QApplication::activeWindow() == w; }));
      // The controls Tab stops at, in order, from the first that takes the focus: Tab is
      // pressed until it comes back. (A segmented picker is one stop, at its chosen segment.)
      QWidget* first = nullptr;
      // The focus chain is a ring through the window, so the walk ends when it is back at w. A
      // candidate must accept Tab, be visible and enabled, and belong to this window rather than
      // to a pop-up of its own.
      for (QWidget* c = w->nextInFocusChain(); c != w && !first; c = c->nextInFocusChain()) {
        if ((c->focusPolicy() & Qt::TabFocus) && c->isVisibleTo(w) && c->isEnabled() && c->window() == w) first = c;
      }
      ASSERT_NE(first, nullptr);
      first->setFocus(Qt::OtherFocusReason);
      ASSERT_TRUE(testing::pumpUntil([&] { return first->hasFocus(); }));
      std::vector<QWidget*> chain{first};
      // The limit ends the loop if Tab gets caught among some controls and never returns to the
      // first; the ASSERT after it then fails. On a full round the first control is not added
      // again.
      for (int presses = 0; presses < 200; ++presses) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr);
        if (now == first) break;
        chain.push_back(now);
      }
      ASSERT_EQ(QApplication::focusWidget(), first) << "Tab comes round again";
      ASSERT_GE(chain.size(), 5u) << SettingsSections::rawValue(section);
      const QColor amber = Theme::veskAmber();
      for (std::size_t i = 0; i < chain.size(); ++i) {
        QWidget* c = chain[i];
        const std::string what = std::string(SettingsSections::rawValue(section)) + " " +
                                 (a == Appearance::dark ? "dark " : "light ") + c->metaObject()->className() + " " +
                                 c->objectName().toStdString() + " " + c->accessibleName().toStdString();
        // The first picture has to be taken without the focus anywhere, or the control that still
        // holds it would show no difference. Processing events lets the focus change take effect
        // before the grab.
        if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
        QCoreApplication::processEvents();
        // Converted from whatever format grab() yields, so that both pictures are compared in the
        // same one.
        const QImage without = c->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // Reached the way the user reaches it: Tab from the control before it.
        QWidget* before = chain[(i + chain.size() - 1) % chain.size()];
        // For the first control the wrapped index picks the last in the chain: with 5 controls, (0
        // + 5 - 1) % 5 = 4.
        before->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(testing::pumpUntil([&] { return before->hasFocus(); })) << what;
        // A real Tab press gives the focus with Qt's Tab reason, on which a control may base
        // drawing its ring; a plain setFocus here would not test that.
        QTest::keyClick(before, Qt::Key_Tab);
        ASSERT_TRUE(testing::pumpUntil([&] { return c->hasFocus(); }))
            << what << ": Tab went to " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
        QCoreApplication::processEvents();
        const QImage with = c->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // The same coordinates are read from both images below, so their sizes have to match.
        ASSERT_EQ(without.size(), with.size()) << what;
        // Pixels the focus turned towards amber: warmer (red over blue) than they were.
        int ringPixels = 0;
        for (int y = 0; y < with.height(); ++y) {
          for (int x = 0; x < with.width(); ++x) {
            const QColor before = without.pixelColor(x, y), after = with.pixelColor(x, y);
            const int warmBefore = before.red() - before.blue(), warmAfter = after.red() - after.blue();
            // Warmth is red minus blue. A grey (200, 200, 200) turning into (230, 170, 60) goes
            // from 0 to 170 and counts. The second condition leaves out pixels that stay dark,
            // with a red below half of the amber's.
            if (warmAfter - warmBefore >= 40 && after.red() >= amber.red() / 2) ++ringPixels;
          }
        }
        EXPECT_GE(ringPixels, 20) << what << ": no visible focus ring";
      }
      // Closes this window before the next section or appearance opens another, so only one
      // competes for activation.
      controller_.reset();
    }
  }
}

// ---- transitions

// What a transition showed on its way: every opacity (or height) it passed through.
struct Seen {
  std::vector<double> values;
  // Both bounds are excluded, and with no values the answer is false. A jump straight from 0 to 1
  // has nothing between 0.05 and 0.95, which is how a missing fade is caught.
  bool between(double low, double high) const {
    return std::any_of(values.begin(), values.end(), [&](double v) { return v > low && v < high; });
  }
};

// Finds the animation by object name among the widget's descendants; null means that no transition
// has been set up.
QVariantAnimation* transitionOf(QWidget* w) {
  return w->findChild<QVariantAnimation*>(QStringLiteral("transitionAnimation"));
}

// Pumps until `w` has come to rest shown or hidden, noting its opacity at every turn.
Seen watchFade(QWidget* w, bool visibleAfter) {
  Seen seen;
  // At rest means three things at once: no running animation, the wanted visibility, and the
  // opacity effect taken off again. Without the last, a fade that left its effect behind would
  // pass.
  EXPECT_TRUE(testing::pumpUntil([&] {
    if (auto* e = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect())) seen.values.push_back(e->opacity());
    QVariantAnimation* a = transitionOf(w);
    const bool running = a != nullptr && a->state() == QAbstractAnimation::Running;
    return !running && w->isVisible() == visibleAfter && w->graphicsEffect() == nullptr;
  }, std::chrono::seconds(10)));
  return seen;
}

// The permission card, the migration notice and the migration card enter and leave with an
// opacity transition: the spring, or the 0.18 s ease under Reduce Motion; the experimental
// card's detail opens and closes its height on the same animation.
TEST_F(SettingsPagesTest, CardsThatComeAndGoFadeBothWaysAndTheDisclosureOpensItsHeight) {
  const std::vector<SettingsMigration::Note> notes{
      {"Gate window", "110 ms", "180 ms", "Below 150 ms the gate let typing through as taps."}};
  for (const bool reduceMotion : {false, true}) {
    SCOPED_TRACE(reduceMotion ? "Reduce Motion" : "springs");
    // Written to the machine before the engine and the window are made, so that they start with
    // this motion setting.
    machine_.reduceMotion = reduceMotion;
    writeMachine();
    makeEngine();
    QWidget* w = open().window();
    // The same function gives the expected length in both modes, so the checks below hold for the
    // spring and for the ease.
    const int duration = veskDurationMs(standardSpring(), reduceMotion);
    // The transition is held and stepped through its own time, so a busy machine that drops
    // frames cannot skip the opacities between; then it runs on to its end.
    auto stepThrough = [&](QVariantAnimation* a, const std::function<double()>& read) {
      Seen seen;
      // Paused, the animation moves only when setCurrentTime is called. Multiplying before
      // dividing keeps the eleven steps exact at the end: for 180 ms they are 0, 18, 36 and so on
      // up to 180.
      a->pause();
      for (int i = 0; i <= 10; ++i) {
        a->setCurrentTime(duration * i / 10);
        seen.values.push_back(read());
      }
      a->resume();
      return seen;
    };
    auto expectTransition = [&](QWidget* card, bool visibleAfter, const char* what) {
      SCOPED_TRACE(what);
      // Looked up without pumping, so the change just made must already have set the transition
      // up.
      QVariantAnimation* a = transitionOf(card);
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->duration(), duration);
      const Seen seen = stepThrough(a, [&] {
        auto* e = qobject_cast<QGraphicsOpacityEffect*>(card->graphicsEffect());
        // With no effect on the card the reading is -1, which is outside the accepted range and so
        // cannot pass for a half-way opacity.
        return e ? e->opacity() : -1.0;
      });
      EXPECT_TRUE(seen.between(0.05, 0.95)) << seen.values.size() << " opacities seen";
      watchFade(card, visibleAfter);
    };

    QWidget* permissions = find(w, "general.permissionCard");
    ASSERT_FALSE(shown(permissions));
    ASSERT_EQ(sim({"revoke", "accessibility"}), 0);
    engine_->watchdog();
    expectTransition(permissions, true, "the permission card comes");
    ASSERT_EQ(sim({"grant", "all"}), 0);
    // The re-check starts the fade but does not hide the card: it must stay visible until the
    // opacity has run down, or there would be nothing to see fading.
    engine_->watchdog();
    EXPECT_TRUE(shown(permissions)) << "it fades before it goes";
    expectTransition(permissions, false, "the permission card goes");

    QWidget* notice = find(w, "general.migrationNotice");
    settings_->setMigrationNotes(notes);
    expectTransition(notice, true, "the migration notice comes");
    controller_->panel().setSection(SettingsSection::advanced);
    QWidget* card = find(w, "advanced.migrationCard");
    // The card has to be on screen before Got it can be pressed, since click refuses an invisible
    // button.
    ASSERT_TRUE(testing::pumpUntil([&] { return shown(card); }));
    click(find<QAbstractButton>(w, "advanced.migrationCard.gotIt"));
    EXPECT_TRUE(shown(card));
    expectTransition(card, false, "the migration card goes");

    // The disclosure's detail grows from nothing to its full height, and back.
    QWidget* detail = find(w, "advanced.lapPairingDetail");
    ASSERT_FALSE(shown(detail));
    auto watchHeight = [&](bool open) {
      // The disclosure animates the maximum height instead of an opacity, so that is what is
      // sampled. For the same reason the wait below looks at the animation and the visibility,
      // with no effect to check.
      const Seen seen = stepThrough(transitionOf(detail), [&] { return double(detail->maximumHeight()); });
      EXPECT_TRUE(testing::pumpUntil([&] {
        QVariantAnimation* a = transitionOf(detail);
        return a != nullptr && a->state() != QAbstractAnimation::Running && detail->isVisible() == open;
      }, std::chrono::seconds(10)));
      return seen;
    };
    click(find<QAbstractButton>(w, "advanced.disclosure"));
    ASSERT_NE(transitionOf(detail), nullptr);
    EXPECT_EQ(transitionOf(detail)->duration(), duration);
    // Read while opening, when the end value is the full height. It is kept for the closing check
    // too, since closing runs towards another end value.
    const double full = transitionOf(detail)->endValue().toDouble();
    ASSERT_GT(full, 100);
    EXPECT_TRUE(watchHeight(true).between(5, full - 5)) << "no height between closed and " << full;
    // The open detail must have the height its width asks for, which also shows that the animated
    // maximum no longer cuts it short.
    EXPECT_TRUE(testing::pumpUntil([&] { return detail->height() == detail->heightForWidth(detail->width()); }))
        << "open, the detail has its full height: " << detail->height();
    click(find<QAbstractButton>(w, "advanced.disclosure"));
    EXPECT_TRUE(watchHeight(false).between(5, full - 5));
    EXPECT_FALSE(shown(detail));
    // The next round makes a new engine for the other motion setting, so this window has to go
    // first.
    controller_.reset();
  }
}

// ---- renderings

// Renders each page at its full height, light and dark, into $VESK_RENDER_DIR (default: a
// folder under the test's temporary directory), for a person to look at.
TEST_F(SettingsPagesTest, RendersEveryPageInBothAppearances) {
  const char* env = std::getenv("VESK_RENDER_DIR");
  const fs::path out = env ? fs::path(env) : dir_ / "renders";
  fs::create_directories(out);
  makeEngine();
  struct State {
    SettingsSection section;
    std::string name;
    bool busy;  // every conditional part shown: notes, an experiment, a correction, the detail
  };
  std::vector<State> states;
  // Every section is rendered once in its plain state; General and Advanced follow again with
  // their conditional parts shown.
  for (SettingsSection s : SettingsSections::all) states.push_back({s, std::string(SettingsSections::rawValue(s)), false});
  states.push_back({SettingsSection::general, "general-busy", true});
  states.push_back({SettingsSection::advanced, "advanced-busy", true});
  for (bool dark : {false, true}) {
    for (const State& state : states) {
      const SettingsSection s = state.section;
      // Each state sets the switch, the configuration and the notes afresh, so a busy state leaves
      // nothing behind for the plain ones of the next appearance.
      settings_->setExperimentalResonator(state.busy);
      DetectorConfig c = DetectorConfig::defaults();
      // Above the default 220 ms confirm window, so the slider shows the stored value with the
      // corrected one and the page lists an issue.
      if (state.busy) c.maxInterTapNs = 700 * ms;
      settings_->setConfig(c);
      settings_->setMigrationNotes(
          state.busy ? std::vector<SettingsMigration::Note>{{"Gate window", "110 ms", "180 ms",
                                                             "Below 150 ms the gate let typing through as taps."}}
                     : std::vector<SettingsMigration::Note>{});
      PanelModel panel;
      panel.setSection(s);
      SettingsView::Options options;
      options.dark = dark;
      // One permission is forced to missing, so the permission card is part of the General
      // renderings whatever the simulated machine grants.
      options.forcedPermissions = PermissionState{false, true};
      options.showLapPairingDetail = state.busy;
      SettingsView view(*settings_, engine_, panel, options);
      // A first height to lay the page out at. The events pumped after show() settle that layout,
      // and resizeToFit() then takes the height the content needs; a second pump applies the new
      // size before rendering.
      view.resize(SettingsView::contentWidth, 900);
      view.show();
      testing::pumpFor(milliseconds(30));
      view.resizeToFit();
      testing::pumpFor(milliseconds(30));
      QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(2);
      image.fill(Qt::transparent);
      view.render(&image);
      const fs::path file = out / (state.name + (dark ? "-dark.png" : "-light.png"));
      ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
      // The whole page fits: the column does not scroll.
      auto* scroll = view.findChild<QScrollArea*>(QStringLiteral("pageColumn"));
      ASSERT_NE(scroll, nullptr);
      EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << file;
      // The page column's background is the window background of the appearance.
      const QColor bg = image.pixelColor(2 * (SettingsView::sidebarWidth + 4), 2 * 4);
      // Sampled 4 points to the right of the sidebar and 4 down, doubled for the image's pixel
      // ratio. The tolerance is 6 here instead of the usual 24, since this is a flat area.
      EXPECT_TRUE(near(bg, Theme::palette(dark ? Appearance::dark : Appearance::light).windowBackground, 6))
          << file << " " << bg.name().toStdString();
    }
  }
}

}  // namespace
}  // namespace vesk
