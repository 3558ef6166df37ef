// The first-run window in the real window under the offscreen platform: its size and title,
// the footer's buttons and keys, the permissions step following a real `vesk-sim grant`, the
// pulse tick running only while the try-it step is on screen, Done and close; the parts'
// texts and states; and the renderings in light and dark, with the pixels that carry meaning.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGraphicsEffect>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OnboardingTestSupport.hpp"
#include "engine/EngineTestSupport.hpp"
#include "emit/HotkeyCombination.hpp"
#include "engine/AppSettings.hpp"
#include "engine/Engine.hpp"
#include "onboarding/KeyCaps.hpp"
#include "onboarding/LaunchAtLoginToggle.hpp"
#include "onboarding/OnboardingModel.hpp"
#include "onboarding/OnboardingPrimaryButton.hpp"
#include "onboarding/OnboardingView.hpp"
#include "onboarding/OnboardingWindowController.hpp"
#include "onboarding/AppMark.hpp"
#include "onboarding/PermissionRow.hpp"
#include "onboarding/PermissionsStep.hpp"
#include "onboarding/StatusPill.hpp"
#include "onboarding/StepIndicator.hpp"
#include "onboarding/TryItStep.hpp"
#include "platform/LoginItem.hpp"
#include "ui/ThemedLabel.hpp"
#include "ui/VeskButton.hpp"

namespace {

using vesk::AppSettings;
using vesk::OnboardingModel;
using vesk::OnboardingView;
using vesk::OnboardingWindowController;
using vesk::PermissionState;
using vesk::testing::pumpFor;
using vesk::testing::pumpUntil;
using Step = OnboardingModel::Step;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new vesk::testing::QtEnvironment);

constexpr PermissionState kNone{false, false};
constexpr PermissionState kBoth{true, true};
constexpr PermissionState kAxOnly{true, false};
constexpr PermissionState kInputOnly{false, true};

template <class T>
T* find(QWidget* root, const char* name) {
  return root->findChild<T*>(QString::fromUtf8(name));
}

class WindowTest : public vesk::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    settings_ = std::make_unique<AppSettings>("dev.vesk.settings");
  }
  void TearDown() override {
    controller_.reset();
    pumpFor(20ms);
    EngineTest::TearDown();
  }

  OnboardingWindowController& open(Step step) {
    controller_ = std::make_unique<OnboardingWindowController>(*settings_, engine_, step);
    vesk::testing::StderrCapture capture;
    controller_->present();
    presented_ = capture.text();
    // Keys reach the window's shortcuts once it is the active window.
    EXPECT_TRUE(QTest::qWaitForWindowActive(controller_->window()));
    return *controller_;
  }

  std::unique_ptr<OnboardingWindowController> controller_;
  std::string presented_;
};

// ------------------------------------------------------------------ the window

TEST_F(WindowTest, AFixedWindowTitledSetUpVeskThatWritesItsLine) {
  machine_.inputMonitoring = false;
  writeMachine();
  auto& c = open(Step::permissions);
  QWidget* w = c.window();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle().toStdString(), "Set up Vesk");
  EXPECT_EQ(w->size(), QSize(560, 640));
  EXPECT_EQ(w->minimumSize(), w->maximumSize());
  EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(c.view()->size(), QSize(560, 640));
  const QPoint at = w->frameGeometry().topLeft();
  EXPECT_EQ(presented_, "vesk: onboarding window at " + std::to_string(at.x()) + "," + std::to_string(at.y()) +
                            " size 560x640, step 2, permissions -/ax\n");
  EXPECT_TRUE(c.model().isPolling());
  // Presented again: fronted, the line again, no timer doubled.
  vesk::testing::StderrCapture again;
  c.present();
  EXPECT_EQ(again.text(), presented_);
}

TEST(OnboardingLine, ReportsPlaceStepAndPermissions) {
  using C = OnboardingWindowController;
  EXPECT_EQ(C::presentLine(440, 230, 560, 640, Step::permissions, kInputOnly),
            "vesk: onboarding window at 440,230 size 560x640, step 2, permissions input/-\n");
  EXPECT_EQ(C::presentLine(0, 0, 560, 640, Step::whatItDoes, kAxOnly),
            "vesk: onboarding window at 0,0 size 560x640, step 1, permissions -/ax\n");
  EXPECT_EQ(C::presentLine(-3, 2, 3, 4, Step::tryIt, kBoth),
            "vesk: onboarding window at -3,2 size 3x4, step 3, permissions input/ax\n");
}

// Continue is disabled while a grant is missing and Return does nothing; `vesk-sim grant`
// reaches the window through the one-second poll: the pill turns green, the relaunch offer
// replaces the note, and Continue and Return work.
TEST_F(WindowTest, TheGrantArrivesThroughThePollAndContinueEnables) {
  machine_.inputMonitoring = false;
  writeMachine();
  auto& c = open(Step::permissions);
  QWidget* w = c.window();
  auto* step = find<vesk::PermissionsStep>(w, "permissionsStep");
  ASSERT_NE(step, nullptr);
  EXPECT_FALSE(c.view()->continueButton()->isEnabled());
  EXPECT_TRUE(c.view()->backButton()->isVisible());
  EXPECT_FALSE(c.view()->doneButton()->isVisible());
  QTest::keyClick(w, Qt::Key_Return);
  QTest::mouseClick(c.view()->continueButton(), Qt::LeftButton);
  pumpFor(50ms);
  EXPECT_EQ(c.model().step(), Step::permissions);
  EXPECT_EQ(step->inputMonitoringRow()->pill()->text().toStdString(), "Not granted");
  EXPECT_EQ(step->inputMonitoringRow()->accessibleName().toStdString(), "Input Monitoring, not granted");
  EXPECT_TRUE(step->note()->isVisible());
  EXPECT_TRUE(step->stalledOffer()->isVisible());
  EXPECT_FALSE(step->relaunchOffer()->isVisible());

  ASSERT_EQ(sim({"grant", "input"}), 0);
  const auto granted = std::chrono::steady_clock::now();
  ASSERT_TRUE(pumpUntil([&] { return step->inputMonitoringRow()->granted(); }, 5s));
  const auto took = std::chrono::steady_clock::now() - granted;
  RecordProperty("grant_to_green_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_LT(took, 3000ms);
  EXPECT_EQ(step->inputMonitoringRow()->pill()->text().toStdString(), "Granted");
  EXPECT_EQ(step->inputMonitoringRow()->accessibleName().toStdString(), "Input Monitoring, granted");
  EXPECT_TRUE(step->relaunchOffer()->isVisible());
  EXPECT_FALSE(step->note()->isVisible());
  EXPECT_FALSE(step->stalledOffer()->isVisible());
  EXPECT_TRUE(c.model().inputMonitoringGrantedThisSession());
  EXPECT_TRUE(c.view()->continueButton()->isEnabled());
  // The offer's spring settles on full opacity.
  pumpFor(600ms);

  QTest::keyClick(w, Qt::Key_Return);
  EXPECT_EQ(c.model().step(), Step::tryIt);
}

TEST_F(WindowTest, EscapeGoesBackAndTheFirstStepHasNoBack) {
  auto& c = open(Step::tryIt);
  QWidget* w = c.window();
  QTest::keyClick(w, Qt::Key_Escape);
  EXPECT_EQ(c.model().step(), Step::permissions);
  EXPECT_NE(find<vesk::PermissionsStep>(w, "permissionsStep"), nullptr);
  QTest::keyClick(w, Qt::Key_Escape);
  EXPECT_EQ(c.model().step(), Step::whatItDoes);
  EXPECT_FALSE(c.view()->backButton()->isVisible());
  QTest::keyClick(w, Qt::Key_Escape);
  EXPECT_EQ(c.model().step(), Step::whatItDoes);
  QTest::keyClick(w, Qt::Key_Return);
  EXPECT_EQ(c.model().step(), Step::permissions);
  QTest::mouseClick(c.view()->backButton(), Qt::LeftButton);
  EXPECT_EQ(c.model().step(), Step::whatItDoes);
}

TEST_F(WindowTest, ThePulseRunsOnlyWhileTheTryItStepIsOnScreen) {
  makeEngine();
  auto& c = open(Step::permissions);
  OnboardingModel& m = c.model();
  EXPECT_FALSE(m.isFeedbackRunning());
  m.advance();
  ASSERT_TRUE(pumpUntil([&] { return m.isFeedbackRunning(); }, 2s));
  m.back();
  ASSERT_TRUE(pumpUntil([&] { return !m.isFeedbackRunning(); }, 2s));
  m.advance();
  ASSERT_TRUE(pumpUntil([&] { return m.isFeedbackRunning(); }, 2s));

  c.window()->showMinimized();
  ASSERT_TRUE(pumpUntil([&] { return !m.isFeedbackRunning(); }, 2s));
  // A step change while minimised starts nothing.
  m.back();
  m.advance();
  pumpFor(50ms);
  EXPECT_FALSE(m.isFeedbackRunning());
  c.window()->showNormal();
  ASSERT_TRUE(pumpUntil([&] { return m.isFeedbackRunning(); }, 2s));

  // Closed without Done: both timers stop, nothing is stored, and the window is kept.
  c.window()->close();
  EXPECT_FALSE(m.isFeedbackRunning());
  EXPECT_FALSE(m.isPolling());
  EXPECT_FALSE(settings_->onboardingCompleted());
  EXPECT_FALSE(c.window()->isVisible());
  m.advance();
  m.back();
  m.advance();
  pumpFor(50ms);
  EXPECT_FALSE(m.isFeedbackRunning());
}

TEST_F(WindowTest, DoneStoresTheFirstRunClosesTheWindowThenRunsOnFinish) {
  auto& c = open(Step::tryIt);
  bool closedFirst = false;
  int finished = 0;
  c.onFinish = [&] {
    ++finished;
    closedFirst = !c.window()->isVisible() && !c.model().isPolling();
  };
  EXPECT_TRUE(c.view()->doneButton()->isVisible());
  EXPECT_FALSE(c.view()->continueButton()->isVisible());
  QTest::keyClick(c.window(), Qt::Key_Return);
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(closedFirst);
  EXPECT_TRUE(settings_->onboardingCompleted());
}

TEST_F(WindowTest, TheFooterShowsTheLoginItemOnEachStep) {
  auto& c = open(Step::whatItDoes);
  OnboardingView* v = c.view();
  EXPECT_FALSE(v->launchAtLoginToggle()->isVisible());
  EXPECT_FALSE(v->loginLabel()->isVisible());
  c.model().advance();
  EXPECT_TRUE(v->launchAtLoginToggle()->isVisible());
  QCheckBox* box = v->launchAtLoginToggle()->checkBox();
  EXPECT_FALSE(box->isChecked());
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_TRUE(box->isChecked());
  EXPECT_TRUE(fs::exists(vesk::platform::loginItemFile()));
  EXPECT_FALSE(v->launchAtLoginToggle()->note()->isVisible());

  machine_.inputMonitoring = true;
  c.model().advance();
  EXPECT_TRUE(v->loginLabel()->isVisible());
  EXPECT_EQ(v->loginLabel()->text().toStdString(), "Vesk starts at login.");
  // Changed behind the window (from the menu): the next published change shows it.
  vesk::platform::unregisterLoginItem();
  c.model().forceFelt(0);
  EXPECT_EQ(v->loginLabel()->text().toStdString(), "Vesk will not start at login. Change that in the menu.");
}

TEST_F(WindowTest, AFailedLoginChangeLeavesTheBoxUncheckedWithItsNote) {
  fs::create_directories(dir_ / "config");
  std::ofstream(dir_ / "config" / "autostart") << "not a folder";
  auto& c = open(Step::permissions);
  auto* toggle = c.view()->launchAtLoginToggle();
  QTest::mouseClick(toggle->checkBox(), Qt::LeftButton);
  EXPECT_FALSE(toggle->checkBox()->isChecked());
  ASSERT_TRUE(toggle->note()->isVisible());
  EXPECT_EQ(toggle->note()->text().toStdString().rfind("Launch at login needs Vesk to run from a real app bundle (", 0),
            0u);
}

TEST_F(WindowTest, TheTryItStepFollowsTheFeltStateAndTheListening) {
  settings_->setEnabled(false);
  auto& c = open(Step::tryIt);
  auto* step = find<vesk::TryItStep>(c.window(), "tryItStep");
  ASSERT_NE(step, nullptr);
  // Without an engine, listening needs the switch: not listening offers the relaunch.
  EXPECT_TRUE(step->relaunchButton()->isVisible());
  EXPECT_EQ(step->status()->text(), vesk::TryItStep::statusLine(false, 0));
  settings_->setEnabled(true);
  c.model().forceFelt(1);
  EXPECT_FALSE(step->relaunchButton()->isVisible());
  EXPECT_EQ(step->title()->text().toStdString(), "Felt it");
  EXPECT_EQ(step->status()->text().toStdString(), "1 double-tap felt. Your action ran.");
  EXPECT_TRUE(step->ring()->property("feltRecently").toBool());
  EXPECT_EQ(step->ring()->property("pulse").toDouble(), 1.0);
  // The title's fade ends drawn plainly.
  ASSERT_TRUE(pumpUntil([&] { return step->title()->graphicsEffect() == nullptr; }, 3s));
}

// ------------------------------------------------------------------ the parts

TEST(StepIndicatorStates, DoneCurrentAheadAndTheirLabels) {
  using S = vesk::StepIndicator::State;
  struct Row {
    Step current;
    S states[3];
    bool connectors[2];
  };
  const std::vector<Row> rows = {
      {Step::whatItDoes, {S::current, S::ahead, S::ahead}, {false, false}},
      {Step::permissions, {S::done, S::current, S::ahead}, {true, false}},
      {Step::tryIt, {S::done, S::done, S::current}, {true, true}},
  };
  for (const Row& r : rows) {
    vesk::StepIndicator indicator(r.current);
    for (Step s : OnboardingModel::allSteps) {
      const int i = OnboardingModel::rawValue(s);
      EXPECT_EQ(vesk::StepIndicator::stateOf(s, r.current), r.states[i]);
      const std::string label = indicator.column(s)->accessibleName().toStdString();
      const std::string expected = "Step " + std::to_string(i + 1) + ", " + std::string(OnboardingModel::title(s)) +
                                   (s == r.current ? ", current" : "");
      EXPECT_EQ(label, expected);
      EXPECT_EQ(indicator.column(s)->width(), 96);
    }
    for (int i = 0; i < 2; ++i) EXPECT_EQ(indicator.connector(i)->property("lit").toBool(), r.connectors[i]);
  }
}

TEST(TryItTexts, StatusLineByListeningAndCount) {
  struct Row {
    bool listening;
    long long count;
    const char* text;
  };
  const std::vector<Row> rows = {
      {false, 0, "Vesk is not listening yet. A fresh start usually fixes that after a permission was granted."},
      {false, 5, "Vesk is not listening yet. A fresh start usually fixes that after a permission was granted."},
      {true, 0, "Two firm knocks on the palm rest. The ring lights up for each one Vesk hears."},
      {true, 1, "1 double-tap felt. Your action ran."},
      {true, 2, "2 double-taps felt. Your action ran each time."},
      {true, 10, "10 double-taps felt. Your action ran each time."},
  };
  for (const Row& r : rows) EXPECT_EQ(vesk::TryItStep::statusLine(r.listening, r.count).toStdString(), r.text);
}

TEST(TryItTexts, TheActionCardSaysWhatTheDoubleTapDoes) {
  using vesk::VeskAction;
  const auto combo = vesk::TryItStep::actionText(VeskAction::hotkey(vesk::HotkeySpec::recommendedDefault()));
  EXPECT_EQ(combo.first.toStdString(), "Your double-tap presses");
  EXPECT_EQ(combo.keys.toStdString(), "Ctrl+Opt+Cmd+;");
  EXPECT_EQ(combo.second.toStdString().rfind("Vesk sends that combination on every double tap. For it to do something, "
                                             "bind the same combination in the app that should react, or change it "
                                             "under Settings \u2192 Actions. ",
                                             0),
            0u);
  struct Row {
    VeskAction action;
    const char* first;
    const char* second;
  };
  const std::vector<Row> rows = {
      {VeskAction::shortcut("Dictate", true), "Your double-tap runs the Shortcut \u201CDictate\u201D.",
       "Change it any time under Settings \u2192 Actions."},
      {VeskAction::shortcut("  ", false), "Your double-tap runs the Shortcut \u201C  \u201D.",
       "Change it any time under Settings \u2192 Actions."},
      {VeskAction::shortcut("", false), "Your double-tap runs a Shortcut, but none is chosen yet.",
       "Change it any time under Settings \u2192 Actions."},
      {VeskAction::none(), "Your double-tap does nothing yet.",
       "Pick a keyboard shortcut or a macOS Shortcut under Settings \u2192 Actions."},
  };
  for (const Row& r : rows) {
    const auto t = vesk::TryItStep::actionText(r.action);
    EXPECT_EQ(t.first.toStdString(), r.first);
    EXPECT_EQ(t.second.toStdString(), r.second);
    EXPECT_TRUE(t.keys.isEmpty());
  }
}

TEST(KeyCapsPieces, OneChipPerPieceAndNoEmptyChip) {
  struct Row {
    const char* text;
    QStringList chips;
  };
  const std::vector<Row> rows = {
      {"Ctrl+Opt+Cmd+;", {"Ctrl", "Opt", "Cmd", ";"}}, {"F5", {"F5"}}, {"Cmd++", {"Cmd"}},
      {"+A+", {"A"}},                                 {"", {}},
  };
  for (const Row& r : rows) {
    vesk::KeyCaps caps(QString::fromUtf8(r.text));
    EXPECT_EQ(caps.chips(), r.chips) << r.text;
    EXPECT_EQ(caps.accessibleName().toStdString(), r.text);
  }
}

TEST(AppMarkShape, ProportionalToItsSize) {
  const auto l = vesk::AppMark::layoutFor(60);
  EXPECT_NEAR(l.tileRadius, 13.2, 1e-9);
  EXPECT_NEAR(l.largeDot, 18, 1e-9);
  EXPECT_NEAR(l.largeDotCentreX, -9.3, 1e-9);
  EXPECT_NEAR(l.smallDot, 14.64, 1e-9);
  EXPECT_NEAR(l.smallDotCentreX, 10.5, 1e-9);
  // A bare executable has no bundle and so no icon: the drawn mark is shown.
  EXPECT_FALSE(vesk::AppMark::iconImage().has_value());
}

// ------------------------------------------------------------------ renderings

// A model for one rendered state, as the renderer makes it: no engine, a fixed permission
// source, and the set-up of the row.
struct Rendered {
  const char* word;
  Step step;
  PermissionState grants;
  bool grantedThisSession = false;
  std::optional<std::int64_t> felt;
  bool unbound = false;
};

const std::vector<Rendered>& renderedStates() {
  static const std::vector<Rendered> states = {
      {"1-what", Step::whatItDoes, kBoth, false, std::nullopt, false},
      {"2-permissions-none", Step::permissions, kNone, false, std::nullopt, false},
      {"2-permissions-accessibility-only", Step::permissions, kAxOnly, false, std::nullopt, false},
      {"2-permissions-input-only", Step::permissions, kInputOnly, false, std::nullopt, false},
      {"2-permissions-both", Step::permissions, kBoth, false, std::nullopt, false},
      {"2-permissions-relaunch", Step::permissions, kBoth, true, std::nullopt, false},
      {"3-try-waiting", Step::tryIt, kBoth, false, std::nullopt, false},
      {"3-try-felt", Step::tryIt, kBoth, false, 2, false},
      {"3-try-unbound", Step::tryIt, kBoth, false, std::nullopt, true},
  };
  return states;
}

QImage renderState(AppSettings& settings, const Rendered& r, vesk::Appearance look) {
  vesk::ActionBindings bindings = settings.bindings();
  bindings.set(2, r.unbound ? vesk::VeskAction::none() : vesk::VeskAction::hotkey(settings.hotkeyDraft(2)));
  settings.setBindings(bindings);
  const PermissionState grants = r.grants;
  OnboardingModel model(settings, nullptr, r.step, [grants] { return grants; });
  if (r.grantedThisSession) model.setInputMonitoringGrantedThisSession(true);
  if (r.felt) model.forceFelt(*r.felt);
  return OnboardingView::renderImage(model, look);
}

// The colour at a point of the view, in points.
QColor at(const QImage& image, QPointF point) {
  return image.pixelColor(static_cast<int>(point.x() * 2), static_cast<int>(point.y() * 2));
}

TEST_F(WindowTest, EveryStateRendersInLightAndDark) {
  const char* dirEnv = std::getenv("VESK_ONBOARDING_RENDER_DIR");
  const fs::path dir = dirEnv ? fs::path(dirEnv) : dir_ / "renders";
  fs::create_directories(dir);
  for (vesk::Appearance look : {vesk::Appearance::light, vesk::Appearance::dark}) {
    for (const Rendered& r : renderedStates()) {
      const QImage image = renderState(*settings_, r, look);
      ASSERT_EQ(image.size(), QSize(1120, 1280)) << r.word;
      const std::string name = std::string("onboarding-") + r.word + (look == vesk::Appearance::dark ? "-dark" : "-light") + ".png";
      EXPECT_TRUE(image.save(QString::fromStdString((dir / name).string()))) << name;
      // The window background fills the corners.
      const QColor corner = at(image, {2, 2});
      EXPECT_EQ(corner.name().toStdString(), look == vesk::Appearance::dark ? "#323232" : "#ececec") << name;
    }
  }
}

// The pixels that carry meaning: the permission pills' red and green, and the amber of
// Continue, dimmed while it cannot continue.
TEST_F(WindowTest, RenderedPillsAndContinueCarryTheirColours) {
  const PermissionState grants = kAxOnly;
  OnboardingModel model(*settings_, nullptr, Step::permissions, [grants] { return grants; });
  OnboardingView view(model);
  vesk::Theme::apply(&view, vesk::Appearance::light);
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  QApplication::processEvents();
  const QImage image = OnboardingView::renderImage(model, vesk::Appearance::light);
  auto* step = find<vesk::PermissionsStep>(&view, "permissionsStep");
  ASSERT_NE(step, nullptr);
  auto pillCentreLeft = [&](vesk::PermissionRow* row) {
    vesk::StatusPill* pill = row->pill();
    // The little dot or checkmark sits left of the word; sample the capsule's wash near the left end.
    return QPointF(pill->mapTo(&view, QPoint(4, pill->height() / 2)));
  };
  const QColor inputWash = at(image, pillCentreLeft(step->inputMonitoringRow()));
  const QColor axWash = at(image, pillCentreLeft(step->accessibilityRow()));
  EXPECT_GT(inputWash.red(), inputWash.green() + 10) << inputWash.name().toStdString();
  EXPECT_GT(axWash.green(), axWash.red() + 10) << axWash.name().toStdString();

  vesk::OnboardingPrimaryButton* cont = view.continueButton();
  EXPECT_FALSE(cont->isEnabled());
  const QPointF inside = cont->mapTo(&view, cont->chromeRect().topLeft().toPoint() + QPoint(4, 4));
  const QColor dim = at(image, inside);
  // Amber at 0.45 over #ECECEC.
  EXPECT_NEAR(dim.red(), 0.45 * 245 + 0.55 * 236, 4);
  EXPECT_NEAR(dim.green(), 0.45 * 166 + 0.55 * 236, 4);
  EXPECT_NEAR(dim.blue(), 0.45 * 41 + 0.55 * 236, 4);
}

}  // namespace
