#include "core/DetectorPairRescue.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/DSPTuning.hpp"
#include "core/DetectorConfig.hpp"
#include "core/PairRescueTrace.hpp"

namespace vesk {

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
  return out;
}

std::int64_t saturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kMax : kMin;
  return out;
}

}  // namespace

PairRescue::PairRescue(std::int64_t requestedLookahead)
    : ring(static_cast<std::size_t>(ringCapacity)),
      lookahead(std::clamp(requestedLookahead, minLookahead, maxLookahead)) {
  const auto n = static_cast<std::size_t>(lookahead + 2);
  delayT.assign(n, 0);
  delayEnv.assign(n, 0.0);
  delayThr.assign(n, 0.0);
}

void PairRescue::append(const PairRescueCandidate& candidate) {
  if (count == ringCapacity) {
    ring[static_cast<std::size_t>(start)] = candidate;
    start = (start + 1) % ringCapacity;
  } else {
    ring[static_cast<std::size_t>((start + count) % ringCapacity)] = candidate;
    ++count;
  }
}

void PairRescue::evict(std::int64_t beforeNs) {
  while (count > 0 && ring[static_cast<std::size_t>(start)].tNs < beforeNs) {
    start = (start + 1) % ringCapacity;
    --count;
  }
}

void PairRescue::scheduleAnchorCapture(std::int64_t sampleIndex) {
  anchorAxisDueIndex = saturatingAdd(sampleIndex, lookahead);
  anchorAxisValid = false;
}

void PairRescue::cancelAnchorCapture() {
  anchorAxisDueIndex.reset();
  anchorAxisValid = false;
}

void PairRescue::clear() {
  start = 0;
  count = 0;
  delayHead = 0;
  delayFilled = 0;
  anchorAxisDueIndex.reset();
  anchorUX = anchorUY = anchorUZ = 0;
  anchorAxisValid = false;
}

void PairRescue::feed(std::int64_t sampleIndex, std::int64_t tNs, double envelope,
                      double threshold, double rect, double ax, double ay, double az,
                      const DSPTuning& tuning, const DetectorConfig& config) {
  // The axis read L samples after the group's first onset describes the motion of that tap.
  if (anchorAxisDueIndex && sampleIndex >= *anchorAxisDueIndex) {
    anchorUX = ax;
    anchorUY = ay;
    anchorUZ = az;
    anchorAxisValid = true;
    anchorAxisDueIndex.reset();
  }

  const std::int64_t size = lookahead + 2;
  const auto head = static_cast<std::size_t>(delayHead);
  delayT[head] = tNs;
  delayEnv[head] = envelope;
  delayThr[head] = threshold;
  delayHead = (delayHead + 1) % size;
  if (delayFilled < size) ++delayFilled;

  const double fraction = tuning.pairRescueCandidateFraction;
  if (delayFilled < size || !(fraction > 0)) return;
  const auto i0 = static_cast<std::size_t>(delayHead);
  const auto i1 = static_cast<std::size_t>((delayHead + 1) % size);
  const auto i2 = static_cast<std::size_t>((delayHead + 2) % size);
  const double e = delayEnv[i1];
  // >= behind and > ahead: on a plateau followed by a fall, the plateau's last sample is the
  // crest. The crest is L samples old, so the polarization read now covers the motion after it.
  if (!(e >= delayEnv[i0] && e > delayEnv[i2] && e >= fraction * delayThr[i1])) return;

  const std::int64_t crestT = delayT[i1];
  // Nothing older can be the second tap of a group that closes after this crest.
  evict(saturatingSub(crestT, saturatingAdd(config.maxInterTapNs, config.confirmWindowNs)));
  append(PairRescueCandidate{crestT, e, delayThr[i1], rect, ax, ay, az});
}

std::optional<PairRescueCandidate> PairRescue::rescue(std::int64_t anchorTNs,
                                                      double anchorStrength,
                                                      std::int64_t refractoryUntilNs,
                                                      std::int64_t gateUntilNs,
                                                      const DSPTuning& tuning,
                                                      const DetectorConfig& config) const {
  const double cosMin = tuning.pairRescueCosMin;
  if (cosMin > 0 && !anchorAxisValid) return std::nullopt;

  // Window ends saturate, so anchors near the ends of the time range cannot overflow. An
  // earliest end beyond the range admits no time at all.
  std::int64_t earliest = 0;
  if (__builtin_add_overflow(anchorTNs, config.minInterTapNs, &earliest)) {
    if (config.minInterTapNs > 0) return std::nullopt;
    earliest = kMin;
  }
  const std::int64_t latest = saturatingAdd(anchorTNs, config.maxInterTapNs);
  const double anchorFraction = tuning.pairRescueAnchorFraction;

  const PairRescueCandidate* chosen = nullptr;
  for (std::int64_t i = 0; i < count; ++i) {
    const PairRescueCandidate& c = candidate(i);
    if (c.tNs < earliest || c.tNs > latest) continue;
    if (!(c.amplitude >= tuning.pairRescueCandidateFraction * c.threshold)) continue;
    if (anchorFraction > 0 && !(c.amplitude >= anchorFraction * anchorStrength)) continue;
    if (!(c.rect <= tuning.pairRescueRectMax)) continue;
    // A crest inside the refractory time or the input gate cannot be a tap.
    if (c.tNs < refractoryUntilNs || c.tNs < gateUntilNs) continue;
    if (cosMin > 0) {
      // Either direction along the same line counts.
      const double cosine = std::fabs(anchorUX * c.ux + anchorUY * c.uy + anchorUZ * c.uz);
      if (!(cosine >= cosMin)) continue;
    }
    if (chosen == nullptr) {
      chosen = &c;
    } else if (tuning.pairRescueRankByRect ? c.rect < chosen->rect
                                           : c.amplitude > chosen->amplitude) {
      chosen = &c;
    }
  }
  if (chosen == nullptr) return std::nullopt;

  if (PairRescueTrace::sink) {
    PairRescueTrace::sink(PairRescueTrace::Record{anchorTNs, anchorStrength, chosen->tNs,
                                                  chosen->amplitude, chosen->threshold,
                                                  chosen->rect});
  }
  return *chosen;
}

const PairRescueCandidate& PairRescue::candidate(std::int64_t i) const {
  return ring[static_cast<std::size_t>((start + i) % ringCapacity)];
}

}  // namespace vesk
