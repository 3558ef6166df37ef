// The first-run model with time, frame rate, permissions and snapshots as inputs: steps and
// the flow, the poll, the felt-tap feedback and its reset, the pulse, the login item, and the
// relaunch through a real shell.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "OnboardingTestSupport.hpp"
#include "engine/EngineTestSupport.hpp"
#include "engine/AppSettings.hpp"
#include "engine/Engine.hpp"
#include "onboarding/OnboardingModel.hpp"
#include "platform/LoginItem.hpp"
#include "platform/Process.hpp"
#include "platform/SystemLog.hpp"

namespace {

using vesk::AppSettings;
using vesk::MonitorSnapshot;
using vesk::OnboardingModel;
using vesk::OnsetEvent;
using vesk::PermissionState;
using vesk::testing::ManualTimers;
using Step = OnboardingModel::Step;
namespace fs = std::filesystem;

// GoogleTest takes ownership of the environment and sets it up before the first test. The variable
// exists so that the registration runs during static initialisation, ahead of the test run.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new vesk::testing::QtEnvironment);

// The second member is input monitoring: the engine test below switches that off on the machine
// and then expects kAxOnly.
constexpr PermissionState kNone{false, false};
constexpr PermissionState kBoth{true, true};
constexpr PermissionState kAxOnly{true, false};
constexpr PermissionState kInputOnly{false, true};

// A model over hand-driven timers, a permission source the test sets, and snapshots the test
// hands in; no engine unless a test makes one.
class ModelTest : public vesk::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The done() test opens a second store under this same suite name to read back what was
    // written, so the two names have to stay equal.
    settings_ = std::make_unique<AppSettings>("dev.vesk.settings");
  }

  // Builds a model with no engine. The permission source reads the fixture's grants at each call,
  // so a test changes grants and the next poll sees it, with no need to rebuild the model.
  std::unique_ptr<OnboardingModel> make(Step step, bool withSnapshots = false, std::optional<double> screen = 60.0) {
    OnboardingModel::Services services;
    services.timers = timers;
    // Captured by value, since the parameter is gone once make returns while the model may still
    // ask for the rate.
    services.screenRate = [screen] { return screen; };
    // Copies the fixture's snapshot at each call, so onsets added between two ticks reach the next
    // one. Left unset, and with no engine, the model has no source for the pulse and startFeedback
    // starts no tick.
    if (withSnapshots) services.snapshot = [this](MonitorSnapshot& into) { into = snapshot; };
    return std::make_unique<OnboardingModel>(*settings_, nullptr, step, [this] { return grants; }, services);
  }

  // Shared with the models through their services. Tests that need a clock at zero for each row
  // put a new object here before calling make.
  std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
  PermissionState grants = kBoth;
  MonitorSnapshot snapshot;
};

// ------------------------------------------------------------------ steps and the flow

TEST(OnboardingSteps, RawValuesTitlesAndNumbers) {
  struct Row {
    std::int64_t raw;
    std::optional<Step> step;
  };
  // The last row guards against narrowing: 1 << 40 cut to 32 bits is 0, which would wrongly read
  // as the first step.
  for (const Row& r : std::vector<Row>{{-1, std::nullopt}, {0, Step::whatItDoes}, {1, Step::permissions},
                                       {2, Step::tryIt}, {3, std::nullopt}, {1LL << 40, std::nullopt}}) {
    EXPECT_EQ(OnboardingModel::stepFromRawValue(r.raw), r.step) << r.raw;
  }
  EXPECT_EQ(OnboardingModel::title(Step::whatItDoes), "What it does");
  EXPECT_EQ(OnboardingModel::title(Step::permissions), "Permissions");
  EXPECT_EQ(OnboardingModel::title(Step::tryIt), "Try it");
  EXPECT_EQ(OnboardingModel::number(Step::whatItDoes), 1);
  EXPECT_EQ(OnboardingModel::number(Step::tryIt), 3);
}

TEST_F(ModelTest, ContinueAndBackByStepAndGrants) {
  struct Row {
    Step step;
    PermissionState grants;
    bool canContinue;
    Step afterAdvance;
    Step afterBack;
  };
  // Missing grants hold back the permissions step alone, and there one grant of the two is not
  // enough. At the ends the flow stays put: back on the first step and advance on the last leave
  // the step as it is.
  const std::vector<Row> rows = {
      {Step::whatItDoes, kNone, true, Step::permissions, Step::whatItDoes},
      {Step::permissions, kNone, false, Step::permissions, Step::whatItDoes},
      {Step::permissions, kAxOnly, false, Step::permissions, Step::whatItDoes},
      {Step::permissions, kInputOnly, false, Step::permissions, Step::whatItDoes},
      {Step::permissions, kBoth, true, Step::tryIt, Step::whatItDoes},
      {Step::tryIt, kNone, true, Step::tryIt, Step::permissions},
      {Step::tryIt, kBoth, true, Step::tryIt, Step::permissions},
  };
  for (const Row& r : rows) {
    grants = r.grants;
    auto a = make(r.step);
    EXPECT_EQ(a->canContinue(), r.canContinue) << OnboardingModel::rawValue(r.step);
    a->advance();
    EXPECT_EQ(a->step(), r.afterAdvance) << OnboardingModel::rawValue(r.step);
    // A second model, because advance may already have moved the first one off the step under
    // test.
    auto b = make(r.step);
    b->back();
    EXPECT_EQ(b->step(), r.afterBack) << OnboardingModel::rawValue(r.step);
  }
}

TEST_F(ModelTest, DoneStoresTheCompletedFirstRunThenRunsOnComplete) {
  auto m = make(Step::tryIt);
  bool completedWhenCalled = false;
  int calls = 0;
  m->onComplete = [&] {
    ++calls;
    // Read inside the callback, so the test fails if the model calls onComplete before it has
    // stored the flag.
    completedWhenCalled = settings_->onboardingCompleted();
  };
  m->done();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(completedWhenCalled);
  // Stored, so a new store on the same suite reads it.
  AppSettings again("dev.vesk.settings");
  EXPECT_TRUE(again.onboardingCompleted());
}

TEST_F(ModelTest, ConstructionReadsOnceAndStartsNothing) {
  int reads = 0;
  OnboardingModel::Services services;
  services.timers = timers;
  OnboardingModel m(*settings_, nullptr, Step::permissions, [&] { ++reads; return kAxOnly; }, services);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(m.permissions(), kAxOnly);
  EXPECT_EQ(m.step(), Step::permissions);
  EXPECT_FALSE(m.inputMonitoringGrantedThisSession());
  EXPECT_FALSE(m.launchAtLogin());
  EXPECT_EQ(m.launchAtLoginNote(), std::nullopt);
  EXPECT_EQ(m.pulse(), 0);
  EXPECT_EQ(m.feltCount(), 0);
  EXPECT_FALSE(m.feltRecently());
  // No poll, tick or reset is scheduled until startPolling, startFeedback or noteTrigger asks for
  // it.
  EXPECT_EQ(timers->pending(), 0u);
}

// ------------------------------------------------------------------ the poll

TEST_F(ModelTest, PollPublishesOnlyChangesAndNotesAFreshInputMonitoringGrant) {
  // The session flag needs input monitoring to go from off to on while the model lives. From
  // kInputOnly to kBoth the permissions change and are published, but input monitoring was on from
  // the start, so the flag stays false.
  struct Row {
    PermissionState before, after;
    bool published;
    bool grantedThisSession;
  };
  const std::vector<Row> rows = {
      {kNone, kNone, false, false},          {kBoth, kBoth, false, false},
      {kNone, kInputOnly, true, true},       {kAxOnly, kBoth, true, true},
      {kNone, kAxOnly, true, false},         {kInputOnly, kBoth, true, false},  // already granted at start
      {kBoth, kAxOnly, true, false},         {kInputOnly, kNone, true, false},
  };
  for (const Row& r : rows) {
    grants = r.before;
    auto m = make(Step::permissions);
    // Attached before polling starts, so that it would also catch a signal from the immediate
    // poll, which reads the same grants as construction and must stay silent.
    QSignalSpy spy(m.get(), &OnboardingModel::permissionsChanged);
    m->startPolling();  // polls once at once
    EXPECT_EQ(spy.count(), 0);
    grants = r.after;
    // Exactly one period, so one timed poll runs and at most one signal can come from it.
    timers->advanceBy(1.0);
    EXPECT_EQ(spy.count(), r.published ? 1 : 0);
    EXPECT_EQ(m->permissions(), r.after);
    EXPECT_EQ(m->inputMonitoringGrantedThisSession(), r.grantedThisSession);
    // A later revoke never clears it.
    grants = kNone;
    timers->advanceBy(1.0);
    EXPECT_EQ(m->inputMonitoringGrantedThisSession(), r.grantedThisSession);
    m->stopPolling();
  }
}

TEST_F(ModelTest, PollingRunsOnceASecondFromItsStartAndNeverTwice) {
  int reads = 0;
  OnboardingModel::Services services;
  services.timers = timers;
  OnboardingModel m(*settings_, nullptr, Step::permissions, [&] { ++reads; return kBoth; }, services);
  m.startPolling();
  EXPECT_EQ(reads, 2);  // construction, then the poll at once
  // A second start while polling neither reads again nor adds a timer; the single period in the
  // list below shows the latter.
  m.startPolling();
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(timers->repeatingPeriods(), std::vector<std::int64_t>{1'000'000'000});
  timers->advanceTo(0.999);
  EXPECT_EQ(reads, 2);
  timers->advanceTo(3.0);
  // Polls at 1, 2 and 3 seconds add three reads to the two already made; a timer due exactly at
  // the target time fires.
  EXPECT_EQ(reads, 5);
  m.stopPolling();
  EXPECT_FALSE(m.isPolling());
  timers->advanceTo(10.0);
  EXPECT_EQ(reads, 5);
}

TEST_F(ModelTest, APollThatReadsNoChangeStillAsksTheEngineToRecheck) {
  auto& engine = makeEngine();
  EXPECT_EQ(engine.permissions(), kBoth);
  OnboardingModel::Services services;
  services.timers = timers;
  // The model's own reading never changes; only the engine's re-check can see the revoke.
  OnboardingModel m(*settings_, engine_, Step::permissions, [] { return kBoth; }, services);
  QSignalSpy modelSpy(&m, &OnboardingModel::permissionsChanged);
  m.startPolling();
  // Revoked after the poll that startPolling makes at once, so it is the timed poll one second
  // later that has to bring the engine to notice.
  machine_.inputMonitoring = false;
  writeMachine();
  QSignalSpy engineSpy(engine_.get(), &vesk::Engine::permissionsChanged);
  timers->advanceBy(1.0);
  EXPECT_EQ(modelSpy.count(), 0);
  EXPECT_EQ(engineSpy.count(), 1);
  EXPECT_EQ(engine.permissions(), kAxOnly);
  m.stopPolling();
}

// ------------------------------------------------------------------ felt taps

TEST_F(ModelTest, ATriggerCountsOnlyOnTheTryItStep) {
  struct Row {
    Step step;
    std::int64_t count;
    bool recently;
    double pulse;
  };
  // The trigger is ignored as a whole on the first two steps: count, flag and pulse all keep their
  // initial values.
  for (const Row& r : std::vector<Row>{{Step::whatItDoes, 0, false, 0}, {Step::permissions, 0, false, 0},
                                       {Step::tryIt, 1, true, 1.0}}) {
    auto m = make(r.step);
    m->noteTrigger();
    EXPECT_EQ(m->feltCount(), r.count);
    EXPECT_EQ(m->feltRecently(), r.recently);
    EXPECT_EQ(m->pulse(), r.pulse);
  }
}

// A trigger sets the count, the flag and the pulse; the views re-render once, from the three
// set, and a forced felt state likewise. Each field still signals its own change.
TEST_F(ModelTest, ATriggerIsOneChangeOfTheModel) {
  for (bool forced : {false, true}) {
    auto m = make(Step::tryIt);
    QSignalSpy changed(m.get(), &OnboardingModel::changed);
    QSignalSpy count(m.get(), &OnboardingModel::feltCountChanged);
    QSignalSpy recently(m.get(), &OnboardingModel::feltRecentlyChanged);
    QSignalSpy pulse(m.get(), &OnboardingModel::pulseChanged);
    // A value no trigger can produce, so a changed signal that never came could not pass for a
    // count.
    std::int64_t countSeen = -1;
    bool recentlySeen = false;
    // Reads the model at the moment the signal arrives. If changed went out before the count and
    // the flag were both set, the old values would be recorded here.
    QObject::connect(m.get(), &OnboardingModel::changed, [&] {
      countSeen = m->feltCount();
      recentlySeen = m->feltRecently();
    });
    if (forced) {
      m->forceFelt(4);
    } else {
      m->noteTrigger();
    }
    EXPECT_EQ(changed.count(), 1) << forced;
    EXPECT_EQ(count.count(), 1) << forced;
    EXPECT_EQ(recently.count(), 1) << forced;
    EXPECT_EQ(pulse.count(), 1) << forced;
    EXPECT_EQ(countSeen, forced ? 4 : 1);
    EXPECT_TRUE(recentlySeen);
    // The reset of the flag is a change of its own.
    timers->advanceBy(2.0);
    // An ordinary trigger's flag resets at 1.2 seconds, inside the 2 seconds just passed, which
    // makes a second change. A forced state schedules no reset and stays at one. The feedback tick
    // is not running, so no fading adds to either count.
    EXPECT_EQ(changed.count(), forced ? 1 : 2) << forced;
  }
}

TEST_F(ModelTest, FeltRecentlyLastsOnePointTwoSecondsAfterTheLastTrigger) {
  struct Row {
    std::vector<double> triggersAt;
    double checkAt;
    bool recently;
  };
  // A new trigger replaces the pending reset. With triggers at 0 and 1.0 the first reset would
  // have come at 1.2, yet the flag is still set then and clears at 1.0 + 1.2 = 2.2. The limit
  // itself counts as over: 1.199 is still recent, 1.2 is not.
  const std::vector<Row> rows = {
      {{0.0}, 1.199, true},       {{0.0}, 1.2, false},        {{0.0, 1.0}, 1.2, true},
      {{0.0, 1.0}, 2.199, true},  {{0.0, 1.0}, 2.2, false},   {{0.0, 0.5, 1.0}, 2.1, true},
  };
  for (const Row& r : rows) {
    // A new clock for each row, since the times in the table count from zero and the clock of the
    // row before has already moved on.
    timers = std::make_shared<ManualTimers>();
    auto m = make(Step::tryIt);
    QSignalSpy cleared(m.get(), &OnboardingModel::feltRecentlyChanged);
    for (double t : r.triggersAt) {
      timers->advanceTo(t);
      m->noteTrigger();
    }
    // Taken after the last trigger, so the difference below counts what happens from then on,
    // however many signals the triggers themselves caused.
    const int setsByTriggers = cleared.count();
    timers->advanceTo(r.checkAt);
    EXPECT_EQ(m->feltRecently(), r.recently) << r.checkAt;
    // The earlier resets never fire: at most the last one has.
    EXPECT_EQ(cleared.count() - setsByTriggers, r.recently ? 0 : 1);
    EXPECT_EQ(m->feltCount(), static_cast<std::int64_t>(r.triggersAt.size()));
  }
}

TEST_F(ModelTest, ForcedFeltStateNeitherFadesNorResets) {
  auto m = make(Step::tryIt);
  m->forceFelt(2);
  EXPECT_EQ(m->feltCount(), 2);
  EXPECT_TRUE(m->feltRecently());
  EXPECT_EQ(m->pulse(), 1.0);
  // No reset is scheduled at all, which is why the state still holds after a minute.
  EXPECT_EQ(timers->pending(), 0u);
  timers->advanceTo(60);
  EXPECT_TRUE(m->feltRecently());
  EXPECT_EQ(m->pulse(), 1.0);
}

// ------------------------------------------------------------------ the pulse

MonitorSnapshot withOnsets(std::vector<OnsetEvent> onsets, double threshold, std::int64_t nowNs = 0) {
  // Fields not set here keep their defaults, so a test's snapshot differs from an empty one just
  // by the time, onsets and threshold it names.
  MonitorSnapshot s;
  s.nowNs = nowNs;
  s.onsets = std::move(onsets);
  s.threshold = threshold;
  return s;
}

TEST(OnboardingPulse, OneFrameFromOneSnapshot) {
  struct Row {
    const char* what;
    double pulse;
    std::vector<OnsetEvent> onsets;
    double threshold;
    std::int64_t lastOnsetNs;
    double expected;
    std::int64_t expectedLastOnsetNs;
  };
  // The ring first decays to 0.9 of its value; an eligible onset gives 0.35 + 0.65 * level / (3 *
  // threshold), capped at 1, and the higher of the two wins. With level 0.012 and threshold 0.004
  // floored to 0.005 that is 0.35 + 0.65 * 0.012 / 0.015 = 0.87; without the floor it would be
  // 1.0. An onset must be strictly later than the last one seen, and a suppressed onset does not
  // move that mark. The newest eligible onset counts, not the strongest: 200 gives 0.48 although
  // 100 alone would give 1.0.
  const std::vector<Row> rows = {
      {"decay", 1.0, {}, 0.02, 0, 0.9, 0},
      {"threshold floored at 0.005", 0.0182, {{100, 0.012, false}}, 0.004, 0, 0.87, 100},
      {"weak onset lights at least 0.35", 0.0, {{100, 0.0001, false}}, 0.02, 0, 0.35 + 0.65 * 0.0001 / 0.06, 100},
      {"three times the threshold", 0.0, {{100, 0.06, false}}, 0.02, 0, 1.0, 100},
      {"far above caps at 1", 0.0, {{100, 0.9, false}}, 0.02, 0, 1.0, 100},
      {"the decayed ring when higher", 0.8, {{100, 0.0, false}}, 0.02, 0, 0.72, 100},
      {"suppressed by the gate", 0.0, {{100, 0.06, true}}, 0.02, 0, 0.0, 0},
      {"older than feedback start", 0.5, {{100, 0.06, false}}, 0.02, 100, 0.45, 100},
      {"newest eligible only", 0.0, {{100, 0.06, false}, {200, 0.012, false}, {300, 0.5, true}}, 0.02, 0,
       0.35 + 0.65 * 0.012 / 0.06, 200},
  };
  for (const Row& r : rows) {
    // A copy, because nextPulse moves the last onset time forward through this argument and the
    // row is const.
    std::int64_t last = r.lastOnsetNs;
    EXPECT_NEAR(OnboardingModel::nextPulse(r.pulse, withOnsets(r.onsets, r.threshold), last), r.expected, 1e-9)
        << r.what;
    EXPECT_EQ(last, r.expectedLastOnsetNs) << r.what;
  }
}

TEST_F(ModelTest, AFullPulseFadesTenPercentAFrameAndComesToRest) {
  auto m = make(Step::tryIt, true);
  m->startFeedback();
  m->noteTrigger();
  ASSERT_EQ(m->pulse(), 1.0);
  QSignalSpy spy(m.get(), &OnboardingModel::pulseChanged);
  double previous = 1.0;
  for (int frame = 0; frame < 200; ++frame) {
    // Rounds to 16,666,667 ns against a tick period of 16,666,666 ns, so each pass reaches exactly
    // one tick, and the extra nanosecond per frame adds up to just 200 ns over the loop.
    timers->advanceBy(1.0 / 60);
    // True while each frame has published. Once the pulse rests the count stops growing, and the
    // remaining frames are skipped here.
    if (spy.count() == frame + 1) {
      EXPECT_NEAR(m->pulse(), previous * 0.9, 1e-12);
      previous = m->pulse();
    }
  }
  // The pulse stops when a step would be smaller than 0.002, that is below 0.02. The last step
  // taken started at 0.02 or more, so the value it leaves is at least 0.9 * 0.02 = 0.018.
  EXPECT_GE(m->pulse(), 0.018);
  EXPECT_LE(m->pulse(), 0.02);
  const int publications = spy.count();
  EXPECT_EQ(publications, 38);  // 0.9^38 = 0.0183, whose next step is below 0.002
  timers->advanceBy(5.0);
  EXPECT_EQ(spy.count(), publications);
  // An onset raises it again; the trigger's reset does not touch the pulse.
  snapshot = withOnsets({{timers->nowNs(), 0.012, false}}, 0.004);
  timers->advanceBy(1.0 / 60);
  // The onset's 0.35 + 0.65 * 0.012 / 0.015 outshines the resting 0.018, so the ring jumps up from
  // rest.
  EXPECT_NEAR(m->pulse(), 0.87, 1e-9);
}

TEST_F(ModelTest, OnsetsFromBeforeTheFeedbackStartedNeverLightTheRing) {
  // The snapshot's clock says 10,000 while its onset dates from 5,000. Starting the feedback takes
  // the snapshot's time as the mark, so the onset counts as old although it is still in the list.
  snapshot = withOnsets({{5'000, 0.06, false}}, 0.02, 10'000);
  auto m = make(Step::tryIt, true);
  m->startFeedback();
  EXPECT_EQ(m->lastOnsetNs(), 10'000);
  timers->advanceBy(0.5);
  EXPECT_EQ(m->pulse(), 0);
  snapshot.onsets.push_back({20'000, 0.06, false});
  timers->advanceBy(1.0 / 60);
  // The onset at 20,000 lies past the mark, and its level is three times the threshold, which
  // gives the full 1.0.
  EXPECT_EQ(m->pulse(), 1.0);
  // Stopping keeps what is shown; a restart ignores what happened while stopped.
  m->stopFeedback();
  EXPECT_FALSE(m->isFeedbackRunning());
  EXPECT_EQ(m->pulse(), 1.0);
  snapshot.onsets.push_back({30'000, 0.06, false});
  // Later than the onset at 30,000, so the restart moves the mark past what arrived while the
  // feedback was stopped.
  snapshot.nowNs = 40'000;
  m->startFeedback();
  EXPECT_EQ(m->lastOnsetNs(), 40'000);
}

TEST_F(ModelTest, TheTickRunsAtTheScreenRateClampedToThirtyToSixty) {
  struct Row {
    std::optional<double> screen;
    int rate;
  };
  // An unknown rate counts as 60. Fractions are cut, not rounded, so 59.94 gives 59, and a
  // reported 0 becomes 30, which also keeps the period's division from dividing by zero.
  const std::vector<Row> rows = {{std::nullopt, 60}, {120, 60}, {60, 60}, {59.94, 59}, {45, 45},
                                 {30, 30},           {24, 30},  {0, 30}};
  for (const Row& r : rows) {
    EXPECT_EQ(OnboardingModel::frameRate(r.screen), r.rate);
    timers = std::make_shared<ManualTimers>();
    auto m = make(Step::tryIt, true, r.screen);
    m->startFeedback();
    // The second start must not add a second tick; the list compared below holds a single period.
    m->startFeedback();
    // Integer division, as in 1,000,000,000 / 59 = 16,949,152 ns; the periods are compared
    // exactly, not within a tolerance.
    EXPECT_EQ(timers->repeatingPeriods(), std::vector<std::int64_t>{1'000'000'000LL / r.rate});
    m->stopFeedback();
    EXPECT_EQ(timers->pending(), 0u);
  }
}

TEST_F(ModelTest, NoPulseTickWithoutAnEngine) {
  // Neither an engine nor a snapshot service, so there is nothing to read onsets from.
  auto m = make(Step::tryIt, false);
  m->startFeedback();
  EXPECT_FALSE(m->isFeedbackRunning());
  EXPECT_EQ(timers->pending(), 0u);
}

TEST_F(ModelTest, StopPollingEndsTheTickToo) {
  auto m = make(Step::tryIt, true);
  m->startPolling();
  m->startFeedback();
  // The one-second poll and the pulse tick.
  EXPECT_EQ(timers->repeatingPeriods().size(), 2u);
  m->stopPolling();
  EXPECT_FALSE(m->isFeedbackRunning());
  EXPECT_EQ(timers->pending(), 0u);
}

TEST_F(ModelTest, DestroyingTheModelStopsItsTimers) {
  auto m = make(Step::tryIt, true);
  m->startPolling();
  m->startFeedback();
  m->noteTrigger();
  // The poll, the tick and the one-shot reset of the felt flag.
  EXPECT_EQ(timers->pending(), 3u);
  m.reset();
  EXPECT_EQ(timers->pending(), 0u);
  // A timer left behind would now fire into the destroyed model.
  timers->advanceTo(10);
}

// ------------------------------------------------------------------ listening

TEST_F(ModelTest, WithoutAnEngineListeningNeedsBothGrantsAndTheSwitch) {
  struct Row {
    PermissionState grants;
    bool enabled;
    bool listening;
  };
  for (const Row& r : std::vector<Row>{{kBoth, true, true}, {kBoth, false, false}, {kAxOnly, true, false},
                                       {kInputOnly, true, false}, {kNone, true, false}}) {
    grants = r.grants;
    // The switch lives in the shared settings, so each row sets it anew and does not inherit the
    // value of the row before.
    settings_->setEnabled(r.enabled);
    EXPECT_EQ(make(Step::tryIt)->isListening(), r.listening);
  }
}

TEST_F(ModelTest, WithAnEngineListeningIsTheEngineRunning) {
  auto& engine = makeEngine();
  OnboardingModel m(*settings_, engine_, Step::tryIt);
  EXPECT_FALSE(m.isListening());
  QSignalSpy spy(&m, &OnboardingModel::changed);
  engine.setEnabled(true);
  // The engine reaches the running state some time after setEnabled returns, so the test waits for
  // it and gives up here if it never arrives.
  ASSERT_TRUE(vesk::testing::pumpUntil([&] { return engine.status().kind() == vesk::EngineStatus::Case::running; }));
  EXPECT_TRUE(m.isListening());
  EXPECT_GE(spy.count(), 1);  // the try-it step re-renders
  engine.setEnabled(false);
  // Checked with no wait: switching off shows in the model as soon as the call returns.
  EXPECT_FALSE(m.isListening());
  settle();
}

// ------------------------------------------------------------------ login item

TEST_F(ModelTest, LaunchAtLoginFollowsTheLoginItemAndReportsAFailure) {
  auto m = make(Step::permissions);
  QSignalSpy noteSpy(m.get(), &OnboardingModel::launchAtLoginNoteChanged);
  // Already in force: nothing changes.
  m->setLaunchAtLogin(false);
  // Asking for the state already in force is a no-op that neither signals nor creates the file.
  EXPECT_EQ(noteSpy.count(), 0);
  EXPECT_FALSE(fs::exists(vesk::platform::loginItemFile()));

  m->setLaunchAtLogin(true);
  EXPECT_TRUE(m->launchAtLogin());
  EXPECT_TRUE(fs::exists(vesk::platform::loginItemFile()));
  EXPECT_EQ(m->launchAtLoginNote(), std::nullopt);
  // A model built now reads the item.
  EXPECT_TRUE(make(Step::permissions)->launchAtLogin());
  m->setLaunchAtLogin(false);
  EXPECT_FALSE(m->launchAtLogin());
  EXPECT_FALSE(fs::exists(vesk::platform::loginItemFile()));

  // The autostart folder cannot be made: the checkbox reads back off and the note says why.
  fs::remove_all(vesk::platform::loginItemFile().parent_path());
  // A plain file takes the folder's place, so the folder cannot be created and the login item
  // cannot be written. The temporary stream closes at the end of this statement, before the model
  // tries.
  std::ofstream(vesk::platform::loginItemFile().parent_path()) << "not a folder";
  m->setLaunchAtLogin(true);
  EXPECT_FALSE(m->launchAtLogin());
  ASSERT_TRUE(m->launchAtLoginNote().has_value());
  // rfind with position 0 tests for a prefix; the reason after the bracket is left open.
  EXPECT_EQ(m->launchAtLoginNote()->rfind("Launch at login needs Vesk to run from a real app bundle (", 0), 0u)
      << *m->launchAtLoginNote();
  // The same wanted state again, still not in force, is tried again and keeps the note.
  const int notes = noteSpy.count();
  m->setLaunchAtLogin(true);
  // The early return compares the wanted state with the one in force, not with the last request.
  // The item is still off, so the request is carried out again and signals the note once more.
  EXPECT_EQ(noteSpy.count(), notes + 1);
  EXPECT_TRUE(m->launchAtLoginNote().has_value());
}

// ------------------------------------------------------------------ relaunch

TEST(OnboardingRelaunch, TheScriptWaitsThenBecomesTheExecutableOnTheStep) {
  // The quote would end a quoted string and the $(...) would run a command if the path were pasted
  // into the script.
  const std::string path = "/tmp/a b\"c$(touch x)/vesk";
  const auto args = OnboardingModel::relaunchArguments(4242, path, 2);
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], "-c");
  // kill -0 sends no signal and just tests whether the process exists, so the loop lasts until it
  // has gone. After the script, sh takes the next argument as $0 and the one after it as $1, hence
  // the path at index 3, where the shell uses it as plain data.
  EXPECT_EQ(args[1],
            "while /bin/kill -0 4242 2>/dev/null; do /bin/sleep 0.1; done; "
            "exec \"$1\" --onboarding --onboarding-step 2");
  EXPECT_EQ(args[3], path);
  EXPECT_EQ(args[1].find(path), std::string::npos);
}

TEST_F(ModelTest, RelaunchAsksForTheStepItShows) {
  struct Row {
    Step step;
    const char* number;
  };
  for (const Row& r : std::vector<Row>{{Step::whatItDoes, "1"}, {Step::permissions, "2"}, {Step::tryIt, "3"}}) {
    // The argument is the number counted from 1, not the raw value: permissions has raw value 1
    // and is asked for as 2.
    const auto args = OnboardingModel::relaunchArguments(1, "/x", OnboardingModel::number(r.step));
    EXPECT_EQ(args[1].substr(args[1].size() - 1), r.number);
  }
}

// A small program at a path made of a space, a double quote, a dollar sign and a command
// substitution: the relaunch starts exactly it, once the process it waits for has ended.
TEST_F(ModelTest, RelaunchStartsTheSameExecutableWhateverItsPathHolds) {
  const fs::path dir = dir_ / "Vesk copy \"quoted\" $HOME $(touch injected)";
  fs::create_directories(dir);
  const fs::path program = dir / "ve$k \"app\"";
  const fs::path record = dir_ / "started.txt";
  {
    // The block around the stream closes it before the relaunch, so the script is complete on disk
    // and no longer open for writing when it is executed.
    std::ofstream script(program);
    // Writes its own path and each argument on a line of its own, first to a temporary name and
    // then renamed, so the loop waiting for the record never finds it half written.
    script << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$VESK_RELAUNCH_RECORD.tmp\"\n"
              "mv \"$VESK_RELAUNCH_RECORD.tmp\" \"$VESK_RELAUNCH_RECORD\"\n";
  }
  fs::permissions(program, fs::perms::owner_all);
  ::setenv("VESK_RELAUNCH_RECORD", record.c_str(), 1);

  // The process the relaunch waits for, standing in for this application.
  std::string error;
  // Thirty seconds is far longer than the check below that nothing starts early, so the process
  // ends when the test ends it.
  auto waitedFor = vesk::platform::ChildProcess::spawn("/bin/sleep", {"30"},
                                                       vesk::platform::ChildProcess::Capture::standardError, &error);
  ASSERT_TRUE(waitedFor) << error;

  OnboardingModel::Services services;
  services.timers = timers;
  services.processId = [&] { return waitedFor->pid(); };
  services.executable = [&] { return program.string(); };
  int terminations = 0;
  // Counts the request instead of ending the test process.
  services.terminate = [&] { ++terminations; };
  OnboardingModel m(*settings_, nullptr, Step::permissions, [] { return kBoth; }, services);
  m.relaunch();
  // The model asks to terminate at once and does not wait; the shell it started does the waiting.
  EXPECT_EQ(terminations, 1);

  // Nothing starts while the waited-for process lives.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(fs::exists(record));
  waitedFor->terminate();
  // A killed child that has not been collected still exists for kill -0, so the shell's loop can
  // end only after this wait.
  waitedFor->wait({});

  // An upper limit for a slow machine; the loop leaves as soon as the record appears.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(record));
  EXPECT_EQ(vesk::testing::readFile(record), program.string() + "\n--onboarding\n--onboarding-step\n2\n");
  // If the path had been expanded, the touch would have left its file in the shell's working
  // folder, or in the program's folder, hence both checks.
  EXPECT_FALSE(fs::exists(fs::current_path() / "injected"));
  EXPECT_FALSE(fs::exists(dir / "injected"));
  ::unsetenv("VESK_RELAUNCH_RECORD");
}

TEST_F(ModelTest, ARelaunchWhoseShellCannotStartIsLoggedAndTheApplicationKeepsRunning) {
  std::vector<std::string> logged;
  // Each line is copied into a string, as the view need not outlive the call.
  vesk::platform::setSystemLogHook([&](std::string_view line) { logged.emplace_back(line); });
  OnboardingModel::Services services;
  services.timers = timers;
  // The explicit length of 10 keeps the NUL and the two letters after it; built from the literal
  // alone the string would end at /bin/tr.
  services.executable = [] { return std::string("/bin/tr\0ue", 10); };
  int terminations = 0;
  services.terminate = [&] { ++terminations; };
  OnboardingModel m(*settings_, nullptr, Step::tryIt, [] { return kBoth; }, services);
  m.relaunch();
  // The hook refers to a local vector, so it is removed before the assertions, one of which can
  // leave the test early.
  vesk::platform::setSystemLogHook({});
  // Without a shell waiting to start the successor, terminating would leave the user with no
  // application at all.
  EXPECT_EQ(terminations, 0);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "vesk: relaunch failed: an argument contains a NUL character");
}

TEST_F(ModelTest, ARelaunchOfAProgramThatIsGoneKeepsTheApplicationRunning) {
  std::vector<std::string> logged;
  vesk::platform::setSystemLogHook([&](std::string_view line) { logged.emplace_back(line); });
  OnboardingModel::Services services;
  services.timers = timers;
  // A path inside the test's folder that is never created. The shell itself could start here and
  // fail only at its exec, after the application had quit, so the model has to check the program
  // before it starts the shell.
  const std::string gone = (dir_ / "no such vesk").string();
  services.executable = [&] { return gone; };
  int terminations = 0;
  services.terminate = [&] { ++terminations; };
  OnboardingModel m(*settings_, nullptr, Step::permissions, [] { return kBoth; }, services);
  m.relaunch();
  vesk::platform::setSystemLogHook({});
  EXPECT_EQ(terminations, 0);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "vesk: relaunch failed: " + gone + " is not an executable file");
}

}  // namespace
