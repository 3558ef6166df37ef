/*
 * Learns a tap threshold and a tap spacing from recorded onsets and writes them into a
 * configuration. Onset times and strengths are first split by gestures(); the calibrate() taking
 * gestures then pools all strengths for the strengths-only calibrate() and hands the pair
 * intervals to fitInterTap(). Strengths decide whether there is a result at all, while timing and
 * ringing are optional extras on top of it. apply() finally copies the result into a
 * configuration, and nothing is kept between calls.
 */
#include "core/DetectorCalibration.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk {

namespace {

// A double far beyond the int64 range (which real tap intervals never approach) saturates
// instead of being converted with undefined behaviour.
std::int64_t truncateToInt64(double v) {
  constexpr double limit = 9223372036854775808.0;  // 2^63
  // The negated comparison also catches NaN, which ends up as the maximum. The bound is exclusive
  // because 2^63 itself no longer fits, whereas -2^63 does.
  if (!(v < limit)) return std::numeric_limits<std::int64_t>::max();
  if (v < -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace

double TapCalibration::percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  if (sorted.size() == 1) return sorted.front();
  // std::clamp passes NaN through, and converting that to an index would be undefined, so NaN
  // counts as 0.
  const double fraction = std::isnan(p) ? 0.0 : std::clamp(p, 0.0, 1.0);
  const double pos = fraction * static_cast<double>(sorted.size() - 1);
  const auto i = static_cast<std::size_t>(std::floor(pos));
  // At p = 1 the position is the last index, and i + 1 would lie past the end.
  const std::size_t j = std::min(i + 1, sorted.size() - 1);
  return sorted[i] + (pos - static_cast<double>(i)) * (sorted[j] - sorted[i]);
}

std::vector<TapCalibration::Gesture> TapCalibration::gestures(
    const std::vector<std::int64_t>& onsetTimesNs, const std::vector<double>& strengths,
    std::int64_t spanNs) {
  std::vector<Gesture> out;
  if (onsetTimesNs.empty() || onsetTimesNs.size() != strengths.size()) return out;
  // Start index of each gesture, closed below by the list size as an end mark. Onsets at 0, 150,
  // 900 and 1040 ms with a 600 ms span give {0, 2, 4}: two pairs, 150 and 140 ms apart.
  std::vector<std::size_t> starts{0};
  for (std::size_t k = 1; k < onsetTimesNs.size(); ++k) {
    // The split is by the gap to the previous onset; the difference is taken without
    // overflow for times far apart.
    const auto gap = static_cast<__int128>(onsetTimesNs[k]) - onsetTimesNs[k - 1];
    // A gap of exactly spanNs still belongs to the gesture, and a chain of short gaps may last
    // longer than spanNs in total.
    if (gap > spanNs) starts.push_back(k);
  }
  starts.push_back(onsetTimesNs.size());
  for (std::size_t g = 0; g + 1 < starts.size(); ++g) {
    const std::size_t first = starts[g];
    const std::size_t end = starts[g + 1];
    Gesture gesture;
    gesture.strengths.assign(strengths.begin() + static_cast<std::ptrdiff_t>(first),
                             strengths.begin() + static_cast<std::ptrdiff_t>(end));
    // Single taps and groups of three or more keep the interval 0, which fitInterTap() later
    // drops.
    if (end - first == 2) {
      // Wraps rather than overflows for out-of-order input.
      gesture.intervalNs = static_cast<std::int64_t>(static_cast<std::uint64_t>(onsetTimesNs[first + 1]) -
                                                     static_cast<std::uint64_t>(onsetTimesNs[first]));
    }
    out.push_back(std::move(gesture));
  }
  return out;
}

std::optional<CalibrationResult> TapCalibration::calibrate(const std::vector<double>& tapStrengths,
                                                           double noiseFloor,
                                                           const DSPTuning& tuning) {
  std::vector<double> sorted;
  sorted.reserve(tapStrengths.size());
  for (double s : tapStrengths) {
    // NaN has to go before sorting, since it breaks the ordering std::sort relies on.
    if (std::isfinite(s) && s > 0) sorted.push_back(s);
  }
  if (sorted.empty()) return std::nullopt;
  std::sort(sorted.begin(), sorted.end());

  const double p20 = percentile(sorted, lowPercentile);
  const double median = percentile(sorted, 0.5);
  const double weakest = sorted.front();
  // Weakest 0.05, median 0.1 and p20 0.08 give max(0.04, 0.035) = 0.04, under the cap of 0.048.
  // With a weakest tap of 0.02 the median rule takes over at 0.035, so one feeble tap cannot drag
  // the threshold down.
  const double fromTaps =
      std::min(std::max(weakest * weakestMargin, median * distributionFloor), p20 * percentileMargin);
  const double noise = std::isfinite(noiseFloor) && noiseFloor > 0 ? noiseFloor : 0.0;
  const double fromNoise = std::max(tuning.minThresholdG, noise * tuning.noiseSnrMultiple);
  // Noise has the last word: it can lift the threshold above the weakest tap, which shows as a
  // margin below 1.
  const double threshold = std::max(fromTaps, fromNoise);
  const double margin = threshold > 0 ? weakest / threshold : std::numeric_limits<double>::infinity();
  // The constructor takes the clamped flag before the ring ratio, the reverse of the field order.
  return CalibrationResult(threshold, p20, weakest, median, noise, margin, fromTaps < fromNoise,
                           static_cast<std::int64_t>(sorted.size()), std::nullopt, std::nullopt,
                           std::nullopt, false, std::nullopt);
}

std::optional<TapCalibration::InterTapFit> TapCalibration::fitInterTap(
    const std::vector<std::int64_t>& intervalsNs, bool allowExceedingLatencyBudget,
    std::int64_t minimumNs) {
  std::vector<std::int64_t> sorted;
  for (std::int64_t v : intervalsNs) {
    if (v > 0) sorted.push_back(v);
  }
  // Fewer than three positive intervals give no fit.
  if (sorted.size() < 3) return std::nullopt;
  std::sort(sorted.begin(), sorted.end());

  const std::size_t last = sorted.size() - 1;
  // Nearest rank, halves away from zero.
  auto rank = [&](double q) {
    // Ten intervals give ranks 8 and 1, the second largest and second smallest; three give the
    // extremes themselves.
    const auto index = static_cast<std::size_t>(std::round(q * static_cast<double>(last)));
    return sorted[std::min(last, index)];
  };
  const std::int64_t p90 = rank(0.9);
  const std::int64_t p10 = rank(0.1);
  // Adds 15 % headroom: a p90 of 180 ms becomes about 207 ms and fits the 235 ms cap, while 210 ms
  // becomes about 241 ms and is clamped.
  const std::int64_t raw = truncateToInt64(static_cast<double>(p90) * 1.15);
  const std::int64_t cap = allowExceedingLatencyBudget ? maxWindowNs : latencySafeWindowNs;
  if (raw <= cap) return InterTapFit{std::max(raw, minimumNs), p10, p90, false};
  // The minimum is applied after the cap, so a minimum above the cap wins.
  return InterTapFit{std::max(cap, minimumNs), p10, p90, true};
}

std::optional<CalibrationResult> TapCalibration::calibrate(const std::vector<Gesture>& gestures,
                                                           double noiseFloor,
                                                           bool allowExceedingLatencyBudget,
                                                           const std::vector<double>& ringRatios,
                                                           const DSPTuning& tuning) {
  std::vector<double> strengths;
  std::vector<std::int64_t> intervals;
  intervals.reserve(gestures.size());
  for (const Gesture& g : gestures) {
    strengths.insert(strengths.end(), g.strengths.begin(), g.strengths.end());
    intervals.push_back(g.intervalNs);
  }
  auto result = calibrate(strengths, noiseFloor, tuning);
  if (!result) return std::nullopt;

  // Fixed: the shortest window two separate onsets can have with the shipped debounce.
  constexpr std::int64_t minimumWindowNs = 100'000'000;
  // Without a fit the result stays valid and its timing fields stay empty.
  if (auto fit = fitInterTap(intervals, allowExceedingLatencyBudget, minimumWindowNs)) {
    result->interTapNs = fit->window;
    result->interTapP10Ns = fit->p10;
    result->interTapP90Ns = fit->p90;
    result->interTapClamped = fit->clamped;
  }

  std::vector<double> ratios;
  for (double r : ringRatios) {
    if (std::isfinite(r) && r > 0) ratios.push_back(r);
  }
  // Skipping the empty list keeps the ratio absent; percentile() would report 0 instead.
  if (!ratios.empty()) {
    std::sort(ratios.begin(), ratios.end());
    result->ringToStrike = percentile(ratios, 0.5);
  }
  return result;
}

DetectorConfig TapCalibration::apply(const CalibrationResult& result, const DetectorConfig& config) {
  DetectorConfig out = config;
  out.calibratedThreshold = result.threshold;
  // Without a fitted window every timing field keeps its present value, including one from an
  // earlier calibration.
  if (result.interTapNs) {
    const std::int64_t window = *result.interTapNs;
    out.maxInterTapNs = window;
    out.confirmWindowNs = window;
    out.calibratedInterTapNs = window;
    if (result.interTapP10Ns) {
      const std::int64_t fromP10 = truncateToInt64(static_cast<double>(*result.interTapP10Ns) / 1.15);
      // The minimum gap is only ever lowered: a p10 of 138 ms gives about 120 ms, which leaves a
      // configured 100 ms as it is.
      out.minInterTapNs =
          std::min(config.minInterTapNs, std::max(DSPTuning::defaults().onsetDebounceNs, fromP10));
    }
  }
  return out;
}

}  // namespace vesk
