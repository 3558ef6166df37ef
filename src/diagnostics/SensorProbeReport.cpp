/*
 * Turns raw numbers from the sensor probes into report lines and an exit status, without printing
 * or ending the process itself. The cycle report compares two descriptor counts taken by the
 * caller. The haptic report first reduces the samples to an envelope, takes its median as the
 * resting floor, and then looks for the highest envelope value shortly after each played pattern.
 * Nothing is kept between calls except the constant list of property keys.
 */
#include "diagnostics/SensorProbeReport.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "diagnostics/ProbeOutput.hpp"

namespace vesk::Diagnostics {

// Reading the directory takes a descriptor itself, which is counted too. It is in the count before
// and in the count after, so it cancels out in the difference.
std::int64_t openDescriptorCount() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/self/fd", ec);
  if (ec) return -1;
  std::int64_t count = 0;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return -1;
    ++count;
  }
  // A failed increment turns the iterator into the end iterator and so leaves the loop. Without
  // this check a partial count would pass for a full one.
  if (ec) return -1;
  return count;
}

ProbeReport sensorCycleReport(std::int64_t cycles, std::int64_t before, std::int64_t after) {
  ProbeReport report;
  if (before < 0 || after < 0) {
    report.lines.push_back(format("  %lld cycles after warm-up: could not count open descriptors (%s), "
                                  "so nothing was measured",
                                  static_cast<long long>(cycles), before < 0 ? "before the cycles" : "after the cycles"));
    report.status = 2;
    return report;
  }
  // Keeps zero cycles from dividing by zero; for 0 or 1 cycles the plain difference is the figure
  // per cycle.
  const double divisor = cycles < 2 ? 1.0 : static_cast<double>(cycles);
  const double perCycle = static_cast<double>(after - before) / divisor;
  report.lines.push_back(format("  %lld cycles after warm-up: mach ports %lld -> %lld  (%+.2f per cycle)",
                                static_cast<long long>(cycles), static_cast<long long>(before),
                                static_cast<long long>(after), perCycle));
  // Half a descriptor per cycle is the limit, and reaching it counts as a leak. With 100 cycles,
  // 40 to 45 gives 0.05 and status 0, while 40 to 90 gives 0.50 and status 1. A falling count
  // passes.
  if (perCycle < 0.5) {
    report.lines.emplace_back("  no meaningful leak");
    report.status = 0;
  } else {
    report.lines.emplace_back("  LEAKING");
    report.status = 1;
  }
  return report;
}

const std::vector<std::string>& sensorPropertyKeys() {
  static const std::vector<std::string> keys = {
      "ReportInterval",  "BatchInterval",   "SampleRate",       "SamplingRate",        "ReportRate",
      "MaxReportRate",   "MinReportInterval", "AccelerometerRate", "Bandwidth",        "BandwidthHz",
      "LowPassCutoff",   "CutoffFrequency", "FilterBandwidth",  "FilterMode",          "AntiAliasFilter",
      "OutputDataRate",  "ODR",             "FullScaleRange",   "Range",               "Sensitivity",
      "Resolution",      "AccelerometerMode", "OperatingMode",  "PowerMode",           "PerformanceMode",
      "HighPerformanceMode", "LowNoiseMode", "SensorProperties", "Product",
  };
  return keys;
}

// Subtracting the local mean on each axis removes what is constant over 64 samples, such as
// gravity, and leaves the movement. Each point keeps the time of its centre sample, so it can be
// matched against the hit times.
std::vector<EnvelopePoint> hapticEnvelope(const std::vector<AccelSample>& samples) {
  std::vector<EnvelopePoint> points;
  const std::int64_t n = static_cast<std::int64_t>(samples.size());
  // 129 samples are the fewest that give a point: k is then 64 only. In general there are n - 128
  // points, and the window from k - 32 to k + 31 stays inside the samples.
  if (n < 129) return points;
  points.reserve(static_cast<std::size_t>(n - 128));
  for (std::int64_t k = 64; k <= n - 65; ++k) {
    double mx = 0, my = 0, mz = 0;
    for (std::int64_t j = k - 32; j <= k + 31; ++j) {
      const AccelSample& s = samples[static_cast<std::size_t>(j)];
      mx += s.x;
      my += s.y;
      mz += s.z;
    }
    mx /= 64.0;
    my /= 64.0;
    mz /= 64.0;
    const AccelSample& s = samples[static_cast<std::size_t>(k)];
    const double dx = s.x - mx, dy = s.y - my, dz = s.z - mz;
    points.push_back({s.tNs, std::sqrt(dx * dx + dy * dy + dz * dz)});
  }
  return points;
}

// With an even count this is the higher of the two middle values, not their mean: for 1, 2, 3, 4
// it is index 2, so 3.
double upperMedian(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

ProbeReport hapticReport(const std::vector<AccelSample>& samples, const std::vector<HapticHit>& hits,
                         const std::vector<std::string>& patterns) {
  ProbeReport report;
  const std::size_t n = samples.size();
  // Exactly 2000 samples are still too few. Past this point the envelope has at least 1873 points,
  // so the floor is a median of real values.
  if (n <= 2000) {
    report.lines.push_back("too few samples (" + std::to_string(n) + ")");
    report.status = 2;
    return report;
  }
  const std::vector<EnvelopePoint> envelope = hapticEnvelope(samples);
  std::vector<double> values;
  values.reserve(envelope.size());
  double maximum = 0;
  for (const EnvelopePoint& p : envelope) {
    values.push_back(p.value);
    maximum = std::max(maximum, p.value);
  }
  const double floor = upperMedian(std::move(values));

  report.lines.emplace_back("");
  report.lines.emplace_back("TAPTIC ENGINE PROBE \u2014 inside a real NSApplication, accelerometer open");
  report.lines.push_back(format("  samples            %zu", n));
  report.lines.push_back(format("  resting floor      %.5f g   (median envelope)", floor));
  report.lines.push_back(format("  session max        %.5f g", maximum));
  report.lines.emplace_back("");
  for (const std::string& pattern : patterns) {
    // The peak is taken over all hits of the pattern together, so one strong response is enough. A
    // pattern without hits keeps 0 and is reported as nothing above noise.
    double peak = 0;
    for (const HapticHit& hit : hits) {
      if (hit.pattern != pattern) continue;
      // The window is 150 ms long, both ends included, on the clock of the samples.
      const std::int64_t end = hit.tNs + 150'000'000;
      for (const EnvelopePoint& p : envelope) {
        if (p.tNs >= hit.tNs && p.tNs <= end) peak = std::max(peak, p.value);
      }
    }
    // The tiny minimum only keeps the printed ratio finite when the floor is 0; the verdict uses
    // the floor itself. With a floor of 0.002 g the peak has to exceed 0.012 g, so 0.015 g
    // registers at 7.5 times.
    const double ratio = peak / std::max(floor, 1e-9);
    const char* verdict = peak > 6.0 * floor ? "REGISTERS" : "nothing above noise";
    report.lines.push_back(format("  %-12s peak in window  %.5f g   %.1fx floor   %s", pattern.c_str(), peak, ratio, verdict));
  }
  report.lines.emplace_back("");
  report.lines.emplace_back("  A deliberate finger tap on this chassis runs a few tenths of a g.");
  report.lines.emplace_back("  Anything under about 6x the floor is not a usable stimulus.");
  // The status says that a measurement was made, not that a pattern registered.
  report.status = 0;
  return report;
}

}  // namespace vesk::Diagnostics
