#pragma once
// The tap monitor's models and the store that feeds them: MonitorStore pulls the engine's
// MonitorSnapshot on a main-thread timer at the screen's frame rate (clamped to 30 to 60 a
// second, 60 without a screen), hands every snapshot to the TraceModel (the trace redraws on
// every pull) and every tenth one to the NumbersModel. The settings window's panel owns one
// store for the whole run and starts and stops it with the window.
//
// Main thread only: the timer fires on the main event loop, the models signal on the main
// thread, and Engine::snapshot() takes the engine's detector lock for the copy. The store holds
// the engine weakly; a pull after the engine has gone only counts itself.
//
// Usage:
//   MonitorStore store;                       // idle: no timer, no engine
//   store.start(engine);                      // window shown or restored: polls, pulls at once
//   store.stop();                             // window closed or miniaturised
//   connect(&store.trace(), &TraceModel::frameChanged, ...);
//   MonitorStore::totalPulls();               // process-wide, for the CPU probe
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "engine/MonitorSnapshot.hpp"

namespace vesk {

class Engine;

// The frame the trace draws and the chart's auto-scaled top.
class TraceModel : public QObject {
  Q_OBJECT

 public:
  static constexpr double minimumScale = 0.02;  // g

  explicit TraceModel(QObject* parent = nullptr);

  // Initially empty: now 0, no buckets, bucket width 1, no events, threshold and noise 0.
  const MonitorSnapshot& frame() const { return frame_; }
  void setFrame(MonitorSnapshot frame);
  // Publishes `frame` and leaves the one it replaces in it, so that its buffers can take the
  // next pull.
  void swapFrame(MonitorSnapshot& frame);
  // Not signalled of its own: it changes only together with the frame.
  double scale() const { return scale_; }
  void setScale(double scale) { scale_ = scale; }

 Q_SIGNALS:
  void frameChanged();

 private:
  MonitorSnapshot frame_;
  double scale_ = minimumScale;
};

// The four live numbers and the gate flag.
class NumbersModel : public QObject {
  Q_OBJECT

 public:
  explicit NumbersModel(QObject* parent = nullptr);

  const QString& envelope() const { return envelope_; }      // "0.000" at first
  const QString& threshold() const { return threshold_; }
  const QString& noiseFloor() const { return noiseFloor_; }
  const QString& onsetCount() const { return onsetCount_; }  // "0" at first
  bool gateActive() const { return gateActive_; }
  // Signals only a change.
  void setGateActive(bool active);

  // Formats one snapshot: the newest envelope bucket, the threshold and the noise floor with
  // three decimals, and the count of every onset of the snapshot. Each of the four is
  // signalled, changed or not.
  void update(const MonitorSnapshot& s);

 Q_SIGNALS:
  void envelopeChanged();
  void thresholdChanged();
  void noiseFloorChanged();
  void onsetCountChanged();
  void gateActiveChanged(bool active);

 private:
  QString envelope_ = QStringLiteral("0.000");
  QString threshold_ = QStringLiteral("0.000");
  QString noiseFloor_ = QStringLiteral("0.000");
  QString onsetCount_ = QStringLiteral("0");
  bool gateActive_ = false;
};

class MonitorStore : public QObject {
  Q_OBJECT

 public:
  static constexpr double scaleDecay = 0.97;  // per pull
  static constexpr std::int64_t numbersEvery = 10;

  // The screen's frame rate when polling starts: the primary screen's refresh rate, or no
  // value without a screen. Tests give 24 or 120.
  using FrameRateSource = std::function<std::optional<double>()>;
  // How a snapshot is taken from the bound engine; Engine::snapshot(), into the buffers of
  // the frame before, unless replaced.
  using SnapshotSource = std::function<MonitorSnapshot(Engine&)>;

  explicit MonitorStore(QObject* parent = nullptr);
  MonitorStore(FrameRateSource frameRate, QObject* parent = nullptr);
  ~MonitorStore() override;

  // Pulls a second for a screen rate: 60 without a screen, 30 at or below 30, whole rates
  // from 31 to 59 as they are, 60 at or above 60.
  static int pullRate(std::optional<double> screenHz);
  // The primary screen's refresh rate, or no value without a screen.
  static std::optional<double> primaryScreenRate();

  // (Re)binds the engine, weakly, even while polling; when not polling, chooses the rate,
  // starts the repeating timer and pulls once at once.
  void start(const std::shared_ptr<Engine>& engine);
  // Stops polling (the owner does so when the window closes or is miniaturised). The models
  // keep the last frame and numbers.
  void stop();
  bool polling() const { return timer_.isActive(); }
  // The rate chosen at the last start (0 before the first).
  int rate() const { return rate_; }

  // One pull, as the timer makes it.
  void pull();

  TraceModel& trace() { return trace_; }
  NumbersModel& numbers() { return numbers_; }
  const TraceModel& trace() const { return trace_; }
  const NumbersModel& numbers() const { return numbers_; }
  // This store's pulls that reached an engine; carries on across stops and starts.
  std::int64_t frameIndex() const { return frameIndex_; }
  // Every pull of every store, engine or not; only grows.
  static std::int64_t totalPulls();
  bool hasEngine() const { return !engine_.expired(); }

  void setSnapshotSourceForTesting(SnapshotSource source) { snapshot_ = std::move(source); }

 private:
  void tick();

  TraceModel trace_;
  NumbersModel numbers_;
  QTimer timer_;
  std::weak_ptr<Engine> engine_;
  std::int64_t frameIndex_ = 0;
  FrameRateSource frameRate_;
  SnapshotSource snapshot_;  // empty for the engine's own
  MonitorSnapshot spare_;    // the frame before last, whose buffers the next pull fills
  int rate_ = 0;
  // Pulls keep to the rate on average although the timer counts whole milliseconds.
  std::chrono::steady_clock::time_point pollingSince_;
  std::int64_t pullsSince_ = 0;
};

}  // namespace vesk
