#pragma once
// Pair rescue completes a double tap whose second tap stayed below the onset threshold, as
// happens with knocks on a machine resting on a lap. While it is on, the detector remembers
// recent envelope crests with the polarization of the motion around them; when a group of
// exactly one tap closes, a remembered crest that fits the timing, strength and direction of
// the first tap becomes its second tap.
//
// One value per detector, touched only inside the detector's operations. Everything is
// allocated at construction; feeding a sample is constant work and allocates nothing.
#include <cstdint>
#include <optional>
#include <vector>

namespace vesk {

struct DSPTuning;
struct DetectorConfig;

struct PairRescueCandidate {
  std::int64_t tNs = 0;    // the crest sample
  double amplitude = 0;    // envelope at the crest, g
  double threshold = 0;    // onset threshold in force at the crest, g
  double rect = 0;         // rectilinearity when the crest was evaluated
  double ux = 0, uy = 0, uz = 0;  // polarization axis when the crest was evaluated

  bool operator==(const PairRescueCandidate&) const = default;
};

struct PairRescue {
  static constexpr std::int64_t ringCapacity = 512;
  static constexpr std::int64_t minLookahead = 1;
  static constexpr std::int64_t maxLookahead = 64;

  std::vector<PairRescueCandidate> ring;  // always ringCapacity slots
  std::int64_t start = 0;                 // oldest candidate
  std::int64_t count = 0;                 // candidates held
  // Delay line of lookahead + 2 recent samples, so a crest is judged once the polarization
  // read covers the motion after it.
  std::vector<std::int64_t> delayT;
  std::vector<double> delayEnv;
  std::vector<double> delayThr;
  std::int64_t delayHead = 0;    // next slot to write; the oldest entry once full
  std::int64_t delayFilled = 0;  // entries written, at most lookahead + 2
  std::int64_t lookahead = 1;    // clamped to 1...64 at construction
  std::optional<std::int64_t> anchorAxisDueIndex;
  double anchorUX = 0, anchorUY = 0, anchorUZ = 0;
  bool anchorAxisValid = false;

  explicit PairRescue(std::int64_t lookahead);

  // Keeps the newest ringCapacity candidates.
  void append(const PairRescueCandidate& candidate);
  // Drops the oldest candidates while they are older than tNs.
  void evict(std::int64_t beforeNs);

  // A group starts at the detector's sampleIndex: the anchor axis is captured `lookahead`
  // samples later and is invalid until then.
  void scheduleAnchorCapture(std::int64_t sampleIndex);
  // The group was cleared or closed.
  void cancelAnchorCapture();
  // Drop of the signal state and reset: empties the ring and the delay line, cancels the
  // capture and forgets the anchor axis. Stale slots are overwritten later.
  void clear();

  // Once per finite sample while rescue is enabled, after the sample's threshold is known.
  // `rect` and the axis are the signal chain's current polarization (0 and (0, 0, 1) without
  // a tracker); `config` is the detector's effective configuration.
  void feed(std::int64_t sampleIndex, std::int64_t tNs, double envelope, double threshold,
            double rect, double ax, double ay, double az, const DSPTuning& tuning,
            const DetectorConfig& config);

  // When a group of one tap (at anchorTNs with held peak anchorStrength) closes: the crest
  // that becomes its second tap, if any. Calls PairRescueTrace::sink for a rescue. The ring
  // is left as it is, so a crest can serve again for a later single tap.
  std::optional<PairRescueCandidate> rescue(std::int64_t anchorTNs, double anchorStrength,
                                            std::int64_t refractoryUntilNs,
                                            std::int64_t gateUntilNs, const DSPTuning& tuning,
                                            const DetectorConfig& config) const;

  // The i-th held candidate, oldest first (0 <= i < count).
  const PairRescueCandidate& candidate(std::int64_t i) const;
};

}  // namespace vesk
