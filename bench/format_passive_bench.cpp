// Per-sample cost of the two writers the engine feeds under its detector lock.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "format/AcceptanceRecorder.hpp"
#include "format/PassiveCapture.hpp"

namespace {
namespace fs = std::filesystem;

fs::path makeTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "vesk-format-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

constexpr std::int64_t kStep = 1'255'808;

// The common case: no onset pending, the ring full, the oldest sample overwritten.
void BM_PassiveIngestSample(benchmark::State& state) {
  const fs::path root = makeTempDir();
  {
    vesk::PassiveCapture capture(vesk::PassiveCapture::Config{2.0, 2.0, 200, root / "snippets"}, 796.3);
    std::int64_t t = 0;
    for (std::size_t i = 0; i < capture.ringCapacity(); ++i, t += kStep) capture.ingest({t, t, 0, 0, -1});
    for (auto _ : state) {
      capture.ingest(vesk::AccelSample{t, t + 500, 0.001f, -0.002f, -1.0f});
      t += kStep;
    }
  }
  fs::remove_all(root);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PassiveIngestSample);

// An onset pending whose deadline is not reached: the sample path also reads the deadline.
void BM_PassiveIngestSampleArmed(benchmark::State& state) {
  const fs::path root = makeTempDir();
  {
    vesk::PassiveCapture capture(vesk::PassiveCapture::Config{2.0, 2.0, 200, root / "snippets"}, 796.3);
    std::int64_t t = 0;
    for (std::size_t i = 0; i < capture.ringCapacity(); ++i, t += kStep) capture.ingest({t, t, 0, 0, -1});
    capture.noteCandidate(std::numeric_limits<std::int64_t>::max() / 2, 0.05, false);
    for (auto _ : state) {
      capture.ingest(vesk::AccelSample{t, t + 500, 0.001f, -0.002f, -1.0f});
      t += kStep;
    }
    if (capture.snippetsWritten() != 0) state.SkipWithError("a snippet was written");
  }
  fs::remove_all(root);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PassiveIngestSampleArmed);

// The acceptance recorder's sample path, including its buffered writes to accel.bin.
void BM_AcceptanceIngestSample(benchmark::State& state) {
  const fs::path root = makeTempDir();
  {
    vesk::AcceptanceRecorder recorder(
        vesk::AcceptanceRecorder::Options{root, vesk::Category::idle, vesk::Surface::desk, vesk::Split::train, 0, "",
                                          "bench", 1250},
        0, 0, [] { return std::int64_t{0}; });
    std::int64_t t = 0;
    for (auto _ : state) {
      recorder.ingest(vesk::AccelSample{t, t + 500, 0.001f, -0.002f, -1.0f});
      t += kStep;
    }
    recorder.finish("bench");
  }
  fs::remove_all(root);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AcceptanceIngestSample)->Iterations(500'000);

}  // namespace

BENCHMARK_MAIN();
