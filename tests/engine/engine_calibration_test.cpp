// Calibration capture: the ring-to-strike measurement on its own, and the engine holding back
// configuration changes and actions while the sheet is open.
#include "EngineTestSupport.hpp"

namespace vesk::testing {
namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr std::int64_t kMs = 1'000'000;

OnsetEvent onset(std::int64_t tNs, double strength, bool suppressed = false) { return {tNs, strength, suppressed}; }

TEST(CalibrationCaptureTest, RingRatioIsTakenFromSixtyToAHundredMilliseconds) {
  CalibrationCapture c;
  c.record(onset(1000 * kMs, 0.06));
  c.advance(1000 * kMs, 0.06);
  c.advance(1050 * kMs, 0.05);  // before the window: ignored
  c.advance(1070 * kMs, 0.006);
  c.advance(1100 * kMs, 0.004);  // the window's last instant still counts
  EXPECT_TRUE(c.ringRatios.empty());
  c.advance(1100 * kMs + 1, 0.03);  // the first sample beyond 100 ms ends it
  ASSERT_EQ(c.ringRatios.size(), 1u);
  EXPECT_DOUBLE_EQ(c.ringRatios[0], 0.1);
  EXPECT_FALSE(c.pending);
  EXPECT_EQ(c.strengths, std::vector<double>{0.06});
  EXPECT_EQ(c.onsetTimesNs, std::vector<std::int64_t>{1000 * kMs});
}

// Onsets reach the capture 25 ms after they happen, so the second of two onsets less than
// 75 ms apart arrives while the first's window is open.
TEST(CalibrationCaptureTest, ANextOnsetEndsTheMeasurementAndStartsAfresh) {
  CalibrationCapture c;
  c.record(onset(0, 0.05));
  c.advance(62 * kMs, 0.01);
  c.advance(66 * kMs, 0.02);
  c.record(onset(40 * kMs, 0.08));  // arrives at 65 ms
  ASSERT_EQ(c.ringRatios.size(), 1u);
  EXPECT_DOUBLE_EQ(c.ringRatios[0], 0.02 / 0.05);
  ASSERT_TRUE(c.pending);
  EXPECT_EQ(c.pending->tNs, 40 * kMs);
  EXPECT_EQ(c.pending->ring, 0.0);
  c.advance(141 * kMs, 0.01);  // nothing seen in its window: no ratio
  EXPECT_EQ(c.ringRatios.size(), 1u);
  EXPECT_FALSE(c.pending);
}

TEST(CalibrationCaptureTest, SuppressedOnsetsAreOnlyCounted) {
  CalibrationCapture c;
  c.record(onset(0, 0.05));
  c.record(onset(10 * kMs, 0.2, true));
  EXPECT_EQ(c.suppressed, 1);
  EXPECT_EQ(c.strengths.size(), 1u);
  ASSERT_TRUE(c.pending);
  EXPECT_EQ(c.pending->tNs, 0);  // the measurement under way goes on
  c.clear();
  EXPECT_EQ(c.suppressed, 0);
  EXPECT_TRUE(c.strengths.empty());
  EXPECT_FALSE(c.pending);
}

class CalibrationTest : public EngineTest {};

TEST_F(CalibrationTest, CalibrationRunsItsOwnConfigurationAndCancelKeepsTheStoredOne) {
  Engine& e = makeEngine();
  DetectorConfig stored = settings_->config();
  stored.sensitivity = 1.4;
  stored.calibratedThreshold = 0.05;
  settings_->setConfig(stored);
  ASSERT_EQ(e.liveConfig().sensitivity, 1.4);

  EXPECT_FALSE(e.endCalibration(std::nullopt));  // nothing to end
  int published = 0;
  QObject::connect(&e, &Engine::isCalibratingChanged, [&] { ++published; });
  e.beginCalibration();
  EXPECT_TRUE(e.isCalibrating());
  EXPECT_EQ(published, 1);
  DetectorConfig live = e.liveConfig();
  EXPECT_EQ(live.sensitivity, 1.0);
  EXPECT_FALSE(live.calibratedThreshold);
  EXPECT_EQ(live.defaultThreshold, 0.02);
  EXPECT_EQ(live.armedTapCounts, stored.armedTapCounts);
  EXPECT_EQ(e.userSensitivity(), 1.4);

  // A slider moved meanwhile is stored, but the detector stays put.
  DetectorConfig moved = settings_->config();
  moved.sensitivity = 0.8;
  settings_->setConfig(moved);
  EXPECT_EQ(e.liveConfig().sensitivity, 1.0);
  EXPECT_EQ(e.userSensitivity(), 1.4);  // the sensitivity kept aside at the start
  e.beginCalibration();                  // a second begin changes nothing
  EXPECT_EQ(e.userSensitivity(), 1.4);

  // A tuning change rebuilds the detector, still on the calibration configuration.
  settings_->setExperimentalLapPairing(true);
  EXPECT_EQ(e.liveTuning(), DSPTuning::lapPairingExperiment());
  EXPECT_EQ(e.liveConfig().defaultThreshold, 0.02);

  EXPECT_FALSE(e.endCalibration(std::nullopt));
  EXPECT_FALSE(e.isCalibrating());
  EXPECT_EQ(settings_->config(), moved);  // untouched by the calibration
  EXPECT_EQ(e.liveConfig(), settings_->effectiveConfig().madeCoherent());
  EXPECT_EQ(e.liveConfig().sensitivity, 0.8);
}

TEST_F(CalibrationTest, CommittingWritesTheResultOnTopOfTheStoredConfiguration) {
  Engine& e = makeEngine();
  e.beginCalibration();
  const CalibrationResult result(0.045, 0.07, 0.06, 0.09, 0.002, 1.33, false, 20, 260 * kMs, 180 * kMs,
                                 240 * kMs, false, 0.1);
  EXPECT_TRUE(e.endCalibration(result));
  EXPECT_EQ(settings_->config().calibratedThreshold, 0.045);
  EXPECT_EQ(settings_->config(), TapCalibration::apply(result, DetectorConfig::defaults()));
  EXPECT_EQ(e.liveConfig().calibratedThreshold, 0.045);
  EXPECT_EQ(e.liveConfig().sensitivity, 1.0);

  // The same result again changes nothing stored, yet is applied and reported.
  e.beginCalibration();
  const DetectorConfig before = settings_->config();
  EXPECT_TRUE(e.endCalibration(result));
  EXPECT_EQ(settings_->config(), before);
  EXPECT_EQ(e.liveConfig().calibratedThreshold, 0.045);
}

TEST_F(CalibrationTest, CaptureWhileStoppedCollectsNothing) {
  Engine& e = makeEngine();
  e.beginCalibration();
  EngineTesting::feed(e, AccelSample{1'000'000'000, 0, 0, 0, -1});
  const CalibrationProgress p = e.calibrationProgress();
  EXPECT_TRUE(p.strengths.empty());
  EXPECT_EQ(p.suppressed, 0);
  EXPECT_EQ(e.liveConfig().defaultThreshold, 0.02);
  e.endCalibration(std::nullopt);
}

// Real knocks while the sheet is open: measured and logged, but no action runs and nothing is
// counted or published.
TEST_F(CalibrationTest, TapsDuringACalibrationAreCapturedWithActionsHeldBack) {
  Engine& e = makeEngine();
  e.setEnabled(true);
  ASSERT_TRUE(pumpUntil([&] { return e.status() == EngineStatus::running(); }));
  ASSERT_TRUE(platform::hid::ensureControlSocket());
  e.beginCalibration();
  int onTrigger = 0;
  e.onTrigger = [&] { ++onTrigger; };
  ASSERT_TRUE(letTheDetectorSettle());  // the detector started over
  e.clearCalibrationSamples();

  ASSERT_EQ(sim({"tap", "gap_ms=200"}), 0);
  ASSERT_TRUE(pumpUntil([&] { return e.snapshot().triggers.size() == 1; }));
  ASSERT_EQ(sim({"tap", "count=1"}), 0);
  ASSERT_TRUE(pumpUntil([&] { return e.calibrationProgress().ringRatios.size() >= 3; }, std::chrono::seconds(10)));
  pumpFor(std::chrono::milliseconds(800));

  const CalibrationProgress p = e.calibrationProgress();
  ASSERT_EQ(p.strengths.size(), 3u);
  ASSERT_EQ(p.onsetTimesNs.size(), 3u);
  EXPECT_NEAR(static_cast<double>(p.onsetTimesNs[1] - p.onsetTimesNs[0]), 200.0 * kMs, 15.0 * kMs);
  for (double s : p.strengths) EXPECT_GT(s, 0.04);
  for (double r : p.ringRatios) EXPECT_LT(r, 1.0);
  EXPECT_GT(p.noiseFloor, 0);

  e.drainPendingActions();
  EXPECT_TRUE(poster_->events().empty());
  EXPECT_EQ(e.triggerCount(), 0);
  EXPECT_EQ(onTrigger, 0);
  EXPECT_FALSE(e.lastUnboundGesture());  // the single tap was not published either
  EXPECT_EQ(e.actionStats().runCount, 0);

  // After the end the same knock runs the action again.
  EXPECT_FALSE(e.endCalibration(std::nullopt));
  ASSERT_TRUE(letTheDetectorSettle());
  ASSERT_EQ(sim({"tap"}), 0);
  EXPECT_TRUE(pumpUntil([&] { return e.triggerCount() == 1; }));
  EXPECT_EQ(onTrigger, 1);
}

}  // namespace
}  // namespace vesk::testing
