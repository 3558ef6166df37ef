// One frame of the live tap monitor: a pull of the store (the snapshot copy, the scale, the
// published frame) and a paint of TapMonitorView at the size the settings window gives it, with
// a full 3.5 s snapshot holding onsets counted and suppressed, a gate span and a trigger, in
// either appearance. Microseconds per frame.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "SimFolder.hpp"
#include "engine/AppSettings.hpp"
#include "engine/Engine.hpp"
#include "engine/QtMainQueue.hpp"
#include "settings/monitor/MonitorStore.hpp"
#include "settings/monitor/TapMonitorView.hpp"
#include "settings/monitor/TraceView.hpp"
#include "ui/Theme.hpp"

namespace {
namespace fs = std::filesystem;

// The monitor's width in the settings window's General page.
constexpr int kWidth = 412;
// The span of time the chart shows.
constexpr std::int64_t windowSpan = vesk::TraceView::windowNs;

// Gravity-free envelope noise with three knocks, two counted onsets and one the typing gate
// held back, a gate span around that one, and the trigger the two counted ones made.
vesk::MonitorSnapshot fullSnapshot() {
  vesk::MonitorSnapshot s;
  s.nowNs = 20'000'000'000;
  s.bucketNs = vesk::MonitorSnapshot::bucketWidthNs;
  s.startNs = s.nowNs - vesk::MonitorSnapshot::spanNs;
  s.envelope.resize(vesk::MonitorSnapshot::bucketCount);
  for (int i = 0; i < vesk::MonitorSnapshot::bucketCount; ++i) {
    s.envelope[static_cast<std::size_t>(i)] = static_cast<float>(0.004 + 0.002 * std::sin(i * 1.7) * std::sin(i * 0.31));
  }
  const auto bucketAt = [&](std::int64_t t) { return static_cast<std::size_t>((t - s.startNs) / s.bucketNs); };
  const auto knock = [&](std::int64_t t, float g) {
    for (int k = 0; k < 6; ++k) s.envelope[bucketAt(t) + static_cast<std::size_t>(k)] = g * std::exp(-0.6f * static_cast<float>(k));
  };
  const std::int64_t typed = s.nowNs - 2'600'000'000, first = s.nowNs - 1'200'000'000, second = s.nowNs - 950'000'000;
  knock(typed, 0.05f);
  knock(first, 0.09f);
  knock(second, 0.07f);
  s.onsets = {{typed, 0.05, true}, {first, 0.09, false}, {second, 0.07, false}};
  s.triggers = {second + 160'000'000};
  s.gateSpans = {{typed - 300'000'000, typed + 250'000'000}};
  s.threshold = 0.03;
  s.noiseFloor = 0.004;
  return s;
}

fs::path makeTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "vesk-monitor-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

// A window of the appearance holding the monitor at its real width, fed by a store bound to a
// real engine whose snapshots are the full one.
struct Rig {
  explicit Rig(vesk::Appearance a) : dir(makeTempDir()) {
    ::setenv("VESK_SIM_DIR", (dir / "sim").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    settings = std::make_unique<vesk::AppSettings>("dev.vesk.settings");
    vesk::Engine::Options options;
    options.watchdogTimer = false;
    engine = vesk::Engine::create(*settings, options);
    store = std::make_unique<vesk::MonitorStore>([] { return std::optional<double>(60); });
    const vesk::MonitorSnapshot full = fullSnapshot();
    store->setSnapshotSourceForTesting([full](vesk::Engine&) { return full; });
    store->start(engine);
    store->stop();
    vesk::Theme::apply(&window, a);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    view = new vesk::TapMonitorView(engine, true, *store);
    column->addWidget(view);
    window.resize(kWidth, window.sizeHint().height());
    window.ensurePolished();
    column->activate();
    image = QImage(view->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(vesk::Theme::palette(a).controlBackground);
  }
  ~Rig() {
    delete view;
    store.reset();
    engine.reset();
    settings.reset();
    QCoreApplication::processEvents();
    vesk::bench::removeSimFolder(dir);
  }

  void paint() { view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren); }

  fs::path dir;
  std::unique_ptr<vesk::AppSettings> settings;
  std::shared_ptr<vesk::Engine> engine;
  std::unique_ptr<vesk::MonitorStore> store;
  QWidget window;
  vesk::TapMonitorView* view = nullptr;
  QImage image;
};

void frame(benchmark::State& state, vesk::Appearance a, bool pull, bool paint) {
  Rig rig(a);
  for (auto _ : state) {
    if (pull) rig.store->pull();
    if (paint) rig.paint();
    benchmark::DoNotOptimize(rig.image.constBits());
  }
  state.SetItemsProcessed(state.iterations());
}

// The monitor as it runs on screen with nothing happening: the window shown, each pull a new
// snapshot about 1/60 s later of noise alone (the same buckets moving left), drawn and
// repainted as the live view does, through the rows that moved. With `knocks`, double knocks
// every 2 s scroll across it too, their bars, spikes and triggers. `spread` is how far above
// the quietest bucket the noise reaches: the default keeps it in a band a few rows tall, the
// taller one in a band of about a quarter of the chart, as a desk's noise runs live.
void liveNoise(benchmark::State& state, vesk::Appearance a, bool knocks = false, float spread = 0.0025f) {
  Rig rig(a);
  std::int64_t now = 20'000'000'000;
  rig.store->setSnapshotSourceForTesting([&now, knocks, spread](vesk::Engine&) {
    vesk::MonitorSnapshot s;
    s.nowNs = now;
    s.bucketNs = vesk::MonitorSnapshot::bucketWidthNs;
    const std::int64_t newest = now / s.bucketNs;
    s.startNs = (newest - (vesk::MonitorSnapshot::bucketCount - 1)) * s.bucketNs;
    s.envelope.resize(vesk::MonitorSnapshot::bucketCount);
    for (int i = 0; i < vesk::MonitorSnapshot::bucketCount; ++i) {
      // A bucket's value depends on the bucket alone, so the trace moves rather than changes.
      auto h = static_cast<std::uint32_t>(newest - vesk::MonitorSnapshot::bucketCount + 1 + i) * 2654435761u;
      h ^= h >> 15;
      s.envelope[static_cast<std::size_t>(i)] = 0.0025f + spread * static_cast<float>(h % 1000) / 1000.0f;
    }
    s.threshold = 0.032;
    s.noiseFloor = 0.003;
    if (knocks) {
      // A double knock every 2 s, as scripts/monitor-cpu.sh --knock sends: each bar, its
      // spike and the trigger scroll across the chart for 3.5 s.
      for (std::int64_t k = (now - windowSpan) / 2'000'000'000; k <= now / 2'000'000'000; ++k) {
        const std::int64_t first = k * 2'000'000'000, second = first + 150'000'000;
        for (std::int64_t t : {first, second}) {
          if (t > now || t < s.startNs) continue;
          const auto at = static_cast<std::size_t>((t - s.startNs) / s.bucketNs);
          for (std::size_t b = 0; b < 6 && at + b < s.envelope.size(); ++b) {
            s.envelope[at + b] = 0.08f * std::exp(-0.6f * static_cast<float>(b));
          }
          s.onsets.push_back({t, 0.08, false});
        }
        if (second + 10'000'000 <= now) s.triggers.push_back(second + 10'000'000);
      }
    }
    return s;
  });
  // From the noise's own scale, not the full snapshot's knock decaying.
  rig.store->trace().setScale(vesk::TraceModel::minimumScale);
  rig.window.show();
  QCoreApplication::processEvents();
  rig.store->pull();
  QCoreApplication::processEvents();
  int frame = 0;
  for (auto _ : state) {
    // Pulls land at every phase of a bucket, as the timer's do, so the line from the newest
    // bucket to the corner falls somewhere else each frame; the steps average 1/60 s.
    now += 16'666'667 + (frame++ % 5) * 1'300'000 - 2'600'000;
    rig.store->pull();
    QCoreApplication::sendPostedEvents();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MonitorLiveNoiseLight(benchmark::State& state) { liveNoise(state, vesk::Appearance::light); }
void BM_MonitorLiveKnocksLight(benchmark::State& state) { liveNoise(state, vesk::Appearance::light, true); }
void BM_MonitorLiveNoiseDark(benchmark::State& state) { liveNoise(state, vesk::Appearance::dark); }
void BM_MonitorLiveTallNoiseLight(benchmark::State& state) { liveNoise(state, vesk::Appearance::light, false, 0.011f); }

void BM_MonitorFrameLight(benchmark::State& state) { frame(state, vesk::Appearance::light, true, true); }
void BM_MonitorFrameDark(benchmark::State& state) { frame(state, vesk::Appearance::dark, true, true); }
void BM_MonitorPull(benchmark::State& state) { frame(state, vesk::Appearance::light, true, false); }
void BM_MonitorPaintLight(benchmark::State& state) { frame(state, vesk::Appearance::light, false, true); }
void BM_MonitorPaintDark(benchmark::State& state) { frame(state, vesk::Appearance::dark, false, true); }
BENCHMARK(BM_MonitorFrameLight)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_MonitorFrameDark)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_MonitorLiveNoiseLight)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_MonitorLiveNoiseDark)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_MonitorLiveTallNoiseLight)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_MonitorLiveKnocksLight)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_MonitorPull)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_MonitorPaintLight)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_MonitorPaintDark)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  vesk::bindMainQueueToQt();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
