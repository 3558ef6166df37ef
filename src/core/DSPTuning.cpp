/*
 * Builds each preset once, on first use, and hands out references to the shared constants; the two
 * variants start as copies of defaults() and override a few fields, so a changed default carries
 * over to them.
 */
#include "core/DSPTuning.hpp"

namespace vesk {

const DSPTuning& DSPTuning::defaults() {
  static const DSPTuning tuning{};
  return tuning;
}

const DSPTuning& DSPTuning::resonatorFrontEnd() {
  static const DSPTuning tuning = [] {
    DSPTuning t = defaults();
    t.resonatorHz = 40.0;
    t.resonatorQ = 2.0;
    t.minThresholdG = 0.002;
    return t;
  }();
  return tuning;
}

const DSPTuning& DSPTuning::lapPairingExperiment() {
  static const DSPTuning tuning = [] {
    DSPTuning t = defaults();
    t.pairRescueEnabled = true;
    t.pairRescueCandidateFraction = 0.5;
    t.pairRescueCosMin = 0.7;
    t.pairRescueRankByRect = true;
    t.pairRescueAnchorFraction = 0.3;
    return t;
  }();
  return tuning;
}

}  // namespace vesk
