/*
 * Checks the simulated accelerometer signal statistically for noise and exactly for transients.
 * Most tests set the noise to zero, add a knock, keystroke or haptic, and either probe the
 * noiseless signal with clean() or run a sampled stream through a separate high-pass filter and
 * compare its peaks with the requested strength in g. Transients occupy a table of fixed capacity,
 * and it is sampling at a late enough time that frees their places.
 */
#include "sim/SignalModel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vesk::platform;

namespace {

// The detector's per-axis high-pass at 20 Hz, written out so the test checks the knock
// strength against the same filter, not against the model's own calibration.
struct HighPass {
    // About exp(-0.158) = 0.854 for each sample at 796.3 Hz; streams at another rate would need
    // another factor.
    double c = std::exp(-2.0 * std::numbers::pi * 20.0 / 796.3);
    double prevIn = 0, prevOut = 0;
    bool primed = false;
    double operator()(double x) {
        // The first sample only sets the starting point. Without this, gravity of about 1 g would
        // enter as a step and drown a knock of 0.01 g.
        if (!primed) {
            primed = true;
            prevIn = x;
            return 0;
        }
        const double y = c * ((x + prevOut) - prevIn);
        prevIn = x;
        prevOut = y;
        return y;
    }
};

struct Peaks {
    double x = 0, y = 0, z = 0;
};

Peaks highPassedPeaks(const std::vector<SignalSample>& s, std::size_t from = 0) {
    HighPass hx, hy, hz;
    Peaks p;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double x = hx(s[i].x), y = hy(s[i].y), z = hz(s[i].z);
        // Skipped samples have already passed through the filters, so from leaves out the start of
        // the output without disturbing the filter state.
        if (i < from) continue;
        p.x = std::max(p.x, std::abs(x));
        p.y = std::max(p.y, std::abs(y));
        p.z = std::max(p.z, std::abs(z));
    }
    return p;
}

}  // namespace

TEST(SignalModel, RestingSignalIsTiltedGravityWithTheRequestedNoise) {
    SignalModel m(7);
    const auto s = m.stream(20000);
    double mx = 0, my = 0, mz = 0;
    for (const auto& r : s) {
        mx += r.x;
        my += r.y;
        mz += r.z;
    }
    const double n = static_cast<double>(s.size());
    mx /= n;
    my /= n;
    mz /= n;
    EXPECT_NEAR(std::sqrt(mx * mx + my * my + mz * mz), 1.0, 0.001);
    // Gravity points almost wholly along negative z, so the tilt has to show up as small means on
    // x and y.
    EXPECT_LT(mz, -0.99);
    EXPECT_GT(std::abs(mx) + std::abs(my), 0.005);  // tilted, not flat
    double vz = 0;
    for (const auto& r : s) vz += (r.z - mz) * (r.z - mz);
    EXPECT_NEAR(std::sqrt(vz / n), 0.0015, 0.0001);
}

TEST(SignalModel, SameSeedSameStreamAndOtherSeedDiffers) {
    SignalModel a(42), b(42), c(43);
    for (auto* m : {&a, &b, &c}) {
        m->addKnock(100'000'000, 0.08);
        m->addKeystroke(300'000'000);
    }
    const auto sa = a.stream(800), sb = b.stream(800), sc = c.stream(800);
    int differing = 0;
    for (std::size_t i = 0; i < sa.size(); ++i) {
        EXPECT_EQ(sa[i].tNs, sb[i].tNs);
        EXPECT_EQ(sa[i].z, sb[i].z);
        differing += sa[i].z != sc[i].z;
    }
    EXPECT_GT(differing, 700);
}

TEST(SignalModel, StreamTimesFollowTheRate) {
    SignalModel m;
    const auto s = m.stream(797, 796.3, 5'000);
    EXPECT_EQ(s.front().tNs, 5'000);
    // 1e9 / 796.3 is 1'255'808.1 ns, so the first step is 1'255'808. The last check allows 1 ns
    // over all 796 steps, which rounded steps added up would miss by dozens.
    EXPECT_EQ(s[1].tNs - s[0].tNs, 1'255'808);
    EXPECT_NEAR(static_cast<double>(s.back().tNs - s.front().tNs), 796 * 1e9 / 796.3, 1.0);
}

TEST(SignalModel, KnockHighPassedPeakMatchesRequestOnItsAxis) {
    struct Case {
        double g;
        SignalAxis axis;
    };
    for (const Case c : {Case{0.08, SignalAxis::z}, Case{0.02, SignalAxis::x},
                         Case{0.3, SignalAxis::y}, Case{0.01, SignalAxis::z}}) {
        SCOPED_TRACE(c.g);
        double sum = 0;
        // Twelve steps of 104'651 ns add up to 1'255'812 ns, about one sample period at 796.3 Hz,
        // so the onsets sweep across a whole period.
        const int trials = 12;
        for (int k = 0; k < trials; ++k) {
            SignalModelOptions o;
            o.noiseG = 0;  // measure the knock alone
            SignalModel m(o);
            // Onsets at different sub-sample offsets.
            ASSERT_TRUE(m.addKnock(200'000'000 + k * 104'651, c.g, c.axis));
            const auto p = highPassedPeaks(m.stream(400), 10);
            const double on = c.axis == SignalAxis::x ? p.x : c.axis == SignalAxis::y ? p.y : p.z;
            const double off = c.axis == SignalAxis::x ? p.z : p.x;
            // Samples may fall beside the true peak, so a single trial gets 20 percent of room,
            // while the mean over the offsets must come within 5 percent.
            EXPECT_NEAR(on, c.g, 0.2 * c.g);
            EXPECT_LT(off, 1e-6);
            sum += on;
        }
        EXPECT_NEAR(sum / trials, c.g, 0.05 * c.g);
    }
}

TEST(SignalModel, KnockRingsAt180HzAndDiesWithinAFewDecays) {
    SignalModelOptions o;
    o.noiseG = 0;
    SignalModel m(o);
    const int64_t t0 = 1'000'000'000;
    m.addKnock(t0, 0.1);
    const double gz = o.gravity.z;
    // Continuous-time probe: a zero crossing every half period of 180 Hz.
    const auto at = [&](double s) { return m.clean(t0 + static_cast<int64_t>(s * 1e9)).z - gz; };
    // A quarter period after the onset the wave is at a positive crest, and half a period later at
    // a negative one.
    EXPECT_GT(at(0.25 / 180), 0);
    EXPECT_LT(at(0.75 / 180), 0);
    EXPECT_GT(at(1.25 / 180), 0);
    // Both probes sit on the same phase, eight periods or 44.4 ms apart, so their ratio is the
    // decay alone: exp(-5.56), about 0.0039 with a decay time of 8 ms.
    EXPECT_NEAR(std::abs(at(8.25 / 180)) / std::abs(at(0.25 / 180)), std::exp(-8.0 / 180 / 0.008),
                1e-6);
    EXPECT_EQ(m.activeTransients(), 1u);
    // The probes with clean() have left the knock in the table; it is sample() at a time 100 ms
    // past the onset that drops it.
    m.sample(t0 + 100'000'000);
    EXPECT_EQ(m.activeTransients(), 0u);
    EXPECT_DOUBLE_EQ(m.clean(t0 + 100'000'000).z, gz);
}

TEST(SignalModel, KeystrokesFallInTheirRangeAfterKeyDown) {
    SignalModelOptions o;
    o.noiseG = 0;
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        o.seed = seed;
        SignalModel m(o);
        const int64_t down = 100'000'000;
        ASSERT_TRUE(m.addKeystroke(down));
        // Nothing before 5 ms.
        for (int64_t t = down - 1'000'000; t < down + 5'000'000; t += 100'000)
            EXPECT_DOUBLE_EQ(m.clean(t).z, o.gravity.z);
        bool started = false;
        for (int64_t t = down; t <= down + 15'500'000; t += 100'000)
            started = started || m.clean(t).z != o.gravity.z;
        EXPECT_TRUE(started);
        const auto p = highPassedPeaks(m.stream(300), 10);
        // A keystroke moves both y and z, so the two peaks are combined. The range of 0.005 to
        // 0.04 g is widened by 30 percent each way, to 0.0035 and 0.052.
        const double peak = std::sqrt(p.y * p.y + p.z * p.z);
        EXPECT_GT(peak, 0.005 * 0.7);
        EXPECT_LT(peak, 0.04 * 1.3);
    }
}

TEST(SignalModel, HapticIsAboutTheRequestedStrength) {
    SignalModelOptions o;
    o.noiseG = 0;
    SignalModel m(o);
    m.addHaptic(100'000'000);
    const auto p = highPassedPeaks(m.stream(300), 10);
    EXPECT_NEAR(std::sqrt(p.x * p.x + p.z * p.z), 0.01, 0.003);
}

TEST(SignalModel, FullTableRefusesAndFreesAsTransientsEnd) {
    SignalModel m;
    for (std::size_t i = 0; i < SignalModel::kCapacity; ++i) ASSERT_TRUE(m.addKnock(0, 0.01));
    EXPECT_FALSE(m.addKnock(0, 0.01));
    EXPECT_FALSE(m.addKeystroke(0));
    m.sample(1'000'000'000);
    EXPECT_EQ(m.activeTransients(), 0u);
    EXPECT_TRUE(m.addKnock(2'000'000'000, 0.01));
    // Only one knock is in the table here, so the refusal is due to the strength not being a
    // number and not to a lack of room.
    EXPECT_FALSE(m.addKnock(0, std::nan("")));
}
