// What the simulated sensor and the accelerometer source cost the process, against the floor
// of a bare 796 Hz sleep loop on the same machine.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "SimFolder.hpp"
#include "imu/AccelSource.hpp"
#include "sim/SignalModel.hpp"
#include "sim/SimMachine.hpp"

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


struct Share {
    Cpu cpu;
    double wall = 0;
    uint64_t samples = 0;
    double percent() const { return 100.0 * (cpu.user + cpu.system) / wall; }
};

Share measureSensor(double seconds) {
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
    return {{cpu1.user - cpu0.user, cpu1.system - cpu0.system}, wall, n};
}

// The floor on this machine: one thread that only wakes at 796.3 Hz on absolute deadlines.
Share measureBareLoop(double seconds) {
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
    return {{cpu1.user - cpu0.user, cpu1.system - cpu0.system},
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), reports};
}

void counters(benchmark::State& state, const std::string& prefix, const Share& share) {
    state.counters[prefix + "cpu_percent_of_one_core"] = share.percent();
    state.counters[prefix + "system_percent"] = 100.0 * share.cpu.system / share.wall;
    state.counters[prefix + "samples_per_s"] = static_cast<double>(share.samples) / share.wall;
}

// The simulated sensor plus the accelerometer source at the engine's report interval (about
// 796 Hz) against the bare loop, in one run and alternating, so that both see the same
// machine; getrusage counts the whole process (the benchmark thread itself only sleeps).
// The ratio is the sum of the sensor's rounds over the sum of the loop's.
void BM_SimulatedSensorAgainstBareLoop(benchmark::State& state) {
    char tmpl[] = "/tmp/vesk-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    setenv("VESK_SIM_DIR", tmpl, 1);
    vesk::platform::writeMachine(vesk::platform::MachineState{});
    const auto seconds = static_cast<double>(state.range(0)) / 1000.0;
    const int rounds = static_cast<int>(state.range(1));
    for (auto _ : state) {
        Share sensor, bare;
        for (int i = 0; i < rounds; ++i) {
            const Share a = measureSensor(seconds);
            const Share b = measureBareLoop(seconds);
            sensor.cpu.user += a.cpu.user, sensor.cpu.system += a.cpu.system;
            sensor.wall += a.wall, sensor.samples += a.samples;
            bare.cpu.user += b.cpu.user, bare.cpu.system += b.cpu.system;
            bare.wall += b.wall, bare.samples += b.samples;
        }
        counters(state, "sensor_", sensor);
        counters(state, "bare_", bare);
        state.counters["ratio_sensor_to_bare"] = sensor.percent() / bare.percent();
        state.counters["sensor_cpu_us_per_sample"] =
            1e6 * (sensor.cpu.user + sensor.cpu.system) / static_cast<double>(sensor.samples);
    }
    vesk::bench::removeSimFolder(tmpl);
}
// Five alternating rounds of 2 s each.
BENCHMARK(BM_SimulatedSensorAgainstBareLoop)->Args({2000, 5})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
