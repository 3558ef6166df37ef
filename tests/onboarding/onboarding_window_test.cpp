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
#include <QVariantAnimation>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ColourContrast.hpp"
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
#include "ui/Card.hpp"
#include "ui/Theme.hpp"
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
  // The stalled-grant explanation needs more than 640 pt: the window is as tall as its content.
  const int height = c.view()->fittedHeight();
  EXPECT_GE(height, 640);
  EXPECT_EQ(w->size(), QSize(560, height));
  EXPECT_EQ(w->minimumSize(), w->maximumSize());
  EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(c.view()->size(), QSize(560, height));
  const QPoint at = w->frameGeometry().topLeft();
  EXPECT_EQ(presented_, "vesk: onboarding window at " + std::to_string(at.x()) + "," + std::to_string(at.y()) +
                            " size 560x" + std::to_string(height) + ", step 2, permissions -/ax\n");
  EXPECT_TRUE(c.model().isPolling());
  // Presented again: fronted, the line again, no timer doubled.
  vesk::testing::StderrCapture again;
  c.present();
  EXPECT_EQ(again.text(), presented_);
  // A step whose content fits goes back to 560 x 640, still fixed, from the same top edge.
  const int top = w->geometry().top();
  c.model().back();
  ASSERT_TRUE(pumpUntil([&] { return w->size() == QSize(560, 640); }, 5s));
  EXPECT_EQ(w->minimumSize(), w->maximumSize());
  EXPECT_EQ(w->geometry().top(), top);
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
  // The note and the stalled-grant offer fade out and go, then the relaunch offer comes.
  EXPECT_TRUE(pumpUntil([&] { return step->relaunchOffer()->isVisible(); }, 5s));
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

// Whether a part under `root` is still coming or going.
bool transitionsRunning(QWidget* root) {
  for (auto* a : root->findChildren<QVariantAnimation*>(QStringLiteral("transitionAnimation"))) {
    if (a->state() == QAbstractAnimation::Running) return true;
  }
  return false;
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
  // Listening, the relaunch fades out and gives its room back.
  EXPECT_TRUE(pumpUntil([&] { return !step->relaunchButton()->isVisible(); }, 5s));
  EXPECT_EQ(step->title()->text().toStdString(), "Felt it");
  EXPECT_EQ(step->status()->text().toStdString(), "1 double-tap felt. Your action ran.");
  EXPECT_TRUE(step->ring()->property("feltRecently").toBool());
  EXPECT_EQ(step->ring()->property("pulse").toDouble(), 1.0);
  // The title's fade ends drawn plainly.
  ASSERT_TRUE(pumpUntil([&] { return !step->titleFading(); }, 3s));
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
  std::optional<std::int64_t> felt = std::nullopt;
  bool unbound = false;
  bool loginFails = false;  // a launch-at-login change was tried and failed
};

const std::vector<Rendered>& renderedStates() {
  static const std::vector<Rendered> states = {
      {"1-what", Step::whatItDoes, kBoth},
      {"2-permissions-none", Step::permissions, kNone},
      {"2-permissions-accessibility-only", Step::permissions, kAxOnly},
      {"2-permissions-input-only", Step::permissions, kInputOnly},
      {"2-permissions-both", Step::permissions, kBoth},
      {"2-permissions-relaunch", Step::permissions, kBoth, true},
      {"2-permissions-login-failed", Step::permissions, kNone, false, std::nullopt, false, true},
      {"2-permissions-relaunch-login-failed", Step::permissions, kAxOnly, true, std::nullopt, false, true},
      {"3-try-waiting", Step::tryIt, kBoth},
      {"3-try-felt", Step::tryIt, kBoth, false, 2},
      {"3-try-unbound", Step::tryIt, kBoth, false, std::nullopt, true},
      // Not listening: Input Monitoring still missing, or granted but needing a fresh start.
      {"3-try-not-listening", Step::tryIt, kAxOnly},
      {"3-try-not-listening-relaunch", Step::tryIt, kAxOnly, true},
      {"3-try-not-listening-felt", Step::tryIt, kAxOnly, false, 3},
  };
  return states;
}

std::unique_ptr<OnboardingModel> modelFor(AppSettings& settings, const Rendered& r) {
  vesk::ActionBindings bindings = settings.bindings();
  bindings.set(2, r.unbound ? vesk::VeskAction::none() : vesk::VeskAction::hotkey(settings.hotkeyDraft(2)));
  settings.setBindings(bindings);
  const PermissionState grants = r.grants;
  auto model = std::make_unique<OnboardingModel>(settings, nullptr, r.step, [grants] { return grants; });
  if (r.grantedThisSession) model->setInputMonitoringGrantedThisSession(true);
  if (r.felt) model->forceFelt(*r.felt);
  if (r.loginFails) model->setLaunchAtLogin(true);
  return model;
}

QImage renderState(AppSettings& settings, const Rendered& r, vesk::Appearance look) {
  auto model = modelFor(settings, r);
  return OnboardingView::renderImage(*model, look);
}

// The colour at a point of the view, in points.
QColor at(const QImage& image, QPointF point) {
  return image.pixelColor(static_cast<int>(point.x() * 2), static_cast<int>(point.y() * 2));
}

// Saves `image` as `name` where a person can look at it: $VESK_RENDER_DIR (or the older
// $VESK_ONBOARDING_RENDER_DIR), else the test's own folder.
void keep(const QImage& image, const fs::path& fallback, const std::string& name) {
  const char* env = std::getenv("VESK_RENDER_DIR");
  if (env == nullptr) env = std::getenv("VESK_ONBOARDING_RENDER_DIR");
  const fs::path dir = env ? fs::path(env) : fallback;
  fs::create_directories(dir);
  EXPECT_TRUE(image.save(QString::fromStdString((dir / name).string()))) << name;
}

QRect boxIn(QWidget* root, QWidget* w, QRect local) { return QRect(w->mapTo(root, local.topLeft()), local.size()); }
QRect boxIn(QWidget* root, QWidget* w) { return boxIn(root, w, w->rect()); }

bool related(QWidget* a, QWidget* b) { return a->isAncestorOf(b) || b->isAncestorOf(a); }

std::string nameOf(QWidget* w) {
  std::string n = w->objectName().toStdString();
  if (auto* label = qobject_cast<QLabel*>(w)) n += " \"" + label->text().left(40).toStdString() + "\"";
  return n.empty() ? w->metaObject()->className() : n;
}

// Everything in `view` that would show a person a cut or overlapped text: a label shorter than
// its text wrapped at its width (or narrower than its one line), a label or control reaching
// out of a parent that clips it, two texts or controls over one another, the try-it title over
// the ring, and a card whose shadow has no room before the footer.
std::vector<std::string> fitFaults(OnboardingView& view) {
  std::vector<std::string> faults;
  std::vector<QWidget*> parts;
  for (QLabel* label : view.findChildren<QLabel*>()) {
    if (!label->isVisibleTo(&view) || label->text().isEmpty()) continue;
    parts.push_back(label);
    const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
    if (label->height() < needed) {
      faults.push_back(nameOf(label) + ": " + std::to_string(label->height()) + " pt tall, its text needs " +
                       std::to_string(needed));
    }
    if (!label->wordWrap() && label->width() < label->sizeHint().width()) {
      faults.push_back(nameOf(label) + ": " + std::to_string(label->width()) + " pt wide, its text needs " +
                       std::to_string(label->sizeHint().width()));
    }
  }
  for (QAbstractButton* button : view.findChildren<QAbstractButton*>()) {
    if (button->isVisibleTo(&view)) parts.push_back(button);
  }
  for (QWidget* caps : view.findChildren<vesk::KeyCaps*>()) {
    if (caps->isVisibleTo(&view)) parts.push_back(caps);
  }
  for (QWidget* pill : view.findChildren<vesk::StatusPill*>()) {
    if (pill->isVisibleTo(&view)) parts.push_back(pill);
  }
  QRect ring;
  if (auto* step = view.findChild<vesk::TryItStep*>()) {
    ring = boxIn(&view, step->ring(), step->ringBox());
    const QRect title = boxIn(&view, step->title());
    if (title.intersects(ring)) faults.push_back("the title's box crosses the ring's box");
  }
  for (QWidget* part : parts) {
    if (!qobject_cast<QLabel*>(part)) {
      const QSize least = part->minimumSizeHint();
      if (part->width() < least.width() || part->height() < least.height()) {
        faults.push_back(nameOf(part) + " is squeezed below its own size");
      }
    }
    for (QWidget* w = part->parentWidget(); w != nullptr && w != view.parentWidget(); w = w->parentWidget()) {
      if (!w->rect().contains(boxIn(w, part))) faults.push_back(nameOf(part) + " is cut by " + nameOf(w));
    }
    if (!ring.isNull() && !qobject_cast<QLabel*>(part) && boxIn(&view, part).intersects(ring)) {
      faults.push_back(nameOf(part) + " lies over the ring");
    }
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    for (std::size_t j = i + 1; j < parts.size(); ++j) {
      if (related(parts[i], parts[j])) continue;
      if (boxIn(&view, parts[i]).intersects(boxIn(&view, parts[j]))) {
        faults.push_back(nameOf(parts[i]) + " and " + nameOf(parts[j]) + " overlap");
      }
    }
  }
  for (vesk::Card* card : view.findChildren<vesk::Card*>()) {
    if (!card->isVisibleTo(&view)) continue;
    QWidget* parent = card->parentWidget();
    if (card->geometry().bottom() + OnboardingView::shadowRoom >= parent->height()) {
      faults.push_back(nameOf(card) + ": no room for its shadow before the footer");
    }
  }
  return faults;
}

// The view of a state, on screen as the renderer has it: shown off screen and settled.
struct ShownState {
  std::unique_ptr<OnboardingModel> model;
  std::unique_ptr<OnboardingView> view;
};

ShownState show(AppSettings& settings, const Rendered& r, vesk::Appearance look) {
  ShownState s;
  s.model = modelFor(settings, r);
  s.view = std::make_unique<OnboardingView>(*s.model);
  vesk::Theme::apply(s.view.get(), look);
  s.view->setAttribute(Qt::WA_DontShowOnScreen);
  s.view->show();
  // Laid out and fitted: the height stops changing once the layout has settled.
  QApplication::processEvents();
  QApplication::processEvents();
  return s;
}

QImage capture(QWidget& view) {
  QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  image.fill(Qt::transparent);
  view.render(&image);
  return image;
}

TEST_F(WindowTest, EveryStateRendersInLightAndDark) {
  // A launch-at-login change fails when the autostart folder cannot be made.
  fs::create_directories(dir_ / "config");
  std::ofstream(dir_ / "config" / "autostart") << "not a folder";
  for (vesk::Appearance look : {vesk::Appearance::light, vesk::Appearance::dark}) {
    for (const Rendered& r : renderedStates()) {
      const std::string name = std::string("onboarding-") + r.word + (look == vesk::Appearance::dark ? "-dark" : "-light") + ".png";
      const QImage image = renderState(*settings_, r, look);
      ASSERT_EQ(image.width(), 1120) << r.word;
      EXPECT_GE(image.height(), 1280) << r.word;
      keep(image, dir_ / "renders", name);
      // The window background fills the corners.
      const QColor corner = at(image, {2, 2});
      EXPECT_EQ(corner.name().toStdString(), look == vesk::Appearance::dark ? "#323232" : "#ececec") << name;
    }
  }
}

// Every state in either appearance: no text cut or drawn over another, the title clear of the
// ring, room for every card's shadow; 640 pt wherever that is enough, and otherwise just the
// height the content needs.
TEST_F(WindowTest, EveryStateFitsItsTextsWithoutClippingOrOverlap) {
  fs::create_directories(dir_ / "config");
  std::ofstream(dir_ / "config" / "autostart") << "not a folder";
  // The states that have room in 640 pt.
  const std::vector<std::string> fitting = {"1-what", "2-permissions-both", "2-permissions-relaunch",
                                            "2-permissions-relaunch-login-failed", "3-try-unbound"};
  for (vesk::Appearance look : {vesk::Appearance::light, vesk::Appearance::dark}) {
    for (const Rendered& r : renderedStates()) {
      ShownState s = show(*settings_, r, look);
      OnboardingView& view = *s.view;
      const std::string name = std::string("fit-") + r.word + (look == vesk::Appearance::dark ? "-dark" : "-light");
      RecordProperty(name, view.height());
      EXPECT_EQ(view.height(), view.fittedHeight()) << name;
      EXPECT_EQ(view.width(), 560) << name;
      if (std::find(fitting.begin(), fitting.end(), r.word) != fitting.end()) {
        EXPECT_EQ(view.height(), 640) << name;
      }
      if (r.loginFails) {
        ASSERT_TRUE(view.launchAtLoginToggle()->note()->isVisible()) << name;
      }
      for (const std::string& fault : fitFaults(view)) ADD_FAILURE() << name << " (" << view.height() << " pt): " << fault;
      keep(capture(view), dir_ / "renders", name + ".png");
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

// ------------------------------------------------------------------ live behaviour

// A fresh Input Monitoring grant: the note and the stalled-grant offer fade out, then the
// relaunch offer fades in where they stood, each on the standard spring, or the 0.18 s ease
// under Reduce Motion; every opacity is seen on the way, the two are never drawn at once, and at
// the end only the offer is left, drawn plainly.
TEST_F(WindowTest, AFreshGrantFadesTheNoteAndStalledOfferOutAndTheRelaunchOfferIn) {
  for (bool reduceMotion : {false, true}) {
    SCOPED_TRACE(reduceMotion ? "Reduce Motion" : "springs");
    machine_.reduceMotion = reduceMotion;
    writeMachine();
    PermissionState grants = kAxOnly;
    OnboardingModel model(*settings_, nullptr, Step::permissions, [&grants] { return grants; });
    OnboardingView view(model);
    vesk::Theme::apply(&view, vesk::Appearance::light);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* step = find<vesk::PermissionsStep>(&view, "permissionsStep");
    ASSERT_NE(step, nullptr);
    QWidget* parts[3] = {step->note(), step->stalledOffer(), step->relaunchOffer()};
    const bool leaving[3] = {true, true, false};
    ASSERT_TRUE(parts[0]->isVisible() && parts[1]->isVisible() && !parts[2]->isVisible());
    const int noteTop = parts[0]->mapTo(step, QPoint(0, 0)).y();
    const int heightBefore = view.height();
    const int duration = vesk::veskDurationMs(vesk::standardSpring(), reduceMotion);
    const QEasingCurve curve = vesk::veskEasing(vesk::standardSpring(), reduceMotion);

    grants = kBoth;
    model.setInputMonitoringGrantedThisSession(true);
    const auto started = std::chrono::steady_clock::now();
    // The leaving parts start at once; the offer waits for them.
    for (int i = 0; i < 2; ++i) {
      auto* fade = parts[i]->findChild<QVariantAnimation*>(QStringLiteral("fade"));
      ASSERT_NE(fade, nullptr) << i;
      EXPECT_EQ(fade->duration(), duration) << i;
      EXPECT_EQ(fade->easingCurve(), curve) << i;
      EXPECT_TRUE(parts[i]->isVisible()) << i;
    }
    EXPECT_FALSE(parts[2]->isVisible());

    std::vector<double> seen[3];
    bool offerFadeChecked = false;
    std::chrono::steady_clock::duration offerFrom{};
    // The offer's fade began after the last look that did not find it: a slow turn of the
    // loop on a loaded machine must not make it seem to have begun later than it did.
    auto lastLook = std::chrono::steady_clock::now();
    auto opacity = [](QWidget* part) {
      auto* effect = qobject_cast<QGraphicsOpacityEffect*>(part->graphicsEffect());
      return part->isVisible() ? (effect ? effect->opacity() : 1.0) : 0.0;
    };
    auto fading = [&] {
      for (QWidget* part : parts) {
        if (part->findChild<QVariantAnimation*>(QStringLiteral("fade"))) return true;
      }
      return false;
    };
    ASSERT_TRUE(pumpUntil(
        [&] {
          for (int i = 0; i < 3; ++i) seen[i].push_back(opacity(parts[i]));
          if (!offerFadeChecked) {
            if (auto* fade = parts[2]->findChild<QVariantAnimation*>(QStringLiteral("fade"))) {
              offerFadeChecked = true;
              offerFrom = lastLook - started;
              EXPECT_EQ(fade->duration(), duration);
              EXPECT_EQ(fade->easingCurve(), curve);
              // Where the note stood.
              EXPECT_EQ(parts[2]->mapTo(step, QPoint(0, 0)).y(), noteTop);
            }
          }
          // Never both at once.
          EXPECT_FALSE(parts[2]->isVisible() && (parts[0]->isVisible() || parts[1]->isVisible()));
          lastLook = std::chrono::steady_clock::now();
          return offerFadeChecked && !fading();
        },
        10s));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took - offerFrom, std::chrono::milliseconds(duration * 9 / 10));
    for (int i = 0; i < 3; ++i) {
      const auto middle = std::count_if(seen[i].begin(), seen[i].end(), [](double v) { return v > 0.1 && v < 0.9; });
      EXPECT_GE(middle, 2) << "part " << i << " went without the opacities between";
      for (std::size_t k = 1; k < seen[i].size(); ++k) {
        if (leaving[i]) {
          EXPECT_LE(seen[i][k], seen[i][k - 1] + 1e-9) << "part " << i << " at sample " << k;
        } else {
          EXPECT_GE(seen[i][k], seen[i][k - 1] - 1e-9) << "part " << i << " at sample " << k;
        }
      }
    }
    EXPECT_FALSE(step->note()->isVisible());
    EXPECT_FALSE(step->stalledOffer()->isVisible());
    EXPECT_TRUE(step->relaunchOffer()->isVisible());
    EXPECT_EQ(step->relaunchOffer()->graphicsEffect(), nullptr);
    // With the guidance gone the place closes up to the offer; the window eases to the height
    // the state shown needs rather than jumping there or keeping a band of nothing.
    EXPECT_LE(view.fittedHeight(), heightBefore);
    EXPECT_TRUE(pumpUntil([&] { return !view.heightMoving() && view.height() == view.fittedHeight(); }, 5s))
        << view.height() << " for " << view.fittedHeight();
    EXPECT_TRUE(fitFaults(view).empty());
  }
}

// The real window with an engine whose sensor is absent: not listening, so the sentence and
// the Relaunch button join the card, and the window is as tall as they need, with nothing cut or
// over the ring; a knock felt later changes the texts but not the window's height.
TEST_F(WindowTest, TheTryItWindowHoldsTheNotListeningStateAndKeepsItsHeightThroughAKnock) {
  setSensor("absent");
  makeEngine();
  auto& c = open(Step::tryIt);
  auto* step = find<vesk::TryItStep>(c.window(), "tryItStep");
  ASSERT_NE(step, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return !c.model().isListening() && step->relaunchButton()->isVisible(); }, 5s));
  OnboardingView& view = *c.view();
  // Settled: the relaunch has faded in with its room, and the window has followed.
  ASSERT_TRUE(pumpUntil(
      [&] { return !transitionsRunning(c.window()) && !view.heightMoving() && view.height() == view.fittedHeight(); }, 5s));
  EXPECT_GT(view.height(), 640);
  EXPECT_EQ(c.window()->size(), view.size());
  for (const std::string& fault : fitFaults(view)) ADD_FAILURE() << fault;
  const int height = view.height();
  c.model().forceFelt(1);
  pumpFor(50ms);
  EXPECT_EQ(step->title()->text().toStdString(), "Felt it");
  EXPECT_EQ(view.height(), height);
  EXPECT_EQ(c.window()->height(), height);
  // Once the titles have cross-faded, the one that went is gone.
  ASSERT_TRUE(pumpUntil([&] { return !step->titleFading(); }, 3s));
  EXPECT_EQ(view.height(), height);
  for (const std::string& fault : fitFaults(view)) ADD_FAILURE() << "felt: " << fault;
}

// The title's cross-fade draws both texts as the label draws them at rest: in its own font,
// not a painter's default one. Right after a knock the fading title still shows the text
// that goes, and its ink spans the columns it spanned at rest.
TEST_F(WindowTest, TheFadingTitleDrawsItsTextsInTheTitlesFont) {
  auto& c = open(Step::tryIt);
  auto* step = find<vesk::TryItStep>(c.window(), "tryItStep");
  ASSERT_NE(step, nullptr);
  vesk::ThemedLabel* title = step->title();
  ASSERT_TRUE(pumpUntil([&] { return !step->titleFading(); }, 3s));
  const QColor surface = title->grab().toImage().pixelColor(0, 0);
  // The first and last columns that hold ink: pixels well away from the surface.
  const auto inkColumns = [&](const QImage& image) {
    int first = image.width(), last = -1;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor p = image.pixelColor(x, y);
        const int d = std::max({std::abs(p.red() - surface.red()), std::abs(p.green() - surface.green()),
                                std::abs(p.blue() - surface.blue())});
        if (d > 60) first = std::min(first, x), last = std::max(last, x);
      }
    }
    return std::pair(first, last);
  };
  const std::string going = title->text().toStdString();
  const auto atRest = inkColumns(title->grab().toImage());
  ASSERT_LT(atRest.first, atRest.second) << "no ink in the title \"" << going << "\" at rest";
  c.model().noteTrigger();
  ASSERT_TRUE(pumpUntil([&] { return step->titleFading(); }, 3s));
  const auto fading = inkColumns(title->grab().toImage());
  EXPECT_NEAR(fading.first, atRest.first, 2) << "fading from \"" << going << "\"";
  EXPECT_NEAR(fading.second, atRest.second, 2) << "fading from \"" << going << "\"";
}

// A knock changes the title, the count and the status line, none of which changes the room
// they take. Once the step is laid out, a knock relays nothing out (each pass over the page
// lays every wrapped text on it out again), and no text is laid out again but the status
// line's new sentence.
TEST_F(WindowTest, AKnockOnTheLaidOutTryItStepRelaysNothingOut) {
  auto& c = open(Step::tryIt);
  QWidget* window = c.window();
  auto* step = find<vesk::TryItStep>(window, "tryItStep");
  ASSERT_NE(step, nullptr);
  ASSERT_TRUE(c.model().isListening());
  auto knock = [&] {
    c.model().noteTrigger();
    EXPECT_TRUE(pumpUntil([&] { return step->titleFading(); }, 3s)) << "the title did not cross-fade";
    // Until "Felt it" has gone again and every fade has come to rest.
    ASSERT_TRUE(pumpUntil([&] { return !c.model().feltRecently() && !step->titleFading() && !transitionsRunning(window); }, 10s));
    pumpFor(50ms);
  };
  // The first knock brings the count's sentence, which may take a room of its own.
  knock();

  // Layout requests that reach a widget with a layout in the window: each is a pass over it.
  struct Relayouts : QObject {
    QWidget* window = nullptr;
    std::vector<std::string> seen;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::LayoutRequest && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w->layout() != nullptr && (w == window || window->isAncestorOf(w))) {
          seen.push_back(w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName().toStdString());
        }
      }
      return false;
    }
  } relayouts;
  relayouts.window = window;
  std::vector<std::pair<vesk::ThemedLabel*, int>> laidOut;
  for (auto* label : window->findChildren<vesk::ThemedLabel*>()) laidOut.emplace_back(label, label->heightsLaidOut());
  const QRect title = step->title()->geometry(), status = step->status()->geometry(), card = step->actionCard()->geometry();
  qApp->installEventFilter(&relayouts);
  knock();
  knock();
  qApp->removeEventFilter(&relayouts);

  EXPECT_EQ(step->status()->text().toStdString(), "3 double-taps felt. Your action ran each time.");
  EXPECT_EQ(step->title()->text().toStdString(), "Double-tap your MacBook");
  std::string where;
  for (const std::string& name : relayouts.seen) where += " " + name;
  EXPECT_TRUE(relayouts.seen.empty()) << relayouts.seen.size() << " layout requests:" << where;
  for (const auto& [label, before] : laidOut) {
    // The status line lays out each new sentence once; nothing else is laid out again.
    const int allowed = label == step->status() ? 2 : 0;
    EXPECT_LE(label->heightsLaidOut() - before, allowed) << label->objectName().toStdString() << ": " << label->text().toStdString();
  }
  EXPECT_EQ(step->title()->geometry(), title);
  EXPECT_EQ(step->status()->geometry(), status);
  EXPECT_EQ(step->actionCard()->geometry(), card);
}

// Real keys through the window: it opens with the focus on the primary button, which Space and
// Return press; a disabled Continue leaves the focus where Space presses nothing and takes it
// when it enables; Back is focused only by Tab, and then Space presses it.
TEST_F(WindowTest, TheFocusIsOnThePrimaryButtonAndBackOnlyByTab) {
  auto key = [](QWidget* w, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(w->windowHandle(), k, m);
    QApplication::processEvents();
  };
  auto& c = open(Step::whatItDoes);
  QWidget* w = c.window();
  OnboardingView* v = c.view();
  ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == v->continueButton(); }, 2s));
  EXPECT_FALSE(v->continueButton()->showsFocusRing());
  key(w, Qt::Key_Space);
  ASSERT_EQ(c.model().step(), Step::permissions);
  // Both grants are there: Continue is enabled and has the focus, not Back.
  EXPECT_EQ(QApplication::focusWidget(), v->continueButton());

  // Tab round to Back; Space there goes back.
  for (int i = 0; i < 6 && QApplication::focusWidget() != v->backButton(); ++i) key(w, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), v->backButton());
  key(w, Qt::Key_Space);
  ASSERT_EQ(c.model().step(), Step::whatItDoes);
  EXPECT_EQ(QApplication::focusWidget(), v->continueButton());
  // Tabbed to, the primary button wears its ring.
  key(w, Qt::Key_Tab);
  key(w, Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), v->continueButton());
  EXPECT_TRUE(v->continueButton()->showsFocusRing());

  key(w, Qt::Key_Return);
  ASSERT_EQ(c.model().step(), Step::permissions);
  key(w, Qt::Key_Return);
  ASSERT_EQ(c.model().step(), Step::tryIt);
  EXPECT_EQ(QApplication::focusWidget(), v->doneButton());
  key(w, Qt::Key_Space);
  EXPECT_TRUE(settings_->onboardingCompleted());
}

TEST_F(WindowTest, ADisabledContinueLeavesSpaceInertUntilTheGrantArrives) {
  machine_.inputMonitoring = false;
  writeMachine();
  auto& c = open(Step::permissions);
  QWidget* w = c.window();
  OnboardingView* v = c.view();
  ASSERT_FALSE(v->continueButton()->isEnabled());
  QWidget* focused = QApplication::focusWidget();
  EXPECT_NE(focused, v->backButton());
  EXPECT_NE(focused, v->launchAtLoginToggle()->checkBox());
  QTest::keyClick(w->windowHandle(), Qt::Key_Space);
  QApplication::processEvents();
  EXPECT_EQ(c.model().step(), Step::permissions);
  EXPECT_FALSE(v->launchAtLoginToggle()->checkBox()->isChecked());

  ASSERT_EQ(sim({"grant", "input"}), 0);
  ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == v->continueButton(); }, 5s));
  QTest::keyClick(w->windowHandle(), Qt::Key_Space);
  QApplication::processEvents();
  EXPECT_EQ(c.model().step(), Step::tryIt);
}

// The launch-at-login box in the real window, drawn as a person sees it: its edge stands out
// from the window background by at least 3:1 in both appearances, and checked it is filled
// amber with a white tick.
TEST_F(WindowTest, TheLaunchAtLoginBoxIsVisibleAndAmberWhenChecked) {
  for (vesk::Appearance look : {vesk::Appearance::light, vesk::Appearance::dark}) {
    const bool dark = look == vesk::Appearance::dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    vesk::platform::unregisterLoginItem();
    OnboardingModel model(*settings_, nullptr, Step::permissions, [] { return kBoth; });
    OnboardingView view(model);
    vesk::Theme::apply(&view, look);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    vesk::LaunchAtLoginCheckBox* box = view.launchAtLoginToggle()->checkBox();
    const QColor window = vesk::Theme::palette(look).windowBackground;
    for (bool checked : {false, true}) {
      if (box->isChecked() != checked) QTest::mouseClick(box, Qt::LeftButton);
      ASSERT_EQ(box->isChecked(), checked);
      const QImage image = capture(view);
      keep(image, dir_ / "renders", std::string("checkbox-") + (checked ? "on-" : "off-") + (dark ? "dark" : "light") + ".png");
      const QRectF b = box->boxRect().translated(box->mapTo(&view, QPoint(0, 0)));
      // The edge, half a point in from the box's left side, and the window just outside it.
      const QColor edge = at(image, {b.left() + 0.5, b.center().y()});
      RecordProperty(std::string("edge_contrast_") + (checked ? "on_" : "off_") + (dark ? "dark" : "light"),
                     QString::number(vesk::testing::contrastRatio(edge, window), 'f', 2).toStdString());
      EXPECT_GE(vesk::testing::contrastRatio(edge, window), 3.0) << edge.name().toStdString() << " on " << window.name().toStdString();
      const QColor inside = at(image, {b.left() + 2.5, b.top() + 2.5});
      if (checked) {
        EXPECT_NEAR(inside.red(), 245, 6) << inside.name().toStdString();
        EXPECT_NEAR(inside.green(), 166, 6) << inside.name().toStdString();
        EXPECT_NEAR(inside.blue(), 41, 6) << inside.name().toStdString();
        // The tick crosses the box's lower middle in white.
        bool white = false;
        for (double y = b.center().y(); y < b.bottom() - 1; y += 0.5) {
          const QColor c = at(image, {b.left() + 0.43 * b.width(), y});
          if (c.red() > 235 && c.green() > 235 && c.blue() > 235) white = true;
        }
        EXPECT_TRUE(white);
      } else {
        EXPECT_LT(std::abs(inside.red() - inside.blue()), 6) << "unchecked is grey: " << inside.name().toStdString();
      }
    }
    // The whole 40 pt rectangle takes the click, above the label too.
    const bool before = box->isChecked();
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(box->width() - 2, 1));
    EXPECT_NE(box->isChecked(), before);
  }
}

}  // namespace
