#pragma once
// The arithmetic and the report texts of the sensor probes, apart from the accelerometer, so
// that the verdict rules can be checked on chosen numbers.
//
// Threads: pure functions; any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Types.hpp"

namespace vesk::Diagnostics {

struct ProbeReport {
  std::vector<std::string> lines;
  int status = 0;
};

// Open descriptors of this process (the entries of /proc/self/fd), -1 when they cannot be read.
std::int64_t openDescriptorCount();

// The sensor-cycle verdict for `cycles` cycles between two descriptor counts. A count of -1
// means it could not be read: then nothing was measured, which the report says (status 2)
// instead of computing a difference.
ProbeReport sensorCycleReport(std::int64_t cycles, std::int64_t before, std::int64_t after);

// The candidate keys of the sensor-property probe, in the order they are asked.
const std::vector<std::string>& sensorPropertyKeys();

struct HapticHit {
  std::string pattern;
  std::int64_t tNs = 0;  // the newest sample's time when the pattern was played, 0 before any
};

struct EnvelopePoint {
  std::int64_t tNs = 0;
  double value = 0;
};

// For k in [64, n - 65]: the distance of sample k from the mean of samples k-32 … k+31.
std::vector<EnvelopePoint> hapticEnvelope(const std::vector<AccelSample>& samples);

// The element at index n / 2 of the sorted values; 0 for none.
double upperMedian(std::vector<double> values);

// The report after the samples were collected: status 2 with "too few samples (n)" for 2000
// samples or fewer, otherwise the table (status 0). `patterns` in their order of play.
ProbeReport hapticReport(const std::vector<AccelSample>& samples, const std::vector<HapticHit>& hits,
                         const std::vector<std::string>& patterns);

}  // namespace vesk::Diagnostics
