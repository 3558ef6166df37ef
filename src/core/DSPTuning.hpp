#pragma once
// Fixed constants of the detection pipeline. The user never edits them; they differ from the
// shipped set only through the presets below. A detector keeps the tuning it was built with,
// so a new tuning takes effect only through a new detector.
#include <cstdint>

namespace vesk {

struct DSPTuning {
  // Signal chain.
  double sampleRateHz = 796.3;  // assumed by every coefficient; the sensor delivers about this
  double highPassHz = 20.0;
  std::int64_t envelopePeakSamples = 3;  // used after clamping to at least 1
  double noiseRiseTauSeconds = 1.0;
  double noiseFallTauSeconds = 0.15;
  // Thresholds.
  double noiseSnrMultiple = 4.0;
  double minThresholdG = 0.02;
  double releaseFraction = 0.4;
  // Onset timing.
  std::int64_t onsetDebounceNs = 100'000'000;
  std::int64_t peakHoldNs = 12'000'000;
  std::int64_t warmupSamples = 200;
  std::int64_t gapResetNs = 20'000'000;
  std::int64_t preGateNs = 25'000'000;
  std::int64_t noiseFloorHoldNs = 30'000'000;
  // Bulk-motion low-passes.
  double settleFastHz = 6.0;
  double settleSlowHz = 0.3;
  double inGestureThresholdFraction = 1.0;
  // Experimental resonator: on when resonatorHz > 0.
  double resonatorHz = 0.0;
  double resonatorQ = 2.0;
  // Pair rescue and its polarization tracker.
  bool pairRescueEnabled = false;
  double pairRescueCandidateFraction = 0.5;
  double pairRescueCosMin = 0.7;
  bool pairRescueRankByRect = true;
  double pairRescueRectMax = 1.1;  // above anything the tracker produces
  double pairRescueAnchorFraction = 0.0;
  std::int64_t polarizationWindowSamples = 8;     // used after clamping to 2...64
  std::int64_t polarizationLookaheadSamples = 8;  // used after clamping to 1...64
  // Log capacities.
  std::int64_t onsetLogCapacity = 512;
  std::int64_t groupLogCapacity = 256;

  // The shipped tuning.
  static const DSPTuning& defaults();
  // A 40 Hz resonator ahead of the envelope, with a tenfold lower threshold floor.
  static const DSPTuning& resonatorFrontEnd();
  // Pair rescue on, candidates must reach 30 % of the anchor tap.
  static const DSPTuning& lapPairingExperiment();

  bool operator==(const DSPTuning&) const = default;
};

}  // namespace vesk
