/*
 * Checks how TapCalibration turns recorded taps into detector settings, using fixed inputs and
 * worked numbers. The first tests take the steps singly: the percentile, the split of onsets into
 * gestures, the threshold drawn from strengths and background noise, and the window fitted to the
 * intervals between paired taps. The later ones chain them: calibrate takes whole gestures and
 * returns a CalibrationResult, and apply writes that result over a DetectorConfig. Times are
 * integer nanoseconds, and a result is empty when too little usable input remains.
 */
#include "core/DetectorCalibration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vesk {
namespace {

constexpr std::int64_t ms = 1'000'000;
using Gesture = TapCalibration::Gesture;
using Fit = TapCalibration::InterTapFit;

TEST(Calibration, Percentile) {
  // The position p x (n - 1) is interpolated between its neighbours: 0.2 x 3 = 0.6 lies between 1
  // and 2 and gives 1.6. A p outside 0 to 1 is held at the nearer end, so 1.5 gives the largest
  // value and -1 the smallest.
  const std::vector<double> v{1, 2, 3, 4};
  const std::pair<double, double> cases[] = {{0.2, 1.6}, {0.5, 2.5}, {1.5, 4.0}, {-1.0, 1.0}, {0.0, 1.0}, {1.0, 4.0}};
  for (const auto& [p, expected] : cases) EXPECT_DOUBLE_EQ(TapCalibration::percentile(v, p), expected) << p;
  EXPECT_EQ(TapCalibration::percentile({}, 0.5), 0.0);
  EXPECT_EQ(TapCalibration::percentile({7.5}, 0.9), 7.5);
}

TEST(Calibration, Gestures) {
  // The gaps are 150, 750, 150 and 150 ms, and only the 750 ms one splits. A pair keeps the
  // interval between its taps; the three-tap gesture carries 0, a value that fitInterTap drops.
  const auto g = TapCalibration::gestures({0, 150 * ms, 900 * ms, 1050 * ms, 1200 * ms},
                                          {0.1, 0.2, 0.3, 0.4, 0.5}, TapCalibration::gestureSpanNs);
  EXPECT_EQ(g, (std::vector<Gesture>{{{0.1, 0.2}, 150 * ms}, {{0.3, 0.4, 0.5}, 0}}));

  // The split is by the gap to the previous onset, inclusive of the span.
  EXPECT_EQ(TapCalibration::gestures({0, 600 * ms}, {1, 2}, 600 * ms),
            (std::vector<Gesture>{{{1, 2}, 600 * ms}}));
  EXPECT_EQ(TapCalibration::gestures({0, 600 * ms + 1}, {1, 2}, 600 * ms),
            (std::vector<Gesture>{{{1}, 0}, {{2}, 0}}));
  // The span limits each gap and not the whole gesture: the outer onsets are 1000 ms apart, yet
  // both gaps are 500 ms.
  EXPECT_EQ(TapCalibration::gestures({0, 500 * ms, 1000 * ms}, {1, 2, 3}, 600 * ms).size(), 1u);

  EXPECT_TRUE(TapCalibration::gestures({}, {}, 600 * ms).empty());
  // Two onsets with one strength cannot be matched up, so unequal lengths give no gestures.
  EXPECT_TRUE(TapCalibration::gestures({0, 1}, {1}, 600 * ms).empty());
}

TEST(Calibration, StrengthsTable) {
  const DSPTuning& tuning = DSPTuning::defaults();
  const std::vector<double> taps{0.08, 0.05, 0.1, 0.06};  // order does not matter

  // Sorted, the taps are 0.05, 0.06, 0.08 and 0.1. The 20th percentile sits at position 0.6, which
  // gives 0.056, and the threshold is 0.6 of that, 0.0336.
  const auto quiet = TapCalibration::calibrate(taps, 0.001, tuning);
  ASSERT_TRUE(quiet);
  EXPECT_DOUBLE_EQ(quiet->lowPercentileStrength, 0.056);
  EXPECT_DOUBLE_EQ(quiet->medianStrength, 0.07);
  EXPECT_EQ(quiet->weakestStrength, 0.05);
  EXPECT_DOUBLE_EQ(quiet->threshold, 0.0336);
  EXPECT_FALSE(quiet->noiseLimited);
  EXPECT_EQ(quiet->noiseFloor, 0.001);
  // Weakest tap over threshold, about 1.49 here; above 1, even the weakest tap clears the
  // threshold.
  EXPECT_EQ(quiet->margin, 0.05 / quiet->threshold);
  EXPECT_EQ(quiet->sampleCount, 4);
  // Strengths alone carry no intervals or ring ratios, so the timing fields stay empty rather than
  // zero.
  EXPECT_FALSE(quiet->interTapNs);
  EXPECT_FALSE(quiet->interTapP10Ns);
  EXPECT_FALSE(quiet->interTapP90Ns);
  EXPECT_FALSE(quiet->ringToStrike);
  EXPECT_FALSE(quiet->interTapClamped);

  // When the taps and the noise rule give the same threshold, the taps set it.
  const auto tied = TapCalibration::calibrate({0.02 / 0.6}, 0, tuning);
  ASSERT_TRUE(tied);
  // The noise rule has a lower bound: it still asks for 0.02 when the noise floor is 0.
  EXPECT_EQ(tied->threshold, 0.02);
  EXPECT_FALSE(tied->noiseLimited);

  const auto noisy = TapCalibration::calibrate(taps, 0.01, tuning);
  ASSERT_TRUE(noisy);
  // Four times the noise floor, 0.04, is above the 0.0336 the taps ask for, so the noise decides.
  EXPECT_EQ(noisy->threshold, 0.04);
  EXPECT_TRUE(noisy->noiseLimited);

  for (double bad : {std::numeric_limits<double>::quiet_NaN(), -0.5, 0.0,
                     std::numeric_limits<double>::infinity()}) {
    // A floor that is not a positive finite number counts as 0, which keeps NaN and infinity out
    // of the threshold.
    const auto r = TapCalibration::calibrate(taps, bad, tuning);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->noiseFloor, 0.0) << bad;
    EXPECT_DOUBLE_EQ(r->threshold, 0.0336);
  }

  // Unusable strengths drop out and are not counted.
  const auto mixed = TapCalibration::calibrate({0.05, -1, 0, std::numeric_limits<double>::quiet_NaN(), 0.06}, 0, tuning);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->sampleCount, 2);
  EXPECT_FALSE(TapCalibration::calibrate({0.0, -0.1}, 0.001, tuning));
  EXPECT_FALSE(TapCalibration::calibrate(std::vector<double>{}, 0.001, tuning));
}

struct FitCase {
  std::vector<std::int64_t> intervals;
  // Picks the cap on the fitted window: 235 ms when false, 400 ms when true.
  bool allow;
  // Window, p10, p90 and whether the cap cut the window; empty with fewer than three positive
  // intervals.
  std::optional<Fit> expected;
};

TEST(Calibration, FitInterTapTable) {
  const FitCase cases[] = {
      // 200 ms x 1.15 in double falls just short of 230 ms.
      {{180 * ms, 190 * ms, 200 * ms, 0}, false, Fit{229'999'999, 180 * ms, 200 * ms, false}},
      {{250 * ms, 260 * ms, 270 * ms}, false, Fit{235 * ms, 250 * ms, 270 * ms, true}},
      {{270 * ms, 250 * ms, 260 * ms}, true, Fit{310'500'000, 250 * ms, 270 * ms, false}},
      {{380 * ms, 390 * ms, 400 * ms}, true, Fit{400 * ms, 380 * ms, 400 * ms, true}},
      // Truncated to exactly the cap: not clamped.
      {{347'826'087, 347'826'087, 347'826'087}, true, Fit{400 * ms, 347'826'087, 347'826'087, false}},
      // Nearest rank rounds halves away from zero: index 0.5 -> 1, 4.5 -> 5.
      {{150 * ms, 100 * ms, 110 * ms, 120 * ms, 130 * ms, 140 * ms}, false,
       Fit{172'500'000, 110 * ms, 150 * ms, false}},
      // The minimum lifts a short window.
      {{50 * ms, 60 * ms, 70 * ms}, false, Fit{100 * ms, 50 * ms, 70 * ms, false}},
      {{180 * ms, 190 * ms}, false, std::nullopt},
      {{180 * ms, 190 * ms, 0, -5}, false, std::nullopt},
      {{}, true, std::nullopt},
      // Far beyond the range of real taps: saturates instead of overflowing.
      {{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::int64_t>::max()},
       true,
       Fit{400 * ms, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), true}},
  };
  // The window is p90 x 1.15, cut to whole nanoseconds and held between the 100 ms minimum and the
  // cap. For 250, 260 and 270 ms that is 310.5 ms, which becomes 235 ms or stays, depending on the
  // cap.
  for (const auto& tc : cases) {
    EXPECT_EQ(TapCalibration::fitInterTap(tc.intervals, tc.allow, 100 * ms), tc.expected)
        << ::testing::PrintToString(tc.intervals);
  }
}

TEST(Calibration, FromGestures) {
  std::vector<Gesture> gestures{
      {{0.05, 0.06}, 180 * ms}, {{0.08, 0.1}, 190 * ms}, {{0.07}, 0}, {{0.09, 0.09}, 200 * ms}};
  const auto r = TapCalibration::calibrate(gestures, 0.001, false, {0.4, -1, 0.2, 0.9, 0.0},
                                           DSPTuning::defaults());
  ASSERT_TRUE(r);
  // Every usable strength counts, the single tap's included, while only the three pairs supply
  // intervals.
  EXPECT_EQ(r->sampleCount, 7);
  EXPECT_EQ(r->interTapNs, 229'999'999);
  EXPECT_EQ(r->interTapP10Ns, 180 * ms);
  EXPECT_EQ(r->interTapP90Ns, 200 * ms);
  EXPECT_FALSE(r->interTapClamped);
  // The middle of the usable ratios 0.2, 0.4 and 0.9; had the 0 been kept, the median would be
  // 0.3.
  EXPECT_EQ(r->ringToStrike, 0.4);

  // Too few pairs: no timing; no usable ring ratio: no ring-to-strike.
  const auto untimed = TapCalibration::calibrate({{{0.05, 0.06}, 180 * ms}, {{0.07}, 0}}, 0.001, false,
                                                 {std::numeric_limits<double>::quiet_NaN()},
                                                 DSPTuning::defaults());
  ASSERT_TRUE(untimed);
  EXPECT_FALSE(untimed->interTapNs);
  EXPECT_FALSE(untimed->ringToStrike);
  EXPECT_FALSE(untimed->interTapClamped);

  // Without a usable strength there is no threshold, so a valid interval and ring ratio cannot
  // save the result.
  EXPECT_FALSE(TapCalibration::calibrate({{{0.0}, 180 * ms}}, 0.001, true, {0.5}, DSPTuning::defaults()));
}

// A result with a fixed threshold of 0.04 and the given timing; p90 is present only together with
// a window.
CalibrationResult timed(std::optional<std::int64_t> window, std::optional<std::int64_t> p10) {
  return CalibrationResult(0.04, 0.05, 0.045, 0.06, 0.001, 1.125, false, 20, window, p10,
                           window ? std::optional<std::int64_t>(200 * ms) : std::nullopt, false, 0.3);
}

TEST(Calibration, Apply) {
  const DetectorConfig applied = TapCalibration::apply(timed(230 * ms, 180 * ms), DetectorConfig::defaults());
  DetectorConfig expected;
  expected.calibratedThreshold = 0.04;
  // One fitted window goes into three fields. The maximum gap and the confirm window move
  // together, since a tap arriving after the confirm window would miss its group.
  expected.maxInterTapNs = 230 * ms;
  expected.confirmWindowNs = 230 * ms;
  expected.calibratedInterTapNs = 230 * ms;
  EXPECT_EQ(applied, expected);

  DetectorConfig wide;
  wide.minInterTapNs = 200 * ms;
  // The minimum drops to p10 / 1.15, 180 ms giving 156,521,739 ns, so that the user's quicker
  // pairs still count. It is only ever lowered here: the default config above kept its smaller
  // minimum.
  EXPECT_EQ(TapCalibration::apply(timed(230 * ms, 180 * ms), wide).minInterTapNs, 156'521'739);
  // p10 / 1.15 below the debounce stops at the debounce.
  EXPECT_EQ(TapCalibration::apply(timed(230 * ms, 50 * ms), wide).minInterTapNs, 100 * ms);
  // A window without p10 leaves the minimum.
  EXPECT_EQ(TapCalibration::apply(timed(230 * ms, std::nullopt), wide).minInterTapNs, 200 * ms);

  // Without timing only the threshold changes.
  DetectorConfig other;
  other.sensitivity = 1.7;
  other.armedTapCounts = {1, 3};
  other.onsetCeilingG.reset();
  // An earlier calibrated window must survive a calibration that has no timing of its own.
  other.calibratedInterTapNs = 210 * ms;
  DetectorConfig expectedOther = other;
  expectedOther.calibratedThreshold = 0.04;
  EXPECT_EQ(TapCalibration::apply(timed(std::nullopt, std::nullopt), other), expectedOther);
}

}  // namespace
}  // namespace vesk
