#pragma once
// The Calibration page's read-outs and slider bindings as plain functions of the stored and
// the running configuration: what "learned from your taps" and "in force" show, when the
// second shows at all, and how the millisecond slider maps onto the stored nanoseconds.
// Main thread only, like the page.
#include <cstdint>
#include <string>

#include "core/DetectorConfig.hpp"

namespace vesk {

struct CalibrationPageModel {
  // The "in force" read-out needs the running threshold this far (g) from the learned one.
  static constexpr double inForceTolerance = 0.0005;
  // Below this the gate stops covering the gap between keystrokes.
  static constexpr std::int64_t gateWarningBelowNs = 150'000'000;

  static std::string learnedValue(const DetectorConfig& stored);
  // (calibrated threshold, else the default one) x sensitivity of the running configuration.
  static double liveThreshold(const DetectorConfig& live);
  static bool showsInForce(const DetectorConfig& stored, const DetectorConfig& live);
  static std::string thresholdText(double g);

  static double gateWindowMs(const DetectorConfig& stored);
  // The stored configuration with the slider's milliseconds, truncated to whole nanoseconds.
  static DetectorConfig withGateWindowMs(DetectorConfig stored, double ms);
  static DetectorConfig withSensitivity(DetectorConfig stored, double sensitivity);
  static bool gateWarningShown(const DetectorConfig& stored);
  static std::string gateWarning();

  static std::string sensitivityReadout(const DetectorConfig& stored);
  static std::string gateReadout(const DetectorConfig& stored);

  CalibrationPageModel() = delete;
};

}  // namespace vesk
