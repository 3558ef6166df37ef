// TapDetector::ingest(sample:) per sample on a realistic stream: noise, double taps, single
// taps and bursts of typing with their input events, drained after every sample as the engine
// does.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/Detector.hpp"
#include "sim/SignalModel.hpp"

namespace {

constexpr std::int64_t ms = 1'000'000;

struct Stream {
  std::vector<vesk::AccelSample> samples;
  std::vector<vesk::InputEvent> inputs;  // sorted by time
};

const Stream& stream() {
  static const Stream s = [] {
    Stream out;
    vesk::platform::SignalModel model(13);
    // 16 cycles of 7 transients stay within the generator's table of live transients.
    for (int i = 0; i < 16; ++i) {
      const std::int64_t base = 300 * ms + i * 1800 * ms;
      model.addKnock(base, 0.08);
      if (i % 3 != 2) model.addKnock(base + 150 * ms, 0.06);
      for (int k = 0; k < 5; ++k) {
        const std::int64_t down = base + 700 * ms + k * 110 * ms;
        model.addKeystroke(down);
        out.inputs.push_back({down, vesk::InputEventKind::keyDown, 0});
        out.inputs.push_back({down + 50 * ms, vesk::InputEventKind::keyUp, 0});
      }
    }
    for (const auto& v : model.stream(30 * 796)) out.samples.push_back({v.tNs, v.tNs, v.x, v.y, v.z});
    return out;
  }();
  return s;
}

void run(benchmark::State& state, const vesk::DSPTuning& tuning) {
  const Stream& s = stream();
  vesk::TapDetector detector(vesk::DetectorConfig{}, tuning);
  std::size_t i = 0, j = 0;
  std::int64_t offset = 0;  // the stream repeats later in time, so samples stay in order
  const std::int64_t span = s.samples.back().tNs + 2 * ms;
  std::int64_t triggers = 0;
  for (auto _ : state) {
    const vesk::AccelSample& raw = s.samples[i];
    while (j < s.inputs.size() && s.inputs[j].tNs <= raw.tNs) {
      vesk::InputEvent in = s.inputs[j++];
      in.tNs += offset;
      detector.ingest(in);
    }
    vesk::AccelSample sample = raw;
    sample.tNs += offset;
    if (detector.ingest(sample)) ++triggers;
    benchmark::DoNotOptimize(detector.drainOnsets());
    benchmark::DoNotOptimize(detector.drainGroups());
    if (++i == s.samples.size()) {
      i = 0;
      j = 0;
      offset += span;
    }
  }
  state.counters["ns/sample"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["triggers/30s"] =
      static_cast<double>(triggers) * static_cast<double>(s.samples.size()) / static_cast<double>(state.iterations());
}

void BM_TapDetectorDefault(benchmark::State& state) { run(state, vesk::DSPTuning::defaults()); }
void BM_TapDetectorLapPairing(benchmark::State& state) { run(state, vesk::DSPTuning::lapPairingExperiment()); }

}  // namespace

BENCHMARK(BM_TapDetectorDefault);
BENCHMARK(BM_TapDetectorLapPairing);
BENCHMARK_MAIN();
