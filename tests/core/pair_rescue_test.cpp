/*
 * Checks how a weak second tap is found after a single tap. Fed envelope samples pass through a
 * short delay line, crests that reach a fraction of their threshold enter a ring of candidates,
 * and rescue() picks one by gap, strength, direction and blocking times. Feeder drives the feeding
 * half, while Scene sets the anchor axis and ring directly to test the choice alone; one test near
 * the end joins both halves. PairRescueTrace::sink is shared by the whole program, so a test that
 * sets it has to clear it again.
 */
#include "core/DetectorPairRescue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/DSPTuning.hpp"
#include "core/DetectorConfig.hpp"
#include "core/PairRescueTrace.hpp"

namespace vesk {
namespace {

// Times are in nanoseconds, so this is one millisecond.
constexpr std::int64_t ms = 1'000'000;
// As an end time it means that the blocking period is long over; as a start time it exercises the
// lower end of the range.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// 1e9 / 796.3, cut to a whole number of nanoseconds.
constexpr std::int64_t step = 1'255'808;  // about one sample at 796.3 Hz

// Feeds an envelope sequence, one sample per value, on the z axis with no line-likeness.
struct Feeder {
  PairRescue rescue;
  DSPTuning tuning = DSPTuning::lapPairingExperiment();
  DetectorConfig config;
  // Raised before each feed, so the sample with 0-based number k has index k + 1 and time k *
  // step. Anchor captures count in indices, expected crest times in sample numbers.
  std::int64_t index = 0;
  std::int64_t t = 0;

  explicit Feeder(std::int64_t lookahead = 8) : rescue(lookahead) {}

  // The default threshold of 0.032 puts the candidate limit at 0.016, half of it, which the crest
  // shapes below rely on.
  void feed(double env, double thr = 0.032) {
    ++index;
    rescue.feed(index, t, env, thr, 0.5, 0, 0, 1, tuning, config);
    t += step;
  }
  // candidate(0) is the oldest entry, so the times come out in the order of feeding.
  std::vector<std::int64_t> times() const {
    std::vector<std::int64_t> out;
    for (std::int64_t i = 0; i < rescue.count; ++i) out.push_back(rescue.candidate(i).tNs);
    return out;
  }
};

TEST(PairRescue, LookaheadIsClampedAndSizesTheDelayLine) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 1}, {-3, 1}, {1, 1}, {8, 8}, {64, 64}, {100, 64}};
  for (const auto& [requested, used] : cases) {
    const PairRescue r(requested);
    EXPECT_EQ(r.lookahead, used) << requested;
    // Two entries more than the lookahead: one for the sample before the crest and one for the
    // crest itself. A request of 100 is cut to 64 and gives 66 entries.
    EXPECT_EQ(r.delayT.size(), static_cast<std::size_t>(used + 2));
    EXPECT_EQ(r.delayEnv.size(), static_cast<std::size_t>(used + 2));
    EXPECT_EQ(r.delayThr.size(), static_cast<std::size_t>(used + 2));
    // The ring has a fixed size that does not depend on the lookahead.
    EXPECT_EQ(r.ring.size(), 512u);
    EXPECT_EQ(r.count, 0);
    EXPECT_FALSE(r.anchorAxisDueIndex);
    EXPECT_FALSE(r.anchorAxisValid);
  }
}

TEST(PairRescue, CrestsNeedAFullDelayLine) {
  Feeder f;  // L = 8: ten entries
  // The peak is sample 1. It can be judged only when sample 0 before it and samples 2 to 9 after
  // it are all in the line, which takes the tenth feed.
  const double envs[] = {0.0, 0.03, 0.0, 0, 0, 0, 0, 0, 0};
  for (double e : envs) f.feed(e);
  EXPECT_EQ(f.rescue.count, 0) << "nine samples cannot fill the line";
  f.feed(0.0);
  ASSERT_EQ(f.rescue.count, 1);
  const PairRescueCandidate& c = f.rescue.candidate(0);
  // The candidate carries the time of the crest, not the time of the later sample that confirmed
  // it.
  EXPECT_EQ(c.tNs, 1 * step);
  EXPECT_EQ(c.amplitude, 0.03);
  EXPECT_EQ(c.threshold, 0.032);
  EXPECT_EQ(c.rect, 0.5);
  EXPECT_EQ(c.uz, 1.0);
}

struct ShapeCase {
  const char* name;
  std::vector<double> envelope;
  std::vector<std::int64_t> crestSamples;  // 0-based sample numbers
};

// A crest is at least as high as the sample before it and strictly higher than the one after. The
// uneven comparison gives a plateau exactly one crest, at its last sample, and gives a flat or
// still rising envelope none.
TEST(PairRescue, CrestShapes) {
  const ShapeCase cases[] = {
      {"flat never crests", std::vector<double>(30, 0.03), {}},
      {"plateau then fall: the last plateau sample", {0, 0.02, 0.03, 0.03, 0.03, 0.01, 0}, {4}},
      {"rise never crests", {0, 0.01, 0.02, 0.03, 0.04, 0.04}, {}},
      {"below the candidate fraction", {0, 0.0159, 0}, {}},
      {"exactly the candidate fraction", {0, 0.016, 0}, {1}},
      {"two crests", {0, 0.03, 0.01, 0.02, 0.0}, {1, 3}},
      {"a fall after two equal samples", {0.03, 0.03, 0.01}, {1}},
      {"a plateau that rises again is no crest", {0, 0.03, 0.03, 0.04, 0.04}, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Feeder f(1);  // three entries: a crest is judged as soon as the sample after it arrives
    for (double e : tc.envelope) f.feed(e);
    std::vector<std::int64_t> expected;
    // Feeder starts at time 0, so the sample number times step is the crest time.
    for (auto s : tc.crestSamples) expected.push_back(s * step);
    EXPECT_EQ(f.times(), expected);
  }
}

TEST(PairRescue, ZeroCandidateFractionCollectsNothing) {
  Feeder f(1);
  // A fraction of 0 turns collecting off. Taken as a plain limit it would let the 0.5 crest
  // through.
  f.tuning.pairRescueCandidateFraction = 0;
  for (double e : {0.0, 0.5, 0.0, 0.0}) f.feed(e);
  EXPECT_EQ(f.rescue.count, 0);
}

TEST(PairRescue, RingKeepsTheNewestAndEvictsOldCandidates) {
  PairRescue r(8);
  // Each time equals its append number, so the survivors are easy to check: 600 - 512 = 88 is the
  // oldest one left.
  for (std::int64_t i = 0; i < 600; ++i) r.append({i, 0.1, 0.032, 0.5, 0, 0, 1});
  EXPECT_EQ(r.count, 512);
  EXPECT_EQ(r.candidate(0).tNs, 88);
  EXPECT_EQ(r.candidate(511).tNs, 599);
  // Eviction drops times strictly below the limit. 88 to 99 are 12 entries, so 500 remain and the
  // candidate at 100 stays.
  r.evict(100);
  EXPECT_EQ(r.count, 500);
  EXPECT_EQ(r.candidate(0).tNs, 100);
  r.evict(kMax);
  EXPECT_EQ(r.count, 0);
  // An emptied ring must accept new entries wherever its start happens to lie after wrapping.
  r.append({7, 0.1, 0.032, 0.5, 0, 0, 1});
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(r.candidate(0).tNs, 7);
}

TEST(PairRescue, FeedEvictsBeyondTheGroupHorizon) {
  Feeder f(1);
  // Crest, then a long quiet stretch, then another crest: the first one is too old (over
  // maxInterTapNs + confirmWindowNs = 440 ms) to serve a group that closes after the second.
  for (double e : {0.0, 0.03, 0.0}) f.feed(e);
  // 400 quiet samples last about 502 ms, longer than the 440 ms horizon. The second crest is then
  // sample 3 + 400 = 403.
  for (int i = 0; i < 400; ++i) f.feed(0);
  for (double e : {0.03, 0.0, 0.0}) f.feed(e);
  ASSERT_EQ(f.rescue.count, 1);
  EXPECT_EQ(f.rescue.candidate(0).tNs, 403 * step);
}

TEST(PairRescue, FeedNearTheEndsOfTheTimeRangeSaturates) {
  Feeder f(1);
  // Subtracting the horizon from a time this low would overflow, which is undefined for signed
  // integers. It has to stop at the lowest time, which also keeps the new crest from being
  // evicted.
  f.t = kMin;
  for (double e : {0.0, 0.03, 0.0, 0.0}) f.feed(e);
  EXPECT_EQ(f.rescue.count, 1);

  PairRescue r(1);
  // The due index is the start index plus the lookahead, so it must stop at kMax and not wrap to a
  // negative index that is already past.
  r.scheduleAnchorCapture(kMax);
  EXPECT_EQ(r.anchorAxisDueIndex, kMax);
}

TEST(PairRescue, AnchorAxisIsCapturedLookaheadSamplesAfterTheGroupStart) {
  Feeder f(8);
  f.rescue.scheduleAnchorCapture(5);
  // 5 + 8 = 13. Index 12 must therefore still leave the axis invalid.
  EXPECT_EQ(f.rescue.anchorAxisDueIndex, 13);
  // feed() raises the index first, so 11 makes the next sample number 12.
  f.index = 11;
  f.feed(0);  // index 12
  EXPECT_FALSE(f.rescue.anchorAxisValid);
  // Calls the rescue directly because Feeder can only pass the z axis, and the captured axis has
  // to be told apart from it.
  f.rescue.feed(13, 0, 0, 0.032, 0.2, 0.6, 0.8, 0, f.tuning, f.config);
  EXPECT_TRUE(f.rescue.anchorAxisValid);
  // Clearing the due index makes the capture happen once, which protects the axis from the samples
  // that follow.
  EXPECT_FALSE(f.rescue.anchorAxisDueIndex);
  EXPECT_EQ(f.rescue.anchorUX, 0.6);
  EXPECT_EQ(f.rescue.anchorUY, 0.8);
  // Later samples do not move it.
  f.rescue.feed(14, 0, 0, 0.032, 0.2, 1, 0, 0, f.tuning, f.config);
  EXPECT_EQ(f.rescue.anchorUX, 0.6);

  // Cancelling also drops an axis that has already been captured, so a new group cannot use the
  // direction of the previous one.
  f.rescue.cancelAnchorCapture();
  EXPECT_FALSE(f.rescue.anchorAxisValid);
  f.rescue.scheduleAnchorCapture(20);
  // clear() must drop the pending capture as well as the delay line; a leftover due index would
  // capture an axis for a group that no longer exists.
  f.rescue.clear();
  EXPECT_FALSE(f.rescue.anchorAxisDueIndex);
  EXPECT_EQ(f.rescue.anchorUX, 0.0);
  EXPECT_EQ(f.rescue.anchorUY, 0.0);
  EXPECT_EQ(f.rescue.anchorUZ, 0.0);
  EXPECT_EQ(f.rescue.delayFilled, 0);
  EXPECT_EQ(f.rescue.delayHead, 0);
}

// A rescue scene: a tap at a = 10 s with strength s = 0.1 on z, and one crest.
struct Scene {
  PairRescue rescue{8};
  DSPTuning tuning = DSPTuning::lapPairingExperiment();
  DetectorConfig config;
  std::int64_t a = 10'000 * ms;
  double s = 0.05;
  std::int64_t refractoryUntil = kMin;
  std::int64_t gateUntil = kMin;

  // Sets a valid z axis by hand, standing in for scheduleAnchorCapture() and the feeds that would
  // deliver it.
  Scene() {
    rescue.anchorUX = 0;
    rescue.anchorUY = 0;
    rescue.anchorUZ = 1;
    rescue.anchorAxisValid = true;
  }
  // Works on a const scene, so a search cannot change the ring or the anchor.
  std::optional<PairRescueCandidate> run() const {
    return rescue.rescue(a, s, refractoryUntil, gateUntil, tuning, config);
  }
};

// ux is worked out from uz to keep the axis at unit length. Against the anchor axis (0, 0, 1) the
// cosine is then just uz; for 0.69, ux is about 0.724. max() keeps a rounding error from putting a
// negative number under the root.
PairRescueCandidate crest(std::int64_t tNs, double amplitude, double rect = 0.5, double uz = 1.0) {
  const double ux = std::sqrt(std::max(0.0, 1 - uz * uz));
  return {tNs, amplitude, 0.032, rect, ux, 0, uz};
}

TEST(PairRescue, AcceptsASecondTapBelowTheThreshold) {
  Scene scene;
  // 60 % of the threshold, 150 ms after, 38 % of the anchor's strength.
  const auto c = crest(scene.a + 150 * ms, 0.6 * 0.032);
  scene.rescue.append(c);
  std::vector<PairRescueTrace::Record> traced;
  PairRescueTrace::sink = [&](const PairRescueTrace::Record& r) { traced.push_back(r); };
  EXPECT_EQ(scene.run(), c);
  // Cleared before the ASSERT below, because a failed ASSERT leaves the test at once and the sink
  // would keep a reference to a dead local vector.
  PairRescueTrace::sink = nullptr;
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_EQ(traced[0], (PairRescueTrace::Record{scene.a, 0.05, c.tNs, c.amplitude, 0.032, 0.5}));
  // The ring is left alone: the crest can serve again.
  EXPECT_EQ(scene.rescue.count, 1);
  EXPECT_EQ(scene.run(), c);
}

struct RefusalCase {
  const char* name;
  // Changes the scene, the crest or both before the crest is added. A change to the crest made
  // after append() would not reach the ring.
  std::function<void(Scene&, PairRescueCandidate&)> change;
  bool rescued;
};

// Each row starts from an accepted crest and changes one condition, so a refusal points to a
// single rule. The gap limits of 100 ms and 220 ms are inclusive, and blocking periods end exactly
// at their until time.
TEST(PairRescue, EligibilityTable) {
  const RefusalCase cases[] = {
      {"baseline", [](Scene&, PairRescueCandidate&) {}, true},
      {"90 ms is below the minimum gap", [](Scene& s, PairRescueCandidate& c) { c.tNs = s.a + 90 * ms; }, false},
      {"exactly the minimum gap", [](Scene& s, PairRescueCandidate& c) { c.tNs = s.a + 100 * ms; }, true},
      {"exactly the maximum gap", [](Scene& s, PairRescueCandidate& c) { c.tNs = s.a + 220 * ms; }, true},
      {"230 ms is beyond the maximum gap", [](Scene& s, PairRescueCandidate& c) { c.tNs = s.a + 230 * ms; }, false},
      {"before the anchor", [](Scene& s, PairRescueCandidate& c) { c.tNs = s.a - 150 * ms; }, false},
      {"45 % of its threshold", [](Scene&, PairRescueCandidate& c) { c.amplitude = 0.45 * c.threshold; }, false},
      {"exactly half its threshold", [](Scene&, PairRescueCandidate& c) { c.amplitude = 0.5 * c.threshold; }, true},
      {"25 % of the anchor", [](Scene& s, PairRescueCandidate& c) { s.s = c.amplitude / 0.25; }, false},
      {"30 % of the anchor", [](Scene& s, PairRescueCandidate& c) { s.s = c.amplitude / 0.3; }, true},
      {"anchor fraction off", [](Scene& s, PairRescueCandidate& c) {
         s.tuning.pairRescueAnchorFraction = 0;
         c.amplitude = 0.02;
       }, true},
      {"too line-like", [](Scene& s, PairRescueCandidate& c) {
         s.tuning.pairRescueRectMax = 0.4;
         c.rect = 0.5;
       }, false},
      {"rect exactly at the maximum", [](Scene& s, PairRescueCandidate& c) {
         // The maximum itself is still allowed; only larger values are refused.
         s.tuning.pairRescueRectMax = 0.5;
         c.rect = 0.5;
       }, true},
      {"inside the refractory time", [](Scene& s, PairRescueCandidate& c) { s.refractoryUntil = c.tNs + 1; }, false},
      {"at the end of the refractory time", [](Scene& s, PairRescueCandidate& c) { s.refractoryUntil = c.tNs; }, true},
      {"inside the input gate", [](Scene& s, PairRescueCandidate& c) { s.gateUntil = c.tNs + 1; }, false},
      {"at the end of the input gate", [](Scene& s, PairRescueCandidate& c) { s.gateUntil = c.tNs; }, true},
      {"perpendicular motion", [](Scene&, PairRescueCandidate& c) { c = crest(c.tNs, c.amplitude, 0.5, 0.0); }, false},
      {"opposite direction along the line", [](Scene&, PairRescueCandidate& c) { c.uz = -1; }, true},
      {"cosine just under 0.7", [](Scene&, PairRescueCandidate& c) { c = crest(c.tNs, c.amplitude, 0.5, 0.69); }, false},
      {"cosine exactly 0.7", [](Scene&, PairRescueCandidate& c) {
         // Against the anchor axis (0, 0, 1) the dot product is exactly 0.7, and the limit itself
         // passes.
         c.ux = 0;
         c.uz = 0.7;
       }, true},
      {"direction test off", [](Scene& s, PairRescueCandidate& c) {
         s.tuning.pairRescueCosMin = 0;
         c = crest(c.tNs, c.amplitude, 0.5, 0.0);
       }, true},
      {"anchor axis not captured yet", [](Scene& s, PairRescueCandidate&) { s.rescue.anchorAxisValid = false; }, false},
      {"anchor axis not needed without the direction test", [](Scene& s, PairRescueCandidate&) {
         // With the direction test off nothing needs the anchor axis, so a missing capture must
         // not block the rescue.
         s.rescue.anchorAxisValid = false;
         s.tuning.pairRescueCosMin = 0;
       }, true},
      {"effective gap windows are used", [](Scene& s, PairRescueCandidate& c) {
         // The 170 ms gap would pass under the usual 220 ms limit. The refusal shows that the
         // limit is read from the config given to the call.
         s.config.maxInterTapNs = 160 * ms;
         c.tNs = s.a + 170 * ms;
       }, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Scene scene;
    PairRescueCandidate c = crest(scene.a + 150 * ms, 0.6 * 0.032);
    tc.change(scene, c);
    scene.rescue.append(c);
    const auto chosen = scene.run();
    EXPECT_EQ(chosen.has_value(), tc.rescued);
    if (chosen) {
      // Compares the whole candidate, so the result must be the stored crest with no field
      // altered.
      EXPECT_EQ(*chosen, c);
    }
  }
}

TEST(PairRescue, RankingPrefersStrictlyBetterCandidates) {
  Scene scene;
  // All three crests are eligible, so only the ranking decides.
  const auto first = crest(scene.a + 120 * ms, 0.03, 0.6);
  const auto lessLineLike = crest(scene.a + 150 * ms, 0.02, 0.3);
  const auto tiedRect = crest(scene.a + 180 * ms, 0.04, 0.3);
  for (const auto& c : {first, lessLineLike, tiedRect}) scene.rescue.append(c);
  // The lower rect wins, 0.3 against 0.6. The third crest ties at 0.3 and is stronger, but a tie
  // does not displace the earlier choice.
  EXPECT_EQ(scene.run(), lessLineLike);
  scene.tuning.pairRescueRankByRect = false;
  // Without ranking by rect the largest amplitude wins, here 0.04.
  EXPECT_EQ(scene.run(), tiedRect);

  Scene ties;
  ties.tuning.pairRescueRankByRect = false;
  const auto a = crest(ties.a + 120 * ms, 0.03);
  const auto b = crest(ties.a + 150 * ms, 0.03);
  ties.rescue.append(a);
  ties.rescue.append(b);
  // With equal amplitudes the earlier crest stays chosen, so the result does not waver between
  // equals.
  EXPECT_EQ(ties.run(), a);
}

TEST(PairRescue, NoCandidateNoRescueAndNoTrace) {
  Scene scene;
  int calls = 0;
  PairRescueTrace::sink = [&](const PairRescueTrace::Record&) { ++calls; };
  EXPECT_FALSE(scene.run());
  // The ring is no longer empty, but 90 ms lies under the minimum gap. An ineligible crest must be
  // as silent in the trace as no crest at all.
  scene.rescue.append(crest(scene.a + 90 * ms, 0.03));
  EXPECT_FALSE(scene.run());
  PairRescueTrace::sink = nullptr;
  EXPECT_EQ(calls, 0);
}

TEST(PairRescue, WindowEndsSaturateAtTheEndsOfTheTimeRange) {
  Scene late;
  late.a = kMax - 50 * ms;  // a + min lies beyond the range: nothing can qualify
  // The real gap is only 50 ms. If the lower window end simply stopped at kMax, this crest would
  // seem to lie on it and be accepted.
  late.rescue.append(crest(kMax, 0.03));
  EXPECT_FALSE(late.run());

  Scene edge;
  // The true gap is 150 ms, so cutting the upper end to kMax loses nothing.
  edge.a = kMax - 150 * ms;  // a + max saturates; a crest at the last time still fits
  const auto c = crest(kMax, 0.03);
  edge.rescue.append(c);
  EXPECT_EQ(edge.run(), c);

  Scene early;
  // Here the sums stay in range, but the difference between a crest and kMin must not be mistaken
  // for a gap before the anchor.
  early.a = kMin;
  early.rescue.append(crest(kMin + 150 * ms, 0.03));
  EXPECT_TRUE(early.run());
}

TEST(PairRescue, FedCrestRescuesASingleTap) {
  // End to end through the feed: a tap crest, then a weaker crest 150 ms later along the
  // same axis.
  Feeder f(8);
  const std::int64_t tapSample = 5;
  std::vector<double> env(300, 0.0);
  env[tapSample] = 0.05;
  // 150 ms / step rounds down to 119, so the second crest is sample 5 + 119 + 1 = 125, which is
  // 120 steps or about 150.7 ms after the tap.
  const std::int64_t second = tapSample + 150 * ms / step + 1;  // just past 150 ms
  env[static_cast<std::size_t>(second)] = 0.6 * 0.032;
  for (std::size_t i = 0; i < env.size(); ++i) {
    // Runs before the feed, so index + 1 is the index that the tap sample is about to get. The
    // axis is then due at 6 + 8 = 14.
    if (static_cast<std::int64_t>(i) == tapSample) f.rescue.scheduleAnchorCapture(f.index + 1);
    f.feed(env[i]);
  }
  // The tap itself is also a candidate, since the 300 samples span about 375 ms and nothing is
  // evicted. Its gap of 0 keeps it from being chosen as its own second tap.
  ASSERT_EQ(f.rescue.count, 2);
  EXPECT_TRUE(f.rescue.anchorAxisValid);
  const auto chosen = f.rescue.rescue(tapSample * step, 0.05, kMin, kMin, f.tuning, f.config);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->tNs, second * step);
}

TEST(PairRescueTrace, RecordReadOuts) {
  PairRescueTrace::Record r{1'000'000'000, 0.04, 1'150'000'000, 0.02, 0.032, 0.5};
  // The crest amplitude divided by that of the anchor: 0.02 / 0.04.
  EXPECT_EQ(r.ratio(), 0.5);
  EXPECT_EQ(r.interTapNs(), 150'000'000);
  EXPECT_EQ(r.line(),
            "RESCUE anchorTNs=1000000000 anchorAmp=0.040000 crestTNs=1150000000 crestAmp=0.020000 "
            "ratio=0.5000 thr=0.032000 rect=0.5000 dtMs=150.0");
  // An anchor amplitude of 0 must read as positive infinity and print as "inf", so a trace line
  // can still be written.
  r.anchorAmplitude = 0;
  EXPECT_TRUE(std::isinf(r.ratio()));
  EXPECT_GT(r.ratio(), 0);
  EXPECT_NE(r.line().find("ratio=inf "), std::string::npos);
  r.anchorTNs = -5;
  // The difference is -2,000,000,118 ns, printed as -2000.0 ms. A crest before the anchor keeps
  // its sign in the trace.
  r.crestTNs = -2'000'000'123;
  EXPECT_NE(r.line().find("anchorTNs=-5 "), std::string::npos);
  EXPECT_NE(r.line().find("crestTNs=-2000000123 "), std::string::npos);
  EXPECT_NE(r.line().find("dtMs=-2000.0"), std::string::npos);
}

}  // namespace
}  // namespace vesk
