#pragma once
// The filters of the detection front end and the chain that strings them together. Each runs
// once per sample on the accelerometer path, so everything here is inline, allocation-free
// after construction and free of virtual calls.
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/DSPPolarization.hpp"
#include "core/DSPTuning.hpp"

namespace vesk {

namespace dsp {
inline constexpr double pi = 3.14159265358979323846;
// Coefficients would be meaningless (or infinite) at a rate of 0 or a corner of 0.
constexpr double clampRate(double hz) noexcept { return hz <= 1.0 ? 1.0 : hz; }
constexpr double clampCorner(double hz) noexcept { return hz <= 0.0001 ? 0.0001 : hz; }
}  // namespace dsp

class OnePoleHighPass {
 public:
  OnePoleHighPass(double cutoffHz, double sampleRateHz) noexcept
      : coefficient_(std::exp(-2.0 * dsp::pi * dsp::clampCorner(cutoffHz) / dsp::clampRate(sampleRateHz))) {}

  double process(double x) noexcept {
    if (!primed_) {
      // Starting from rest would turn the first reading (gravity) into a huge step.
      primed_ = true;
      prevIn_ = x;
      prevOut_ = 0.0;
      return 0.0;
    }
    const double y = coefficient_ * ((x + prevOut_) - prevIn_);
    prevIn_ = x;
    prevOut_ = y;
    return y;
  }

  void reset() noexcept {
    prevIn_ = 0.0;
    prevOut_ = 0.0;
    primed_ = false;
  }

  double coefficient() const noexcept { return coefficient_; }

  bool operator==(const OnePoleHighPass&) const = default;

 private:
  double coefficient_;
  double prevIn_ = 0.0;
  double prevOut_ = 0.0;
  bool primed_ = false;
};

class OnePoleLowPass {
 public:
  OnePoleLowPass(double cutoffHz, double sampleRateHz) noexcept : alpha_(makeAlpha(cutoffHz, sampleRateHz)) {}

  double process(double x) noexcept {
    if (!primed_) {
      value_ = x;
      primed_ = true;
    } else {
      value_ = value_ + alpha_ * (x - value_);
    }
    return value_;
  }

  void reset() noexcept {
    value_ = 0.0;
    primed_ = false;
  }

  double alpha() const noexcept { return alpha_; }
  double value() const noexcept { return value_; }

  bool operator==(const OnePoleLowPass&) const = default;

 private:
  static double makeAlpha(double cutoffHz, double sampleRateHz) noexcept {
    const double dt = 1.0 / dsp::clampRate(sampleRateHz);
    const double rc = 1.0 / (2.0 * dsp::pi * dsp::clampCorner(cutoffHz));
    return dt / (rc + dt);
  }

  double alpha_;
  double value_ = 0.0;
  bool primed_ = false;
};

// Follows a rising envelope slowly and a falling one quickly, so a tap barely lifts the floor.
class NoiseFloorTracker {
 public:
  NoiseFloorTracker(double riseTauSeconds, double fallTauSeconds, double sampleRateHz) noexcept
      : riseAlpha_(makeAlpha(riseTauSeconds, sampleRateHz)), fallAlpha_(makeAlpha(fallTauSeconds, sampleRateHz)) {}

  void update(double x) noexcept {
    const double v = value_;
    const double a = v < x ? riseAlpha_ : fallAlpha_;
    value_ = v + a * (x - v);
  }

  void reset() noexcept { value_ = 0.0; }

  double riseAlpha() const noexcept { return riseAlpha_; }
  double fallAlpha() const noexcept { return fallAlpha_; }
  double value() const noexcept { return value_; }

  bool operator==(const NoiseFloorTracker&) const = default;

 private:
  static double makeAlpha(double tauSeconds, double sampleRateHz) noexcept {
    double n = tauSeconds * dsp::clampRate(sampleRateHz);
    if (n <= 1.0) n = 1.0;
    return 1.0 - std::exp(-1.0 / n);
  }

  double riseAlpha_;
  double fallAlpha_;
  double value_ = 0.0;
};

class SlidingMax {
 public:
  // The ring is sized once here; process never allocates.
  explicit SlidingMax(std::int64_t length) : ring_(static_cast<std::size_t>(length <= 1 ? 1 : length), 0.0) {}

  double process(double x) noexcept {
    const std::size_t n = ring_.size();
    ring_[index_] = x;
    index_ = index_ + 1 == n ? 0 : index_ + 1;
    if (filled_ < n) ++filled_;
    double best = ring_[0];
    for (std::size_t i = 1; i < filled_; ++i) {
      if (ring_[i] > best) best = ring_[i];
    }
    return best;
  }

  void reset() noexcept {
    for (double& v : ring_) v = 0.0;
    index_ = 0;
    filled_ = 0;
  }

  std::size_t length() const noexcept { return ring_.size(); }

  bool operator==(const SlidingMax&) const = default;

 private:
  std::vector<double> ring_;
  std::size_t index_ = 0;
  std::size_t filled_ = 0;
};

// Complex one-pole band-pass: s[n] = x[n] + p * s[n-1], output |s| scaled by 1 - |p|.
class Resonator {
 public:
  Resonator(double centreHz, double q, double sampleRateHz) noexcept {
    const double fs = dsp::clampRate(sampleRateHz);
    double f = dsp::clampCorner(centreHz);
    if (f > fs / 2.0) f = fs / 2.0;
    const double qq = q <= 0.1 ? 0.1 : q;
    const double r = std::exp(-dsp::pi * f / (qq * fs));
    const double theta = 2.0 * dsp::pi * f / fs;
    poleRe_ = r * std::cos(theta);
    poleIm_ = r * std::sin(theta);
    gain_ = 1.0 - r;
  }

  double process(double x) noexcept {
    const double re = x + poleRe_ * stateRe_ - poleIm_ * stateIm_;
    const double im = stateRe_ * poleIm_ + poleRe_ * stateIm_;
    stateRe_ = re;
    stateIm_ = im;
    return gain_ * std::sqrt(re * re + im * im);
  }

  void reset() noexcept {
    stateRe_ = 0.0;
    stateIm_ = 0.0;
  }

  double poleRe() const noexcept { return poleRe_; }
  double poleIm() const noexcept { return poleIm_; }
  double gain() const noexcept { return gain_; }

  bool operator==(const Resonator&) const = default;

 private:
  double poleRe_ = 0.0;
  double poleIm_ = 0.0;
  double gain_ = 0.0;
  double stateRe_ = 0.0;
  double stateIm_ = 0.0;
};

// Raw reading in, the few numbers the detector decides on out: envelope, noise floor, bulk
// motion and (with pair rescue) polarization.
class SignalChain {
 public:
  explicit SignalChain(const DSPTuning& tuning);

  // Returns the new envelope. The detector holds the floor during the hold after each onset,
  // so that a tap does not lift its own floor.
  double process(double x, double y, double z, bool holdNoiseFloor) noexcept {
    magnitude_ = std::sqrt(x * x + y * y + z * z);
    settledMagnitude_.process(magnitude_);
    fastMagnitude_.process(magnitude_);
    double hx = hpX_.process(x);
    double hy = hpY_.process(y);
    double hz = hpZ_.process(z);
    if (resX_) {
      hx = resX_->process(hx);
      hy = resY_->process(hy);
      hz = resZ_->process(hz);
    }
    if (polarization_) polarization_->process(hx, hy, hz);
    const double e2 = hx * hx + hy * hy + hz * hz;
    const double v = std::sqrt(e2 + previousSquared_);
    previousSquared_ = e2;
    envelope_ = peak_.process(v);
    if (!holdNoiseFloor) floorTracker_.update(envelope_);
    return envelope_;
  }

  void reset() noexcept;

  double envelope() const noexcept { return envelope_; }
  double noiseFloor() const noexcept { return floorTracker_.value(); }
  double magnitude() const noexcept { return magnitude_; }
  // How far the 6 Hz average of |a| has moved from its 0.3 Hz average: the whole machine
  // being moved or shaken rather than knocked.
  double bulkMotion() const noexcept { return std::fabs(fastMagnitude_.value() - settledMagnitude_.value()); }
  double rectilinearity() const noexcept { return polarization_ ? polarization_->rectilinearity() : 0.0; }
  Axis3 polarizationAxis() const noexcept { return polarization_ ? polarization_->axis() : Axis3{0.0, 0.0, 1.0}; }

  bool hasResonators() const noexcept { return resX_.has_value(); }
  const std::optional<PolarizationTracker>& polarization() const noexcept { return polarization_; }

  bool operator==(const SignalChain&) const = default;

 private:
  OnePoleHighPass hpX_;
  OnePoleHighPass hpY_;
  OnePoleHighPass hpZ_;
  std::optional<Resonator> resX_;
  std::optional<Resonator> resY_;
  std::optional<Resonator> resZ_;
  double previousSquared_ = 0.0;
  SlidingMax peak_;
  NoiseFloorTracker floorTracker_;
  OnePoleLowPass settledMagnitude_;
  OnePoleLowPass fastMagnitude_;
  double magnitude_ = 0.0;
  std::optional<PolarizationTracker> polarization_;
  double envelope_ = 0.0;
};

}  // namespace vesk
