// The calibration sheet's arithmetic and texts, with time and sensitivity as inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "settings/calibration/CalibrationSheetModel.hpp"

namespace vesk {
namespace {

// Drives the calibration sheet's model with hand-built captures, so time, strengths and
// sensitivity are plain inputs and no clock, sensor or window is needed. Captures from doubleTaps
// go through step, which groups onsets into gestures, keeps collecting until ten are old enough,
// then moves to review or to failed. The tests of texts and margins skip that path: they place a
// result made by hand in the model and read what it derives from it. Expected calibrations are
// computed by calling TapCalibration directly, so these tests check what the model feeds it, not
// its formulas.
constexpr std::int64_t ms = 1'000'000;
using Phase = CalibrationSheetModel::Phase;

// `count` double taps, one every two seconds from t = 1 s, 180 + 5 i ms apart, strengths
// rising from 0.06 g.
CalibrationProgress doubleTaps(int count) {
  CalibrationProgress p;
  for (int i = 0; i < count; ++i) {
    // Onsets and strengths stay parallel, two entries per gesture. For i = 9 the taps fall at
    // 19000 and 19225 ms, with strengths 0.105 and 0.11. The pause before the next gesture is far
    // above 600 ms, so neighbours never merge.
    const std::int64_t t = (1000 + 2000 * i) * ms;
    p.onsetTimesNs.push_back(t);
    p.onsetTimesNs.push_back(t + (180 + 5 * i) * ms);
    p.strengths.push_back(0.06 + 0.005 * i);
    p.strengths.push_back(0.065 + 0.005 * i);
  }
  p.noiseFloor = 0.002;
  p.ringRatios = {0.2, 0.3, 0.25};
  return p;
}

// One grouping case: the onsets, the time at which they are judged, and how many gestures must
// count by then.
struct GroupCase {
  const char* what;
  std::vector<std::int64_t> onsets;
  std::int64_t nowNs;
  std::size_t counted;
};

TEST(CalibrationSheetModel, GestureRuleTable) {
  const std::int64_t late = 100'000 * ms;
  // Two limits of 600 ms meet here. A gap joins up to and including 600 ms, while a gesture counts
  // from an age of exactly 600 ms: with the last onset at 2000 ms, 2600 ms minus 1 ns still holds
  // it back. In the final row a plain now minus onset would overflow 64 bits, and the answer must
  // still be 0.
  const GroupCase cases[] = {
      {"a gap of exactly 600 ms joins", {0, 600 * ms}, late, 1},
      {"a gap of 600 ms + 1 ns splits", {0, 600 * ms + 1}, late, 2},
      {"a single tap is a gesture", {0}, late, 1},
      {"a triple tap is one gesture", {0, 150 * ms, 300 * ms}, late, 1},
      {"the newest is held back while younger than 600 ms", {0, 2000 * ms}, 2600 * ms - 1, 1},
      {"and counts once it is 600 ms old", {0, 2000 * ms}, 2600 * ms, 2},
      {"a lone young tap counts nothing", {5000 * ms}, 5100 * ms, 0},
      {"no onsets, no gestures", {}, late, 0},
      {"a clock far behind the onsets holds back", {std::numeric_limits<std::int64_t>::max()},
       std::numeric_limits<std::int64_t>::min(), 0},
  };
  for (const auto& c : cases) {
    // Grouping takes one strength per onset, so the list is sized to match; only the number of
    // gestures is compared.
    const std::vector<double> strengths(c.onsets.size(), 0.08);
    EXPECT_EQ(CalibrationSheetModel::countedGestures(c.onsets, strengths, c.nowNs).size(), c.counted) << c.what;
  }
}

TEST(CalibrationSheetModel, NineStayCollectingAndTheTenthCompletesOnceItIsOld) {
  CalibrationSheetModel m;
  const auto nine = doubleTaps(9);
  // The ninth gesture ends at 17220 ms, long before 100 s, so step returns false for want of a
  // tenth gesture and not because one is too young.
  EXPECT_FALSE(m.step(nine, 100'000 * ms));
  EXPECT_EQ(m.phase, Phase::collecting);
  EXPECT_EQ(m.gestures.size(), 9u);
  EXPECT_EQ(m.strengths.size(), 18u);
  EXPECT_EQ(m.countText(), "9 / 10");

  const auto ten = doubleTaps(10);
  const std::int64_t last = ten.onsetTimesNs.back();
  // Ten gestures are captured, but at 599 ms the newest is still held back, so the model sees
  // nine. One millisecond later the same capture completes, and step returns true as the phase
  // leaves collecting.
  EXPECT_FALSE(m.step(ten, last + 599 * ms));
  EXPECT_EQ(m.gestures.size(), 9u);
  EXPECT_FALSE(m.result);
  ASSERT_TRUE(m.step(ten, last + 600 * ms));
  EXPECT_EQ(m.phase, Phase::review);
  EXPECT_EQ(m.countText(), "10 / 10");
  EXPECT_FALSE(m.revealed);  // the view reveals it on the next turn of the main queue

  const auto expected = TapCalibration::calibrate(
      TapCalibration::gestures(ten.onsetTimesNs, ten.strengths, TapCalibration::gestureSpanNs), ten.noiseFloor, false,
      ten.ringRatios, DSPTuning::defaults());
  EXPECT_EQ(m.result, expected);
  // Asserted on its own, because the comparison above would also pass if both sides lacked a
  // timing.
  ASSERT_TRUE(m.result->interTapNs);  // ten timed pairs: the timing is fitted
}

TEST(CalibrationSheetModel, OfElevenGesturesTheOldestTenAreUsed) {
  CalibrationSheetModel m;
  auto eleven = doubleTaps(11);
  // With two strengths per gesture, indices 20 and 21 are the eleventh gesture's pair.
  eleven.strengths[20] = 5.0;  // the eleventh would change the result if it counted
  eleven.strengths[21] = 5.0;
  ASSERT_TRUE(m.step(eleven, 100'000 * ms));
  ASSERT_EQ(m.gestures.size(), 10u);
  const auto ten = doubleTaps(10);
  EXPECT_EQ(m.strengths, ten.strengths);
  auto firstTen = TapCalibration::gestures(ten.onsetTimesNs, ten.strengths, TapCalibration::gestureSpanNs);
  // The noise floor and ring ratios from doubleTaps do not depend on the count, so only the choice
  // of gestures could make the two results differ.
  EXPECT_EQ(m.result, TapCalibration::calibrate(firstTen, eleven.noiseFloor, false, eleven.ringRatios,
                                                DSPTuning::defaults()));
}

TEST(CalibrationSheetModel, TenGesturesWithoutAUsableStrengthFail) {
  CalibrationSheetModel m;
  auto p = doubleTaps(10);
  // The onsets stay, so ten gestures still form and collecting ends; it is the calibration that
  // yields nothing.
  std::fill(p.strengths.begin(), p.strengths.end(), 0.0);
  p.suppressed = 3;
  ASSERT_TRUE(m.step(p, 100'000 * ms));
  EXPECT_EQ(m.phase, Phase::failed);
  EXPECT_FALSE(m.result);
  EXPECT_EQ(m.suppressed, 3);
  // Without a result the accessors must still answer: no verdict, no warning, no threshold, and an
  // infinite margin that cannot look short.
  EXPECT_EQ(m.verdict(1), "");
  EXPECT_FALSE(m.warned(1));
  EXPECT_FALSE(m.thresholdInForce(1));
  EXPECT_TRUE(std::isinf(m.margin(1)));

  m.restart();
  EXPECT_EQ(m.phase, Phase::collecting);
  EXPECT_TRUE(m.gestures.empty());
  EXPECT_TRUE(m.strengths.empty());
  EXPECT_EQ(m.suppressed, 0);
}

CalibrationResult result(double threshold, double weakest, double noiseFloor = 0.001, bool noiseLimited = false) {
  return CalibrationResult(threshold, weakest, weakest, weakest * 1.5, noiseFloor, weakest / threshold, noiseLimited,
                           20, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt);
}

TEST(CalibrationSheetModel, SensitivityTable) {
  CalibrationSheetModel m;
  m.result = result(0.04, 0.08);
  struct Case {
    double s;
    bool changed;
    double inForce;
  };
  // A slider within 0.0005 of 1 counts as unchanged, yet the threshold is still multiplied by its
  // exact value. Only the label and note depend on the tolerance, not the arithmetic.
  const Case cases[] = {
      {1.0, false, 0.04},
      {1.0005, false, 0.04 * 1.0005},
      {0.9995, false, 0.04 * 0.9995},
      {1.25, true, 0.04 * 1.25},
      {0.4, true, 0.02},  // 0.016 is below the shipped 0.02 g floor
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CalibrationSheetModel::sensitivityChanged(c.s), c.changed) << c.s;
    EXPECT_DOUBLE_EQ(*m.thresholdInForce(c.s), c.inForce) << c.s;
  }
  EXPECT_EQ(m.sensitivityNote(1.25),
            "Your sensitivity slider is at 1.25×, so the 0.040 g measured from these taps runs as 0.050 g. Set "
            "sensitivity back to 1.00× to run exactly what was measured.");

  // A noise floor of 0.015 g puts the floor at 0.06 g, above 0.04 x 1.25.
  m.result = result(0.06, 0.08, 0.015, true);
  // Halving 0.06 would give 0.03 g, so the noise-based floor lifts it back to 0.06 g.
  EXPECT_DOUBLE_EQ(*m.thresholdInForce(0.5), 0.06);
}

TEST(CalibrationSheetModel, VerdictTable) {
  struct Case {
    const char* what;
    CalibrationResult r;
    bool warned;
    bool marginShort;
    std::string verdictStart;
  };
  // Two separate causes lead to a warning. The noisy row has a margin of 0.2 / 0.05 = 4, so it
  // warns without being short. The just-short row has 0.6499 / 0.5 = 1.2998, which prints as 1.30×
  // but still falls below the limit, because the unrounded margin is compared.
  const Case cases[] = {
      // 0.65 / 0.5 is exactly the double 1.3.
      {"margin of exactly 1.3", result(0.5, 0.65), false, false, "Every tap clears the line with room to spare."},
      {"margin just short", result(0.5, 0.6499), true, true, "Your weakest tap clears the bar by only 1.30×."},
      {"margin of 1.2", result(0.05, 0.06), true, true, "Your weakest tap clears the bar by only 1.20×."},
      {"noise sets the bar", result(0.05, 0.2, 0.0125, true), true, false, "This surface is noisy enough"},
  };
  // Guards the first row: if the limit moved, that row would no longer sit exactly on the
  // boundary.
  ASSERT_EQ(0.65 / 0.5, TapCalibration::comfortableMargin);
  for (const auto& c : cases) {
    CalibrationSheetModel m;
    m.result = c.r;
    EXPECT_EQ(m.warned(1), c.warned) << c.what;
    EXPECT_EQ(m.marginShort(1), c.marginShort) << c.what;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(m.verdict(1).rfind(c.verdictStart, 0), 0u) << c.what << ": " << m.verdict(1);
  }
  CalibrationSheetModel m;
  m.result = result(0.05, 0.06);
  EXPECT_EQ(m.verdict(1),
            "Your weakest tap clears the bar by only 1.20×. That will work, but a light tap may be missed. Redo it "
            "hitting a little harder if that bothers you.");
  // The sensitivity moves the threshold in force and so the margin.
  EXPECT_DOUBLE_EQ(m.margin(0.5), 0.06 / 0.025);
  // At half sensitivity the bar drops to 0.025 g and the margin rises to 2.4, so the same taps no
  // longer warn.
  EXPECT_FALSE(m.warned(0.5));
}

TEST(CalibrationSheetModel, RingNoteTable) {
  struct Case {
    std::optional<double> ratio;
    bool loud;
    std::optional<std::string> note;
  };
  // The percentage is rounded, 0.226 to 23 %, and a result without a ratio gives no note.
  const Case cases[] = {
      {std::nullopt, false, std::nullopt},
      {0.5, false,
       "This surface settles quickly: 50 % of each tap is still sounding when the second lands. That is the range "
       "where Vesk is most reliable."},
      {0.62, true,
       "This surface rings loudly: 62 % of each tap is still sounding when the second one lands, against 40 % on a "
       "surface that works well. Your second tap has to be heard over the first one's echo, so expect some misses. "
       "Resting an arm on the case while you tap is a common cause — try lifting it."},
      {0.226, false,
       "This surface settles quickly: 23 % of each tap is still sounding when the second lands. That is the range "
       "where Vesk is most reliable."},
  };
  for (const auto& c : cases) {
    CalibrationSheetModel m;
    m.result = result(0.04, 0.08);
    m.result->ringToStrike = c.ratio;
    EXPECT_EQ(m.ringLoud(), c.loud);
    EXPECT_EQ(m.ringNote(), c.note);
  }
  // A model that has no result at all must give no note either, rather than read an empty
  // optional.
  EXPECT_FALSE(CalibrationSheetModel().ringNote());
}

TEST(CalibrationSheetModel, TimingNoteTable) {
  struct Case {
    std::optional<std::int64_t> window, p10, p90;
    bool clamped;
    std::optional<std::string> note;
  };
  // The clamped flag picks the wording. Times are rounded to whole milliseconds: 250.5 becomes
  // 251, 310.499999 becomes 310 and 229.999999 becomes 230. The third row has a window but no
  // lower percentile, which is enough to drop the note.
  const Case cases[] = {
      {235 * ms, 250'500'000, 310'499'999, true,
       "Your two taps land 251–310 ms apart, which is slower than the 235 ms Vesk can wait and still fire "
       "promptly. The window is set to 235 ms, so your slowest double-taps may read as two singles. Tapping a "
       "little quicker fixes it."},
      {229'999'999, 180 * ms, 200 * ms, false,
       "Your two taps land 180–200 ms apart, so Vesk will wait 230 ms before acting. That wait is the delay you "
       "will feel."},
      {229'999'999, std::nullopt, 200 * ms, false, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    CalibrationSheetModel m;
    m.result = result(0.04, 0.08);
    m.result->interTapNs = c.window;
    m.result->interTapP10Ns = c.p10;
    m.result->interTapP90Ns = c.p90;
    m.result->interTapClamped = c.clamped;
    EXPECT_EQ(m.timingNote(), c.note);
  }
}

TEST(CalibrationSheetModel, MillisecondsRoundHalvesAwayFromZero) {
  // The largest value checks for overflow: adding half a millisecond before dividing would exceed
  // 64 bits, yet it must round up to ...855.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, 0},          {499'999, 0},     {500'000, 1},        {1'499'999, 1}, {-500'000, -1},
      {-499'999, 0},   {235 * ms, 235},  {250'500'000, 251},  {std::numeric_limits<std::int64_t>::max(), 9'223'372'036'855},
  };
  for (const auto& [ns, expected] : cases) EXPECT_EQ(CalibrationSheetModel::roundedMs(ns), expected) << ns;
}

TEST(CalibrationSheetModel, SuppressedTextPlural) {
  EXPECT_EQ(CalibrationSheetModel::suppressedText(1), "1 tap ignored — the gate saw keyboard or trackpad activity.");
  EXPECT_EQ(CalibrationSheetModel::suppressedText(2), "2 taps ignored — the gate saw keyboard or trackpad activity.");
  // Eleven takes the plural, so the choice rests on the whole number and not on its last digit.
  EXPECT_EQ(CalibrationSheetModel::suppressedText(11), "11 taps ignored — the gate saw keyboard or trackpad activity.");
}

TEST(CalibrationSheetModel, DistributionScalesToTheTallerOfBarsAndLine) {
  // Bars sorted; the tallest strength sets the top.
  auto d = CalibrationSheetModel::distribution({0.1, 0.05, 0.0001}, 0.04, 76);
  // The tallest value gets 15 % of headroom: 0.1 g is drawn about 66 pt high out of 76. At this
  // scale 0.0001 g would be about 0.07 pt, hence the minimum checked below.
  const double scale = 76 / (0.1 * 1.15);
  EXPECT_DOUBLE_EQ(d.scale, scale);
  ASSERT_EQ(d.barHeights.size(), 3u);
  EXPECT_EQ(d.barHeights[0], 2.0);  // never lower than 2 pt
  EXPECT_DOUBLE_EQ(d.barHeights[1], 0.05 * scale);
  EXPECT_DOUBLE_EQ(d.barHeights[2], 0.1 * scale);
  EXPECT_DOUBLE_EQ(*d.lineHeight, 0.04 * scale);

  // A threshold above every bar sets the top.
  d = CalibrationSheetModel::distribution({0.03}, 0.05, 76);
  // The threshold of 0.05 g exceeds the only bar, so the line stays inside the plot.
  EXPECT_DOUBLE_EQ(d.scale, 76 / (0.05 * 1.15));
  // No threshold counts as 1 g, and no line.
  d = CalibrationSheetModel::distribution({0.03}, std::nullopt, 76);
  EXPECT_DOUBLE_EQ(d.scale, 76 / 1.15);
  EXPECT_FALSE(d.lineHeight);
  // Nothing measured counts as 1 g; zero strengths and threshold never divide by zero.
  d = CalibrationSheetModel::distribution({}, 0.0, 76);
  EXPECT_DOUBLE_EQ(d.scale, 76 / 1.15);
  d = CalibrationSheetModel::distribution({0.0}, 0.0, 76);
  // The divisor itself has a lower limit of 0.000001, applied after the headroom factor. The zero
  // strength still gets its 2 pt bar.
  EXPECT_DOUBLE_EQ(d.scale, 76 / 0.000001);
  EXPECT_EQ(d.barHeights, std::vector<double>{2.0});
  d = CalibrationSheetModel::distribution({std::nan("")}, 0.0, 76);
  // A strength that is not a number is left out instead of being drawn at the minimum height.
  EXPECT_TRUE(d.barHeights.empty());
}

}  // namespace
}  // namespace vesk
