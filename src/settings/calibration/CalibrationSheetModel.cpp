/*
 * Decides when enough taps have been captured and puts what they show into words. step() turns the
 * capture of each poll into counted gestures, and once there are ten it has TapCalibration compute
 * a result and moves the phase on. The review functions then derive threshold, margin, verdict and
 * notes from that stored result. Where sensitivity matters it comes in with the call, so a caller
 * should pass the same value throughout one review. Without a result these functions answer with
 * nothing, an empty text or a neutral value.
 */
#include "settings/calibration/CalibrationSheetModel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/DSPTuning.hpp"
#include "platform/Numbers.hpp"

namespace vesk {

namespace {

using platform::formatFixed;

std::string decimal(std::int64_t v) { return std::to_string(v); }

}  // namespace

// Drops the result together with the phase, so the review functions fall back to their empty
// answers. The engine's capture is not touched here: unless the caller clears that as well, the
// next step() counts the old taps again.
void CalibrationSheetModel::restart() {
  strengths.clear();
  gestures.clear();
  suppressed = 0;
  result.reset();
  revealed = false;
  phase = Phase::collecting;
}

std::vector<TapCalibration::Gesture> CalibrationSheetModel::countedGestures(
    const std::vector<std::int64_t>& onsetTimesNs, const std::vector<double>& strengths, std::int64_t nowNs) {
  auto grouped = TapCalibration::gestures(onsetTimesNs, strengths, TapCalibration::gestureSpanNs);
  // A further onset could still join the newest gesture while its last onset is younger than
  // the span. The age is taken in 128 bits: a clock far from the onsets cannot wrap it.
  if (!onsetTimesNs.empty() && !grouped.empty()) {
    const auto age = static_cast<__int128>(nowNs) - onsetTimesNs.back();
    // A gesture whose last onset is exactly one span old already counts. The hold-back has to come
    // before the cut to ten: of ten groups with a fresh last one nine remain, while of eleven the
    // fresh one goes and ten stand.
    if (age < TapCalibration::gestureSpanNs) grouped.pop_back();
  }
  if (grouped.size() > static_cast<std::size_t>(gesturesNeeded)) grouped.resize(gesturesNeeded);
  return grouped;
}

// Gestures and strengths are rebuilt from the whole capture at each poll instead of being added
// to, so no tap is counted twice however often this runs.
bool CalibrationSheetModel::step(const CalibrationProgress& progress, std::int64_t nowNs) {
  suppressed = progress.suppressed;
  gestures = countedGestures(progress.onsetTimesNs, progress.strengths, nowNs);
  strengths.clear();
  for (const auto& g : gestures) strengths.insert(strengths.end(), g.strengths.begin(), g.strengths.end());
  if (gestures.size() != static_cast<std::size_t>(gesturesNeeded)) return false;
  // Ring ratios are not tied to gestures: all of them describe the surface.
  result = TapCalibration::calibrate(gestures, progress.noiseFloor, false, progress.ringRatios,
                                     DSPTuning::defaults());
  // Review is entered here only with a result set, which the review's callers can rely on.
  phase = result ? Phase::review : Phase::failed;
  return true;
}

std::optional<double> CalibrationSheetModel::thresholdInForce(double s) const {
  if (!result) return std::nullopt;
  // The shipped tuning's noise rule, whatever the experiments say: the sheet measured with it.
  const DSPTuning tuning = DSPTuning::defaults();
  const double floor = std::max(tuning.minThresholdG, result->noiseFloor * tuning.noiseSnrMultiple);
  // For example, 0.040 g at sensitivity 0.5 would be 0.020 g, but with a floor of 0.025 g the
  // answer is 0.025 g. The slider can raise the bar, but cannot push it under the floor.
  return std::max(result->threshold * s, floor);
}

bool CalibrationSheetModel::sensitivityChanged(double s) { return std::abs(s - 1) > sensitivityTolerance; }

double CalibrationSheetModel::margin(double s) const {
  const auto t = thresholdInForce(s);
  // The negated test also catches a threshold that is not a number, which a plain "<= 0" would let
  // through. Otherwise a weakest tap of 0.060 g over a threshold of 0.040 g gives a margin of 1.5.
  if (!result || !t || !(*t > 0)) return std::numeric_limits<double>::infinity();
  return result->weakestStrength / *t;
}

bool CalibrationSheetModel::marginShort(double s) const {
  const auto t = thresholdInForce(s);
  return t && *t > 0 && margin(s) < TapCalibration::comfortableMargin;
}

// The order of the cases matters: a noise-limited surface is named even when the margin is short
// as well, because advice to tap harder for the margin would miss the cause.
std::string CalibrationSheetModel::verdict(double s) const {
  if (!result) return {};
  if (result->noiseLimited) {
    return "This surface is noisy enough that the noise floor, not your tap, is setting the bar. Vesk will "
           "still work, but expect to tap firmly. A hard desk gives a better result than a lap or a cushion.";
  }
  if (marginShort(s)) {
    return "Your weakest tap clears the bar by only " + formatFixed(margin(s), 2) +
           "×. That will work, but a light tap may be missed. Redo it hitting a little harder if that "
           "bothers you.";
  }
  return "Every tap clears the line with room to spare. If one bar is much taller than the rest you probably "
         "hit the deck instead of the palm rest.";
}

// Covers the same two cases in which verdict() returns a caution, so colour and text agree. A
// further cautioning case there needs its counterpart here.
bool CalibrationSheetModel::warned(double s) const { return result && (result->noiseLimited || marginShort(s)); }

std::string CalibrationSheetModel::sensitivityNote(double s) const {
  if (!result) return {};
  const double t = thresholdInForce(s).value_or(result->threshold);
  return "Your sensitivity slider is at " + formatFixed(s, 2) + "×, so the " + formatFixed(result->threshold, 3) +
         " g measured from these taps runs as " + formatFixed(t, 3) +
         " g. Set sensitivity back to 1.00× to run exactly what was measured.";
}

std::optional<std::string> CalibrationSheetModel::ringNote() const {
  if (!result || !result->ringToStrike) return std::nullopt;
  // The ratio is a fraction, so 0.25 reads as 25 %.
  const double percent = *result->ringToStrike * 100;
  if (ringLoud()) {
    return "This surface rings loudly: " + formatFixed(percent, 0) +
           " % of each tap is still sounding when the second one lands, against " + formatFixed(40, 0) +
           " % on a surface that works well. Your second tap has to be heard over the first one's echo, so "
           "expect some misses. Resting an arm on the case while you tap is a common cause — try lifting it.";
  }
  return "This surface settles quickly: " + formatFixed(percent, 0) +
         " % of each tap is still sounding when the second lands. That is the range where Vesk is most "
         "reliable.";
}

// A ratio of exactly noisyRingRatio still counts as quiet.
bool CalibrationSheetModel::ringLoud() const {
  return result && result->ringToStrike && *result->ringToStrike > TapCalibration::noisyRingRatio;
}

std::optional<std::string> CalibrationSheetModel::timingNote() const {
  // The text names all three times, so one missing value drops the whole note.
  if (!result || !result->interTapNs || !result->interTapP10Ns || !result->interTapP90Ns) return std::nullopt;
  const std::string p10 = decimal(roundedMs(*result->interTapP10Ns));
  const std::string p90 = decimal(roundedMs(*result->interTapP90Ns));
  const std::string window = decimal(roundedMs(*result->interTapNs));
  if (result->interTapClamped) {
    return "Your two taps land " + p10 + "–" + p90 + " ms apart, which is slower than the " +
           decimal(roundedMs(TapCalibration::latencySafeWindowNs)) +
           " ms Vesk can wait and still fire promptly. The window is set to " + window +
           " ms, so your slowest double-taps may read as two singles. Tapping a little quicker fixes it.";
  }
  return "Your two taps land " + p10 + "–" + p90 + " ms apart, so Vesk will wait " + window +
         " ms before acting. That wait is the delay you will feel.";
}

std::string CalibrationSheetModel::countText() const {
  return decimal(static_cast<std::int64_t>(gestures.size())) + " / " + decimal(gesturesNeeded);
}

std::string CalibrationSheetModel::suppressedText(std::int64_t count) {
  return decimal(count) + " tap" + (count == 1 ? "" : "s") + " ignored — the gate saw keyboard or trackpad activity.";
}

std::int64_t CalibrationSheetModel::roundedMs(std::int64_t ns) {
  constexpr std::int64_t perMs = 1'000'000;
  const std::int64_t whole = ns / perMs;
  const std::int64_t rest = ns % perMs;  // carries the sign of ns
  // Rounds by looking at the remainder: 1'500'000 ns leaves 1 and 500'000, giving 2, and
  // -1'500'000 ns gives -2. Adding half a millisecond before dividing could overflow near the ends
  // of the range.
  if (rest >= perMs / 2) return whole + 1;
  if (rest <= -perMs / 2) return whole - 1;
  return whole;
}

CalibrationSheetModel::Distribution CalibrationSheetModel::distribution(std::vector<double> strengths,
                                                                         std::optional<double> threshold,
                                                                         double areaHeight) {
  // A strength that is not a number has no bar (and would break the ordering).
  std::erase_if(strengths, [](double s) { return !std::isfinite(s); });
  // The ascending order gives the chart its left-to-right order and makes back() the largest
  // strength.
  std::sort(strengths.begin(), strengths.end());
  const double largest = strengths.empty() ? 1.0 : strengths.back();
  // The larger of strongest tap and threshold takes 1/1.15 of the height, about 87 %, so neither
  // reaches the top. With taps up to 0.10 g, a threshold of 0.04 g and 76 points, top is 0.115,
  // the scale about 661, the tallest bar about 66 and the line about 26. Without a threshold, 1 g
  // stands in for it.
  const double top = std::max(largest, threshold.value_or(1.0)) * 1.15;
  Distribution d;
  d.scale = areaHeight / std::max(top, 0.000001);
  if (threshold) d.lineHeight = *threshold * d.scale;
  d.barHeights.reserve(strengths.size());
  // A very faint tap still gets a bar of 2 points, which is then no longer to scale.
  for (double s : strengths) d.barHeights.push_back(std::max(s * d.scale, 2.0));
  return d;
}

}  // namespace vesk
