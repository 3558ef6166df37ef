#pragma once
// Calibration learns how hard, and with what spacing, this user taps this machine, from the
// onsets of ten double taps. Pure arithmetic on the values passed in: no state, no clock.
// Strengths are in g, times in ns.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/DSPTuning.hpp"
#include "core/DetectorConfig.hpp"

namespace vesk {

struct CalibrationResult {
  double threshold;              // becomes the configuration's calibrated threshold
  double lowPercentileStrength;  // 20th percentile of the tap strengths
  double weakestStrength;
  double medianStrength;
  double noiseFloor;             // the one used; 0 when the one given was unusable
  double margin;                 // weakest / threshold; +infinity when threshold is not above 0
  bool noiseLimited;             // the noise rule, not the taps, set the threshold
  std::int64_t sampleCount;      // usable tap strengths
  std::optional<std::int64_t> interTapNs;     // fitted window between the taps of a pair
  std::optional<std::int64_t> interTapP10Ns;
  std::optional<std::int64_t> interTapP90Ns;
  std::optional<double> ringToStrike;  // median ratio of the ringing after a tap to its strength
  bool interTapClamped;                // the fitted window hit its cap

  CalibrationResult(double threshold, double lowPercentileStrength, double weakestStrength,
                    double medianStrength, double noiseFloor, double margin, bool noiseLimited,
                    std::int64_t sampleCount, std::optional<std::int64_t> interTapNs,
                    std::optional<std::int64_t> interTapP10Ns,
                    std::optional<std::int64_t> interTapP90Ns, bool interTapClamped,
                    std::optional<double> ringToStrike)
      : threshold(threshold),
        lowPercentileStrength(lowPercentileStrength),
        weakestStrength(weakestStrength),
        medianStrength(medianStrength),
        noiseFloor(noiseFloor),
        margin(margin),
        noiseLimited(noiseLimited),
        sampleCount(sampleCount),
        interTapNs(interTapNs),
        interTapP10Ns(interTapP10Ns),
        interTapP90Ns(interTapP90Ns),
        ringToStrike(ringToStrike),
        interTapClamped(interTapClamped) {}

  bool operator==(const CalibrationResult&) const = default;
};

struct TapCalibration {
  static constexpr double lowPercentile = 0.2;
  static constexpr double percentileMargin = 0.6;   // threshold at most this share of p20
  static constexpr double weakestMargin = 0.8;      // aim at this share of the weakest tap
  static constexpr double distributionFloor = 0.35; // ... but not below this share of the median
  static constexpr double comfortableMargin = 1.3;  // the sheet warns below this margin
  static constexpr double noisyRingRatio = 0.5;     // the sheet notes a ringing surface above it
  static constexpr std::int64_t latencySafeWindowNs = 235'000'000;
  static constexpr std::int64_t maxWindowNs = 400'000'000;
  static constexpr std::int64_t gestureSpanNs = 600'000'000;

  struct Gesture {
    std::vector<double> strengths;
    std::int64_t intervalNs = 0;  // second onset minus first for a pair, else 0

    bool operator==(const Gesture&) const = default;
  };

  struct InterTapFit {
    std::int64_t window = 0;
    std::int64_t p10 = 0;
    std::int64_t p90 = 0;
    bool clamped = false;

    bool operator==(const InterTapFit&) const = default;
  };

  // Splits ascending onsets into gestures at gaps over spanNs (measured from the previous
  // onset). Lists of different length give no gestures.
  static std::vector<Gesture> gestures(const std::vector<std::int64_t>& onsetTimesNs,
                                       const std::vector<double>& strengths,
                                       std::int64_t spanNs);

  static std::optional<CalibrationResult> calibrate(const std::vector<Gesture>& gestures,
                                                    double noiseFloor,
                                                    bool allowExceedingLatencyBudget,
                                                    const std::vector<double>& ringRatios,
                                                    const DSPTuning& tuning);

  // Without timing and ringing.
  static std::optional<CalibrationResult> calibrate(const std::vector<double>& tapStrengths,
                                                    double noiseFloor, const DSPTuning& tuning);

  static std::optional<InterTapFit> fitInterTap(const std::vector<std::int64_t>& intervalsNs,
                                                bool allowExceedingLatencyBudget,
                                                std::int64_t minimumNs);

  // Linear interpolation in an ascending list; the fraction is clamped to 0...1.
  static double percentile(const std::vector<double>& sorted, double p);

  // Writes the learned threshold and, when fitted, the timing into the configuration. The
  // result is not made coherent here; the detector does that.
  static DetectorConfig apply(const CalibrationResult& result, const DetectorConfig& config);

  TapCalibration() = delete;
};

}  // namespace vesk
