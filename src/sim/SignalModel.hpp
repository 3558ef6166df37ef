#pragma once
// Simulated Mac (src/sim): the accelerometer signal the stand-in sensor plays.
//
// Deterministic accelerometer signal: gravity with a slight tilt, white noise, and the
// transients a laptop chassis picks up (knocks, keystrokes, haptic clicks). The simulated
// accelerometer plays it, and tests and benchmarks build whole sample streams from it.
//
// A model is a plain value without locking; whoever shares one between threads guards it.
// Sampling allocates nothing: transients live in a fixed-capacity table and leave it once
// they have died away.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::platform {

enum class SignalAxis { x, y, z };

struct SignalVector {
    double x = 0;
    double y = 0;
    double z = 0;
};

// One reading as the sensor reports it: 32-bit components, nanosecond timestamp.
struct SignalSample {
    int64_t tNs = 0;
    float x = 0;
    float y = 0;
    float z = 0;
};

struct SignalModelOptions {
    uint64_t seed = 1;
    // Standard deviation of the white noise on each axis, in g.
    double noiseG = 0.0015;
    // Resting acceleration; about -1 g on z with the machine tilted a little.
    SignalVector gravity{0.0174, -0.0105, -0.99979};
};

class SignalModel {
public:
    static constexpr double kDefaultRateHz = 796.3;
    static constexpr double kKnockHz = 180.0;
    static constexpr double kKnockDecayS = 0.008;
    static constexpr double kDefaultHapticG = 0.01;
    static constexpr double kKeystrokeMinG = 0.005;
    static constexpr double kKeystrokeMaxG = 0.04;
    static constexpr int64_t kKeystrokeMinDelayNs = 5'000'000;
    static constexpr int64_t kKeystrokeMaxDelayNs = 15'000'000;
    // Transients held at once, including those scripted ahead that have not started yet; a
    // test may lay out a few hundred knocks and keystrokes before sampling.
    static constexpr std::size_t kCapacity = 512;

    explicit SignalModel(uint64_t seed = 1);
    explicit SignalModel(const SignalModelOptions& options);

    // A knock starting at tNs: a damped oscillation (180 Hz, 8 ms decay) whose peak after
    // the detector's 20 Hz high-pass (sampled at about 796 Hz) is about g on the axis.
    // A negative g flips its polarity. False when the table is full.
    bool addKnock(int64_t tNs, double g, SignalAxis axis = SignalAxis::z);

    // The chassis transient of one key press, 5 to 15 ms after the key went down, of
    // 0.005 to 0.04 g; both drawn from the seed, so a replayed script gives the same signal.
    bool addKeystroke(int64_t keyDownNs);
    // Same, with the strength and delay chosen by the caller.
    bool addKeystroke(int64_t keyDownNs, double g, int64_t delayNs);

    // A short buzz of about g, as the haptic engine gives one.
    bool addHaptic(int64_t tNs, double g = kDefaultHapticG);

    // The reading at tNs: gravity + transients + noise. The noise depends only on the seed
    // and tNs, so sampling the same instant twice gives the same value. Transients that
    // ended before tNs are dropped, so sample in increasing time.
    SignalVector sample(int64_t tNs);
    // The reading without noise (gravity + transients); keeps the table as it is.
    SignalVector clean(int64_t tNs) const;
    // The transients alone at tNs, dropping those that ended before it (for laying them over
    // a recorded signal).
    SignalVector transients(int64_t tNs);

    // N readings from startNs at rateHz (timestamps rounded to whole nanoseconds).
    std::vector<SignalSample> stream(std::size_t count, double rateHz = kDefaultRateHz,
                                     int64_t startNs = 0);
    // Fills out[0..count) the same way without allocating.
    void fill(SignalSample* out, std::size_t count, double rateHz = kDefaultRateHz,
              int64_t startNs = 0);

    // Forget every transient (the noise and gravity stay).
    void clearTransients();
    std::size_t activeTransients() const { return count_; }

    const SignalModelOptions& options() const { return options_; }
    void setNoise(double g) { options_.noiseG = g; }
    void setGravity(SignalVector g) { options_.gravity = g; }

    // Peak of the high-passed, sampled knock per unit of raw amplitude: what the knock
    // strengths are divided by. Exposed for tests.
    static double knockPeakGain();

private:
    struct Transient {
        int64_t startNs;
        int64_t endNs;
        double omega;    // rad/s
        double decayS;
        SignalVector amplitude;
    };

    bool add(int64_t startNs, double hz, double decayS, double peakGain, SignalVector amplitude);
    void addTransients(int64_t tNs, SignalVector& v) const;
    void prune(int64_t tNs);
    uint64_t nextDraw();

    SignalModelOptions options_;
    std::array<Transient, kCapacity> table_{};
    std::size_t count_ = 0;
    uint64_t draws_ = 0;
};

// Time of the k-th reading at rateHz after startNs, rounded to the nanosecond.
int64_t signalSampleTime(std::size_t k, double rateHz = SignalModel::kDefaultRateHz,
                         int64_t startNs = 0);

}  // namespace vesk::platform
