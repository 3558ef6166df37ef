// The menu-bar shell: what the glyph, status line, dot, tooltip and binding line show for each
// engine state, the menu, the flash, and which windows open at launch.
#include "QtTestApp.hpp"
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "emit/HotkeyCombination.hpp"
#include "engine/AppSettings.hpp"
#include "engine/Engine.hpp"
#include "engine/QtMainQueue.hpp"
#include "platform/Process.hpp"
#include "settings/SettingsWindowController.hpp"
#include "shell/AppDelegate.hpp"
#include "shell/DelegateFixture.hpp"
#include "sim/SimMachine.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesk::testing::pumpFor;
using vesk::testing::pumpUntil;
using vesk::AppDelegate;
using vesk::EngineStatus;
using vesk::OnboardingModel;
using vesk::PermissionState;
using State = vesk::MenuBarGlyph::State;
using Dot = AppDelegate::DotColor;

namespace {

// The pointer itself is not read; its initializer is there to register the Qt environment during
// static initialization, because GoogleTest wants environments added before RUN_ALL_TESTS starts.
// GoogleTest owns the object afterwards and deletes it, so nothing here may.
const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new vesk::testing::QtTestApp);

// The first render comes through the event loop after launching; only a render sets the tooltip.
bool firstRender(const AppDelegate& d) {
  // The tooltip doubles as the sign that a render has happened. Callers assert the result, so a
  // delegate that does not render in time stops the test here rather than in a confusing later
  // comparison.
  return pumpUntil([&] { return !d.tooltip().isEmpty(); });
}

// Builds the input of the pure render functions, healthy unless an argument says otherwise: both
// permissions granted, nothing broken, 796.3 Hz, no triggers. In the braces for p accessibility
// comes first and input monitoring second, so {false, true} reads as "Needs Accessibility". The
// fixture's machine() further down takes the two in the opposite order.
AppDelegate::Facts facts(EngineStatus status, PermissionState p = {true, true}, bool broken = false,
                         bool failed = false, double hz = 796.3, std::int64_t fired = 0) {
  AppDelegate::Facts f;
  f.status = std::move(status);
  f.permissions = p;
  // The name given here has to match the one quoted in the expected "Shortcut … is missing" texts.
  // The count 2 is the double tap.
  if (broken) f.brokenBinding = vesk::BrokenBinding(2, "Lights Off", "missing");
  f.lastActionFailed = failed;
  f.sampleRateHz = hz;
  f.triggerCount = fired;
  return f;
}

// Calls the static functions with hand-made facts, so neither an engine nor an event loop takes
// part. The tooltip text compared here has no "Vesk — " in front; the delegate's own tooltip(),
// used in the fixture tests, does.
TEST(AppDelegateRender, StatusGlyphDotAndTooltipFollowTheEngine) {
  struct Row {
    AppDelegate::Facts f;
    State glyph;
    std::string status;
    Dot dot;
    std::string tooltip;
  };
  // The rows fix both wording and precedence. The rates 796.3 and 795.5 both print as 796, which
  // shows rounding to the nearest whole number: truncation would turn the second into 795. The
  // reason passed to sensorLost does not reach the user-visible text, and the rate and fired count
  // appear in the tooltip but not in the status line.
  const Row rows[] = {
      {facts(EngineStatus::off()), State::idle, "Off", Dot::tertiaryLabel, "Off"},
      {facts(EngineStatus::running(), {true, true}, false, false, 796.3, 7), State::armed, "Listening",
       Dot::systemGreen, "Listening \u00B7 796 Hz \u00B7 7 fired"},
      {facts(EngineStatus::running(), {true, true}, false, false, 795.5, 0), State::armed, "Listening",
       Dot::systemGreen, "Listening \u00B7 796 Hz \u00B7 0 fired"},
      // A broken binding wins over a failed last action.
      {facts(EngineStatus::running(), {true, true}, true, true), State::actionBroken,
       "Shortcut \u201CLights Off\u201D is missing", Dot::systemOrange, "Shortcut \u201CLights Off\u201D is missing"},
      {facts(EngineStatus::running(), {true, true}, false, true), State::actionBroken, "Last action failed",
       Dot::systemOrange, "Last action failed"},
      {facts(EngineStatus::needsPermission(), {false, true}), State::blocked, "Needs Accessibility",
       Dot::systemOrange, "Needs Accessibility"},
      {facts(EngineStatus::needsPermission(), {true, false}), State::blocked, "Needs Input Monitoring",
       Dot::systemOrange, "Needs Input Monitoring"},
      {facts(EngineStatus::needsPermission(), {false, false}), State::blocked, "Needs two permissions",
       Dot::systemOrange, "Needs two permissions"},
      // Both granted but not yet re-checked by the engine.
      {facts(EngineStatus::needsPermission(), {true, true}), State::blocked, "Needs two permissions",
       Dot::systemOrange, "Needs two permissions"},
      {facts(EngineStatus::sensorLost("no samples for 2 s")), State::lost, "Sensor unavailable", Dot::systemOrange,
       "Sensor unavailable"},
      // Off says off, whatever else is true.
      {facts(EngineStatus::off(), {false, false}, true, true), State::idle, "Off", Dot::tertiaryLabel, "Off"},
  };
  for (const Row& r : rows) {
    // Several rows share a status text, for example the two "Off" rows, so the trace narrows a
    // failure down to a state and not always to a single row.
    SCOPED_TRACE(r.status);
    EXPECT_EQ(AppDelegate::glyphState(r.f), r.glyph);
    EXPECT_EQ(AppDelegate::statusText(r.f), r.status);
    EXPECT_EQ(AppDelegate::statusDotColor(r.f), r.dot);
    EXPECT_EQ(AppDelegate::tooltipText(r.f), r.tooltip);
  }
}

// The line describes the binding for a count of two and no other. A Shortcut with an empty name is
// still a binding, so it reads "no Shortcut chosen" and not "nothing".
TEST(AppDelegateRender, BindingLineDescribesTheDoubleTap) {
  using vesk::ActionBindings;
  using vesk::VeskAction;
  ActionBindings hotkey;
  hotkey.set(2, VeskAction::hotkey(vesk::HotkeySpec::parsing("Ctrl+Opt+Cmd+;")));
  ActionBindings unnamed;
  unnamed.set(2, VeskAction::shortcut("", false));
  ActionBindings named;
  named.set(2, VeskAction::shortcut("Lights Off", true));
  // A binding exists but for a single tap, so the double tap line must still say "nothing", the
  // same as for an empty set of bindings.
  ActionBindings otherCount;
  otherCount.set(1, VeskAction::hotkey(vesk::HotkeySpec::parsing("Cmd+K")));

  EXPECT_EQ(AppDelegate::bindingText(hotkey), "Double tap: Ctrl+Opt+Cmd+;");
  // The defaults must give the same text as the hotkey built by hand above. The menu tests further
  // down expect this text too, so changing the default combination means changing them as well.
  EXPECT_EQ(AppDelegate::bindingText(ActionBindings::defaults()), "Double tap: Ctrl+Opt+Cmd+;");
  EXPECT_EQ(AppDelegate::bindingText(unnamed), "Double tap: no Shortcut chosen");
  EXPECT_EQ(AppDelegate::bindingText(named), "Double tap: Shortcut \u201CLights Off\u201D");
  EXPECT_EQ(AppDelegate::bindingText(otherCount), "Double tap: nothing");
  EXPECT_EQ(AppDelegate::bindingText(ActionBindings()), "Double tap: nothing");
}

// The printed line carries its own newline. A null rectangle prints as zeros rather than being
// left out.
TEST(AppDelegateRender, PositionLineTruncatesTowardZero) {
  EXPECT_EQ(AppDelegate::positionLine(QRectF(), true), "vesk: menubar item at 0,0 size 0x0, detection on\n");
  EXPECT_EQ(AppDelegate::positionLine(QRectF(1203.9, 0.5, 30.99, 24), false),
            "vesk: menubar item at 1203,0 size 30x24, detection off\n");
  // Negative coordinates tell truncation from flooring: -1.7 becomes -1 and -20.2 becomes -20,
  // where flooring would give -2 and -21.
  EXPECT_EQ(AppDelegate::positionLine(QRectF(-1.7, -20.2, 22, 22), true),
            "vesk: menubar item at -1,-20 size 22x22, detection on\n");
}

// Steps print counted from 1, so permissions is step 2 and tryIt is step 3. Permissions print
// input first and ax second, with "-" for a missing one, although the braces hold accessibility
// first: {false, true} prints "input/-".
TEST(OnboardingLine, ReportsPlaceStepAndPermissions) {
  using C = vesk::OnboardingWindowController;
  EXPECT_EQ(C::presentLine(440, 230, 560, 640, OnboardingModel::Step::permissions, {false, true}),
            "vesk: onboarding window at 440,230 size 560x640, step 2, permissions input/-\n");
  EXPECT_EQ(C::presentLine(0, 0, 560, 640, OnboardingModel::Step::whatItDoes, {true, false}),
            "vesk: onboarding window at 0,0 size 560x640, step 1, permissions -/ax\n");
  EXPECT_EQ(C::presentLine(1, 2, 3, 4, OnboardingModel::Step::tryIt, {true, true}),
            "vesk: onboarding window at 1,2 size 3x4, step 3, permissions input/ax\n");
  // Raw values are a different numbering from the printed one: 3 is printed for tryIt, yet as a
  // raw value it lies past the end and gives no step.
  EXPECT_EQ(OnboardingModel::stepFromRawValue(3), std::nullopt);
  EXPECT_EQ(OnboardingModel::stepFromRawValue(-1), std::nullopt);
}

// A delegate over a real engine and a simulated machine of the test's own.
class Delegate : public vesk::testing::DelegateFixture {
 protected:
  // Writes the state the simulated machine reports. Tests call it before make() so that the
  // delegate finds these permissions at launch, and may call it again to change them while it
  // runs. Each call starts from a default MachineState, so nothing carries over from an earlier
  // one. A failed ASSERT returns from this helper, not from the test that called it.
  void machine(bool input, bool accessibility) {
    vesk::platform::MachineState m;
    m.inputMonitoring = input;
    m.accessibility = accessibility;
    ASSERT_TRUE(vesk::platform::writeMachine(m));
  }
};

// Other tests reach items by position, 5 for Settings and 6 for "Set up Vesk…", so inserting or
// moving an item here means changing those indices too.
TEST_F(Delegate, MenuHasItsItemsInOrder) {
  machine(true, true);
  AppDelegate& d = make();
  const auto actions = d.menu()->actions();
  ASSERT_EQ(actions.size(), 10);
  // An empty title stands for a separator. The entry at index 0 is not compared, since the status
  // line's text depends on how far the engine has come by the first render.
  const char* titles[] = {"Off", "Enable detection", "", "Double tap: Ctrl+Opt+Cmd+;", "Calibrate\u2026",
                          "Settings\u2026", "Set up Vesk\u2026", "", "Launch at Login", "Quit Vesk"};
  ASSERT_TRUE(firstRender(d));  // it retitles the status line
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    if (titles[i][0] == '\0') {
      EXPECT_TRUE(actions[i]->isSeparator());
    } else if (i != 0) {
      EXPECT_EQ(actions[i]->text().toStdString(), titles[i]);
    }
  }
  // Items 0 and 3 are information lines, so they are disabled and cannot be triggered. Item 1 is
  // checked because detection is on when no setting says otherwise.
  EXPECT_FALSE(actions[0]->isEnabled());
  EXPECT_FALSE(actions[3]->isEnabled());
  EXPECT_TRUE(actions[1]->isChecked());
  EXPECT_EQ(actions[5]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
  EXPECT_EQ(actions[9]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

TEST_F(Delegate, DetectionSwitchedOffShowsIdleOffAndATertiaryDot) {
  machine(true, true);
  // The callback edits the settings the delegate starts with, so the engine is off from the
  // beginning and the first render already shows it.
  AppDelegate& d = make(false, false, {}, [](vesk::AppSettings& s) { s.setEnabled(false); });
  ASSERT_TRUE(firstRender(d));
  EXPECT_EQ(d.shownGlyph(), State::idle);
  EXPECT_EQ(d.statusLine()->text().toStdString(), "Off");
  EXPECT_EQ(d.shownDotColor(), Dot::tertiaryLabel);
  EXPECT_EQ(d.tooltip().toStdString(), "Vesk \u2014 Off");
  EXPECT_FALSE(d.enableItem()->isChecked());

  // Switching it on from the menu starts the engine, and the glyph follows.
  d.enableItem()->trigger();
  // The setting must have changed by the time trigger() returns. The glyph is waited for instead,
  // because starting the engine and rendering its new state need the event loop.
  EXPECT_TRUE(d.settings().enabled());
  ASSERT_TRUE(pumpUntil([&] { return d.shownGlyph() == State::armed; })) << static_cast<int>(d.shownGlyph());
  EXPECT_EQ(d.statusLine()->text().toStdString(), "Listening");
  EXPECT_TRUE(d.enableItem()->isChecked());
}

TEST_F(Delegate, MissingInputMonitoringBlocksTheGlyph) {
  machine(false, true);
  AppDelegate& d = make();
  // Waits for the glyph itself and not just for the first render, so the test does not depend on
  // which render is the first to show the block.
  ASSERT_TRUE(pumpUntil([&] { return d.shownGlyph() == State::blocked; }));
  EXPECT_EQ(d.statusLine()->text().toStdString(), "Needs Input Monitoring");
  EXPECT_EQ(d.shownDotColor(), Dot::systemOrange);
}

TEST_F(Delegate, OpeningTheMenuRereadsThePermissions) {
  machine(false, true);
  AppDelegate& d = make();
  ASSERT_TRUE(pumpUntil([&] { return d.shownGlyph() == State::blocked; }));
  machine(true, true);
  d.menu()->aboutToShow();  // what the tray does when it opens the menu
  // Read at once, not at the next one-second re-check.
  EXPECT_TRUE(d.engine()->permissions().inputMonitoring);
  EXPECT_EQ(d.bindingItem()->text().toStdString(), "Double tap: Ctrl+Opt+Cmd+;");
  // The permission is known at once, but the engine still has to start before the glyph can turn
  // from blocked to armed, so this part is polled.
  ASSERT_TRUE(pumpUntil([&] { return d.shownGlyph() == State::armed; }));
  EXPECT_EQ(d.statusLine()->text().toStdString(), "Listening");
  EXPECT_EQ(d.shownDotColor(), Dot::systemGreen);
  // Searching with rfind from position 0 is a starts-with test. Only the prefix is compared
  // because the measured rate and the trigger count follow it.
  EXPECT_EQ(d.tooltip().toStdString().rfind("Vesk \u2014 Listening \u00B7 ", 0), 0u) << d.tooltip().toStdString();
}

TEST_F(Delegate, FlashKeepsFiringUntilAfterTheLastTrigger) {
  machine(true, true);
  // With detection off the state beneath the flash is idle, so the end of the flash shows as a
  // change from firing to idle.
  AppDelegate& d = make(false, false, {}, [](vesk::AppSettings& s) { s.setEnabled(false); });
  ASSERT_TRUE(firstRender(d));
  // The delegate installs this callback. Checking it first matters because calling an empty
  // std::function throws.
  ASSERT_TRUE(d.engine()->onTrigger);
  d.engine()->onTrigger();
  // No event loop turn lies between the trigger and this check, so the glyph must change inside
  // the callback itself.
  EXPECT_EQ(d.shownGlyph(), State::firing);
  EXPECT_EQ(d.shownAccessibilityText().toStdString(), vesk::MenuBarGlyph::accessibilityDescription(State::firing).toStdString());
  // Shorter than the 130 ms that the next test demands of a flash, so the second trigger is meant
  // to arrive while the first flash is still showing.
  pumpFor(100ms);
  d.engine()->onTrigger();  // restarts the flash
  EXPECT_TRUE(d.isFlashing());
  EXPECT_EQ(d.shownGlyph(), State::firing);
  ASSERT_TRUE(pumpUntil([&] { return d.shownGlyph() == State::idle; }, 5000ms));
  EXPECT_FALSE(d.isFlashing());
}

// A real knock: the statistics update that follows every trigger must not end the flash early.
TEST_F(Delegate, ARealTriggerFlashesForTheWholeFlashTime) {
  machine(true, true);
  AppDelegate& d = make();
  // Knocks count for nothing until the engine is listening, so the test waits for armed first,
  // with a generous limit for a slow start.
  ASSERT_TRUE(pumpUntil([&] { return d.shownGlyph() == State::armed; }, 20000ms));
  // The flash starts inside the delegate's trigger callback; time it from there, since a
  // loaded machine may deliver everything after it late.
  QElapsedTimer flashing;
  bool started = false;
  // Keeps a copy of the delegate's own callback so that the wrapper below can pass the trigger on.
  // Without that call the glyph would not flash at all.
  auto delegateOnTrigger = d.engine()->onTrigger;
  ASSERT_TRUE(delegateOnTrigger);
  d.engine()->onTrigger = [&] {
    delegateOnTrigger();
    // The first flash alone starts the clock. Restarting it on a later trigger would shorten the
    // time measured.
    if (!started && d.shownGlyph() == State::firing) {
      started = true;
      flashing.start();
    }
  };
  // Runs the simulator to its end and reports success only for a normal exit with status 0. A
  // failed spawn, a signal or more than 30 seconds counts as failure. What the child writes to
  // standard error is received and dropped.
  const auto sim = [](const std::vector<std::string>& args) {
    std::string error;
    auto child = vesk::platform::ChildProcess::spawn(VESK_SIM_BINARY, args, vesk::platform::ChildProcess::Capture::standardError, &error);
    if (!child) return false;
    const auto exit = child->wait([](std::string_view) {}, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    return exit && exit->exited && exit->status == 0;
  };
  // The sensor may still be settling when the first knock arrives; knock until one fires.
  QElapsedTimer overall;
  overall.start();
  while (!started && overall.elapsed() < 20000) {
    ASSERT_TRUE(sim({"tap"}));
    // The result is ignored on purpose: if 2 seconds pass without a flash, the loop knocks again
    // until the 20 seconds are used up.
    pumpUntil([&] { return started; }, 2000ms);
  }
  ASSERT_TRUE(started) << "no trigger flashed the glyph";
  // The statistics updates that follow every trigger must not end the flash early.
  ASSERT_TRUE(pumpUntil([&] { return d.shownGlyph() != State::firing; }, 5000ms));
  // The clock starts just after the flash does, so the reading can fall slightly short of the real
  // length. Slow polling can only lengthen it, which is why a lower bound is checked and no upper
  // one.
  EXPECT_GE(flashing.elapsed(), 130) << "the flash ended after " << flashing.elapsed() << " ms";
  EXPECT_EQ(d.shownGlyph(), State::armed);
}

TEST_F(Delegate, FreshInstallOpensTheFirstRunWindowAtItsFirstStep) {
  machine(false, false);
  AppDelegate& d = make();
  ASSERT_TRUE(pumpUntil([&] { return d.onboardingWindow() != nullptr; }));
  // Both permissions are missing too, yet a setup that was not completed begins at the first step
  // and not at the permissions step.
  EXPECT_EQ(d.onboardingWindow()->model().step(), OnboardingModel::Step::whatItDoes);
  EXPECT_TRUE(d.onboardingWindow()->window()->isVisible());
  EXPECT_EQ(d.onboardingWindow()->window()->windowTitle().toStdString(), "Set up Vesk");
  EXPECT_EQ(d.settingsWindow(), nullptr);
}

TEST_F(Delegate, CompletedSetupWithAPermissionMissingOpensThePermissionsStep) {
  machine(false, true);
  AppDelegate& d = make(false, false, {}, [](vesk::AppSettings& s) { s.setOnboardingCompleted(true); });
  ASSERT_TRUE(pumpUntil([&] { return d.onboardingWindow() != nullptr; }));
  EXPECT_EQ(d.onboardingWindow()->model().step(), OnboardingModel::Step::permissions);
}

TEST_F(Delegate, CompletedSetupWithBothPermissionsOpensNothingUnlessAsked) {
  machine(true, true);
  AppDelegate& d = make(false, false, {}, [](vesk::AppSettings& s) { s.setOnboardingCompleted(true); });
  // The absence of a window cannot be waited for, so the event loop runs for a fixed time in which
  // a window would have had the chance to open.
  pumpFor(900ms);
  EXPECT_EQ(d.onboardingWindow(), nullptr);
  EXPECT_EQ(d.settingsWindow(), nullptr);
}

TEST_F(Delegate, RequestedStepAndSettingsOpenBothWindows) {
  machine(true, true);
  // The two flags ask for the settings window and its calibration. The explicit step opens the
  // onboarding window even though setup is completed and both permissions are granted, a
  // combination that opens nothing by itself.
  AppDelegate& d = make(true, true, OnboardingModel::Step::tryIt,
                        [](vesk::AppSettings& s) { s.setOnboardingCompleted(true); });
  ASSERT_TRUE(pumpUntil([&] { return d.onboardingWindow() != nullptr; }));
  ASSERT_NE(d.settingsWindow(), nullptr);
  EXPECT_TRUE(d.settingsWindow()->window()->isVisible());
  EXPECT_TRUE(d.settingsWindow()->panel().showCalibration());
  EXPECT_EQ(d.onboardingWindow()->model().step(), OnboardingModel::Step::tryIt);

  // A felt tap on the try-it step is counted.
  d.engine()->onTrigger();
  // The count is read straight after the callback, so the delegate must hand the trigger to the
  // onboarding model synchronously.
  EXPECT_EQ(d.onboardingWindow()->model().feltCount(), 1);
  EXPECT_TRUE(d.onboardingWindow()->model().feltRecently());

  // "Set up Vesk…" while the window is visible moves it to the first step, same window.
  auto* before = d.onboardingWindow();
  d.menu()->actions()[6]->trigger();
  EXPECT_EQ(d.onboardingWindow(), before);
  EXPECT_EQ(d.onboardingWindow()->model().step(), OnboardingModel::Step::whatItDoes);

  // Closed without finishing: the next request replaces the stale controller.
  before->window()->close();
  // From here on the pointer saved in before must not be used, since the controller it refers to
  // is replaced by this request.
  d.menu()->actions()[6]->trigger();
  EXPECT_TRUE(d.onboardingWindow()->window()->isVisible());

  // Finishing forgets the controller; the settings window stays for the run.
  auto* settingsBefore = d.settingsWindow();
  d.onboardingWindow()->model().done();
  // Polled, because the controller may be let go on a later turn of the event loop rather than
  // inside done().
  EXPECT_TRUE(pumpUntil([&] { return d.onboardingWindow() == nullptr; }));
  d.menu()->actions()[5]->trigger();
  EXPECT_EQ(d.settingsWindow(), settingsBefore);
}

TEST_F(Delegate, QuitWaitsUntilQueuedCombinationsArePosted) {
  machine(true, true);
  AppDelegate& d = make();
  ASSERT_TRUE(firstRender(d));
  // A count of 2 runs the default double tap combination. Five of them held 8 ms each need at
  // least 40 ms, so they cannot have been posted by the time the loop ends.
  for (int i = 0; i < 5; ++i) d.engine()->runner().run(2);  // queued, each held 8 ms
  // Must block until the queue is empty: the event file is read right afterwards, with no further
  // waiting.
  d.applicationWillTerminate();

  std::ifstream in(root() / "sim" / "events.jsonl");
  std::string line, last;
  int downs = 0, ups = 0;
  while (std::getline(in, line)) {
    if (line.find("\"key_down\"") != std::string::npos) ++downs;
    if (line.find("\"key_up\"") != std::string::npos) ++ups;
    // Keeps the final event. Its flags must be 0, meaning that no modifier is left held down after
    // quitting; the comma in the searched text makes sure the number ends there.
    last = line;
  }
  // One key_down and one key_up for each combination, although each also involves three modifiers,
  // so modifier changes are not recorded under these two names.
  EXPECT_EQ(downs, 5);
  EXPECT_EQ(ups, 5);
  EXPECT_NE(last.find("\"flags\":0,"), std::string::npos) << last;
  EXPECT_EQ(d.engine()->status(), EngineStatus::off());
}

TEST_F(Delegate, LaunchAtLoginFollowsTheAutostartEntry) {
  machine(true, true);
  AppDelegate& d = make();
  ASSERT_TRUE(firstRender(d));
  EXPECT_FALSE(d.loginItem()->isChecked());
  // The check mark and the desktop file must change together within the click, as both are read
  // without running the event loop. The file lies under the fixture's own root.
  d.loginItem()->trigger();
  EXPECT_TRUE(d.loginItem()->isChecked());
  EXPECT_TRUE(fs::exists(root() / "config" / "autostart" / "vesk.desktop"));
  d.loginItem()->trigger();
  EXPECT_FALSE(d.loginItem()->isChecked());
  EXPECT_FALSE(fs::exists(root() / "config" / "autostart" / "vesk.desktop"));
}

}  // namespace
