// The settings window's shell on a real engine over the simulated machine: the section table,
// the window's size limits and kept frame, present() and its order, the sidebar, and what
// closing, minimising and restoring do to the tap monitor and to a running calibration.
#include "engine/EngineTestSupport.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <memory>

#include "platform/Defaults.hpp"
#include "settings/PanelModel.hpp"
#include "settings/SettingsSection.hpp"
#include "settings/SettingsView.hpp"
#include "settings/SettingsWindowController.hpp"

namespace vesk {
namespace {

// Drives the settings window controller against an engine from the fixture and reads the outcome
// back through widget object names, the panel model, the engine and the kept defaults. The first
// three tests check plain tables and text functions and need no window. The rest call open() to
// build the engine and controller, then mostly present() to show the window, before clicking,
// closing or minimising it. The controller works on the fixture's settings and engine, so it has
// to go before them. GoogleTest owns the environment registered here.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new testing::QtEnvironment);

template <class T = QWidget>
T* find(QWidget* root, const QString& name) {
  // Searches the whole subtree and gives null when no child has both this object name and type T.
  return root->findChild<T*>(name);
}

// A click as the user makes it: only on an enabled, visible button.
void click(QAbstractButton* b) {
  // A failed assertion here leaves click() only; the calling test carries on with the failure
  // recorded. The visibility check matters because QAbstractButton::click() refuses a disabled
  // button but still fires on a hidden one.
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->isVisible() && b->isEnabled()) << b->objectName().toStdString();
  b->click();
}

TEST(SettingsSectionTable, RawValuesTitlesSymbolsAndOrder) {
  struct Row {
    SettingsSection section;
    const char* raw;
    const char* title;
    const char* symbol;
  };
  const Row rows[] = {
      {SettingsSection::general, "general", "General", "switch.2"},
      {SettingsSection::actions, "actions", "Actions", "keyboard"},
      {SettingsSection::calibration, "calibration", "Calibration", "waveform.path.ecg"},
      {SettingsSection::advanced, "advanced", "Advanced", "slider.horizontal.3"},
  };
  // Checked first because the loop indexes both tables; a section added without a row here stops
  // the test.
  ASSERT_EQ(SettingsSections::all.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(SettingsSections::all[i], r.section);
    EXPECT_EQ(SettingsSections::rawValue(r.section), r.raw);
    EXPECT_EQ(SettingsSections::title(r.section), r.title);
    EXPECT_EQ(SettingsSections::symbol(r.section), r.symbol);
    EXPECT_EQ(SettingsSections::fromRawValue(r.raw), r.section);
  }
  EXPECT_EQ(SettingsSections::subtitle(SettingsSection::advanced),
            "Timing, the raw signal, and two experiments that ship off.");
  // The lookup is exact: other capitals, surrounding spaces, a prefix and the empty string all
  // give nullopt.
  for (const char* other : {"General", "ADVANCED", "", " general", "general ", "calib"}) {
    EXPECT_EQ(SettingsSections::fromRawValue(other), std::nullopt) << other;
  }
}

TEST(SettingsViewText, RowTitlesAndVersion) {
  // One to three have words of their own; 4, 0 and -2 expect the bare number, so zero and
  // negatives are neither rejected nor clamped.
  const std::pair<std::int64_t, const char*> rows[] = {
      {1, "Single tap"}, {2, "Double tap"}, {3, "Triple tap"}, {4, "4 taps"}, {0, "0 taps"}, {-2, "-2 taps"}};
  for (const auto& [n, text] : rows) EXPECT_EQ(SettingsView::rowTitle(n), text) << n;
  // The test binary carries no version of its own.
  EXPECT_EQ(SettingsView::version(), QStringLiteral("dev"));
}

TEST(SettingsViewText, NonDefaultParts) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SettingsView::nonDefaultParts(DSPTuning::defaults()), V{});
  DSPTuning resonator = DSPTuning::defaults();
  // Three fields differ from the defaults, yet one entry is expected: frequency and Q share it and
  // the lowered threshold adds nothing.
  resonator.resonatorHz = DSPTuning::resonatorFrontEnd().resonatorHz;
  resonator.resonatorQ = DSPTuning::resonatorFrontEnd().resonatorQ;
  resonator.minThresholdG = DSPTuning::resonatorFrontEnd().minThresholdG;
  EXPECT_EQ(SettingsView::nonDefaultParts(resonator), V{"resonator 40 Hz Q 2.0"});
  EXPECT_EQ(SettingsView::nonDefaultParts(DSPTuning::lapPairingExperiment()), V{"lap pairing"});
  DSPTuning both = DSPTuning::lapPairingExperiment();
  // Q is left as the lap pairing preset has it and still prints as 2.0. The resonator is listed
  // first although lap pairing was set first.
  both.resonatorHz = 40;
  EXPECT_EQ(SettingsView::nonDefaultParts(both), (V{"resonator 40 Hz Q 2.0", "lap pairing"}));
  // Only Q differs: still a resonator entry, at 0 Hz.
  DSPTuning q = DSPTuning::defaults();
  // 3.25 is exact in binary, so one decimal is a tie; the expected 3.2 is the round-half-to-even
  // result, not 3.3.
  q.resonatorQ = 3.25;
  EXPECT_EQ(SettingsView::nonDefaultParts(q), V{"resonator 0 Hz Q 3.2"});
  // The lowered floor alone is not an experiment of its own.
  DSPTuning floor = DSPTuning::defaults();
  floor.minThresholdG = 0.002;
  EXPECT_EQ(SettingsView::nonDefaultParts(floor), V{});
}

class SettingsWindowTest : public testing::EngineTest {
 protected:
  void TearDown() override {
    // Left to the fixture's destructor, the controller would outlive the base TearDown and
    // whatever that takes down.
    controller_.reset();
    testing::EngineTest::TearDown();
  }

  // Builds the controller without showing the window; a test calls present() when it needs it on
  // screen.
  SettingsWindowController& open() {
    makeEngine();
    controller_ = std::make_unique<SettingsWindowController>(*settings_, engine_);
    return *controller_;
  }

  std::unique_ptr<SettingsWindowController> controller_;
};

TEST_F(SettingsWindowTest, WidthIsFixedAndHeightBounded) {
  auto& c = open();
  c.present(false);
  QWidget* w = c.window();
  EXPECT_EQ(w->size(), QSize(640, 680));
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Vesk"));
  // Both axes overshoot: 900 falls back to the fixed 640 and 5000 to the upper limit 4000. The
  // next resize does the same at the low end, 100 rising to 380.
  w->resize(900, 5000);
  EXPECT_EQ(w->size(), QSize(640, 4000));
  w->resize(300, 100);
  EXPECT_EQ(w->size(), QSize(640, 380));
}

TEST_F(SettingsWindowTest, FrameIsKeptAndItsSizeRestoredCentred) {
  {
    auto& c = open();
    c.present(false);
    c.window()->resize(640, 512);
    c.window()->close();
    // The key is spelled out instead of taken from frameDefaultsKey(), so renaming it, which would
    // lose kept frames, fails here.
    const auto kept = platform::Defaults::standard()->string("NSWindow Frame dev.vesk.settings.sidebar");
    ASSERT_TRUE(kept.has_value());
    EXPECT_NE(kept->find(" 640 512"), std::string::npos) << *kept;
  }
  // The first window is gone before the second is built, so the height of 512 can only come from
  // the kept frame.
  controller_.reset();
  // A new run: the kept height comes back, the window still opens centred.
  controller_ = std::make_unique<SettingsWindowController>(*settings_, engine_);
  controller_->present(false);
  QWidget* w = controller_->window();
  EXPECT_EQ(w->size(), QSize(640, 512));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // The distance adds both axes, so 5 across and 3 down still passes.
    EXPECT_LE((w->frameGeometry().center() - screen->availableGeometry().center()).manhattanLength(), 8);
  }
  // A kept frame that is not four numbers is ignored; one out of bounds is clamped.
  for (const auto& [text, height] : std::vector<std::pair<std::string, int>>{
           {"junk", 680}, {"1 2 3", 680}, {"0 0 640 99999", 4000}, {"0 0 640 10", 380}, {"10.5 20 640 700.9", 700}}) {
    // The text must be stored before the controller is built, and the height is right without
    // present(). For 700.9 the fraction is dropped, not rounded, giving 700.
    platform::Defaults::standard()->setString(SettingsWindowController::frameDefaultsKey(), text);
    SettingsWindowController again(*settings_, engine_);
    EXPECT_EQ(again.window()->height(), height) << text;
  }
}

TEST_F(SettingsWindowTest, DebugStateFollowsPresentCloseMinimiseAndRestore) {
  auto& c = open();
  EXPECT_EQ(c.debugState(), "polling=false visible=false");
  c.present(false);
  EXPECT_EQ(c.debugState(), "polling=true visible=true");
  c.window()->close();
  EXPECT_EQ(c.debugState(), "polling=false visible=false");
  c.present(false);
  EXPECT_EQ(c.debugState(), "polling=true visible=true");
  // Minimising counts as not visible and stops polling although the window was never closed. No
  // events are pumped before the check, so the state has to change within the call.
  c.window()->showMinimized();
  EXPECT_EQ(c.debugState(), "polling=false visible=false");
  c.window()->showNormal();
  EXPECT_EQ(c.debugState(), "polling=true visible=true");
  // A request while minimised restores the window.
  c.window()->showMinimized();
  c.present(false);
  EXPECT_EQ(c.debugState(), "polling=true visible=true");
}

TEST_F(SettingsWindowTest, SectionIsKeptAcrossCloseAndStartsAtGeneral) {
  auto& c = open();
  EXPECT_EQ(c.panel().section(), SettingsSection::general);
  c.present(false);
  QWidget* w = c.window();
  // Looked up once and read again after the section changes, so the header must update this label,
  // not replace it.
  auto* title = find<QLabel>(w, "sectionHeader.title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QStringLiteral("General"));
  click(find<QAbstractButton>(w, "sidebar.row.advanced"));
  EXPECT_EQ(c.panel().section(), SettingsSection::advanced);
  EXPECT_EQ(title->text(), QStringLiteral("Advanced"));
  EXPECT_EQ(find<QLabel>(w, "sectionHeader.subtitle")->text(),
            QStringLiteral("Timing, the raw signal, and two experiments that ship off."));
  EXPECT_TRUE(find<QAbstractButton>(w, "sidebar.row.advanced")->isChecked());
  EXPECT_FALSE(find<QAbstractButton>(w, "sidebar.row.general")->isChecked());
  w->close();
  c.present(false);
  EXPECT_EQ(c.panel().section(), SettingsSection::advanced);
  EXPECT_TRUE(find<QWidget>(w, "page.advanced")->isVisible());
  EXPECT_FALSE(find<QWidget>(w, "page.general")->isVisible());
  // A new run starts on General.
  controller_ = std::make_unique<SettingsWindowController>(*settings_, engine_);
  controller_->present(false);
  EXPECT_EQ(controller_->panel().section(), SettingsSection::general);
}

TEST_F(SettingsWindowTest, SidebarSetUpButtonAndFooter) {
  auto& c = open();
  c.present(false);
  QWidget* w = c.window();
  auto* setup = find<QAbstractButton>(w, "sidebar.setup");
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->text(), QString::fromUtf8("Set up Vesk\u2026"));
  click(setup);  // nothing set: nothing happens
  int opened = 0;
  // Set after the sidebar exists, so the button has to look the handler up at click time.
  c.panel().openSetup = [&] { ++opened; };
  click(setup);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(find<QLabel>(w, "sidebar.version")->text(), QStringLiteral("Vesk dev"));
}

TEST_F(SettingsWindowTest, PresentWithCalibrationOpensOneSheetOnTheCalibrationPage) {
  auto& c = open();
  c.present(false);
  // Leaves the window on another page, so the move to Calibration below is a real change.
  click(find<QAbstractButton>(c.window(), "sidebar.row.advanced"));
  c.present(true);
  EXPECT_EQ(c.panel().section(), SettingsSection::calibration);
  EXPECT_TRUE(c.panel().showCalibration());
  QDialog* sheet = c.view()->calibrationSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  // Again while it is up: still one sheet, the page behind it stays Calibration.
  c.panel().setSection(SettingsSection::general);
  c.present(true);
  EXPECT_EQ(c.view()->calibrationSheet(), sheet);
  EXPECT_EQ(c.panel().section(), SettingsSection::calibration);
  // The same pointer alone would not reveal a second sheet beside the first.
  EXPECT_EQ(c.window()->findChildren<QDialog*>(QStringLiteral("calibrationSheet")).size(), 1);
}

TEST_F(SettingsWindowTest, ClosingDuringCalibrationEndsItAndKeepsTheStoredConfiguration) {
  auto& c = open();
  DetectorConfig stored = settings_->config();
  stored.sensitivity = 1.4;
  settings_->setConfig(stored);
  c.present(true);
  // The sheet's content starts calibrating when it comes up.
  engine_->beginCalibration();
  // Without this, the check after closing would pass even if calibration had never begun.
  ASSERT_TRUE(engine_->isCalibrating());
  c.window()->close();
  EXPECT_FALSE(engine_->isCalibrating());
  EXPECT_FALSE(c.panel().showCalibration());
  // Closing ends calibration without a result: the stored configuration is unchanged and the live
  // one has its sensitivity of 1.4.
  EXPECT_EQ(settings_->config(), stored);
  EXPECT_EQ(engine_->liveConfig().sensitivity, 1.4);
  // The panel's flag drops at once, but the sheet may need the event loop to go.
  EXPECT_TRUE(testing::pumpUntil([&] { return c.view()->calibrationSheet() == nullptr; }));
  EXPECT_TRUE(c.window()->findChildren<QDialog*>(QStringLiteral("calibrationSheet")).isEmpty());
  // Closing without a sheet up leaves the engine alone.
  c.present(false);
  engine_->beginCalibration();
  c.window()->close();
  EXPECT_TRUE(engine_->isCalibrating());
  // Ended by hand, with no result, because closing left it running.
  engine_->endCalibration(std::nullopt);
}

TEST_F(SettingsWindowTest, EscapeOnTheSheetTakesItDown) {
  auto& c = open();
  c.present(true);
  QDialog* sheet = c.view()->calibrationSheet();
  ASSERT_NE(sheet, nullptr);
  // QDialog answers Escape with reject(); calling it directly needs no keyboard focus.
  sheet->reject();
  EXPECT_FALSE(c.panel().showCalibration());
  EXPECT_TRUE(testing::pumpUntil([&] { return c.view()->calibrationSheet() == nullptr; }));
}

}  // namespace
}  // namespace vesk
