/*
 * Synthesizes accelerometer samples as gravity plus damped sine transients plus seeded noise. The
 * add methods scale a requested strength by a gain measured once per kind of transient and store
 * the result in a fixed table; sampling sums the entries alive at the asked time. Sampling also
 * discards expired entries, so times should not run backwards: a transient pruned at a later time
 * is missing from an earlier one. The model takes no lock, so callers sharing one must serialize
 * their calls.
 */
#include "sim/SignalModel.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::platform {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// The detector's per-axis high-pass corner; knock strengths are stated after it.
constexpr double kHighPassHz = 20.0;
// A transient is dropped once its envelope is below 1e-4 of its start.
constexpr double kLifetimeDecays = 9.21;

constexpr double kKeystrokeHz = 240.0;
constexpr double kKeystrokeDecayS = 0.003;
constexpr double kHapticHz = 150.0;
constexpr double kHapticDecayS = 0.010;

uint64_t splitmix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The top 53 bits plus one, scaled by 2^-53: zero bits give 2^-53 rather than 0, which keeps the
// logarithm in gaussian finite.
double unit(uint64_t bits) {  // (0, 1]
    return (static_cast<double>(bits >> 11) + 1.0) * 0x1.0p-53;
}

// One standard normal value from the seed, the instant and the axis.
double gaussian(uint64_t seed, int64_t tNs, unsigned axis) {
    // Box-Muller on two chained hashes. Multiplying the time by 3 leaves room for axes 0 to 2, so
    // neighbouring instants share no input. No state is kept: the same seed, time and axis repeat
    // the same noise in whatever order samples are taken.
    const uint64_t h1 = splitmix(seed ^ splitmix(static_cast<uint64_t>(tNs) * 3 + axis));
    const uint64_t h2 = splitmix(h1);
    return std::sqrt(-2.0 * std::log(unit(h1))) * std::cos(kTwoPi * unit(h2));
}

// Largest |high-passed sample| of a unit damped sine sampled at the nominal rate, averaged
// over where the onset falls between two samples.
double sampledHighPassedPeak(double hz, double decayS) {
    const double fs = SignalModel::kDefaultRateHz;
    const double coefficient = std::exp(-kTwoPi * kHighPassHz / fs);
    const int phases = 32;
    const int samples = static_cast<int>(std::ceil(kLifetimeDecays * decayS * fs)) + 2;
    double sum = 0;
    for (int p = 0; p < phases; ++p) {
        // Shifts the onset by 1/32 of a sample period per pass, since the highest sample depends
        // on where the samples fall on the wave.
        const double offset = static_cast<double>(p) / phases / fs;
        double prevIn = 0, prevOut = 0, peak = 0;  // at rest before the onset
        for (int k = 0; k < samples; ++k) {
            const double t = k / fs + offset;
            const double x = std::exp(-t / decayS) * std::sin(kTwoPi * hz * t);
            // First-order high-pass step: it passes changes of the input and lets a constant level
            // decay.
            const double y = coefficient * ((x + prevOut) - prevIn);
            prevIn = x;
            prevOut = y;
            peak = std::max(peak, std::abs(y));
        }
        sum += peak;
    }
    return sum / phases;
}

// Each gain is simulated on first use and then kept, as it depends only on constants.
const double& knockGain() {
    static const double g = sampledHighPassedPeak(SignalModel::kKnockHz, SignalModel::kKnockDecayS);
    return g;
}
const double& keystrokeGain() {
    static const double g = sampledHighPassedPeak(kKeystrokeHz, kKeystrokeDecayS);
    return g;
}
const double& hapticGain() {
    static const double g = sampledHighPassedPeak(kHapticHz, kHapticDecayS);
    return g;
}

}  // namespace

SignalModel::SignalModel(uint64_t seed) : SignalModel(SignalModelOptions{.seed = seed}) {}

SignalModel::SignalModel(const SignalModelOptions& options) : options_(options) {}

double SignalModel::knockPeakGain() { return knockGain(); }

// The counter makes successive draws differ, so random keystrokes repeat for a seed only if they
// are added in the same order.
uint64_t SignalModel::nextDraw() { return splitmix(options_.seed * 0x2545F4914F6CDD1Dull + ++draws_); }

bool SignalModel::add(int64_t startNs, double hz, double decayS, double peakGain,
                      SignalVector amplitude) {
    // Expired entries still count here; only pruning or clearTransients frees their places.
    if (count_ == table_.size()) return false;
    const double life = kLifetimeDecays * decayS * 1e9;
    // Dividing by the gain makes the high-passed, sampled peak come out near the requested
    // strength; the raw sine is stored correspondingly larger.
    table_[count_++] = Transient{startNs, startNs + static_cast<int64_t>(life), kTwoPi * hz, decayS,
                                 {amplitude.x / peakGain, amplitude.y / peakGain,
                                  amplitude.z / peakGain}};
    return true;
}

bool SignalModel::addKnock(int64_t tNs, double g, SignalAxis axis) {
    // A NaN or infinity would spoil every sample taken during the transient's life.
    if (!std::isfinite(g)) return false;
    SignalVector a;
    (axis == SignalAxis::x ? a.x : axis == SignalAxis::y ? a.y : a.z) = g;
    return add(tNs, kKnockHz, kKnockDecayS, knockGain(), a);
}

bool SignalModel::addKeystroke(int64_t keyDownNs) {
    const double g = kKeystrokeMinG + (kKeystrokeMaxG - kKeystrokeMinG) * unit(nextDraw());
    const auto span = static_cast<double>(kKeystrokeMaxDelayNs - kKeystrokeMinDelayNs);
    // The draw lies in (0, 1], so subtracting 1 before truncation gives whole offsets from 0 to
    // span - 1.
    const auto delay = kKeystrokeMinDelayNs + static_cast<int64_t>(span * unit(nextDraw()) - 1);
    return addKeystroke(keyDownNs, g, std::clamp(delay, kKeystrokeMinDelayNs, kKeystrokeMaxDelayNs));
}

bool SignalModel::addKeystroke(int64_t keyDownNs, double g, int64_t delayNs) {
    if (!std::isfinite(g)) return false;
    // Mostly vertical through the palm rest, with a little sideways rattle.
    const double norm = std::sqrt(1.0 + 0.3 * 0.3);
    // Dividing by the norm keeps the vector's length at g: about 0.29 g in y and 0.96 g in z.
    return add(keyDownNs + delayNs, kKeystrokeHz, kKeystrokeDecayS, keystrokeGain(),
               {0.0, 0.3 * g / norm, g / norm});
}

bool SignalModel::addHaptic(int64_t tNs, double g) {
    // 0.8 and 0.6 also form a unit vector: a 0.03 g buzz puts 0.024 in x and 0.018 in z.
    if (!std::isfinite(g)) return false;
    // The haptic engine moves its mass sideways; the case answers mostly in x.
    return add(tNs, kHapticHz, kHapticDecayS, hapticGain(), {0.8 * g, 0.0, 0.6 * g});
}

void SignalModel::addTransients(int64_t tNs, SignalVector& v) const {
    for (std::size_t i = 0; i < count_; ++i) {
        const Transient& e = table_[i];
        // The end is exclusive, matching prune, so removing an entry never changes the sample at
        // that instant.
        if (tNs < e.startNs || tNs >= e.endNs) continue;
        const double t = static_cast<double>(tNs - e.startNs) * 1e-9;
        const double s = std::exp(-t / e.decayS) * std::sin(e.omega * t);
        v.x += e.amplitude.x * s;
        v.y += e.amplitude.y * s;
        v.z += e.amplitude.z * s;
    }
}

SignalVector SignalModel::clean(int64_t tNs) const {
    SignalVector v = options_.gravity;
    addTransients(tNs, v);
    return v;
}

void SignalModel::prune(int64_t tNs) {
    // Order in the table does not matter.
    for (std::size_t i = 0; i < count_;) {
        if (table_[i].endNs <= tNs) {
            // The last entry fills the gap, and i stays put so that the moved entry is checked
            // too.
            table_[i] = table_[--count_];
        } else {
            ++i;
        }
    }
}

SignalVector SignalModel::transients(int64_t tNs) {
    prune(tNs);
    SignalVector v;
    addTransients(tNs, v);
    return v;
}

SignalVector SignalModel::sample(int64_t tNs) {
    prune(tNs);
    SignalVector v = clean(tNs);
    if (options_.noiseG > 0) {
        v.x += options_.noiseG * gaussian(options_.seed, tNs, 0);
        v.y += options_.noiseG * gaussian(options_.seed, tNs, 1);
        v.z += options_.noiseG * gaussian(options_.seed, tNs, 2);
    }
    return v;
}

void SignalModel::clearTransients() { count_ = 0; }

int64_t signalSampleTime(std::size_t k, double rateHz, int64_t startNs) {
    // Computed from k rather than by adding up a rounded period, so errors do not accumulate: at 3
    // Hz, k = 1 gives 333333333 ns and k = 3 exactly 1000000000.
    return startNs + static_cast<int64_t>(std::llround(static_cast<double>(k) * 1e9 / rateHz));
}

void SignalModel::fill(SignalSample* out, std::size_t count, double rateHz, int64_t startNs) {
    for (std::size_t k = 0; k < count; ++k) {
        const int64_t t = signalSampleTime(k, rateHz, startNs);
        const SignalVector v = sample(t);
        out[k] = SignalSample{t, static_cast<float>(v.x), static_cast<float>(v.y),
                              static_cast<float>(v.z)};
    }
}

std::vector<SignalSample> SignalModel::stream(std::size_t count, double rateHz, int64_t startNs) {
    std::vector<SignalSample> out(count);
    fill(out.data(), count, rateHz, startNs);
    return out;
}

}  // namespace vesk::platform
