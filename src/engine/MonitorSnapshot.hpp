#pragma once
// What the tap monitor and the first-run window's ring draw: a copy of the engine's read-outs,
// taken in one piece under the detector lock.
#include <cstdint>
#include <vector>

#include "core/Types.hpp"

namespace vesk {

// A closed range of engine times, both ends included.
struct GateSpan {
  std::int64_t lower = 0;
  std::int64_t upper = 0;

  bool contains(std::int64_t t) const noexcept { return lower <= t && t <= upper; }
  bool operator==(const GateSpan&) const = default;
};

struct MonitorSnapshot {
  static constexpr std::int64_t bucketWidthNs = 8'333'333;
  static constexpr int bucketCount = 512;
  // How far back the ring reaches: 512 buckets.
  static constexpr std::int64_t spanNs = bucketWidthNs * bucketCount;

  std::int64_t nowNs = 0;
  std::vector<float> envelope;  // 512 buckets, oldest first; buckets before bucket 0 read 0
  std::int64_t bucketNs = bucketWidthNs;
  std::int64_t startNs = 0;  // start of envelope[0]; negative early in the engine's life
  std::vector<OnsetEvent> onsets;
  std::vector<std::int64_t> triggers;
  std::vector<GateSpan> gateSpans;
  double threshold = 0;
  double noiseFloor = 0;

  bool operator==(const MonitorSnapshot&) const = default;
};

}  // namespace vesk
