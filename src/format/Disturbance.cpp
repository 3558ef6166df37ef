#include "format/Disturbance.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vesk::Disturbance {

double p999(const std::vector<AccelSample>& samples) {
  const std::size_t n = samples.size();
  if (n < 400) return 0.0;
  std::vector<double> changes;
  changes.reserve(n - 1);
  for (std::size_t i = 1; i < n; ++i) {
    // The differences are taken in single precision, as the samples are stored.
    const float dx = samples[i].x - samples[i - 1].x;
    const float dy = samples[i].y - samples[i - 1].y;
    const float dz = samples[i].z - samples[i - 1].z;
    const double x = dx, y = dy, z = dz;
    changes.push_back(std::sqrt(x * x + y * y + z * z));
  }
  // A NaN (from a corrupt record) would break the ordering the sort relies on; it counts as
  // the largest change instead.
  std::sort(changes.begin(), changes.end(), [](double a, double b) {
    return std::isnan(b) ? !std::isnan(a) : a < b;
  });
  const std::size_t m = changes.size();
  const auto scaled = static_cast<std::size_t>(static_cast<double>(m) * 0.999);
  return changes[std::min(m - 1, scaled)];
}

}  // namespace vesk::Disturbance
