// Calibration capture: while the calibration sheet is open the detector runs a fixed,
// permissive configuration, configuration changes wait, no action runs, and every onset the
// typing gate lets through is measured for the sheet.
#include <algorithm>

#include "engine/Engine.hpp"

namespace vesk {

CalibrationCapture::CalibrationCapture() {
  // Room for far more taps than a calibration takes, so the sample road does not allocate.
  strengths.reserve(256);
  onsetTimesNs.reserve(256);
  ringRatios.reserve(256);
}

void CalibrationCapture::clear() {
  strengths.clear();
  onsetTimesNs.clear();
  ringRatios.clear();
  pending.reset();
  suppressed = 0;
}

void CalibrationCapture::record(const OnsetEvent& onset) {
  if (onset.suppressedByGate) {
    suppressed += 1;
    return;
  }
  strengths.push_back(onset.strength);
  onsetTimesNs.push_back(onset.tNs);
  flush();
  pending = Pending{onset.tNs, onset.strength, 0.0};
}

void CalibrationCapture::advance(std::int64_t sampleTNs, double envelope) {
  if (!pending) return;
  const std::int64_t d = sampleTNs - pending->tNs;
  if (d > ringWindowEndNs) {
    flush();
  } else if (d >= ringWindowStartNs) {
    pending->ring = std::max(pending->ring, envelope);
  }
}

void CalibrationCapture::flush() {
  if (pending && pending->peak > 0 && pending->ring > 0) ringRatios.push_back(pending->ring / pending->peak);
  pending.reset();
}

DetectorConfig Engine::calibrationConfig() const {
  DetectorConfig config = settings_.config();
  config.sensitivity = 1.0;
  config.calibratedThreshold.reset();
  config.defaultThreshold = 0.02;
  return config;
}

void Engine::beginCalibration() {
  const DetectorConfig stored = settings_.config();
  const DetectorConfig calibration = calibrationConfig();
  {
    std::lock_guard lock(detectorLock_);
    if (configBeforeCalibration_) return;
    configBeforeCalibration_ = stored;
    detector_->setConfig(calibration);
    detector_->reset();
    calibration_.clear();
  }
  setIsCalibrating(true);
}

void Engine::clearCalibrationSamples() {
  std::lock_guard lock(detectorLock_);
  calibration_.clear();
}

CalibrationProgress Engine::calibrationProgress() {
  std::lock_guard lock(detectorLock_);
  return CalibrationProgress{calibration_.strengths, calibration_.onsetTimesNs, calibration_.suppressed,
                             readout_->noiseFloor(), calibration_.ringRatios};
}

bool Engine::endCalibration(const std::optional<CalibrationResult>& commit) {
  const DetectorConfig stored = settings_.config();
  const DetectorConfig next = commit ? TapCalibration::apply(*commit, stored) : stored;
  {
    std::lock_guard lock(detectorLock_);
    if (!configBeforeCalibration_) return false;
    configBeforeCalibration_.reset();
    detector_->setConfig(next);
    readout_->setArmedTapCounts(next.armedTapCounts);
    detector_->reset();
  }
  setIsCalibrating(false);
  // Outside the lock: the assignment calls back into apply(config:).
  settings_.setConfig(next);
  apply(settings_.effectiveConfig());
  return commit.has_value();
}

}  // namespace vesk
