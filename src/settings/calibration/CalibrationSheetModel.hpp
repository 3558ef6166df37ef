#pragma once
// What the calibration sheet knows between its polls, and every text and number it derives
// from that: which gestures count, when collection is over, the read-outs of the review, the
// verdict and the advice notes. Plain values with time and the user's sensitivity passed in,
// so every threshold of the sheet can be checked without a clock, an engine or a widget.
// Main thread only, like the sheet that owns it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/DetectorCalibration.hpp"
#include "engine/Engine.hpp"

namespace vesk {

class CalibrationSheetModel {
 public:
  enum class Phase { collecting, review, failed };

  static constexpr int gesturesNeeded = 10;
  // The user's sensitivity counts as changed beyond this distance from 1.
  static constexpr double sensitivityTolerance = 0.001;

  Phase phase = Phase::collecting;
  // The strengths of every tap of the kept gestures, gesture by gesture, in onset order.
  std::vector<double> strengths;
  std::int64_t suppressed = 0;
  std::optional<CalibrationResult> result;
  bool revealed = false;
  // The kept gestures, at most ten.
  std::vector<TapCalibration::Gesture> gestures;

  // Back to an empty collection.
  void restart();

  // One poll: takes the capture as the engine holds it at engine-clock time `nowNs`. The
  // newest gesture is held back while a further onset could still join it; of more than ten
  // only the oldest ten are kept. Returns true at the tick that completes the ten, after
  // which the phase is review (a result) or failed (none); polling should stop there.
  bool step(const CalibrationProgress& progress, std::int64_t nowNs);

  // The gestures the capture holds at `nowNs`, held back and cut as step() does.
  static std::vector<TapCalibration::Gesture> countedGestures(const std::vector<std::int64_t>& onsetTimesNs,
                                                              const std::vector<double>& strengths,
                                                              std::int64_t nowNs);

  // ---- the review, for the user's sensitivity `s`
  // The result's threshold scaled by `s`, never below the shipped noise rule; none without
  // a result.
  std::optional<double> thresholdInForce(double s) const;
  static bool sensitivityChanged(double s);
  // Weakest tap over the threshold in force; infinity when there is no threshold above 0.
  double margin(double s) const;
  // The margin falls short of comfortable.
  bool marginShort(double s) const;
  std::string verdict(double s) const;
  bool warned(double s) const;
  // "Your sensitivity slider is at ..." (only meaningful when sensitivityChanged(s)).
  std::string sensitivityNote(double s) const;
  std::optional<std::string> ringNote() const;
  bool ringLoud() const;
  std::optional<std::string> timingNote() const;

  // ---- the collecting section
  std::string countText() const;
  static std::string suppressedText(std::int64_t count);

  // Nanoseconds to whole milliseconds, halves away from zero.
  static std::int64_t roundedMs(std::int64_t ns);

  // The bar chart, in the drawing area's points: bars bottom-up, line height from the
  // bottom (none without a threshold).
  struct Distribution {
    std::vector<double> barHeights;  // one per strength, ascending strength
    std::optional<double> lineHeight;
    double scale = 0;                // points per g
  };
  static Distribution distribution(std::vector<double> strengths, std::optional<double> threshold,
                                   double areaHeight);
};

}  // namespace vesk
