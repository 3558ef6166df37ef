/*
 * Pins the numbers and edge rules of the signal filters, first one at a time and then joined in
 * SignalChain. The filter tests compare derived coefficients with printed digits, and compare
 * out-of-range settings with their clamped equivalents. The chain tests feed acceleration triples
 * plus a hold flag through process() and read back the envelope, noise floor and motion axis. The
 * first reading only primes a chain, so tests that need a step or a steady level feed a baseline
 * before they measure.
 */
#include "core/DSP.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vesk {
namespace {

// Matches a value printed with a fixed number of significant digits.
void expectDigits(double actual, double printed, int significant) {
  // The tolerance is half a unit in the last printed digit. For 0.00125502 with 6 digits, log10
  // floors to -3, so scale is 1e-8 and the allowed error 5e-9. The extra 1e-15 absorbs
  // floating-point rounding.
  const double scale = std::pow(10.0, std::floor(std::log10(std::fabs(printed))) - significant + 1);
  EXPECT_NEAR(actual, printed, 0.5 * scale + 1e-15) << "printed " << printed;
}

TEST(Filters, DerivedConstantsOfTheShippedTuning) {
  const DSPTuning& t = DSPTuning::defaults();
  expectDigits(OnePoleHighPass(t.highPassHz, t.sampleRateHz).coefficient(), 0.854012, 6);
  // Each alpha is 1 - exp(-1 / (tau * rate)). A tau of 1 s at 796.3 Hz gives 0.00125502, and 0.15
  // s gives 0.00833711, so the floor falls faster than it rises.
  const NoiseFloorTracker floor(t.noiseRiseTauSeconds, t.noiseFallTauSeconds, t.sampleRateHz);
  expectDigits(floor.riseAlpha(), 0.00125502, 6);
  expectDigits(floor.fallAlpha(), 0.00833711, 6);
  expectDigits(OnePoleLowPass(t.settleSlowHz, t.sampleRateHz).alpha(), 0.00236155, 6);
  expectDigits(OnePoleLowPass(t.settleFastHz, t.sampleRateHz).alpha(), 0.0452028, 6);

  const DSPTuning& r = DSPTuning::resonatorFrontEnd();
  const Resonator res(r.resonatorHz, r.resonatorQ, r.sampleRateHz);
  expectDigits(res.poleRe(), 0.878480, 6);
  expectDigits(res.poleIm(), 0.286854, 6);
  expectDigits(res.gain(), 0.0758721, 6);
  // The distance of the pole from the origin decides how fast the resonator rings down. It must
  // stay below 1 or the output would grow without bound.
  expectDigits(std::hypot(res.poleRe(), res.poleIm()), 0.924128, 6);
}

TEST(Filters, ClampsRateCornerCentreAndQ) {
  // Rate 0 acts as 1 Hz; a negative corner as 0.0001 Hz.
  EXPECT_EQ(OnePoleHighPass(20.0, 0.0).coefficient(), OnePoleHighPass(20.0, 1.0).coefficient());
  EXPECT_EQ(OnePoleHighPass(-5.0, 796.3).coefficient(), OnePoleHighPass(0.0001, 796.3).coefficient());
  EXPECT_EQ(OnePoleLowPass(0.0, 796.3).alpha(), OnePoleLowPass(0.0001, 796.3).alpha());
  // A time constant of 0 is raised to one sample period, which makes the exponent exactly -1
  // instead of dividing by zero.
  EXPECT_EQ(NoiseFloorTracker(0.0, 0.0, 796.3).riseAlpha(), 1.0 - std::exp(-1.0));
  // A centre above Nyquist is lowered to Nyquist; a tiny Q is raised to 0.1.
  EXPECT_EQ(Resonator(1000.0, 2.0, 796.3), Resonator(796.3 / 2.0, 2.0, 796.3));
  EXPECT_EQ(Resonator(40.0, -1.0, 796.3), Resonator(40.0, 0.1, 796.3));
}

TEST(Filters, FirstOutputsAndTieRules) {
  OnePoleHighPass hp(20.0, 796.3);
  // The first sample becomes the reference, so a constant input gives 0 from the start and not a
  // jump of 1.
  EXPECT_EQ(hp.process(1.0), 0.0);
  EXPECT_EQ(hp.process(1.0), 0.0);

  OnePoleLowPass lp(6.0, 796.3);
  // The low-pass starts at its first input instead of ramping up from 0.
  EXPECT_EQ(lp.process(0.98), 0.98);
  lp.reset();
  EXPECT_EQ(lp.value(), 0.0);
  EXPECT_EQ(lp, OnePoleLowPass(6.0, 796.3));

  // Equal input falls: with both alphas distinct the step must use fallAlpha.
  NoiseFloorTracker nf(1.0, 0.15, 796.3);
  // From a floor of 0 an input of 1 moves the value by riseAlpha * (1 - 0), so the value equals
  // the alpha itself.
  nf.update(1.0);
  EXPECT_DOUBLE_EQ(nf.value(), nf.riseAlpha());
  const double before = nf.value();
  nf.update(0.0);
  EXPECT_DOUBLE_EQ(nf.value(), before - nf.fallAlpha() * before);

  // Length 0 is raised to 1, where each output is simply its input.
  SlidingMax one(0);
  EXPECT_EQ(one.length(), 1u);
  EXPECT_EQ(one.process(3.0), 3.0);
  EXPECT_EQ(one.process(1.0), 1.0);
  SlidingMax three(3);
  std::vector<double> out;
  // The 5.0 stays for three outputs and then leaves the window, so the maximum drops to 2.0, the
  // largest of 2.0, 0.5 and 0.25.
  for (double x : {1.0, 5.0, 2.0, 0.5, 0.25, 0.1}) out.push_back(three.process(x));
  EXPECT_EQ(out, (std::vector<double>{1.0, 5.0, 5.0, 5.0, 2.0, 0.5}));
  // Before the ring is full only the written slots count (negative values stay visible).
  SlidingMax neg(3);
  EXPECT_EQ(neg.process(-2.0), -2.0);
}

TEST(SignalChain, StepResponseOfTheShippedTuning) {
  SignalChain chain(DSPTuning::defaults());
  for (int i = 0; i < 2000; ++i) EXPECT_EQ(chain.process(0.0, 0.0, 0.0, false), 0.0);
  // The numbers fit a high-pass step of 0.1 * 0.854012 = 0.0854012 followed by 0.0729336. The root
  // of the sum of both squares is 0.112306, which the peak hold repeats for three samples before
  // 0.0959110 shows.
  const double expected[] = {0.0854012, 0.112306, 0.112306, 0.112306, 0.0959110, 0.0819090};
  // The printed values carry seven decimals; the exact fall-off sample is 0.08190916.
  for (double e : expected) EXPECT_NEAR(chain.process(0.1, 0.0, 0.0, false), e, 5e-7);
}

TEST(SignalChain, RestingReadingGivesNothing) {
  SignalChain chain(DSPTuning::defaults());
  EXPECT_EQ(chain.process(0.01, -0.02, -0.99, false), 0.0);
  EXPECT_EQ(chain.bulkMotion(), 0.0);
  for (int i = 0; i < 500; ++i) chain.process(0.01, -0.02, -0.99, false);
  EXPECT_EQ(chain.envelope(), 0.0);
  EXPECT_EQ(chain.noiseFloor(), 0.0);
  EXPECT_EQ(chain.bulkMotion(), 0.0);
  // The magnitude still contains the constant offset that the envelope has removed: the root of
  // 0.01² + 0.02² + 0.99² is about 0.9902.
  EXPECT_GT(chain.magnitude(), 0.99);
  EXPECT_EQ(chain.rectilinearity(), 0.0);
  EXPECT_EQ(chain.polarizationAxis(), (Axis3{0.0, 0.0, 1.0}));
}

TEST(SignalChain, NoiseFloorRisesSlowlyFallsFastAndHolds) {
  const DSPTuning& t = DSPTuning::defaults();
  SignalChain chain(t);
  // Alternating readings keep the envelope at a steady level.
  auto feed = [&](int n, double amp, bool hold) {
    for (int i = 0; i < n; ++i) chain.process(i % 2 ? amp : -amp, 0.0, 0.0, hold);
  };
  feed(796, 0.01, false);  // about one rise time constant
  const double env = chain.envelope();
  const double risen = chain.noiseFloor();
  // After one time constant a rise has covered 1 - 1/e, about 63 %, of the way, hence the bounds
  // of 0.5 and 0.7.
  EXPECT_GT(risen, 0.5 * env);
  EXPECT_LT(risen, 0.7 * env);
  feed(100, 0.01, true);
  // Hold freezes the floor completely, so exact equality is right here.
  EXPECT_EQ(chain.noiseFloor(), risen);
  feed(120, 0.0, false);  // about one fall time constant (0.15 s)
  // 120 samples are 0.151 s, which leaves about 37 % of the floor. The bound of 0.45 allows for
  // the envelope needing a few samples to drop below the floor.
  EXPECT_LT(chain.noiseFloor(), 0.45 * risen);
}

TEST(SignalChain, OptionalStagesAndClamps) {
  DSPTuning t;
  EXPECT_FALSE(SignalChain(t).hasResonators());
  EXPECT_FALSE(SignalChain(t).polarization().has_value());
  // NaN counts as switched off, so it never reaches the coefficient formulas.
  t.resonatorHz = std::nan("");
  EXPECT_FALSE(SignalChain(t).hasResonators());
  t.resonatorHz = 0.5;
  EXPECT_TRUE(SignalChain(t).hasResonators());

  DSPTuning p;
  p.pairRescueEnabled = true;
  // A window of 100 is cut to the maximum of 64.
  p.polarizationWindowSamples = 100;
  SignalChain withTracker(p);
  ASSERT_TRUE(withTracker.polarization().has_value());
  EXPECT_EQ(withTracker.polarization()->window(), 64);

  // A peak length of 0 or 1 makes the envelope v itself.
  for (std::int64_t n : {0, 1}) {
    DSPTuning e;
    e.envelopePeakSamples = n;
    SignalChain chain(e);
    chain.process(0.0, 0.0, 0.0, false);
    chain.process(0.1, 0.0, 0.0, false);
    const double second = chain.process(0.1, 0.0, 0.0, false);
    const double third = chain.process(0.1, 0.0, 0.0, false);
    // Without a longer hold the envelope drops right after its peak; a hold of three samples would
    // make both values equal.
    EXPECT_LT(third, second);
  }
}

TEST(SignalChain, ResetRestoresTheJustBuiltState) {
  for (const DSPTuning* t : {&DSPTuning::defaults(), &DSPTuning::resonatorFrontEnd(), &DSPTuning::lapPairingExperiment()}) {
    const SignalChain fresh(*t);
    SignalChain chain(*t);
    for (int i = 0; i < 300; ++i) chain.process(std::sin(i * 0.7) * 0.05, std::cos(i * 0.3) * 0.02, -1.0, i % 7 == 0);
    // Proves that the input really changed the state; otherwise the equality after reset() would
    // show nothing.
    EXPECT_NE(chain, fresh);
    chain.reset();
    EXPECT_EQ(chain, fresh);
    // Priming is part of the reset state, so even a large first reading gives 0.
    EXPECT_EQ(chain.process(0.3, 0.2, -1.0, false), 0.0);
  }
}

TEST(SignalChain, ResonatorPassesItsBandAndFeedsTracker) {
  const DSPTuning& t = DSPTuning::resonatorFrontEnd();
  SignalChain atCentre(t);
  SignalChain farAbove(t);
  // Both maxima include the start-up transient, so the factor of 3 must hold for the whole run and
  // not just once the filters have settled.
  double peakCentre = 0.0, peakFar = 0.0;
  for (int i = 0; i < 800; ++i) {
    const double ts = i / t.sampleRateHz;
    peakCentre = std::max(peakCentre, atCentre.process(0.01 * std::sin(2 * dsp::pi * 40.0 * ts), 0.0, -1.0, false));
    peakFar = std::max(peakFar, farAbove.process(0.01 * std::sin(2 * dsp::pi * 300.0 * ts), 0.0, -1.0, false));
  }
  EXPECT_GT(peakCentre, 3.0 * peakFar);

  SignalChain lap(DSPTuning::lapPairingExperiment());
  for (int i = 0; i < 50; ++i) lap.process(0.0, 0.05 * std::sin(i * 2.0), -1.0, false);
  // Motion along a single line brings rectilinearity close to 1. The constant -1 on z must not
  // pull the axis away from y.
  EXPECT_GT(lap.rectilinearity(), 0.99);
  EXPECT_NEAR(lap.polarizationAxis().y, 1.0, 1e-6);
}

}  // namespace
}  // namespace vesk
