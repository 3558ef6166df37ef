#pragma once
// How hard a recording's acceleration jumps from one sample to the next.
#include <vector>

#include "core/Types.hpp"

namespace vesk::Disturbance {

// Level of sample-to-sample change, in g, that marks a recording as disturbed.
inline constexpr double confoundFloor = 0.004;

// The 99.9th percentile of the sample-to-sample change (g), samples taken in the order given;
// 0 for fewer than 400 samples.
double p999(const std::vector<AccelSample>& samples);

}  // namespace vesk::Disturbance
