// The Calibration page's read-outs and bindings, from stored and running configurations.
#include <gtest/gtest.h>

#include <limits>

#include "settings/calibration/CalibrationPageModel.hpp"

namespace vesk {
namespace {

// Checks CalibrationPageModel's static functions on plain DetectorConfig values, with no engine or
// widget involved. A threshold in g goes from a config through liveThreshold to thresholdText,
// while showsInForce compares the stored config with the live one to decide whether the page shows
// the figure. The setters return a changed copy that a test must assign or read directly, and the
// gate window is kept in nanoseconds though the slider works in milliseconds.
constexpr std::int64_t ms = 1'000'000;

DetectorConfig withThreshold(std::optional<double> calibrated, double sensitivity = 1.0) {
  DetectorConfig c;
  c.calibratedThreshold = calibrated;
  c.sensitivity = sensitivity;
  return c;
}

TEST(CalibrationPageModel, InForceTable) {
  struct Case {
    const char* what;
    DetectorConfig stored, live;
    bool shown;
    std::string inForce;
  };
  // The live threshold, sensitivity included, is measured against the bare stored calibration.
  // 0.041 × 1.2 = 0.0492 is 0.0082 away from 0.041, so it shows as 0.049, while 0.0414 is only
  // 0.0004 away and stays hidden. With nothing calibrated it stays hidden even though the two
  // sensitivities differ.
  const Case cases[] = {
      {"uncalibrated", withThreshold(std::nullopt), withThreshold(std::nullopt, 1.5), false, "0.048"},
      {"calibrated, sensitivity 1", withThreshold(0.041), withThreshold(0.041), false, "0.041"},
      {"sensitivity 1.2", withThreshold(0.041, 1.2), withThreshold(0.041, 1.2), true, "0.049"},
      {"0.0004 away", withThreshold(0.041), withThreshold(0.0414), false, "0.041"},
      {"0.0006 away", withThreshold(0.041), withThreshold(0.0416), true, "0.042"},
      {"the resonator's threshold", withThreshold(0.041, 1.5), withThreshold(0.011, 1.5), true, "0.017"},
      // While calibrating the detector runs 0.02 g with no calibrated threshold.
      {"calibration mode", withThreshold(0.041), [] {
         DetectorConfig c;
         c.defaultThreshold = 0.02;
         return c;
       }(),
       true, "0.020"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CalibrationPageModel::showsInForce(c.stored, c.live), c.shown) << c.what;
    EXPECT_EQ(CalibrationPageModel::thresholdText(CalibrationPageModel::liveThreshold(c.live)), c.inForce) << c.what;
  }
  EXPECT_EQ(CalibrationPageModel::learnedValue(withThreshold(std::nullopt)), "uncalibrated");
  EXPECT_EQ(CalibrationPageModel::learnedValue(withThreshold(0.0415)), "0.042");
}

TEST(CalibrationPageModel, GateWindowSliderInMilliseconds) {
  DetectorConfig c;
  c.gateWindowNs = 120 * ms;
  EXPECT_EQ(CalibrationPageModel::gateWindowMs(c), 120.0);
  EXPECT_EQ(CalibrationPageModel::gateReadout(c), "120 ms");
  EXPECT_TRUE(CalibrationPageModel::gateWarningShown(c));
  c = CalibrationPageModel::withGateWindowMs(c, 180);
  EXPECT_EQ(c.gateWindowNs, 180'000'000);
  EXPECT_FALSE(CalibrationPageModel::gateWarningShown(c));
  // The limit itself does not warn, and one nanosecond less does, so the comparison is made on
  // nanoseconds and not on the rounded read-out.
  c.gateWindowNs = 150 * ms;
  EXPECT_FALSE(CalibrationPageModel::gateWarningShown(c));
  c.gateWindowNs = 150 * ms - 1;
  EXPECT_TRUE(CalibrationPageModel::gateWarningShown(c));
  // Truncated toward zero, never rounded up.
  EXPECT_EQ(CalibrationPageModel::withGateWindowMs(c, 160.0000009).gateWindowNs, 160'000'000);
  // A double beyond the range of int64 has no defined conversion, so the result must be clamped to
  // the largest value before the cast.
  EXPECT_EQ(CalibrationPageModel::withGateWindowMs(c, 1e300).gateWindowNs, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(CalibrationPageModel::gateWarning(),
            "Below 150 ms this stops covering the gap between keystrokes, so typing can fire a tap. Raise it back to "
            "180 ms if Vesk starts triggering mid-sentence.");
}

TEST(CalibrationPageModel, SensitivityReadout) {
  EXPECT_EQ(CalibrationPageModel::sensitivityReadout(withThreshold(std::nullopt, 1.0)), "1.00×");
  EXPECT_EQ(CalibrationPageModel::sensitivityReadout(withThreshold(std::nullopt, 0.45)), "0.45×");
  // Changing the sensitivity leaves the calibrated threshold at 0.04; the two are multiplied only
  // when the live threshold is worked out.
  const DetectorConfig c = CalibrationPageModel::withSensitivity(withThreshold(0.04), 1.35);
  EXPECT_EQ(c.sensitivity, 1.35);
  EXPECT_EQ(c.calibratedThreshold, 0.04);
}

}  // namespace
}  // namespace vesk
