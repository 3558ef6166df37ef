// The sensor-cycle, sensor-property and haptic probes: each drives an accelerometer source of
// its own, without settings or an engine, and blocks the main thread while it waits.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/Diagnostics.hpp"
#include "diagnostics/ProbeOutput.hpp"
#include "diagnostics/SensorProbeReport.hpp"
#include "imu/AccelSource.hpp"
#include "sim/Haptics.hpp"

namespace vesk::Diagnostics {

namespace {

// In microseconds: 1250 is a nominal 800 samples per second.
constexpr std::int64_t kReportIntervalUs = 1250;

void sleepSeconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Buffered standard output, flushed when the process ends.
void bufferedLine(const std::string& text) {
  // This text waits in the stdio buffer while line writes straight to the descriptor, so mixing
  // the two can change the order of the output. finish flushes the buffer, which matters because
  // it leaves through _exit.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

// Opens and closes the same source k times, holding it open for 60 ms each time. A failed start
// ends the whole probe with status 1, since a count over fewer cycles than announced would mean
// nothing.
void cycle(AccelSource& source, std::int64_t k) {
  for (std::int64_t i = 0; i < k; ++i) {
    try {
      source.start(std::nullopt, [](const AccelSample&) {});
    } catch (const AccelSourceError& error) {
      bufferedLine("cycle " + std::to_string(i) + ": start failed: " + error.description());
      finish(1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(60'000));
    source.stop();
  }
}

}  // namespace

void sensorCycles(std::int64_t cycles) {
  AccelSource source(kReportIntervalUs);
  // Five cycles run uncounted first, so that descriptors opened once and then kept do not show up
  // as a leak in the difference.
  cycle(source, 5);
  const std::int64_t before = openDescriptorCount();
  cycle(source, cycles);
  const std::int64_t after = openDescriptorCount();
  const ProbeReport report = sensorCycleReport(cycles, before, after);
  for (const std::string& text : report.lines) line(text);
  finish(report.status);
}

void sensorProperties() {
  // Never destroyed: the source runs until the process ends.
  auto* source = new AccelSource(kReportIntervalUs);
  // The samples are dropped; the source is started only so that it can be asked for its properties
  // while running.
  try {
    source->start(std::nullopt, [](const AccelSample&) {});
  } catch (const AccelSourceError& error) {
    bufferedLine("could not start sensor: " + error.description());
    finish(1);
  }
  const std::vector<std::string>& keys = sensorPropertyKeys();
  std::size_t answered = 0;
  for (const std::string& key : keys) {
    const std::optional<std::string> value = source->property(key);
    // A key without a value is left out of the list and shows only in the totals at the end.
    if (!value) continue;
    ++answered;
    std::string padded = key;
    if (padded.size() < 22) padded.append(22 - padded.size(), ' ');
    bufferedLine("  " + padded + " = " + *value);
  }
  bufferedLine("");
  bufferedLine("  " + std::to_string(answered) + " of " + std::to_string(keys.size()) +
               " candidate keys returned a value.");
  bufferedLine("  Keys absent here are not necessarily unsupported \u2014 there is no");
  bufferedLine("  enumeration API, so this can only report what it thought to ask.");
  finish(0);
}

// Plays each pattern five times while the accelerometer records, then hands samples and hit times
// to hapticReport. With the pauses this takes about 8 seconds, nominally some 6400 samples, well
// over the 2000 the report needs.
void hapticProbe() {
  struct Collected {
    std::mutex lock;
    std::vector<AccelSample> samples;
  };
  // Reached from the accelerometer queue until the process ends, so never destroyed.
  auto* collected = new Collected();
  collected->samples.reserve(1 << 15);  // about 40 s at the nominal rate: no growth per sample
  auto* source = new AccelSource(kReportIntervalUs);
  try {
    // Runs on the accelerometer queue while this thread reads the newest time, so both sides take
    // the lock.
    source->start(std::nullopt, [collected](const AccelSample& sample) {
      std::lock_guard lock(collected->lock);
      collected->samples.push_back(sample);
    });
  } catch (const AccelSourceError& error) {
    line("accelerometer failed: " + error.description());
    finish(2);
  }

  // A quiet stretch before the first pattern, about 1200 samples, gives the median a resting level
  // to settle on.
  sleepSeconds(1.5);

  struct Pattern {
    const char* name;
    platform::HapticPattern pattern;
  };
  const Pattern patterns[] = {{"generic", platform::HapticPattern::generic},
                              {"alignment", platform::HapticPattern::alignment},
                              {"levelChange", platform::HapticPattern::levelChange}};
  platform::HapticFeedbackPerformer& performer = platform::HapticFeedbackPerformer::defaultPerformer();
  std::vector<HapticHit> hits;
  for (const Pattern& p : patterns) {
    for (int i = 0; i < 5; ++i) {
      // The time is taken from the newest sample before the pattern is played, so the hit is on
      // the same clock as the envelope and its window opens no later than the feedback. It stays 0
      // if no sample has come yet.
      std::int64_t newest = 0;
      {
        std::lock_guard lock(collected->lock);
        if (!collected->samples.empty()) newest = collected->samples.back().tNs;
      }
      hits.push_back({p.name, newest});
      performer.perform(p.pattern);
      // Longer than the 150 ms window of the report, so the response to one hit does not fall into
      // the window of the next.
      sleepSeconds(0.4);
    }
  }

  // Lets the samples after the last hit arrive, including those its envelope points need on their
  // far side.
  sleepSeconds(0.5);
  source->stop();
  std::vector<AccelSample> samples;
  {
    std::lock_guard lock(collected->lock);
    // Copied under the lock even after the stop, so the report works on a vector that no callback
    // can reach.
    samples = collected->samples;
  }
  std::vector<std::string> names;
  for (const Pattern& p : patterns) names.emplace_back(p.name);
  const ProbeReport report = hapticReport(samples, hits, names);
  for (const std::string& text : report.lines) line(text);
  finish(report.status);
}

}  // namespace vesk::Diagnostics
