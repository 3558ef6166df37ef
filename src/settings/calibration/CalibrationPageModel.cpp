/*
 * Turns the stored and the running detector configuration into the texts and numbers a settings
 * page shows, and slider values back into a configuration. The functions keep no state: the two
 * that change something take their configuration by value and return the altered copy, so storing
 * it is left to the caller. Gate times are nanoseconds in the configuration and milliseconds on
 * the way in and out.
 */
#include "settings/calibration/CalibrationPageModel.hpp"

#include <cmath>
#include <limits>

#include "platform/Numbers.hpp"

namespace vesk {

using platform::formatFixed;

std::string CalibrationPageModel::learnedValue(const DetectorConfig& stored) {
  return stored.calibratedThreshold ? thresholdText(*stored.calibratedThreshold) : "uncalibrated";
}

double CalibrationPageModel::liveThreshold(const DetectorConfig& live) {
  return live.calibratedThreshold.value_or(live.defaultThreshold) * live.sensitivity;
}

// Without a learned threshold there is nothing to compare with, so the answer is no. A learned
// 0.050 g running at sensitivity 1.2 gives 0.060 g, which is 0.010 g away and therefore shown; at
// sensitivity 1 the difference is 0.
bool CalibrationPageModel::showsInForce(const DetectorConfig& stored, const DetectorConfig& live) {
  if (!stored.calibratedThreshold) return false;
  return std::abs(liveThreshold(live) - *stored.calibratedThreshold) > inForceTolerance;
}

std::string CalibrationPageModel::thresholdText(double g) { return formatFixed(g, 3); }

double CalibrationPageModel::gateWindowMs(const DetectorConfig& stored) {
  return static_cast<double>(stored.gateWindowNs) / 1'000'000.0;
}

DetectorConfig CalibrationPageModel::withGateWindowMs(DetectorConfig stored, double ms) {
  const double ns = ms * 1'000'000.0;
  // The slider only reports values of its range; anything else saturates rather than
  // converting with undefined behaviour.
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (std::isnan(ns)) return stored;
  // 2^63 itself is one past the largest 64-bit value, so it has to saturate too; -2^63 is
  // representable and goes through the cast.
  if (!(ns < limit)) {
    stored.gateWindowNs = std::numeric_limits<std::int64_t>::max();
  } else if (ns < -limit) {
    stored.gateWindowNs = std::numeric_limits<std::int64_t>::min();
  } else {
    stored.gateWindowNs = static_cast<std::int64_t>(ns);
  }
  return stored;
}

DetectorConfig CalibrationPageModel::withSensitivity(DetectorConfig stored, double sensitivity) {
  stored.sensitivity = sensitivity;
  return stored;
}

// The comparison is strict: a window of exactly 150 ms gives no warning.
bool CalibrationPageModel::gateWarningShown(const DetectorConfig& stored) {
  return stored.gateWindowNs < gateWarningBelowNs;
}

std::string CalibrationPageModel::gateWarning() {
  return "Below " + std::to_string(gateWarningBelowNs / 1'000'000) +
         " ms this stops covering the gap between keystrokes, so typing can fire a tap. Raise it back to 180 ms if "
         "Vesk starts triggering mid-sentence.";
}

std::string CalibrationPageModel::sensitivityReadout(const DetectorConfig& stored) {
  return formatFixed(stored.sensitivity, 2) + "×";
}

std::string CalibrationPageModel::gateReadout(const DetectorConfig& stored) {
  return formatFixed(gateWindowMs(stored), 0) + " ms";
}

}  // namespace vesk
