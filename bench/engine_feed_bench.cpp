// Per-sample cost of the engine's sample road: the detector, the envelope ring and the logs
// under the detector lock, alone and with passive capture fed as well.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "SimFolder.hpp"
#include "engine/AppSettings.hpp"
#include "engine/Engine.hpp"
#include "engine/QtMainQueue.hpp"
#include "format/PassiveCapture.hpp"

namespace vesk {

// Drives a real engine by handing it samples directly through a struct that reaches its private
// members. Each run builds an engine in a fresh temporary folder, opens it to samples, optionally
// attaches a passive capture, warms it up and then times single feeds. The noise table supplies
// the readings while the run stamps the times, so they keep increasing from warm-up into
// measurement. Main sets up Qt and the main queue before any engine exists.
struct EngineTesting {
  static void feed(Engine& e, const AccelSample& s) { e.feed(s); }
  static void setAccepting(Engine& e, bool on) {
    std::lock_guard lock(e.detectorLock_);
    e.acceptingSamples_ = on;
  }
  static void setPassive(Engine& e, std::shared_ptr<PassiveCapture> p) {
    std::lock_guard lock(e.detectorLock_);
    e.passive_ = std::move(p);
  }
};

}  // namespace vesk

namespace {
namespace fs = std::filesystem;

constexpr std::int64_t kStep = 1'255'808;  // 796.3 Hz

fs::path makeTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "vesk-engine-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the string then holds the real folder name.
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

// Gravity with sensor noise, precomputed so the loop measures the engine only.
const std::array<vesk::AccelSample, 4096>& noise() {
  static const auto samples = [] {
    std::array<vesk::AccelSample, 4096> out{};
    std::mt19937 rng(7);
    std::normal_distribution<float> n(0.0f, 0.0015f);
    for (auto& s : out) s = vesk::AccelSample{0, 0, 0.02f + n(rng), -0.03f + n(rng), -1.0f + n(rng)};
    return out;
  }();
  return samples;
}

void run(benchmark::State& state, bool passive) {
  const fs::path dir = makeTempDir();
  ::setenv("VESK_SIM_DIR", (dir / "sim").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  {
    // Declared before the engine, so at the end of this block the engine pointer is released
    // before the settings it was created with.
    vesk::AppSettings settings("dev.vesk.settings");
    vesk::Engine::Options options;
    options.watchdogTimer = false;
    auto engine = vesk::Engine::create(settings, options);
    vesk::EngineTesting::setAccepting(*engine, true);
    if (passive) {
      vesk::EngineTesting::setPassive(
          *engine, std::make_shared<vesk::PassiveCapture>(vesk::PassiveCapture::Config{2.0, 2.0, 200, dir / "snippets"},
                                                          796.3));
    }
    const auto& samples = noise();
    std::int64_t t = 0;
    std::size_t i = 0;
    // Past the detector's warm-up and with the capture's ring full.
    for (int k = 0; k < 8000; ++k, t += kStep) {
      // The mask wraps the index because the table holds 4096 entries, a power of two: index 4096
      // reads entry 0. The 8000 warm-up samples span about 10 s of sample time.
      vesk::AccelSample s = samples[i++ & 4095];
      s.tNs = t;
      s.arrivalNs = t;
      vesk::EngineTesting::feed(*engine, s);
    }
    for (auto _ : state) {
      vesk::AccelSample s = samples[i++ & 4095];
      s.tNs = t;
      s.arrivalNs = t + 400'000;
      vesk::EngineTesting::feed(*engine, s);
      t += kStep;
    }
    state.SetItemsProcessed(state.iterations());
  }
  // Runs what is still queued for the main thread while the folder exists; the engine pointer and
  // settings are already gone from this scope.
  QCoreApplication::processEvents();
  vesk::bench::removeSimFolder(dir);
}

void BM_EngineFeed(benchmark::State& state) { run(state, false); }
void BM_EngineFeedPassiveCapture(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_EngineFeed);
BENCHMARK(BM_EngineFeedPassiveCapture);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QCoreApplication app(argc, argv);
  vesk::bindMainQueueToQt();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
