/*
 * Polls the engine for snapshots on a timer and hands them to two models: the trace gets each
 * pulled frame, the numbers a formatted digest every `numbersEvery` pulls. start() pulls once
 * straight away, then tick() decides from the elapsed time whether a timer firing is due a pull.
 * The engine is held weakly, so pulls do nothing once it is gone. Frames pass by swapping between
 * the store's spare and the trace model.
 */
#include "settings/monitor/MonitorStore.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/Engine.hpp"
#include "platform/Numbers.hpp"

namespace vesk {
namespace {

std::atomic<std::int64_t> gTotalPulls{0};

MonitorSnapshot emptyFrame() {
  MonitorSnapshot s;
  s.nowNs = 0;
  s.envelope.clear();
  s.bucketNs = 1;
  s.startNs = 0;
  return s;
}

QString fixed3(double v) { return QString::fromStdString(platform::formatFixed(v, 3)); }

}  // namespace

TraceModel::TraceModel(QObject* parent) : QObject(parent), frame_(emptyFrame()) {}

void TraceModel::setFrame(MonitorSnapshot frame) {
  frame_ = std::move(frame);
  Q_EMIT frameChanged();
}

void TraceModel::swapFrame(MonitorSnapshot& frame) {
  std::swap(frame_, frame);
  Q_EMIT frameChanged();
}

NumbersModel::NumbersModel(QObject* parent) : QObject(parent) {}

void NumbersModel::setGateActive(bool active) {
  if (active == gateActive_) return;
  gateActive_ = active;
  Q_EMIT gateActiveChanged(active);
}

// All four strings are set before the first signal, so a slot that reads any of them sees one
// snapshot's values. An empty envelope reads as 0.
void NumbersModel::update(const MonitorSnapshot& s) {
  envelope_ = fixed3(s.envelope.empty() ? 0.0 : static_cast<double>(s.envelope.back()));
  threshold_ = fixed3(s.threshold);
  noiseFloor_ = fixed3(s.noiseFloor);
  onsetCount_ = QString::number(static_cast<qlonglong>(s.onsets.size()));
  Q_EMIT envelopeChanged();
  Q_EMIT thresholdChanged();
  Q_EMIT noiseFloorChanged();
  Q_EMIT onsetCountChanged();
}

MonitorStore::MonitorStore(QObject* parent) : MonitorStore(&MonitorStore::primaryScreenRate, parent) {}

MonitorStore::MonitorStore(FrameRateSource frameRate, QObject* parent)
    : QObject(parent), frameRate_(std::move(frameRate)), snapshot_() {
  timer_.setTimerType(Qt::PreciseTimer);
  // The timer belongs to the store, so it cannot outlive it and call into a store that is gone.
  connect(&timer_, &QTimer::timeout, this, &MonitorStore::tick);
}

MonitorStore::~MonitorStore() { timer_.stop(); }

// The screen's rate rounded down and held to 30 to 60: 59.94 gives 59, 144 gives 60, 24 gives 30.
// NaN is caught first, as it would pass both comparisons and reach the cast.
int MonitorStore::pullRate(std::optional<double> screenHz) {
  if (!screenHz || std::isnan(*screenHz)) return 60;
  const double hz = std::floor(*screenHz);
  if (hz <= 30) return 30;
  if (hz >= 60) return 60;
  return static_cast<int>(hz);
}

std::optional<double> MonitorStore::primaryScreenRate() {
  if (QGuiApplication::instance() == nullptr) return std::nullopt;
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return std::nullopt;
  return screen->refreshRate();
}

void MonitorStore::start(const std::shared_ptr<Engine>& engine) {
  engine_ = engine;
  // Already running: only the engine is replaced, and the rate and pull count carry on.
  if (timer_.isActive()) return;
  rate_ = pullRate(frameRate_ ? frameRate_() : std::nullopt);
  // Whole milliseconds just under the period; tick() skips the extra firings, so the pulls
  // average exactly `rate_` a second.
  timer_.setInterval(std::max(1, static_cast<int>(std::floor(1000.0 / rate_))));
  timer_.start();
  pollingSince_ = std::chrono::steady_clock::now();
  pullsSince_ = 1;
  pull();
}

void MonitorStore::stop() { timer_.stop(); }

void MonitorStore::tick() {
  const auto elapsed = std::chrono::steady_clock::now() - pollingSince_;
  // Counts the pull made at time 0. At 60 Hz the timer fires every 16 ms: at 16 ms 0.96 gives 1,
  // so nothing is due; at 32 ms 1.92 gives 2, and a pull follows.
  const std::int64_t due =
      static_cast<std::int64_t>(std::chrono::duration<double>(elapsed).count() * rate_) + 1;
  if (pullsSince_ >= due) return;
  // After a stall, one pull catches up; missed frames are not replayed.
  pullsSince_ = due;
  pull();
}

void MonitorStore::pull() {
  gTotalPulls.fetch_add(1, std::memory_order_relaxed);
  const std::shared_ptr<Engine> engine = engine_.lock();
  if (!engine) return;
  MonitorSnapshot& s = spare_;
  if (snapshot_) {
    s = snapshot_(*engine);
  } else {
    engine->snapshot(s);
  }

  double peak = 0;
  for (float v : s.envelope) peak = std::max(peak, static_cast<double>(v));
  // The scale rises to a new peak at once but shrinks by at most `scaleDecay` a pull.
  trace_.setScale(std::max({peak, trace_.scale() * scaleDecay, TraceModel::minimumScale}));

  // Must be worked out before the swap, after which `s` holds the previous frame.
  const bool gate = !s.gateSpans.empty() && s.gateSpans.back().upper >= s.nowNs;
  trace_.swapFrame(s);
  numbers_.setGateActive(gate);

  ++frameIndex_;
  if (frameIndex_ % numbersEvery == 0) numbers_.update(trace_.frame());
}

std::int64_t MonitorStore::totalPulls() { return gTotalPulls.load(std::memory_order_relaxed); }

}  // namespace vesk
