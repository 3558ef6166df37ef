// SignalChain::process per sample, on a realistic stream (noise, knocks, keystrokes).
#include <benchmark/benchmark.h>

#include <vector>

#include "core/DSP.hpp"
#include "sim/SignalModel.hpp"

namespace {

// Measures the signal chain one sample at a time, with the input built outside the timed loop. The
// first call to samples() generates a fixed 7960-sample stream and both benchmarks reuse it. Each
// run gives a fresh chain its own tuning, then cycles through that stream for as many iterations
// as the library asks.
constexpr std::int64_t ms = 1'000'000;

const std::vector<vesk::platform::SignalSample>& samples() {
  static const std::vector<vesk::platform::SignalSample> s = [] {
    vesk::platform::SignalModel model(11);
    for (int i = 0; i < 8; ++i) {
      model.addKnock((500 + 1000 * i) * ms, 0.08);
      model.addKnock((650 + 1000 * i) * ms, 0.06, vesk::platform::SignalAxis::x);
      for (int k = 0; k < 4; ++k) model.addKeystroke((800 + 1000 * i + 40 * k) * ms);
    }
    return model.stream(10 * 796);
  }();
  return s;
}

void run(benchmark::State& state, const vesk::DSPTuning& tuning) {
  const auto& input = samples();
  vesk::SignalChain chain(tuning);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& s = input[i];
    // The chain keeps its state when the input wraps from sample 7959 to 0; no timestamp is
    // passed, so nothing needs shifting.
    benchmark::DoNotOptimize(chain.process(s.x, s.y, s.z, false));
    if (++i == input.size()) i = 0;
  }
  state.counters["ns/sample"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SignalChainDefault(benchmark::State& state) { run(state, vesk::DSPTuning::defaults()); }

void BM_SignalChainResonatorAndTracker(benchmark::State& state) {
  vesk::DSPTuning tuning = vesk::DSPTuning::lapPairingExperiment();
  const auto& res = vesk::DSPTuning::resonatorFrontEnd();
  // Only these three fields come from the resonator preset; the rest stay as the lap pairing
  // preset set them.
  tuning.resonatorHz = res.resonatorHz;
  tuning.resonatorQ = res.resonatorQ;
  tuning.minThresholdG = res.minThresholdG;
  run(state, tuning);
}

}  // namespace

BENCHMARK(BM_SignalChainDefault);
BENCHMARK(BM_SignalChainResonatorAndTracker);
BENCHMARK_MAIN();
