// Arming, the watchdog and its back-off, sleep and wake, over the simulated sensor's modes.
// The watchdog is ticked by hand; between ticks the test waits for the sensor's answer, as a
// real second would.
#include <charconv>

#include "EngineTestSupport.hpp"
#include "platform/NotificationCenter.hpp"

namespace vesk::testing {
namespace {

// The initializer runs before main(), so the Qt environment is registered before any test starts.
// googletest takes ownership of the pointer and deletes it, so nothing here may.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

using Case = EngineStatus::Case;

// The helpers below work on engine_, which makeEngine() fills, so a test has to call enable() or
// makeEngine() before tick().
class SupervisionTest : public EngineTest {
 protected:
  // Checks with EXPECT because a fatal assertion cannot be used in a function that returns a
  // value. The status is left to the caller: with a failing sensor mode the engine settles in
  // sensorLost, not running.
  Engine& enable() {
    Engine& e = makeEngine();
    e.setEnabled(true);
    EXPECT_TRUE(settle());
    return e;
  }

  // One watchdog tick, then the answer of any sensor operation it began.
  void tick() {
    engine_->watchdog();
    // A failed ASSERT here only leaves tick(); the calling test carries on with its next line.
    ASSERT_TRUE(settle());
  }

  // Ticks until `restarts` reacquisitions have happened; for each, how many ticks it waited
  // in the lost state (the restarting tick included) and the back-off it left behind.
  std::vector<std::pair<int, int>> lostTicksBeforeRestarts(int restarts) {
    std::vector<std::pair<int, int>> out;
    int lostTicks = 0;
    // The guard ends the loop if the engine stops restarting. The list then comes back short and
    // fails the caller's comparison instead of hanging the test.
    for (int guard = 0; guard < 400 && static_cast<int>(out.size()) < restarts; ++guard) {
      // Read before the tick, because the restarting tick may already leave the engine running
      // again and would otherwise not be counted as a lost one.
      const bool wasLost = engine_->status().isSensorLost();
      const auto attempts = EngineTesting::startAttempts(*engine_);
      tick();
      if (wasLost) lostTicks += 1;
      // A restart is recognised by the attempt counter and not by the status: when the new start
      // fails too, the status is sensorLost both before and after the tick.
      if (EngineTesting::startAttempts(*engine_) != attempts) {
        out.emplace_back(lostTicks, EngineTesting::backoff(*engine_));
        lostTicks = 0;
      }
    }
    return out;
  }
};

// Compared as a whole, so the column alignment and the final newline count as well. It fits a
// machine where only input monitoring is missing.
const std::string kNotArmedBlock =
    "vesk: NOT ARMED \u2014 missing permission\n"
    "  input monitoring: MISSING\n"
    "  accessibility:    granted\n"
    "Add this exact binary in System Settings > Privacy & Security, then\n"
    "relaunch. A rebuilt bundle is a new binary even at the same path, so\n"
    "the grant has to be renewed after every build.\n";

TEST_F(SupervisionTest, EnablingWithoutInputMonitoringWritesTheNotArmedBlock) {
  // Written before the engine is built, so the very first enable already meets the missing
  // permission.
  machine_.inputMonitoring = false;
  writeMachine();
  Engine& e = makeEngine();
  std::string text;
  {
    StderrCapture capture;
    e.setEnabled(true);
    text = capture.text();
  }
  EXPECT_EQ(text, kNotArmedBlock);
  EXPECT_EQ(e.status(), EngineStatus::needsPermission());
  EXPECT_FALSE(e.permissions().inputMonitoring);
  EXPECT_TRUE(EngineTesting::busy(e));  // a sensor stop was queued
  EXPECT_EQ(EngineTesting::startAttempts(e), 0u);
  EXPECT_FALSE(e.inputTapActive());
}

TEST_F(SupervisionTest, PermissionsRevokedAndGrantedWhileRunning) {
  Engine& e = enable();
  ASSERT_EQ(e.status(), EngineStatus::running());
  ASSERT_TRUE(e.inputTapActive());

  machine_.accessibility = false;
  writeMachine();
  {
    StderrCapture capture;
    tick();
    EXPECT_EQ(capture.text(), "");  // noticed by the tick: no block
  }
  EXPECT_EQ(e.status(), EngineStatus::needsPermission());
  EXPECT_FALSE(e.permissions().accessibility);
  EXPECT_FALSE(EngineTesting::accepting(e));
  EXPECT_FALSE(e.inputTapActive());

  tick();  // still missing: stays put
  EXPECT_EQ(e.status(), EngineStatus::needsPermission());

  machine_.accessibility = true;
  writeMachine();
  // Read after the tick that stayed put, so the difference below is exactly the one start that the
  // renewed grant causes.
  const auto attempts = EngineTesting::startAttempts(e);
  tick();
  EXPECT_EQ(EngineTesting::startAttempts(e), attempts + 1);
  EXPECT_EQ(e.status(), EngineStatus::running());

  // The same through refreshPermissions(), which need not wait for a tick.
  machine_.inputMonitoring = false;
  writeMachine();
  tick();
  ASSERT_EQ(e.status(), EngineStatus::needsPermission());
  machine_.inputMonitoring = true;
  writeMachine();
  e.refreshPermissions();
  EXPECT_TRUE(e.permissions().inputMonitoring);
  ASSERT_TRUE(settle());
  EXPECT_EQ(e.status(), EngineStatus::running());
}

// An engine that is off stays off even with a permission missing; needsPermission appears in these
// tests only once the engine has been enabled.
TEST_F(SupervisionTest, RefreshPermissionsWhileOffOnlyPublishes) {
  Engine& e = makeEngine();
  int published = 0;
  QObject::connect(&e, &Engine::permissionsChanged, [&] { ++published; });
  machine_.accessibility = false;
  writeMachine();
  e.refreshPermissions();
  EXPECT_EQ(published, 1);
  EXPECT_EQ(e.status(), EngineStatus::off());
  EXPECT_EQ(EngineTesting::startAttempts(e), 0u);
}

// Each mode's sequence of start attempts and status reasons.
TEST_F(SupervisionTest, SilentSensorGoesLostAndRestartsWithBackoff) {
  // In this mode the start itself succeeds, so the engine reports running and only the missing
  // samples give it away. One empty tick is tolerated, the second makes it lost.
  setSensor("silent");
  Engine& e = enable();
  ASSERT_EQ(e.status(), EngineStatus::running());
  tick();
  EXPECT_EQ(e.status(), EngineStatus::running());
  tick();
  EXPECT_EQ(e.status(), EngineStatus::sensorLost("no samples for 2 s"));
  EXPECT_EQ(e.status().description(), "sensorLost(\"no samples for 2 s\")");

  const auto seen = lostTicksBeforeRestarts(7);
  // The back-off is counted from the last start, and the two ticks needed to notice the silence
  // are part of it. With a back-off of 8, two ticks pass while running and 6 while lost. With 1 or
  // 2 the wait is already over when the loss is noticed, so the next tick restarts. The value
  // doubles up to 32 and stays there.
  const std::vector<std::pair<int, int>> expected = {{1, 2}, {1, 4}, {2, 8}, {6, 16}, {14, 32}, {30, 32}, {30, 32}};
  EXPECT_EQ(seen, expected);
  // The start made by enable() plus the seven restarts.
  EXPECT_EQ(EngineTesting::startAttempts(e), 8u);
}

TEST_F(SupervisionTest, FailingStartsReportTheErrorAndBackOff) {
  struct ModeCase {
    const char* mode;
    std::string reason;
  };
  // Here the start itself fails, so the engine is lost as soon as enable() has settled, with the
  // start's own error as the reason.
  const std::vector<ModeCase> cases = {
      {"refuse", "the accelerometer service refused ReportInterval; it will stay idle"},
      {"absent", AccelSourceError::noMatchingService().description()},
      {"noclient", "IOHIDEventSystemClientCreate returned null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    setSensor(c.mode);
    Engine& e = enable();
    EXPECT_EQ(e.status(), EngineStatus::sensorLost(c.reason));
    const auto seen = lostTicksBeforeRestarts(std::string(c.mode) == "refuse" ? 7 : 3);
    // No ticks are spent noticing the loss, so each wait equals the back-off left by the restart
    // before it: 1, 2, 4 and so on up to 32. Only "refuse" is followed to the ceiling; the other
    // modes check the first three steps.
    std::vector<std::pair<int, int>> expected = {{1, 2}, {2, 4}, {4, 8}, {8, 16}, {16, 32}, {32, 32}, {32, 32}};
    expected.resize(seen.size() == 7 ? 7 : 3);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(e.status(), EngineStatus::sensorLost(c.reason));
    // Each mode gets a new engine, so its back-off starts from 1 again.
    engine_.reset();
  }
}

TEST_F(SupervisionTest, SlowSensorIsLostWithItsMeasuredRate) {
  setSensor("rate:400");
  Engine& e = enable();
  ASSERT_EQ(e.status(), EngineStatus::running());
  // The rate is measured over real time here, so each tick is given about a second of samples. Two
  // ticks are needed because a single unhealthy one leaves the engine running.
  for (int i = 0; i < 2; ++i) {
    pumpFor(std::chrono::milliseconds(1000));
    tick();
  }
  ASSERT_TRUE(e.status().isSensorLost()) << e.status().description();
  const std::string reason = e.status().reason();
  const std::string tail = " Hz, expected 796";
  // Keeps the subtraction below from wrapping around: the sizes are unsigned, and a reason shorter
  // than the tail would give a huge offset.
  ASSERT_GT(reason.size(), tail.size()) << reason;
  ASSERT_EQ(reason.substr(reason.size() - tail.size()), tail) << reason;
  int hz = 0;
  const auto [end, ec] = std::from_chars(reason.data(), reason.data() + reason.size() - tail.size(), hz);
  // Parsing has to stop exactly where the tail begins, so everything before " Hz" must be digits.
  ASSERT_TRUE(ec == std::errc() && end == reason.data() + reason.size() - tail.size()) << reason;
  // The reason carries the rate as measured over a tick of wall time, which a loaded machine
  // stretches or delivers late; it still shows a part reporting about half as fast as it should.
  EXPECT_GE(hz, 150);
  EXPECT_LE(hz, 500);
}

// The measurement itself, with the sample count and the clock under the test's control.
TEST_F(SupervisionTest, RateBandAndItsReason) {
  struct RateCase {
    std::uint64_t samples;  // per tick
    std::int64_t tickNs;
    bool healthy;
    std::string reason;
  };
  // The bounds lie 25 % either side of 796.3 Hz and are themselves healthy. Ticks of 1000 s give
  // steps of 0.001 Hz: 597'224 samples are 597.224 Hz, just too slow, and the reason shows the
  // whole number 597. In the last case one sample over the 1 ms minimum makes 1000 Hz, just too
  // fast.
  const std::vector<RateCase> cases = {
      {796, 1'000'000'000, true, ""},
      {400, 1'000'000'000, false, "400 Hz, expected 796"},
      {597'225, 1'000'000'000'000, true, ""},  // 597.225 Hz: the lower bound
      {597'224, 1'000'000'000'000, false, "597 Hz, expected 796"},
      {995'375, 1'000'000'000'000, true, ""},  // 995.375 Hz: the upper bound
      {995'376, 1'000'000'000'000, false, "995 Hz, expected 796"},
      {1, 0, false, "1000 Hz, expected 796"},  // an interval under 1 ms counts as 1 ms
  };
  EXPECT_TRUE(Engine::rateIsHealthy(597.225));
  EXPECT_TRUE(Engine::rateIsHealthy(995.375));
  EXPECT_FALSE(Engine::rateIsHealthy(597.22));
  EXPECT_FALSE(Engine::rateIsHealthy(995.38));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    Engine& e = enable();
    ASSERT_EQ(e.status(), EngineStatus::running());
    // Every tick sees exactly c.samples new samples over c.tickNs.
    std::int64_t clock = 0;
    // The count is given relative to the last one the engine saw, so the difference is exact
    // whatever the simulated sensor really delivers.
    EngineTesting::setWatchdogProbe(
        e, [&] { return e.lastSampleCount() + c.samples; }, [&] { return clock += c.tickNs; });
    tick();
    tick();
    if (c.healthy) {
      EXPECT_EQ(e.status(), EngineStatus::running());
      EXPECT_EQ(EngineTesting::healthy(e), 2);
    } else {
      EXPECT_EQ(e.status(), EngineStatus::sensorLost(c.reason));
    }
    // The probe holds references to clock and c, so the engine goes before they do at the end of
    // this pass.
    engine_.reset();
  }
}

TEST_F(SupervisionTest, FiveHealthyTicksSinceTheLastStartResetTheBackoff) {
  Engine& e = enable();
  std::int64_t clock = 0;
  std::uint64_t perTick = 0;
  // With perTick at 0 the count stands still, which the watchdog sees as a silent sensor although
  // the simulated one keeps streaming.
  EngineTesting::setWatchdogProbe(
      e, [&] { return e.lastSampleCount() + perTick; }, [&] { return clock += 1'000'000'000; });
  // Starve it twice: lost; the next tick restarts it with the back-off doubled.
  tick();
  tick();
  ASSERT_TRUE(e.status().isSensorLost());
  tick();
  ASSERT_EQ(EngineTesting::backoff(e), 2);
  ASSERT_EQ(e.status(), EngineStatus::running());

  // Healthy, healthy, starved, healthy, healthy: four healthy ticks, not yet.
  for (std::uint64_t n : {796u, 796u, 0u, 796u, 796u}) {
    perTick = n;
    tick();
  }
  EXPECT_EQ(e.status(), EngineStatus::running());
  EXPECT_EQ(EngineTesting::backoff(e), 2);
  perTick = 796;
  tick();
  EXPECT_EQ(EngineTesting::backoff(e), 1);
}

TEST_F(SupervisionTest, HungStartLeavesTheAppResponsiveAndIsReportedAtTheThirdTick) {
  setSensor("hang:4");
  // enable() and tick() are avoided here, since both would wait for the hanging start to answer.
  Engine& e = makeEngine();
  const auto began = std::chrono::steady_clock::now();
  e.setEnabled(true);
  for (int i = 1; i <= 4; ++i) {
    e.watchdog();
    pumpFor(std::chrono::milliseconds(20));
    if (i < 3) {
      EXPECT_EQ(e.status(), EngineStatus::off()) << i;
    }
  }
  // None of that waited on the sensor, which hangs for four seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(3500));
  EXPECT_EQ(e.status(), EngineStatus::sensorLost("accelerometer has not answered in 3 s"));
  // The count goes on after the report at the third tick.
  EXPECT_EQ(EngineTesting::busyTicks(e), 4);
  EXPECT_EQ(EngineTesting::startAttempts(e), 1u);  // no restart while it is in flight

  // The late answer still belongs to the current start, so it turns sensorLost into running
  // without another attempt.
  ASSERT_TRUE(settle(std::chrono::seconds(60)));
  EXPECT_EQ(e.status(), EngineStatus::running());
  // Stopping a hung sensor is queued too: disabling returns at once.
  const auto stopAt = std::chrono::steady_clock::now();
  e.setEnabled(false);
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::milliseconds(3500));
  EXPECT_EQ(e.status(), EngineStatus::off());
  // This short wait has to time out: it shows that the stop was still in progress when
  // setEnabled() returned. The long one then sees it finish.
  EXPECT_FALSE(e.waitForSensorQueue(std::chrono::milliseconds(50)));
  EXPECT_TRUE(e.waitForSensorQueue(std::chrono::seconds(60)));
}

TEST_F(SupervisionTest, ReacquireBehindAWedgedQueueReturnsAtOnce) {
  Engine& e = enable();
  ASSERT_EQ(e.status(), EngineStatus::running());
  e.probeWedgeSensorQueue(1.5);
  const auto began = std::chrono::steady_clock::now();
  e.reacquire();
  // Well inside the wedge's one and a half seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1000));
  // The status does not change until the queued restart has been carried out.
  EXPECT_EQ(e.status(), EngineStatus::running());
  EXPECT_TRUE(EngineTesting::busy(e));
  ASSERT_TRUE(settle());
  // Shows that the restart really waited behind the wedge; the 100 ms below its length are
  // tolerance.
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1400));
  EXPECT_EQ(e.status(), EngineStatus::running());
}

TEST_F(SupervisionTest, TwoEnablesInARowStartTwiceAndTheFirstAnswerIsStale) {
  Engine& e = makeEngine();
  e.setEnabled(true);
  e.setEnabled(true);
  EXPECT_EQ(EngineTesting::startAttempts(e), 2u);
  // Each start gets its own generation, so the answer to the first no longer matches when it
  // arrives, and the second one's decides the status.
  EXPECT_EQ(EngineTesting::generation(e), 2u);
  ASSERT_TRUE(settle());
  EXPECT_EQ(e.status(), EngineStatus::running());
}

TEST_F(SupervisionTest, SleepStopsAtOnceAndWakeStartsOneAndAHalfSecondsLater) {
  Engine& e = enable();
  ASSERT_EQ(e.status(), EngineStatus::running());
  platform::post(platform::SystemNotification::willSleep);
  EXPECT_EQ(e.status(), EngineStatus::off());
  EXPECT_FALSE(EngineTesting::accepting(e));
  // Sleep stops the sensor but keeps the wish to run, which is what lets the wake start it again.
  EXPECT_TRUE(EngineTesting::wantsRunning(e));
  ASSERT_TRUE(settle());

  const auto listings = EngineTesting::listingsRequested(e);
  const auto attempts = EngineTesting::startAttempts(e);
  const auto woke = std::chrono::steady_clock::now();
  platform::post(platform::SystemNotification::didWake);
  EXPECT_EQ(EngineTesting::listingsRequested(e), listings + 1);  // at once
  // Still inside the delay of one and a half seconds, so no start may have been made yet.
  pumpFor(std::chrono::milliseconds(1000));
  EXPECT_EQ(EngineTesting::startAttempts(e), attempts);
  ASSERT_TRUE(pumpUntil([&] { return e.status() == EngineStatus::running(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - woke, std::chrono::milliseconds(1450));
  EXPECT_EQ(EngineTesting::startAttempts(e), attempts + 1);
}

TEST_F(SupervisionTest, DisablingOrSleepingAgainBeforeTheWakeStartCancelsIt) {
  Engine& e = enable();
  for (const bool disable : {true, false}) {
    SCOPED_TRACE(disable);
    // The first pass left the engine disabled, so the second has to enable it again before it can
    // sleep.
    if (!disable) {
      e.setEnabled(true);
      ASSERT_TRUE(settle());
    }
    platform::post(platform::SystemNotification::willSleep);
    platform::post(platform::SystemNotification::didWake);
    if (disable) {
      e.setEnabled(false);
    } else {
      platform::post(platform::SystemNotification::willSleep);
    }
    const auto attempts = EngineTesting::startAttempts(e);
    // Well past the one and a half seconds after which an uncancelled wake start would have fired.
    pumpFor(std::chrono::milliseconds(2500));
    EXPECT_EQ(EngineTesting::startAttempts(e), attempts);
    EXPECT_EQ(e.status(), EngineStatus::off());
  }
}

TEST_F(SupervisionTest, SleepAndWakeFromTheControlSocket) {
  Engine& e = enable();
  ASSERT_TRUE(platform::hid::ensureControlSocket());
  ASSERT_EQ(sim({"sleep"}), 0);
  // The command's exit code does not show that the engine has reacted yet, so the status is
  // polled.
  ASSERT_TRUE(pumpUntil([&] { return e.status() == EngineStatus::off(); }));
  ASSERT_EQ(sim({"wake"}), 0);
  EXPECT_TRUE(pumpUntil([&] { return e.status() == EngineStatus::running(); }));
}

TEST_F(SupervisionTest, EverySixtiethTickReadsTheShortcutsAgain) {
  Engine& e = makeEngine();
  // Read after construction, which asks for a listing of its own. The engine is never enabled
  // here: ticks are counted while it is off too.
  const auto listings = EngineTesting::listingsRequested(e);
  for (int i = 1; i < 60; ++i) e.watchdog();
  EXPECT_EQ(EngineTesting::listingsRequested(e), listings);
  e.watchdog();
  EXPECT_EQ(EngineTesting::listingsRequested(e), listings + 1);
}

TEST_F(SupervisionTest, TheWatchdogTimerTicksByItself) {
  Engine& e = makeEngine(/*watchdogTimer=*/true);
  e.setEnabled(true);
  // The rate stays 0 until the timer has measured one, so a positive value proves that it ticked
  // without the test's help.
  ASSERT_TRUE(pumpUntil([&] { return e.sampleRateHz() > 0; }, std::chrono::seconds(30)));
  EXPECT_TRUE(Engine::rateIsHealthy(e.sampleRateHz())) << e.sampleRateHz();
  e.setEnabled(false);
  EXPECT_EQ(e.sampleRateHz(), 0);
}

}  // namespace
}  // namespace vesk::testing
