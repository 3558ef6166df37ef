// What the simulated sensor and the accelerometer source cost the process: the source runs at
// the engine's report interval (about 796 Hz) for 10 s and getrusage gives the CPU time the
// whole process used meanwhile (the benchmark thread itself only sleeps).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "imu/AccelSource.hpp"
#include "platform/SignalModel.hpp"
#include "platform/SimMachine.hpp"

namespace {

struct Cpu {
    double user = 0;
    double system = 0;
};

Cpu cpuNow() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) * 1e-6,
            static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) * 1e-6};
}

void report(benchmark::State& state, Cpu from, Cpu to, double wall, uint64_t samples) {
    const double user = to.user - from.user, system = to.system - from.system;
    state.counters["cpu_percent_of_one_core"] = 100.0 * (user + system) / wall;
    state.counters["user_percent"] = 100.0 * user / wall;
    state.counters["system_percent"] = 100.0 * system / wall;
    state.counters["samples_per_s"] = static_cast<double>(samples) / wall;
    state.counters["cpu_us_per_sample"] = 1e6 * (user + system) / static_cast<double>(samples);
}

void BM_SimulatedSensorCpu(benchmark::State& state) {
    char tmpl[] = "/tmp/vesk-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    setenv("VESK_SIM_DIR", tmpl, 1);
    vesk::platform::writeMachine(vesk::platform::MachineState{});
    const auto seconds = static_cast<double>(state.range(0));
    for (auto _ : state) {
        vesk::AccelSource source(1250);
        std::atomic<uint64_t> samples = 0;
        std::atomic<double> sink = 0;
        source.start(std::nullopt, [&](const vesk::AccelSample& s) {
            samples.fetch_add(1, std::memory_order_relaxed);
            sink.store(s.z, std::memory_order_relaxed);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past start-up
        const Cpu cpu0 = cpuNow();
        const uint64_t n0 = samples;
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const Cpu cpu1 = cpuNow();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const uint64_t n = samples - n0;
        source.stop();
        report(state, cpu0, cpu1, wall, n);
    }
    std::filesystem::remove_all(tmpl);
}
BENCHMARK(BM_SimulatedSensorCpu)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The floor under the figure above on this machine: one thread that only wakes at 796.3 Hz
// on absolute deadlines and does nothing else.
void BM_BareTimerCpu(benchmark::State& state) {
    const auto seconds = static_cast<double>(state.range(0));
    for (auto _ : state) {
        const auto reports = static_cast<uint64_t>(seconds * 796.3);
        const Cpu cpu0 = cpuNow();
        const auto t0 = std::chrono::steady_clock::now();
        std::thread([reports] {
            timespec t{};
            clock_gettime(CLOCK_MONOTONIC, &t);
            for (uint64_t i = 0; i < reports; ++i) {
                t.tv_nsec += 1'255'808;
                if (t.tv_nsec >= 1'000'000'000) {
                    t.tv_nsec -= 1'000'000'000;
                    ++t.tv_sec;
                }
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
            }
        }).join();
        const Cpu cpu1 = cpuNow();
        report(state, cpu0, cpu1, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
               reports);
    }
}
BENCHMARK(BM_BareTimerCpu)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_SignalModelSample(benchmark::State& state) {
    vesk::platform::SignalModel model(3);
    int64_t t = 0;
    int k = 0;
    for (auto _ : state) {
        if (k++ % 40 == 0) model.addKnock(t, 0.05);  // a couple of knocks alive at any time
        benchmark::DoNotOptimize(model.sample(t));
        t += 1'255'808;
    }
}
BENCHMARK(BM_SignalModelSample);

}  // namespace

BENCHMARK_MAIN();
