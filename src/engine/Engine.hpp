#pragma once
// The running pipeline: the accelerometer, the tap detector, the keyboard and pointer activity
// monitor and the action runner, fed under one detector lock and supervised from the main
// thread.
//
// Threads. Published state (the getters below and their signals), supervision and the input
// road live on the main thread. Samples arrive on the accelerometer queue "dev.vesk.accel";
// starting and stopping the accelerometer, which may block, runs on "dev.vesk.engine.sensor"
// and reports back through the main queue, so the main thread never waits on the sensor.
// The detector lock is held for the detector, the read-out rings and logs and the recorders,
// never across an action run, a main-queue hop, a sensor start or stop, or a settings
// assignment.
//
// An engine always lives in the shared_ptr that create() returns; everything it hands to
// another queue holds it weakly and does nothing once it is gone. Its last owner may let go
// on any thread: the engine is then destroyed on the main queue.
#include <QObject>
#include <QTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/AppSettings.hpp"
#include "engine/EngineStatus.hpp"
#include "engine/MonitorSnapshot.hpp"
#include "engine/PermissionState.hpp"
#include "core/DSPTuning.hpp"
#include "core/Detector.hpp"
#include "core/DetectorCalibration.hpp"
#include "core/DetectorConfig.hpp"
#include "core/Types.hpp"
#include "emit/ActionRunner.hpp"
#include "emit/Permission.hpp"
#include "emit/Poster.hpp"
#include "emit/ShortcutSpawner.hpp"
#include "format/AcceptanceRecorder.hpp"
#include "format/PassiveCapture.hpp"
#include "imu/AccelSource.hpp"
#include "platform/Queue.hpp"

namespace vesk {

class InputActivityMonitor;

// A first-in first-out log of at most N entries in storage fixed at construction; a push into
// a full log drops the oldest entry.
template <class T, std::size_t N>
class BoundedLog {
 public:
  static constexpr std::size_t capacity = N;

  void push(const T& value) noexcept {
    items_[(head_ + size_) % N] = value;
    if (size_ < N) {
      ++size_;
    } else {
      head_ = (head_ + 1) % N;
    }
  }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Oldest first.
  const T& operator[](std::size_t i) const noexcept { return items_[(head_ + i) % N]; }
  const T& back() const noexcept { return (*this)[size_ - 1]; }

 private:
  std::array<T, N> items_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// The largest envelope per 8,333,333 ns bucket over the newest 512 buckets. Bucket b lives in
// slot b & 511. Advancing zeroes the slots in between (all of them after a gap of 512 or
// more); a sample whose bucket is 512 or more older than the newest is left out, since its
// slot now belongs to a newer bucket.
class EnvelopeRing {
 public:
  static constexpr std::int64_t bucketNs = MonitorSnapshot::bucketWidthNs;
  static constexpr std::int64_t slotCount = MonitorSnapshot::bucketCount;

  void record(std::int64_t tNs, float value) noexcept;
  std::int64_t newestBucket() const noexcept { return newest_; }
  std::int64_t newestBucketStartNs() const noexcept { return newest_ * bucketNs; }
  // The 512 buckets that end with the newest, oldest first; buckets before bucket 0 read 0.
  void copyOldestFirst(std::vector<float>& out) const;
  float slot(std::size_t index) const noexcept { return slots_[index]; }

 private:
  std::array<float, slotCount> slots_{};
  std::int64_t newest_ = 0;
};

// The calibration sheet's measurements: every onset the typing gate let through, and how much
// the case still rang 60 to 100 ms after it, relative to the onset's strength.
struct CalibrationCapture {
  struct Pending {
    std::int64_t tNs;
    double peak;
    double ring;
  };
  static constexpr std::int64_t ringWindowStartNs = 60'000'000;
  static constexpr std::int64_t ringWindowEndNs = 100'000'000;

  std::vector<double> strengths;
  std::vector<std::int64_t> onsetTimesNs;
  std::vector<double> ringRatios;
  std::optional<Pending> pending;
  std::int64_t suppressed = 0;

  CalibrationCapture();
  // Empties everything; the lists keep their storage.
  void clear();
  // One new onset, in order.
  void record(const OnsetEvent& onset);
  // Once per sample, after the sample's onsets, with the detector's envelope after it.
  void advance(std::int64_t sampleTNs, double envelope);
  // Ends the pending measurement; a window that saw no ringing adds no ratio.
  void flush();
};

struct CalibrationProgress {
  std::vector<double> strengths;
  std::vector<std::int64_t> onsetTimesNs;
  std::int64_t suppressed = 0;
  double noiseFloor = 0;
  std::vector<double> ringRatios;

  bool operator==(const CalibrationProgress&) const = default;
};

// The newest closed tap group that fired nothing.
struct UnboundGesture {
  std::int64_t tapCount = 0;
  std::int64_t atNs = 0;

  bool operator==(const UnboundGesture&) const = default;
};

class Engine final : public QObject, public std::enable_shared_from_this<Engine> {
  Q_OBJECT

 public:
  // The accelerometer's report interval.
  static constexpr std::int64_t reportIntervalUs = 1250;
  // Healthy rates lie from 75 to 125 % of the tuning's nominal rate, both included.
  static constexpr double healthyLowFraction = 0.75;
  static constexpr double healthyHighFraction = 1.25;
  static constexpr std::int64_t maxReacquireBackoff = 32;
  static constexpr int catalogRefreshTicks = 60;
  static constexpr std::chrono::milliseconds wakeRestartDelay{1500};

  // Replaceable services; an empty field takes the system's own.
  struct Options {
    std::shared_ptr<KeyEventPosting> poster;  // CGEventPoster, private state, HID event tap
    std::shared_ptr<AccessibilityPermissionChecking> accessibility;
    std::shared_ptr<SecureInputChecking> secureInput;
    std::shared_ptr<ShortcutSpawning> spawner;  // the `shortcuts` tool, 30 s watchdog
    // The one-second watchdog timer on the main event loop. Tests that tick by hand turn it off.
    bool watchdogTimer = true;
  };

  // Main thread. `settings` must outlive the engine. Detection stays off until setEnabled(true).
  static std::shared_ptr<Engine> create(AppSettings& settings);
  static std::shared_ptr<Engine> create(AppSettings& settings, Options options);
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- published state (main thread; each change is signalled after it is made)
  const EngineStatus& status() const { return status_; }
  double sampleRateHz() const { return sampleRateHz_; }
  std::int64_t triggerCount() const { return triggerCount_; }
  std::optional<double> lastLatencyMs() const { return lastLatencyMs_; }
  PermissionState permissions() const { return permissions_; }
  bool isCalibrating() const { return isCalibrating_; }
  const ActionStats& actionStats() const { return actionStats_; }
  const std::vector<std::string>& shortcutNames() const { return shortcutNames_; }
  bool shortcutsReadable() const { return shortcutsReadable_; }
  bool lastActionFailed() const { return lastActionFailed_; }
  std::optional<UnboundGesture> lastUnboundGesture() const { return lastUnboundGesture_; }

  // Called on the main thread after each trigger handled outside a calibration.
  std::function<void()> onTrigger;
  // Receives every trigger on the accelerometer queue with the detector lock held (so it must
  // not call back into the engine); while set, triggers run no bound action.
  void setOnTriggerForTesting(std::function<void(const Trigger&)> collector);

  // ---- operations
  void setEnabled(bool enabled);
  void refreshPermissions();
  // Any thread; the result lands on the main thread. A listing that finishes after a newer
  // one has landed is dropped.
  void refreshShortcutCatalog();
  // Runs the action bound to `tapCount` once, posting a key combination before returning.
  // Throws the runner's EmitError. Not a trigger: counts nothing and calls no onTrigger.
  ActionStats testAction(std::int64_t tapCount);
  MonitorSnapshot snapshot();
  // The same into `into`, whose buffers are kept: a caller that pulls on every frame allocates
  // nothing once they have grown.
  void snapshot(MonitorSnapshot& into);

  // Calibration capture (main thread).
  void beginCalibration();
  void clearCalibrationSamples();
  CalibrationProgress calibrationProgress();
  bool endCalibration(const std::optional<CalibrationResult>& commit);

  // ---- supervision (main thread; also driven by the probes)
  void start();
  void stop();
  void stopSensors();
  void reacquire();
  void watchdog();
  // Holds the sensor queue for `seconds`, so later starts and stops wait behind it.
  void probeWedgeSensorQueue(double seconds);
  // Waits up to `timeout` for every sensor start and stop queued so far to finish; true when
  // they did. For quitting, after setEnabled(false): the only wait on the sensor queue, and a
  // bounded one.
  bool waitForSensorQueue(std::chrono::milliseconds timeout);

  // ---- access points
  DetectorConfig liveConfig();
  DSPTuning liveTuning();
  double userSensitivity();
  std::int64_t epochNs() const { return epochNs_; }
  std::uint64_t lastSampleCount() const { return lastSampleCount_; }
  bool inputTapActive() const;
  void setRecorder(std::shared_ptr<AcceptanceRecorder> recorder);
  // Returns once every queued key-combination post has finished (quit, after setEnabled(false)).
  void drainPendingActions();
  ActionRunner& runner() const { return *runner_; }
  const AccelSource& accel() const { return *accel_; }
  AppSettings& settings() const { return settings_; }

  // Main-thread-only calls made from another thread, process-wide.
  static std::int64_t offMainViolations();

  // The band the watchdog counts as healthy.
  static bool rateIsHealthy(double hz);
  static double nominalRateHz();

 Q_SIGNALS:
  void statusChanged();
  void sampleRateHzChanged();
  void triggerCountChanged();
  void lastLatencyMsChanged();
  void permissionsChanged();
  void isCalibratingChanged();
  void actionStatsChanged();
  void shortcutNamesChanged();
  void shortcutsReadableChanged();
  void lastActionFailedChanged();
  void lastUnboundGestureChanged();
  // After every change of anything published.
  void changed();

 private:
  friend struct EngineTesting;

  Engine(AppSettings& settings, Options options);
  void wire();

  // The two roads.
  void feed(const AccelSample& sample);
  void feed(const InputEvent& input);

  // Settings hooks.
  void apply(const DetectorConfig& config);
  void apply(const DSPTuning& tuning);

  // Supervision internals.
  std::uint64_t beginSensorOp();
  void endSensorOp();
  void finishSensorStart(std::uint64_t token, std::optional<std::string> failure, std::uint64_t sampleCount);
  void willSleep();
  void didWake();
  void writeNotArmedReport(const PermissionState& permissions) const;

  // Counts and logs a main-thread-only call made elsewhere; the call then goes on.
  static void checkMainThread(const char* operation);

  DetectorConfig calibrationConfig() const;

  // Publishing (main thread).
  void setStatus(EngineStatus status);
  void setSampleRateHz(double hz);
  void setPermissions(PermissionState permissions, bool always);
  void setIsCalibrating(bool on);
  void setActionStats(const ActionStats& stats);
  void applyListing(std::uint64_t generation, std::vector<std::string> names, bool readable);

  // Published state (M).
  EngineStatus status_;
  double sampleRateHz_ = 0;
  std::int64_t triggerCount_ = 0;
  std::optional<double> lastLatencyMs_;
  PermissionState permissions_;
  bool isCalibrating_ = false;
  ActionStats actionStats_;
  std::vector<std::string> shortcutNames_;
  bool shortcutsReadable_ = false;
  bool lastActionFailed_ = false;
  std::optional<UnboundGesture> lastUnboundGesture_;

  AppSettings& settings_;
  const Options options_;
  std::shared_ptr<AccelSource> accel_;
  std::shared_ptr<ActionRunner> runner_;
  std::shared_ptr<InputActivityMonitor> input_;  // M; present while armed

  // Guarded by detectorLock_ (L).
  std::mutex detectorLock_;
  std::unique_ptr<TapDetector> readout_;  // the live detector as its concrete type
  TapDetecting* detector_ = nullptr;      // the same object, fed through the interface
  bool acceptingSamples_ = false;
  EnvelopeRing ring_;
  BoundedLog<OnsetEvent, 256> onsetLog_;
  BoundedLog<std::int64_t, 32> triggerLog_;
  BoundedLog<std::int64_t, 256> gateLog_;
  std::shared_ptr<PassiveCapture> passive_;
  std::function<void(const Trigger&)> onTriggerForTesting_;
  std::shared_ptr<AcceptanceRecorder> recorder_;
  CalibrationCapture calibration_;
  std::optional<DetectorConfig> configBeforeCalibration_;

  const std::int64_t epochNs_;

  // Supervision (M).
  QTimer tick_;
  std::uint64_t lastSampleCount_ = 0;
  std::int64_t lastTickNs_ = 0;
  int starvedTicks_ = 0;
  int healthyTicks_ = 0;
  std::shared_ptr<platform::SerialQueue> sensorQueue_;
  std::uint64_t sensorGeneration_ = 0;
  bool sensorBusy_ = false;
  int sensorBusyTicks_ = 0;
  int reacquireBackoff_ = 1;
  bool wantsRunning_ = false;
  int catalogTicks_ = 0;
  std::uint64_t wakeGeneration_ = 0;  // bumped on sleep; a wake's delayed start checks it
  std::uint64_t startAttempts_ = 0;  // accelerometer starts queued, for the probes and tests

  // Shortcuts listings: the newest one asked for and the newest one that landed.
  std::atomic<std::uint64_t> listingRequested_{0};
  std::uint64_t listingApplied_ = 0;  // M
  // One reading of the list at a time: a request while one runs asks for one more reading
  // afterwards, so a burst of requests reads the list once or twice. Shared with the work,
  // which holds the engine only weakly.
  struct CatalogReading {
    std::mutex mutex;
    bool busy = false;
    bool again = false;
    std::uint64_t requested = 0;  // the newest generation asked for
  };
  std::shared_ptr<CatalogReading> catalogReading_ = std::make_shared<CatalogReading>();

  int sleepObserver_ = 0;
  int wakeObserver_ = 0;

  // Test seams for the watchdog's measurement; empty in the application.
  std::function<std::uint64_t()> sampleCountForTesting_;
  std::function<std::int64_t()> clockForTesting_;
};

}  // namespace vesk
