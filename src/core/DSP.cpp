/*
 * Sets up a signal chain from one tuning and returns it to its starting state between uses. Three
 * high-pass filters and three optional resonators share the same settings, and the constructor
 * creates the polarization stage only when pair rescue is enabled. Resetting clears each stage in
 * place and keeps its tuning.
 */
#include "core/DSP.hpp"

namespace vesk {

namespace {
std::optional<Resonator> makeResonator(const DSPTuning& t) {
  // Written as a positive test so that a NaN frequency leaves the resonator out.
  if (t.resonatorHz > 0.0) return Resonator(t.resonatorHz, t.resonatorQ, t.sampleRateHz);
  return std::nullopt;
}
}  // namespace

SignalChain::SignalChain(const DSPTuning& t)
    : hpX_(t.highPassHz, t.sampleRateHz),
      hpY_(t.highPassHz, t.sampleRateHz),
      hpZ_(t.highPassHz, t.sampleRateHz),
      resX_(makeResonator(t)),
      resY_(makeResonator(t)),
      resZ_(makeResonator(t)),
      peak_(t.envelopePeakSamples),
      floorTracker_(t.noiseRiseTauSeconds, t.noiseFallTauSeconds, t.sampleRateHz),
      settledMagnitude_(t.settleSlowHz, t.sampleRateHz),
      fastMagnitude_(t.settleFastHz, t.sampleRateHz) {
  if (t.pairRescueEnabled) polarization_.emplace(t.polarizationWindowSamples);
}

void SignalChain::reset() noexcept {
  hpX_.reset();
  hpY_.reset();
  hpZ_.reset();
  // All three resonators come from the same tuning, so one being present stands for the others.
  if (resX_) {
    resX_->reset();
    resY_->reset();
    resZ_->reset();
  }
  previousSquared_ = 0.0;
  peak_.reset();
  floorTracker_.reset();
  settledMagnitude_.reset();
  fastMagnitude_.reset();
  magnitude_ = 0.0;
  if (polarization_) polarization_->reset();
  envelope_ = 0.0;
}

}  // namespace vesk
