#pragma once
// The arithmetic and report texts of the emit and latency probes, apart from the posting, so
// the bars and percentile rules can be checked on chosen numbers.
//
// Threads: pure functions; any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Types.hpp"

namespace vesk::Diagnostics {

// One accelerometer sample period: the most a queued emit may cost its caller.
inline constexpr std::int64_t kSamplePeriodNs = 1'256'000;

// label, then p50, p95 (truncating rule) and the maximum of nanosecond durations, in ms.
std::string latencyRow(const std::string& label, const std::vector<std::int64_t>& durationsNs);
// True when no queued emit took longer than one sample period (also with none at all).
bool queuedHandoffWithinSamplePeriod(const std::vector<std::int64_t>& durationsNs);

// The latency probe's synthetic double tap at sample time t: two decaying 200 Hz knocks at
// 1.5 s and 1.65 s.
AccelSample syntheticDoubleTapSample(std::int64_t tNs);

// The A, B, A + B and naive sections of the latency report (milliseconds, one entry a
// measured run), from the empty line before A to the end of the explanation.
std::vector<std::string> latencySections(const std::vector<double>& a, const std::vector<double>& b,
                                         const std::vector<double>& naive);

}  // namespace vesk::Diagnostics
