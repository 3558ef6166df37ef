// Caller-side cost of HotkeyEmitter::emitAsync: what the accelerometer queue pays to hand a key
// combination to the post queue. Reports the median and the worst single call; the product
// allows at most one accelerometer sample period (1.256 ms) in the worst case.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <time.h>

#include "emit/HotkeyEmitter.hpp"

namespace {

// Posts nowhere, so the post queue drains as fast as the caller fills it and the measurement is
// the enqueue alone.
struct NullPoster final : vesk::KeyEventPosting {
  void post(const vesk::EmittedKeyEvent&) override {}
};

// CPU time of the calling thread: set against the wall time, it tells a slow call from a
// caller that was merely descheduled on a busy machine.
double threadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

void reportPercentiles(benchmark::State& state, std::vector<double>& ns) {
  if (ns.empty()) return;
  std::sort(ns.begin(), ns.end());
  state.counters["median_us"] = ns[ns.size() / 2] / 1e3;
  state.counters["p99_us"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] / 1e3;
  state.counters["worst_us"] = ns.back() / 1e3;
  state.counters["over_1256us"] = static_cast<double>(ns.end() - std::upper_bound(ns.begin(), ns.end(), 1.256e6));
}

// Idle: the post queue is empty and its thread asleep before each call, as it is when taps come
// at human pace, so every call pays the wake-up. Burst: calls follow each other back to back.
template <bool WithCombination, bool Idle>
void BM_EmitAsyncCallerCost(benchmark::State& state) {
  using Options = vesk::HotkeyEmitter::Options;
  auto emitter = vesk::HotkeyEmitter::create(vesk::HotkeySpec::recommendedDefault(), Options{true, 0, true},
                                             std::make_shared<NullPoster>(),
                                             std::make_shared<vesk::AlwaysTrustedPermission>(true),
                                             std::make_shared<vesk::StubSecureInput>(false));
  std::vector<double> ns;
  ns.reserve(1 << 20);
  std::size_t sinceDrain = 0;
  double worstCpuNs = 0;
  for (auto _ : state) {
    if constexpr (Idle) emitter->drainPending();
    const double c0 = threadCpuNs();
    const auto t0 = std::chrono::steady_clock::now();
    if constexpr (WithCombination)
      emitter->emitAsync(vesk::HotkeySpec::recommendedDefault());
    else
      emitter->emitAsync();
    const auto t1 = std::chrono::steady_clock::now();
    worstCpuNs = std::max(worstCpuNs, threadCpuNs() - c0);
    ns.push_back(static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()));
    // Taps come at human pace; keep the queue short as it would be, outside the timed call.
    if (++sinceDrain == 64) {
      state.PauseTiming();
      emitter->drainPending();
      sinceDrain = 0;
      state.ResumeTiming();
    }
  }
  emitter->drainPending();
  reportPercentiles(state, ns);
  state.counters["worst_cpu_us"] = worstCpuNs / 1e3;
}

}  // namespace

BENCHMARK(BM_EmitAsyncCallerCost<false, true>)->Name("emitAsync/idle/current_combination")->Iterations(20000)->Repetitions(3);
BENCHMARK(BM_EmitAsyncCallerCost<true, true>)->Name("emitAsync/idle/given_combination")->Iterations(20000)->Repetitions(3);
BENCHMARK(BM_EmitAsyncCallerCost<false, false>)->Name("emitAsync/burst/current_combination")->Iterations(20000)->Repetitions(3);
BENCHMARK(BM_EmitAsyncCallerCost<true, false>)->Name("emitAsync/burst/given_combination")->Iterations(20000)->Repetitions(3);

BENCHMARK_MAIN();
