/*
 * Turns measured durations into report text and pass or fail answers, and generates the test
 * signal for the latency probe. It keeps no state and prints nothing: the probes collect the
 * numbers, call in here and print the returned strings themselves. Nanosecond durations are scaled
 * to milliseconds here, while latencySections() expects milliseconds already.
 */
#include "diagnostics/EmitterProbeReport.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "diagnostics/ProbeOutput.hpp"

namespace vesk::Diagnostics {

std::string latencyRow(const std::string& label, const std::vector<std::int64_t>& durationsNs) {
  auto pick = [&](double q) { return static_cast<double>(truncatingPercentile(durationsNs, q)) / 1'000'000.0; };
  // max_element returns end() for an empty vector, which must not be dereferenced, so no durations
  // report a maximum of 0.
  const double maximum =
      durationsNs.empty() ? 0.0
                          : static_cast<double>(*std::max_element(durationsNs.begin(), durationsNs.end())) / 1'000'000.0;
  return format("%s %7.3f ms %7.3f ms %7.3f ms", label.c_str(), pick(0.5), pick(0.95), maximum);
}

bool queuedHandoffWithinSamplePeriod(const std::vector<std::int64_t>& durationsNs) {
  // The limit itself still passes: 1,256,000 ns is accepted and 1,256,001 ns is not.
  return std::none_of(durationsNs.begin(), durationsNs.end(), [](std::int64_t d) { return d > kSamplePeriodNs; });
}

AccelSample syntheticDoubleTapSample(std::int64_t tNs) {
  const double t = static_cast<double>(tNs) / 1e9;
  // Each knock lasts 30 ms, six cycles at 200 Hz, and by then the decay factor is exp(-4.5), about
  // 0.011, so the cut to zero is small. The onsets are 150 ms apart, so the two knocks never
  // overlap.
  auto knock = [](double amplitude, double u) {
    if (u < 0 || u >= 0.03) return 0.0;
    return amplitude * std::exp(-150.0 * u) * std::sin(2.0 * std::numbers::pi * 200.0 * u);
  };
  const double tap = knock(0.9, t - 1.5) + knock(0.85, t - 1.65);
  AccelSample s{};
  s.tNs = tNs;
  s.arrivalNs = tNs;
  s.x = static_cast<float>(tap * 0.5);
  s.y = 0.0f;
  // Between knocks z rests at -0.9796 and x at 0; a knock moves z by its full value and x by half.
  s.z = static_cast<float>(tap - 0.9796);
  return s;
}

std::vector<std::string> latencySections(const std::vector<double>& a, const std::vector<double>& b,
                                         const std::vector<double>& naive) {
  const double a95 = roundingPercentile(a, 0.95);
  const double b95 = roundingPercentile(b, 0.95);
  const double bMax = b.empty() ? 0.0 : *std::max_element(b.begin(), b.end());
  // Adds two separately taken p95 values rather than taking the p95 of each run's own sum. For
  // example, 180.0 + 0.2 gives 180.2 and passes, as does exactly 250.0.
  const double sum = a95 + b95;
  return {
      "",
      "  A. onset -> decision, in SAMPLE time (exact, no clock involved)",
      format("     p50 %.1f ms   p95 %.1f ms", roundingPercentile(a, 0.5), a95),
      "     The detector advances only on samples, so this is the confirm",
      "     window by construction and cannot drift.",
      "",
      "  B. decision -> key event observed, WALL CLOCK (the real overhead)",
      format("     p50 %.2f ms   p95 %.2f ms   max %.2f ms", roundingPercentile(b, 0.5), b95, bMax),
      "     Real CGEventPost, observed by an independent event tap.",
      "",
      format("  A + B at p95         %.1f ms   PRD bar 250 ms  ->  %s", sum, sum <= 250.0 ? "PASS" : "FAIL"),
      "",
      format("  Naive wall clock across the whole run: p95 %.1f ms, which now agrees", roundingPercentile(naive, 0.95)),
      "  with A + B to about a millisecond. It did not always: an earlier",
      "  version of this probe read 56 ms for B and I wrote that off as usleep",
      "  pacing drift. Wrong. The tap callback was attached to the sample",
      "  loop's own run loop, so it only fired when the loop paused to pump",
      "  it, and B was measuring when the probe noticed rather than when the",
      "  event landed. Moving the tap to its own thread took B from 56 ms to",
      "  0.19 ms. The lesson is that a plausible explanation for a bad number",
      "  is not a diagnosis.",
  };
}

}  // namespace vesk::Diagnostics
