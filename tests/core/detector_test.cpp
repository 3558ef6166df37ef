#include "core/Detector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "sim/SignalModel.hpp"

namespace vesk {
namespace {

constexpr std::int64_t ms = 1'000'000;
constexpr std::int64_t kPeriod = 1 * ms;  // a 1 kHz stream keeps every time a whole millisecond

// The chain's response to a one-sample spike of 1 g: the crossing value and the held peak.
struct SpikeResponse {
  double crossing;
  double peak;
};
SpikeResponse spikeResponse(const DSPTuning& tuning) {
  SignalChain chain(tuning);
  chain.process(0, 0, -1, false);
  const double crossing = chain.process(0, 0, -1 + 1.0, false) - 0.0;
  double peak = crossing;
  for (int i = 0; i < 5; ++i) peak = std::max(peak, chain.process(0, 0, -1, false));
  return {crossing, peak};
}

// Feeds a resting stream (0, 0, -1 g) with one-sample spikes on a chosen axis, one sample per
// millisecond, and collects what the detector reports.
class Feed {
 public:
  explicit Feed(DetectorConfig config = {}, DSPTuning tuning = DSPTuning::defaults(),
                std::optional<TapCountSet> armed = std::nullopt)
      : detector(config, tuning, std::move(armed)), gain_(spikeResponse(tuning).peak) {}

  // A knock whose held envelope peak is about `peak` g.
  void tap(std::int64_t tNs, double peak, char axis = 'z') { spikes_[tNs] = {peak / gain_, axis}; }
  void rawSpike(std::int64_t tNs, double amplitude, char axis = 'z') { spikes_[tNs] = {amplitude, axis}; }

  // Samples up to and including tNs.
  void until(std::int64_t tNs) {
    for (; next_ <= tNs; next_ += kPeriod) sample(next_);
  }
  void sample(std::int64_t t, float x, float y, float z) {
    if (auto trig = detector.ingest(AccelSample{t, t, x, y, z})) {
      triggers.push_back(*trig);
      triggerSampleNs.push_back(t);
    }
    if (drainEachSample) {
      for (auto& e : detector.drainOnsets()) onsets.push_back(e);
      for (auto& g : detector.drainGroups()) groups.push_back(g);
    }
  }
  void skipTo(std::int64_t tNs) { next_ = tNs; }
  void input(std::int64_t tNs, InputEventKind kind = InputEventKind::keyDown) {
    detector.ingest(InputEvent{tNs, kind, 4});
  }
  void drainNow() {
    for (auto& e : detector.drainOnsets()) onsets.push_back(e);
    for (auto& g : detector.drainGroups()) groups.push_back(g);
  }

  TapDetector detector;
  bool drainEachSample = true;
  std::vector<Trigger> triggers;
  std::vector<std::int64_t> triggerSampleNs;
  std::vector<OnsetEvent> onsets;
  std::vector<TapGroupEvent> groups;

 private:
  void sample(std::int64_t t) {
    float x = 0, y = 0, z = -1;
    if (auto it = spikes_.find(t); it != spikes_.end()) {
      const float a = static_cast<float>(it->second.first);
      (it->second.second == 'x' ? x : it->second.second == 'y' ? y : z) += a;
    }
    sample(t, x, y, z);
  }

  std::map<std::int64_t, std::pair<double, char>> spikes_;
  std::int64_t next_ = 0;
  double gain_;
};

std::vector<std::int64_t> times(const std::vector<OnsetEvent>& onsets) {
  std::vector<std::int64_t> out;
  for (const auto& o : onsets) out.push_back(o.tNs);
  return out;
}

TEST(TapDetector, DoubleTapFiresOnceAtTheConfirmDeadlineWithTheHeldPeak) {
  Feed f;
  f.tap(1000 * ms, 0.08);
  f.tap(1150 * ms, 0.05);
  f.until(3000 * ms);
  ASSERT_EQ(f.triggers.size(), 1u);
  const Trigger& t = f.triggers[0];
  EXPECT_EQ(t.tNs, 1370 * ms);
  EXPECT_EQ(t.tapOnsets, (std::vector<std::int64_t>{1000 * ms, 1150 * ms}));
  ASSERT_EQ(f.onsets.size(), 2u);
  EXPECT_FALSE(f.onsets[0].suppressedByGate);
  // The score is the weaker tap's held peak, which exceeds the value at its crossing.
  EXPECT_EQ(t.score, f.onsets[1].strength);
  EXPECT_NEAR(t.score, 0.05, 1e-6);
  ASSERT_EQ(f.groups.size(), 1u);
  EXPECT_EQ(f.groups[0], (TapGroupEvent{1370 * ms, t.tapOnsets, 2, t.score, true}));
}

TEST(TapDetector, OnsetsArePublishedOnceTheirPeakIsKnown) {
  Feed f;
  f.tap(1000 * ms, 0.08);
  f.until(1024 * ms);
  EXPECT_TRUE(f.onsets.empty());
  f.until(1025 * ms);
  EXPECT_EQ(times(f.onsets), (std::vector<std::int64_t>{1000 * ms}));
}

TEST(TapDetector, SingleTapLogsAGroupButFiresNothing) {
  Feed f;
  f.tap(1000 * ms, 0.08);
  f.until(2000 * ms);
  EXPECT_TRUE(f.triggers.empty());
  ASSERT_EQ(f.groups.size(), 1u);
  EXPECT_EQ(f.groups[0].tNs, 1220 * ms);
  EXPECT_EQ(f.groups[0].tapCount, 1);
  EXPECT_FALSE(f.groups[0].fired);

  Feed single({}, DSPTuning::defaults(), TapCountSet{1, 7});
  EXPECT_EQ(single.detector.firingCounts(), (TapCountSet{1}));
  single.tap(1000 * ms, 0.08);
  single.until(2000 * ms);
  ASSERT_EQ(single.triggers.size(), 1u);
  EXPECT_EQ(single.triggers[0].tapCount(), 1u);
}

TEST(TapDetector, ThresholdCrossingAndReArmBoundaries) {
  // The crossing value of the very readings the feed produces.
  SignalChain probe(DSPTuning::defaults());
  probe.process(0, 0, -1, false);
  const double crossing = probe.process(0, 0, static_cast<double>(-1.0f + 0.1f), false);
  // A threshold exactly at the crossing value starts the onset on the spike sample; one ulp
  // higher moves it to the next (larger) sample.
  for (const bool above : {false, true}) {
    DetectorConfig c;
    c.defaultThreshold = above ? std::nextafter(crossing, 1.0) : crossing;
    Feed f(c);
    f.rawSpike(1000 * ms, 0.1);
    f.until(1200 * ms);
    ASSERT_EQ(f.onsets.size(), 1u);
    EXPECT_EQ(f.onsets[0].tNs, above ? 1001 * ms : 1000 * ms);
  }

  Feed f;
  f.tap(1000 * ms, 0.08);
  f.until(1099 * ms);
  EXPECT_FALSE(f.detector.isArmedForTesting());
  f.until(1100 * ms);
  EXPECT_TRUE(f.detector.isArmedForTesting());
}

TEST(TapDetector, WarmUpRefusesTheFirst200Samples) {
  Feed f;
  for (int i = 0; i < 200; ++i) {
    const float a = i % 2 ? 0.5f : -0.5f;
    f.sample(i * kPeriod, a, a, -1 + a);
  }
  f.drainNow();
  EXPECT_TRUE(f.onsets.empty());
  EXPECT_TRUE(f.detector.isArmedForTesting());
  f.sample(200 * kPeriod, 0.5f, 0.5f, -0.5f);  // sample 201
  f.drainNow();
  EXPECT_FALSE(f.detector.isArmedForTesting());
}

TEST(TapDetector, OlderSamplesAreIgnoredAndGapsDropTheSignalState) {
  Feed f;
  f.tap(1000 * ms, 0.08);
  f.until(1010 * ms);
  const double env = f.detector.envelope();
  f.sample(1005 * ms, 0, 0, 5);  // older: no change at all
  EXPECT_EQ(f.detector.envelope(), env);

  // A gap of exactly 20 ms keeps the state; 21 ms drops it and publishes the pending onset.
  f.skipTo(1030 * ms);
  f.until(1030 * ms);
  EXPECT_FALSE(f.detector.isArmedForTesting());
  f.skipTo(1051 * ms);
  f.tap(1100 * ms, 0.08);
  f.until(1500 * ms);
  EXPECT_EQ(times(f.onsets), (std::vector<std::int64_t>{1000 * ms}));  // 1100 falls in the warm-up
  EXPECT_TRUE(f.groups.empty());                                      // the group was lost
}

TEST(TapDetector, NonFiniteReadingDropsTheSignalState) {
  Feed f;
  f.tap(1000 * ms, 0.08);
  f.until(1005 * ms);
  f.sample(1006 * ms, std::numeric_limits<float>::quiet_NaN(), 0, -1);
  f.skipTo(1007 * ms);
  EXPECT_EQ(f.detector.envelope(), 0.0);
  EXPECT_TRUE(f.detector.isArmedForTesting());
  f.tap(1150 * ms, 0.08);
  f.until(1600 * ms);
  EXPECT_EQ(times(f.onsets), (std::vector<std::int64_t>{1000 * ms}));
  EXPECT_TRUE(f.groups.empty());
}

TEST(TapDetector, InputGateEdges) {
  for (const std::int64_t after : {179 * ms, 180 * ms}) {
    Feed f;
    f.until(999 * ms);
    f.input(1000 * ms);
    f.tap(1000 * ms + after, 0.08);
    f.until(2000 * ms);
    ASSERT_EQ(f.onsets.size(), 1u);
    EXPECT_EQ(f.onsets[0].suppressedByGate, after < 180 * ms);
    EXPECT_EQ(f.groups.size(), after < 180 * ms ? 0u : 1u);
  }
  // Pointer travel and scrolling leave the gate alone.
  Feed quiet;
  quiet.until(999 * ms);
  quiet.input(1000 * ms, InputEventKind::mouseMoved);
  quiet.input(1000 * ms, InputEventKind::scroll);
  quiet.tap(1050 * ms, 0.08);
  quiet.until(1500 * ms);
  ASSERT_EQ(quiet.onsets.size(), 1u);
  EXPECT_FALSE(quiet.onsets[0].suppressedByGate);
}

TEST(TapDetector, GatedOnsetsStillDisarmButNeitherJoinNorMoveGrouping) {
  Feed f;
  f.tap(1000 * ms, 0.08);
  f.until(1140 * ms);
  f.input(1100 * ms);  // gate until 1280, after the pre-gate of the 1000 tap
  f.tap(1150 * ms, 0.08);
  f.until(2000 * ms);
  ASSERT_EQ(f.onsets.size(), 2u);
  EXPECT_FALSE(f.onsets[0].suppressedByGate);
  EXPECT_TRUE(f.onsets[1].suppressedByGate);
  ASSERT_EQ(f.groups.size(), 1u);
  EXPECT_EQ(f.groups[0].tapOnsets, (std::vector<std::int64_t>{1000 * ms}));
  EXPECT_TRUE(f.triggers.empty());
}

TEST(TapDetector, InputLooksBackAtThePendingOnset) {
  for (const std::int64_t after : {std::int64_t{0}, 25 * ms, 26 * ms}) {
    Feed f({}, DSPTuning::defaults(), TapCountSet{1});
    f.tap(1000 * ms, 0.08);
    f.until(1024 * ms);  // still pending
    f.input(1000 * ms + after, InputEventKind::keyUp);
    f.until(2000 * ms);
    ASSERT_EQ(f.onsets.size(), 1u);
    const bool caught = after <= 25 * ms;
    EXPECT_EQ(f.onsets[0].suppressedByGate, caught);
    EXPECT_EQ(f.groups.size(), caught ? 0u : 1u);
    EXPECT_EQ(f.triggers.size(), caught ? 0u : 1u);
  }
}

TEST(TapDetector, InputLooksBackAtTheNewestLoggedOnset) {
  for (const bool drained : {false, true}) {
    Feed f({}, DSPTuning::defaults(), TapCountSet{1});
    f.drainEachSample = false;
    f.tap(1000 * ms, 0.08);
    f.until(1030 * ms);  // published, still in the log
    if (drained) f.drainNow();
    f.input(1010 * ms);
    f.until(2000 * ms);
    f.drainNow();
    ASSERT_EQ(f.onsets.size(), 1u);
    EXPECT_EQ(f.onsets[0].suppressedByGate, !drained);
    EXPECT_TRUE(f.groups.empty());  // the group is cleared either way
    EXPECT_TRUE(f.triggers.empty());
  }
  // An onset later than the input is never marked by the look-back.
  Feed later;
  later.drainEachSample = false;
  later.tap(1000 * ms, 0.08);
  later.until(1030 * ms);
  later.input(990 * ms);
  later.drainNow();
  ASSERT_EQ(later.onsets.size(), 1u);
  EXPECT_FALSE(later.onsets[0].suppressedByGate);
}

TEST(TapDetector, GateEndIsTheLaterOfTheInputs) {
  Feed f;
  f.until(999 * ms);
  f.input(1000 * ms);
  f.input(900 * ms);  // older: does not shorten the gate
  f.tap(1150 * ms, 0.08);
  f.tap(1400 * ms, 0.08);
  f.until(2000 * ms);
  ASSERT_EQ(f.onsets.size(), 2u);
  EXPECT_TRUE(f.onsets[0].suppressedByGate);
  EXPECT_FALSE(f.onsets[1].suppressedByGate);
}

TEST(TapDetector, RefractoryAfterAFiring) {
  Feed f;
  f.tap(1000 * ms, 0.08);
  f.tap(1150 * ms, 0.08);  // fires at 1370, refractory until 1970
  f.tap(1600 * ms, 0.08);
  f.tap(1750 * ms, 0.08);
  f.tap(1970 * ms, 0.08);  // exactly at the end: starts a group
  f.tap(2120 * ms, 0.08);
  f.until(3000 * ms);
  ASSERT_EQ(f.triggers.size(), 2u);
  EXPECT_EQ(f.triggers[1].tapOnsets, (std::vector<std::int64_t>{1970 * ms, 2120 * ms}));
  EXPECT_EQ(f.triggers[1].tNs, 2340 * ms);
  EXPECT_EQ(f.onsets.size(), 6u);
}

TEST(TapDetector, ResetEndsRefractoryButADropDoesNot) {
  for (const bool fullReset : {true, false}) {
    Feed f;
    f.tap(1000 * ms, 0.08);
    f.tap(1150 * ms, 0.08);
    f.until(1400 * ms);
    ASSERT_EQ(f.triggers.size(), 1u);
    if (fullReset) {
      f.detector.reset();
    } else {
      f.skipTo(1450 * ms);  // a gap drops the signal state
    }
    f.tap(1700 * ms, 0.08);
    f.tap(1850 * ms, 0.08);
    f.until(2500 * ms);
    EXPECT_EQ(f.triggers.size(), fullReset ? 2u : 1u);
  }
}

TEST(TapDetector, ResetRestoresTheInitialStateAndKeepsConfiguration) {
  DetectorConfig c;
  c.sensitivity = 1.5;
  Feed f(c, DSPTuning::defaults(), TapCountSet{1});
  f.drainEachSample = false;
  f.tap(1000 * ms, 0.08);
  f.until(1010 * ms);
  f.input(5000 * ms);
  f.detector.reset();
  EXPECT_TRUE(f.detector.drainOnsets().empty());
  EXPECT_TRUE(f.detector.drainGroups().empty());
  EXPECT_EQ(f.detector.envelope(), 0.0);
  EXPECT_TRUE(f.detector.isArmedForTesting());
  EXPECT_EQ(f.detector.config(), c);
  EXPECT_EQ(f.detector.firingCounts(), (TapCountSet{1}));
  EXPECT_GT(f.detector.envelopeForTesting(), 0.0);  // untouched by reset
  // The stream may start over at older times; the gate of the far input is gone and the
  // discarded pending onset was never published.
  f.skipTo(0);
  f.tap(2000 * ms, 0.08);
  f.until(3000 * ms);
  f.drainNow();
  EXPECT_EQ(times(f.onsets), (std::vector<std::int64_t>{1000 * ms, 2000 * ms}));
  EXPECT_FALSE(f.onsets[0].suppressedByGate);
  EXPECT_FALSE(f.onsets[1].suppressedByGate);
}

TEST(TapDetector, LateOnsetClosesTheGroup) {
  DetectorConfig c;
  c.maxInterTapNs = 150 * ms;
  Feed f(c);
  f.tap(1000 * ms, 0.08);
  f.tap(1180 * ms, 0.08);
  f.until(2000 * ms);
  ASSERT_EQ(f.groups.size(), 2u);
  EXPECT_EQ(f.groups[0], (TapGroupEvent{1180 * ms, {1000 * ms}, 1, f.groups[0].score, false}));
  EXPECT_EQ(f.groups[1].tapOnsets, (std::vector<std::int64_t>{1180 * ms}));
  EXPECT_EQ(f.groups[1].tNs, 1400 * ms);
  EXPECT_TRUE(f.triggers.empty());

  // A late onset that closes a firing group returns that group's Trigger on its own sample,
  // and the refractory time just begun keeps the late onset out of any group.
  DetectorConfig narrow;
  narrow.maxInterTapNs = 100 * ms;
  Feed g(narrow, DSPTuning::defaults(), TapCountSet{1});
  g.tap(1000 * ms, 0.08);
  g.tap(1150 * ms, 0.08);
  g.until(2000 * ms);
  ASSERT_EQ(g.triggers.size(), 1u);
  EXPECT_EQ(g.triggers[0].tNs, 1150 * ms);
  EXPECT_EQ(g.triggerSampleNs[0], 1150 * ms);
  EXPECT_EQ(g.triggers[0].tapOnsets, (std::vector<std::int64_t>{1000 * ms}));
  EXPECT_EQ(g.groups.size(), 1u);
}

TEST(TapDetector, TooCloseOnsetsClearTheGroupWithoutAnEvent) {
  DetectorConfig c;
  c.minInterTapNs = 200 * ms;
  Feed f(c);
  f.tap(1000 * ms, 0.08);
  f.tap(1150 * ms, 0.08);  // too close: clears the group
  f.tap(1300 * ms, 0.08);  // 150 ms after the last grouping onset: starts nothing
  f.tap(1550 * ms, 0.08);  // 250 ms after: starts a group
  f.until(2500 * ms);
  EXPECT_EQ(f.onsets.size(), 4u);
  ASSERT_EQ(f.groups.size(), 1u);
  EXPECT_EQ(f.groups[0].tapOnsets, (std::vector<std::int64_t>{1550 * ms}));
}

TEST(TapDetector, FiveTapsFormOneGroupThatNeverFires) {
  Feed f({}, DSPTuning::defaults(), TapCountSet{1, 2, 3});
  for (int i = 0; i < 5; ++i) f.tap((1000 + 150 * i) * ms, 0.08);
  f.until(3000 * ms);
  EXPECT_TRUE(f.triggers.empty());
  ASSERT_EQ(f.groups.size(), 1u);
  EXPECT_EQ(f.groups[0].tapCount, 5);
  EXPECT_EQ(f.groups[0].tapOnsets, (std::vector<std::int64_t>{1000 * ms, 1150 * ms, 1300 * ms, 1450 * ms}));
  EXPECT_FALSE(f.groups[0].fired);

  Feed three({}, DSPTuning::defaults(), TapCountSet{3});
  for (int i = 0; i < 3; ++i) three.tap((1000 + 150 * i) * ms, 0.08);
  three.until(3000 * ms);
  ASSERT_EQ(three.triggers.size(), 1u);
  EXPECT_EQ(three.triggers[0].tapCount(), 3u);
}

TEST(TapDetector, CeilingRefusesAHeldPeakAboveIt) {
  const SpikeResponse r = spikeResponse(DSPTuning::defaults());
  // Crossing below the 0.7 g ceiling, held peak above it.
  const double amplitude = 0.7 / ((r.crossing + r.peak) / 2);
  ASSERT_LT(r.crossing * amplitude, 0.7);
  Feed f;
  f.tap(1000 * ms, 0.08);
  f.rawSpike(1150 * ms, amplitude);
  f.until(2000 * ms);
  ASSERT_EQ(f.onsets.size(), 2u);
  EXPECT_TRUE(f.onsets[1].suppressedByGate);
  EXPECT_GT(f.onsets[1].strength, 0.7);
  EXPECT_TRUE(f.groups.empty());
  EXPECT_TRUE(f.triggers.empty());

  DetectorConfig none;
  none.onsetCeilingG.reset();
  Feed g(none);
  g.tap(1000 * ms, 0.08);
  g.rawSpike(1150 * ms, amplitude);
  g.until(2000 * ms);
  EXPECT_EQ(g.triggers.size(), 1u);
}

TEST(TapDetector, GroupClearedWhileClosingLogsNoEvent) {
  // With a hold longer than the confirm window the last tap is still pending at the deadline;
  // publishing it there finds it above the ceiling and clears the group being closed.
  DSPTuning tuning;
  tuning.peakHoldNs = 400 * ms;
  const double amplitude = 1.0;
  Feed f({}, tuning, TapCountSet{1});
  f.rawSpike(1000 * ms, amplitude);
  f.until(2000 * ms);
  ASSERT_EQ(f.onsets.size(), 1u);
  EXPECT_TRUE(f.onsets[0].suppressedByGate);
  EXPECT_TRUE(f.groups.empty());
  EXPECT_TRUE(f.triggers.empty());
}

TEST(TapDetector, MotionGateLogsAtOnceAndClearsTheGroup) {
  DetectorConfig c;
  c.motionGateG = 0.05;
  Feed f(c);
  f.tap(1000 * ms, 0.08);
  f.until(1019 * ms);
  // The machine is lifted: |a| ramps up slowly, too slowly for the high-pass to see.
  for (std::int64_t t = 1020; t <= 1149; ++t) f.sample(t * ms, 0, 0, static_cast<float>(-1.0 - 0.0015 * (t - 1019)));
  f.sample(1150 * ms, 0, 0, static_cast<float>(-1.0 - 0.0015 * 131) + 0.2f);
  ASSERT_GT(f.detector.chain().bulkMotion(), 0.05);
  ASSERT_EQ(f.onsets.size(), 2u);  // logged on the crossing sample itself
  EXPECT_EQ(f.onsets[1].tNs, 1150 * ms);
  EXPECT_TRUE(f.onsets[1].suppressedByGate);
  EXPECT_EQ(f.onsets[1].strength, f.detector.envelopeForTesting());
  for (std::int64_t t = 1151; t <= 1600; ++t) f.sample(t * ms, 0, 0, static_cast<float>(-1.0 - 0.0015 * 131));
  EXPECT_TRUE(f.groups.empty());
}

TEST(TapDetector, LogCapacities) {
  struct Case {
    std::int64_t capacity;
    std::vector<std::int64_t> kept;
  };
  for (const Case& c : {Case{2, {1150 * ms, 1300 * ms}}, Case{0, {}}, Case{-3, {}}, Case{512, {1000 * ms, 1150 * ms, 1300 * ms}}}) {
    DSPTuning tuning;
    tuning.onsetLogCapacity = c.capacity;
    tuning.groupLogCapacity = c.capacity;
    Feed f({}, tuning, TapCountSet{1});
    f.drainEachSample = false;
    // Three single taps, each its own group (the maximum gap is 220 ms, the refractory off).
    DetectorConfig cfg;
    cfg.refractoryNs = 0;
    cfg.maxInterTapNs = 100 * ms;
    cfg.confirmWindowNs = 100 * ms;
    f.detector.setConfig(cfg);
    f.detector.setArmedTapCounts(TapCountSet{2});
    for (int i = 0; i < 3; ++i) f.tap((1000 + 150 * i) * ms, 0.08);
    f.until(2000 * ms);
    EXPECT_EQ(times(f.detector.drainOnsets()), c.kept) << c.capacity;
    const auto groups = f.detector.drainGroups();
    EXPECT_EQ(groups.size(), c.kept.size()) << c.capacity;
    EXPECT_TRUE(f.detector.drainOnsets().empty());
  }
}

TEST(TapDetector, WritingTheConfigurationKeepsTheOpenGroup) {
  Feed f;
  f.tap(1000 * ms, 0.08);
  f.until(1100 * ms);
  f.detector.modifyConfig([](DetectorConfig& c) { c.confirmWindowNs = 300 * ms; });
  EXPECT_EQ(f.detector.effectiveConfig().confirmWindowNs, 300 * ms);
  f.tap(1150 * ms, 0.08);
  f.until(2000 * ms);
  ASSERT_EQ(f.triggers.size(), 1u);
  EXPECT_EQ(f.triggers[0].tNs, 1450 * ms);  // the new confirm window applies to the new tap

  // The detector runs the coherent form; the override replaces the configured counts.
  DetectorConfig odd;
  odd.gateWindowNs = -5 * ms;
  odd.armedTapCounts = {0, 2, 4};
  TapDetector d(odd, DSPTuning::defaults());
  EXPECT_EQ(d.config(), odd);
  EXPECT_EQ(d.effectiveConfig().gateWindowNs, 0);
  EXPECT_EQ(d.effectiveArmedTapCounts(), (TapCountSet{2}));
  d.setArmedTapCounts(TapCountSet{3, 9});
  EXPECT_EQ(d.effectiveArmedTapCounts(), (TapCountSet{3}));
  d.setArmedTapCounts(std::nullopt);
  EXPECT_EQ(d.effectiveArmedTapCounts(), (TapCountSet{2}));
}

TEST(TapDetector, ActiveThresholdFollowsConfigurationAndFloor) {
  DetectorConfig c;
  c.sensitivity = 1.5;
  c.calibratedThreshold = 0.05;
  TapDetector d(c, DSPTuning::defaults());
  EXPECT_DOUBLE_EQ(d.activeThreshold(), 0.075);
  DSPTuning low = DSPTuning::resonatorFrontEnd();
  DetectorConfig tiny;
  tiny.defaultThreshold = 0.001;
  EXPECT_DOUBLE_EQ(TapDetector(tiny, low).activeThreshold(), 0.002);
  EXPECT_DOUBLE_EQ(TapDetector(tiny, DSPTuning::defaults()).activeThreshold(), 0.02);
}

TEST(TapDetector, FarFutureTimesSaturateInsteadOfWrapping) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // An input stamped at the end of time gates everything after it.
  Feed f;
  f.until(999 * ms);
  f.input(kMax - 1);
  f.tap(1200 * ms, 0.08);
  f.until(1500 * ms);
  ASSERT_EQ(f.onsets.size(), 1u);
  EXPECT_TRUE(f.onsets[0].suppressedByGate);

  // A stream near the end of the range still fires; the refractory end pins at the limit.
  const std::int64_t base = kMax - 1500 * ms;
  Feed g;
  g.skipTo(base);
  g.tap(base + 1000 * ms, 0.08);
  g.tap(base + 1150 * ms, 0.08);
  g.until(base + 1400 * ms);
  ASSERT_EQ(g.triggers.size(), 1u);
  EXPECT_EQ(g.triggers[0].tNs, base + 1370 * ms);
  g.tap(base + 1450 * ms, 0.08);
  g.until(base + 1490 * ms);
  EXPECT_EQ(g.groups.size(), 1u);

  // Starting at the least time: distances to later samples saturate too.
  TapDetector d(DetectorConfig{}, DSPTuning::defaults());
  d.ingest(AccelSample{std::numeric_limits<std::int64_t>::min(), 0, 0, 0, -1});
  d.ingest(AccelSample{kMax, 0, 0, 0, -1});
  EXPECT_EQ(d.envelope(), 0.0);
}

TEST(TapDetector, ReplayOrdersInputsBeforeSamplesAndToleratesUnsortedInputs) {
  std::vector<AccelSample> samples;
  const SpikeResponse r = spikeResponse(DSPTuning::defaults());
  for (std::int64_t k = 0; k <= 1500; ++k) {
    const float z = (k == 1000) ? static_cast<float>(-1 + 0.08 / r.peak) : -1.0f;
    samples.push_back(AccelSample{k * ms, k * ms, 0, 0, z});
  }
  const DetectorConfig c;
  const TapCountSet one{1};
  // No input: the tap fires.
  auto plain = TapDetector::replayGroups(samples, {}, c, DSPTuning::defaults(), one);
  ASSERT_EQ(plain.triggers.size(), 1u);
  ASSERT_EQ(plain.groups.size(), 1u);
  // An input at the sample's own time goes first, so the onset is inside its gate.
  auto same = TapDetector::replayGroups(samples, {InputEvent{1000 * ms, InputEventKind::keyDown, 1}}, c,
                                        DSPTuning::defaults(), one);
  EXPECT_TRUE(same.triggers.empty());
  ASSERT_EQ(same.onsets.size(), 1u);
  EXPECT_TRUE(same.onsets[0].suppressedByGate);
  // An early input listed after a late one is still ingested before the tap.
  auto unsorted = TapDetector::replay(
      samples, {InputEvent{1400 * ms, InputEventKind::keyDown, 1}, InputEvent{900 * ms, InputEventKind::mouseDown, 0}},
      c, DSPTuning::defaults(), one);
  EXPECT_TRUE(unsorted.triggers.empty());
  ASSERT_EQ(unsorted.onsets.size(), 1u);
  EXPECT_TRUE(unsorted.onsets[0].suppressedByGate);
  // Inputs after the last sample still go in; no samples give empty results.
  auto none = TapDetector::replayGroups({}, {InputEvent{5, InputEventKind::keyDown, 1}}, c, DSPTuning::defaults());
  EXPECT_TRUE(none.triggers.empty() && none.onsets.empty() && none.groups.empty());
  // A replay matches feeding a detector by hand.
  TapDetector d(c, DSPTuning::defaults(), one);
  std::vector<Trigger> byHand;
  for (const auto& s : samples)
    if (auto t = d.ingest(s)) byHand.push_back(*t);
  EXPECT_EQ(byHand, plain.triggers);
}

TEST(TapDetector, RealisticStreamFromTheSignalModel) {
  platform::SignalModel model(7);
  const std::int64_t start = 0;
  // Typing for a second, then a double tap well after the gate, then a lone tap.
  std::vector<InputEvent> inputs;
  for (int k = 0; k < 8; ++k) {
    const std::int64_t down = 500 * ms + k * 120 * ms;
    model.addKeystroke(down);
    inputs.push_back(InputEvent{down, InputEventKind::keyDown, 0});
    inputs.push_back(InputEvent{down + 60 * ms, InputEventKind::keyUp, 0});
  }
  model.addKnock(2500 * ms, 0.08, platform::SignalAxis::z);
  model.addKnock(2650 * ms, 0.07, platform::SignalAxis::z);
  model.addKnock(4500 * ms, 0.09, platform::SignalAxis::x);
  std::vector<AccelSample> samples;
  for (std::size_t k = 0; k < 6 * 796; ++k) {
    const std::int64_t t = platform::signalSampleTime(k, 796.3, start);
    const auto v = model.sample(t);
    samples.push_back(AccelSample{t, t, static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)});
  }
  for (const DSPTuning* tuning : {&DSPTuning::defaults(), &DSPTuning::lapPairingExperiment()}) {
    const auto result = TapDetector::replayGroups(samples, inputs, DetectorConfig{}, *tuning);
    ASSERT_EQ(result.triggers.size(), 1u);
    const Trigger& t = result.triggers[0];
    ASSERT_EQ(t.tapCount(), 2u);
    EXPECT_NEAR(static_cast<double>(t.tapOnsets[0]), 2500.0 * ms, 4.0 * ms);
    EXPECT_NEAR(static_cast<double>(t.tapOnsets[1]), 2650.0 * ms, 4.0 * ms);
    EXPECT_GE(t.tNs, t.tapOnsets[1] + 220 * ms);
    EXPECT_LT(t.tNs, t.tapOnsets[1] + 222 * ms);
    for (const auto& o : result.onsets) {
      if (o.tNs < 2000 * ms) {
        EXPECT_TRUE(o.suppressedByGate);
      }
    }
    // The lone tap closes as a single.
    ASSERT_FALSE(result.groups.empty());
    EXPECT_EQ(result.groups.back().tapCount, 1);
  }
}

TEST(TapDetector, ReArmNeedsTheEnvelopeAtOrBelowTheReleaseLevel) {
  // The envelope of a 0.1 g one-sample spike as the feed produces it, from its own sample on.
  SignalChain probe(DSPTuning::defaults());
  probe.process(0, 0, -1, false);
  std::vector<double> env{probe.process(0, 0, static_cast<double>(-1.0f + 0.1f), false)};
  for (int i = 0; i < 30; ++i) env.push_back(probe.process(0, 0, -1, false));
  // A falling sample that a threshold above 0.02 g releases on exactly.
  std::size_t k = 4;
  while (env[k] > 0.03) ++k;
  double exact = env[k] / 0.4;
  while (exact * 0.4 != env[k]) exact = std::nextafter(exact, 1.0);
  ASSERT_LE(exact, env[0]);
  ASSERT_GT(env[k - 1], env[k]);
  double below = exact;
  while (below * 0.4 >= env[k]) below = std::nextafter(below, 0.0);

  DSPTuning quickDebounce;
  quickDebounce.onsetDebounceNs = 1 * ms;  // the envelope, not the debounce, decides here
  for (const bool atLevel : {true, false}) {
    DetectorConfig c;
    c.defaultThreshold = atLevel ? exact : below;
    Feed f(c, quickDebounce);
    f.rawSpike(1000 * ms, 0.1);
    const std::int64_t release = (1000 + static_cast<std::int64_t>(k)) * ms;
    f.until(release - kPeriod);
    ASSERT_EQ(f.detector.activeThreshold(), c.defaultThreshold);
    EXPECT_FALSE(f.detector.isArmedForTesting());
    f.until(release);
    // At the release level re-arms; one ulp of threshold lower waits for the next sample.
    EXPECT_EQ(f.detector.isArmedForTesting(), atLevel);
    f.until(release + kPeriod);
    EXPECT_TRUE(f.detector.isArmedForTesting());
  }
}

TEST(TapDetector, OnsetOnTheDeadlineSampleStillJoinsTheGroup) {
  // The onset is taken before the deadline is checked, and a gap equal to the maximum is
  // not beyond it; one millisecond later the group has already closed as a single.
  Feed onTheDeadline;
  onTheDeadline.tap(1000 * ms, 0.08);
  onTheDeadline.tap(1220 * ms, 0.08);
  onTheDeadline.until(2000 * ms);
  ASSERT_EQ(onTheDeadline.triggers.size(), 1u);
  EXPECT_EQ(onTheDeadline.triggers[0].tapOnsets, (std::vector<std::int64_t>{1000 * ms, 1220 * ms}));
  EXPECT_EQ(onTheDeadline.triggers[0].tNs, 1440 * ms);
  EXPECT_EQ(onTheDeadline.groups.size(), 1u);

  Feed after;
  after.tap(1000 * ms, 0.08);
  after.tap(1221 * ms, 0.08);
  after.until(2000 * ms);
  EXPECT_TRUE(after.triggers.empty());
  ASSERT_EQ(after.groups.size(), 2u);
  EXPECT_EQ(after.groups[0], (TapGroupEvent{1220 * ms, {1000 * ms}, 1, after.groups[0].score, false}));
  EXPECT_EQ(after.groups[1].tapOnsets, (std::vector<std::int64_t>{1221 * ms}));
  EXPECT_EQ(after.groups[1].tNs, 1441 * ms);
}

TEST(TapDetector, InGestureThresholdAppliesUpToTheMaximumGap) {
  DSPTuning lowered;
  lowered.inGestureThresholdFraction = 0.5;
  DetectorConfig c;
  c.maxInterTapNs = 150 * ms;  // shorter than the 220 ms confirm window
  Feed f(c, lowered);
  EXPECT_DOUBLE_EQ(f.detector.activeThreshold(), 0.032);  // no group open
  f.tap(1000 * ms, 0.08);
  f.until(1150 * ms);
  EXPECT_DOUBLE_EQ(f.detector.activeThreshold(), 0.016);  // exactly the maximum gap after it
  f.until(1151 * ms);
  EXPECT_DOUBLE_EQ(f.detector.activeThreshold(), 0.032);  // still open, but past the gap

  // A second knock below the plain threshold counts only with the lowered one.
  for (const DSPTuning& tuning : {lowered, DSPTuning::defaults()}) {
    Feed g(DetectorConfig{}, tuning);
    g.tap(1000 * ms, 0.08);
    g.tap(1150 * ms, 0.6 * 0.032);
    g.until(2000 * ms);
    EXPECT_EQ(g.triggers.size(), tuning.inGestureThresholdFraction < 1 ? 1u : 0u);
  }
}

TEST(TapDetector, NoiseFloorIsHeldAfterAnOnset) {
  Feed f;
  f.tap(1000 * ms, 0.08);
  f.until(1000 * ms);
  const double floorAtOnset = f.detector.noiseFloor();
  EXPECT_GT(floorAtOnset, 0.0);  // the onset's own sample still moves it
  f.until(1029 * ms);
  EXPECT_EQ(f.detector.noiseFloor(), floorAtOnset);
  f.until(1030 * ms);
  EXPECT_NE(f.detector.noiseFloor(), floorAtOnset);
}

TEST(TapDetector, GroupClosingBeforeTheHoldEndsScoresTheHeldPeak) {
  // The pending tap is published when its group closes, before the score is taken.
  DSPTuning tuning;
  tuning.peakHoldNs = 400 * ms;
  Feed f({}, tuning, TapCountSet{1});
  f.tap(1000 * ms, 0.08);
  f.until(2000 * ms);
  ASSERT_EQ(f.triggers.size(), 1u);
  EXPECT_EQ(f.triggers[0].tNs, 1220 * ms);
  ASSERT_EQ(f.onsets.size(), 1u);
  EXPECT_EQ(f.triggers[0].score, f.onsets[0].strength);
  EXPECT_NEAR(f.triggers[0].score, 0.08, 1e-6);
}

TEST(TapDetector, WarmUpFollowsAReset) {
  for (const std::int64_t after : {150 * ms, 300 * ms}) {
    Feed f;
    f.until(1000 * ms);
    f.detector.reset();
    f.tap(1000 * ms + after, 0.08);
    f.until(2000 * ms);
    EXPECT_EQ(f.onsets.size(), after > 200 * ms ? 1u : 0u) << after;
  }
}

TEST(TapDetector, SampleWithTheSameTimeIsProcessed) {
  Feed f({}, DSPTuning::defaults(), TapCountSet{1});
  f.until(1000 * ms);
  f.sample(1000 * ms, 0, 0, -1.0f + 0.1f);
  f.skipTo(1001 * ms);
  f.until(2000 * ms);
  EXPECT_EQ(times(f.onsets), (std::vector<std::int64_t>{1000 * ms}));
  EXPECT_EQ(f.triggers.size(), 1u);
}

TEST(TapDetector, MinimumGapIsReachableExactly) {
  // With a 150 ms minimum: taps exactly 150 ms apart make a double tap (1370 ms, refractory
  // until 1970 ms). An onset inside the refractory time still counts as the last grouping
  // onset, so the one at exactly 1970 ms starts a group only if it is at least 150 ms after.
  DetectorConfig c;
  c.minInterTapNs = 150 * ms;
  for (const std::int64_t inRefractory : {1820 * ms, 1830 * ms}) {
    Feed f(c);
    f.tap(1000 * ms, 0.08);
    f.tap(1150 * ms, 0.08);
    f.tap(inRefractory, 0.08);
    f.tap(1970 * ms, 0.08);
    f.tap(2120 * ms, 0.08);
    f.until(3000 * ms);
    ASSERT_GE(f.triggers.size(), 1u);
    EXPECT_EQ(f.triggers[0].tapOnsets, (std::vector<std::int64_t>{1000 * ms, 1150 * ms}));
    if (inRefractory == 1820 * ms) {
      ASSERT_EQ(f.triggers.size(), 2u);
      EXPECT_EQ(f.triggers[1].tapOnsets, (std::vector<std::int64_t>{1970 * ms, 2120 * ms}));
    } else {
      EXPECT_EQ(f.triggers.size(), 1u);
      ASSERT_EQ(f.groups.size(), 2u);
      EXPECT_EQ(f.groups[1].tapOnsets, (std::vector<std::int64_t>{2120 * ms}));
    }
  }
}

TEST(TapDetector, CeilingRefusesOnlyAPeakStrictlyAboveIt) {
  SignalChain probe(DSPTuning::defaults());
  for (int i = 0; i < 1000; ++i) probe.process(0, 0, -1, false);
  double peak = probe.process(0, 0, static_cast<double>(-1.0f + 0.1f), false);
  for (int i = 0; i < 30; ++i) peak = std::max(peak, probe.process(0, 0, -1, false));
  for (const bool atPeak : {true, false}) {
    DetectorConfig c;
    c.onsetCeilingG = atPeak ? peak : std::nextafter(peak, 0.0);
    Feed f(c, DSPTuning::defaults(), TapCountSet{1});
    f.rawSpike(1000 * ms, 0.1);
    f.until(2000 * ms);
    ASSERT_EQ(f.onsets.size(), 1u);
    EXPECT_EQ(f.onsets[0].strength, peak);
    EXPECT_EQ(f.onsets[0].suppressedByGate, !atPeak);
    EXPECT_EQ(f.triggers.size(), atPeak ? 1u : 0u);
  }
}

TEST(TapDetector, MotionGateRefusesOnlyMotionStrictlyAboveIt) {
  // The lifted-machine scene of the motion-gate test, with the gate at exactly the bulk
  // motion of the crossing sample and one ulp below it.
  auto run = [](double gate, double* bulkAtCrossing) {
    DetectorConfig c;
    c.motionGateG = gate;
    Feed f(c);
    f.until(1019 * ms);
    for (std::int64_t t = 1020; t <= 1149; ++t) f.sample(t * ms, 0, 0, static_cast<float>(-1.0 - 0.0015 * (t - 1019)));
    f.sample(1150 * ms, 0, 0, static_cast<float>(-1.0 - 0.0015 * 131) + 0.2f);
    if (bulkAtCrossing) *bulkAtCrossing = f.detector.chain().bulkMotion();
    for (std::int64_t t = 1151; t <= 1200; ++t) f.sample(t * ms, 0, 0, static_cast<float>(-1.0 - 0.0015 * 131));
    EXPECT_EQ(times(f.onsets), (std::vector<std::int64_t>{1150 * ms}));
    return !f.onsets.empty() && f.onsets[0].suppressedByGate;
  };
  double bulk = 0;
  EXPECT_TRUE(run(0.05, &bulk));
  ASSERT_GT(bulk, 0.05);
  EXPECT_FALSE(run(bulk, nullptr));
  EXPECT_TRUE(run(std::nextafter(bulk, 0.0), nullptr));
}

// Pair rescue: a single tap followed by a sub-threshold crest.
struct RescueCase {
  const char* name;
  double anchor;
  std::int64_t crestAfterMs;  // the crest is the last sample of the spike's plateau
  double crestOfThreshold;
  char axis;
  bool rescued;
};

TEST(TapDetector, PairRescueAcceptsAFittingCrestAndRefusesTheRest) {
  const DSPTuning& lap = DSPTuning::lapPairingExperiment();
  const double thr = DetectorConfig{}.defaultThreshold;
  const double anchor = 0.05;  // the 60 % crests are 38 % of it
  for (const RescueCase& c : {RescueCase{"fits", anchor, 150, 0.6, 'z', true},
                              RescueCase{"too early", anchor, 90, 0.6, 'z', false},
                              RescueCase{"too late", anchor, 230, 0.6, 'z', false},
                              RescueCase{"too weak for the threshold", anchor, 150, 0.45, 'z', false},
                              RescueCase{"too weak for the anchor", 0.08, 150, 0.6, 'z', false},  // 24 %
                              RescueCase{"another axis", anchor, 150, 0.6, 'x', false}}) {
    Feed f({}, lap);
    f.tap(1000 * ms, c.anchor);
    // The plateau of a spike's envelope ends three samples after it.
    f.tap((1000 + c.crestAfterMs - 3) * ms, c.crestOfThreshold * thr, c.axis);
    f.until(2000 * ms);
    ASSERT_EQ(f.onsets.size(), 1u) << c.name;
    ASSERT_EQ(f.groups.size(), 1u) << c.name;
    if (c.rescued) {
      ASSERT_EQ(f.triggers.size(), 1u) << c.name;
      EXPECT_EQ(f.triggers[0].tapOnsets, (std::vector<std::int64_t>{1000 * ms, 1150 * ms}));
      EXPECT_NEAR(f.triggers[0].score, 0.6 * thr, 1e-6);
      EXPECT_EQ(f.groups[0].tapCount, 2);
    } else {
      EXPECT_TRUE(f.triggers.empty()) << c.name;
      EXPECT_EQ(f.groups[0].tapCount, 1) << c.name;
    }
  }
  // Without the preset the same crest stays unused.
  Feed plain;
  plain.tap(1000 * ms, anchor);
  plain.tap(1147 * ms, 0.6 * thr);
  plain.until(2000 * ms);
  EXPECT_TRUE(plain.triggers.empty());
}

}  // namespace
}  // namespace vesk
