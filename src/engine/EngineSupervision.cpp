// Arming and disarming detection and keeping the accelerometer alive. Every start and stop of
// the accelerometer runs on the sensor queue and answers on the main thread with the token it
// was given; only the newest operation's answer counts, so a late answer of an older start
// can never undo a newer stop.

#include <algorithm>
#include <condition_variable>
#include <sstream>
#include <thread>

#include "engine/Engine.hpp"
#include "engine/InputActivityMonitor.hpp"
#include "platform/Numbers.hpp"
#include "platform/WriteAll.hpp"

namespace vesk {

double Engine::nominalRateHz() { return DSPTuning::defaults().sampleRateHz; }

bool Engine::rateIsHealthy(double hz) {
  const double nominal = nominalRateHz();
  return hz >= healthyLowFraction * nominal && hz <= healthyHighFraction * nominal;
}

void Engine::writeNotArmedReport(const PermissionState& p) const {
  // Streamed rather than added up: g++ 12 misreads a long chain of string + literal as an
  // out-of-bounds read once the header is precompiled.
  std::ostringstream text;
  text << "vesk: NOT ARMED \u2014 missing permission\n  input monitoring: "
       << (p.inputMonitoring ? "granted" : "MISSING") << "\n  accessibility:    "
       << (p.accessibility ? "granted" : "MISSING")
       << "\nAdd this exact binary in System Settings > Privacy & Security, then\n"
          "relaunch. A rebuilt bundle is a new binary even at the same path, so\n"
          "the grant has to be renewed after every build.\n";
  // One call, so the block never interleaves with another thread's line.
  platform::writeStderr(text.str());
}

// Returning from here does not mean the engine runs: the accelerometer start is only queued, and
// finishSensorStart sets the status once the answer is back on the main thread. A missing
// permission stops the sensors instead.
void Engine::start() {
  checkMainThread("start()");
  if (!wantsRunning_) return;

  const PermissionState now = PermissionState::current();
  setPermissions(now, true);
  if (!now.accessibility || !now.inputMonitoring) {
    stopSensors();
    setStatus(EngineStatus::needsPermission());
    writeNotArmedReport(now);
    return;
  }

  const DetectorConfig effective = settings_.effectiveConfig();
  {
    std::lock_guard lock(detectorLock_);
    // beginCalibration has put its own configuration into the detector, and a restart during
    // calibration, after a wake for instance, has to keep it. Installing the effective one would
    // end the permissive capture midway.
    const DetectorConfig config = configBeforeCalibration_ ? detector_->config() : effective;
    detector_->setConfig(config);
    readout_->setArmedTapCounts(config.armedTapCounts);
    detector_->reset();
  }

  // The first capture stays for the engine's life; one made by a later start is dropped here,
  // outside the lock.
  std::shared_ptr<PassiveCapture> made = PassiveCollection::makeIfRequested();
  {
    std::lock_guard lock(detectorLock_);
    if (!passive_) passive_ = std::move(made);
  }

  const std::weak_ptr<Engine> weak = weak_from_this();
  if (input_) input_->stop();
  input_ = InputActivityMonitor::make(
      [weak]() -> std::int64_t {
        auto e = weak.lock();
        return e ? e->epochNs_ : 0;
      },
      [weak](const InputEvent& event) {
        if (auto e = weak.lock()) e->feed(event);
      });
  input_->start();

  {
    std::lock_guard lock(detectorLock_);
    acceptingSamples_ = true;
  }

  const std::uint64_t token = beginSensorOp();
  startAttempts_ += 1;
  // The block holds the engine only weakly, so a start that hangs does not keep the engine alive,
  // and samples arriving after the engine's end are dropped.
  sensorQueue_->async([accel = accel_, weak, token, epoch = epochNs_] {
    std::optional<std::string> failure;
    try {
      accel->start(epoch, [weak](const AccelSample& sample) {
        if (auto e = weak.lock()) e->feed(sample);
      });
    } catch (const AccelSourceError& error) {
      failure = error.description();
    } catch (const std::exception& error) {
      failure = std::string(error.what());
    }
    const std::uint64_t count = accel->snapshotStats().sampleCount;
    platform::mainAsync([weak, token, failure = std::move(failure), count]() mutable {
      if (auto e = weak.lock()) e->finishSensorStart(token, std::move(failure), count);
    });
  });
}

void Engine::finishSensorStart(std::uint64_t token, std::optional<std::string> failure, std::uint64_t sampleCount) {
  checkMainThread("finishSensorStart(_:failure:sampleCount:)");
  if (token != sensorGeneration_) return;  // a newer start or stop was begun since
  endSensorOp();
  // The answer has ended the busy state, but an engine no longer wanted must not be shown as
  // running.
  if (!wantsRunning_) return;
  if (failure) {
    setStatus(EngineStatus::sensorLost(std::move(*failure)));
    return;
  }
  lastSampleCount_ = sampleCount;
  starvedTicks_ = 0;
  healthyTicks_ = 0;
  setStatus(EngineStatus::running());
}

// Input monitoring and acceptingSamples_ end at once; the accelerometer itself stops later, when
// the queue gets to it. The status is left to the caller: stop shows off, a lost permission
// needsPermission, and reacquire leaves it as it was.
void Engine::stopSensors() {
  checkMainThread("stopSensors()");
  if (input_) {
    input_->stop();
    input_.reset();
  }
  {
    std::lock_guard lock(detectorLock_);
    acceptingSamples_ = false;
  }
  const std::uint64_t token = beginSensorOp();
  const std::weak_ptr<Engine> weak = weak_from_this();
  sensorQueue_->async([accel = accel_, weak, token] {
    accel->stop();
    platform::mainAsync([weak, token] {
      auto e = weak.lock();
      if (e && token == e->sensorGeneration_) e->endSensorOp();
    });
  });
}

void Engine::stop() {
  checkMainThread("stop()");
  stopSensors();
  setStatus(EngineStatus::off());
  setSampleRateHz(0);
}

// Beginning an operation makes older tokens stale. In reacquire, if the stop gets 7 and the start
// 8, answer 7 no longer matches sensorGeneration_ and is ignored, while answer 8 ends the busy
// state.
std::uint64_t Engine::beginSensorOp() {
  checkMainThread("beginSensorOp()");
  sensorGeneration_ += 1;
  sensorBusy_ = true;
  sensorBusyTicks_ = 0;
  return sensorGeneration_;
}

void Engine::endSensorOp() {
  checkMainThread("endSensorOp()");
  sensorBusy_ = false;
  sensorBusyTicks_ = 0;
}

void Engine::reacquire() {
  checkMainThread("reacquire()");
  // The sensor queue is serial: the stop runs before the start, and its answer carries the
  // older token, so the start alone ends the busy state.
  stopSensors();
  start();
}

// The messages print tick counts as seconds, so the thresholds suit one call a second; the sample
// rate uses the measured interval.
void Engine::watchdog() {
  checkMainThread("watchdog()");

  catalogTicks_ += 1;
  if (catalogTicks_ >= catalogRefreshTicks) {
    catalogTicks_ = 0;
    refreshShortcutCatalog();
  }

  const std::uint64_t count = sampleCountForTesting_ ? sampleCountForTesting_() : accel_->snapshotStats().sampleCount;
  // Should the count drop, say from 900 to 40, the delta is 0 and the tick counts as silent; a
  // plain unsigned subtraction would wrap to a huge number.
  const std::uint64_t delta = count >= lastSampleCount_ ? count - lastSampleCount_ : 0;
  const bool arrived = count > lastSampleCount_;
  lastSampleCount_ = count;

  const std::int64_t now = clockForTesting_ ? clockForTesting_() : MachClock::nowNanos() - epochNs_;
  const std::int64_t intervalNs = now - lastTickNs_;
  lastTickNs_ = now;

  if (status_.kind() == EngineStatus::Case::running) {
    // The floor of one millisecond keeps two ticks at the same instant from dividing by zero. With
    // 1200 new samples over 1.5 s the rate is 800 Hz, so a late tick does not distort it.
    const double seconds = std::max(static_cast<double>(intervalNs) / 1e9, 0.001);
    setSampleRateHz(static_cast<double>(delta) / seconds);
  } else if (sampleRateHz_ != 0) {
    setSampleRateHz(0);
  }

  const PermissionState permissionsNow = PermissionState::current();
  setPermissions(permissionsNow, false);

  if (!wantsRunning_) return;

  const bool permitted = permissions_.accessibility && permissions_.inputMonitoring;
  if (!permitted && (status_.kind() == EngineStatus::Case::running || status_.isSensorLost())) {
    stopSensors();
    setStatus(EngineStatus::needsPermission());
    return;
  }

  if (sensorBusy_) {
    sensorBusyTicks_ += 1;
    // Only a status still off is changed, so the message is set once, on the third busy tick. The
    // sensorLost case below then waits while the operation is out, so no further starts pile up
    // behind it.
    if (sensorBusyTicks_ >= 3 && status_.kind() == EngineStatus::Case::off) {
      setStatus(EngineStatus::sensorLost("accelerometer has not answered in " + std::to_string(sensorBusyTicks_) +
                                         " s"));
    }
  }

  const bool rateOff = arrived && !rateIsHealthy(sampleRateHz_);

  switch (status_.kind()) {
    case EngineStatus::Case::off:
      return;
    case EngineStatus::Case::needsPermission:
      if (sensorBusy_) return;
      if (permissionsNow.accessibility && permissionsNow.inputMonitoring) start();
      return;
    case EngineStatus::Case::running:
      if (arrived && !rateOff) {
        starvedTicks_ = 0;
        healthyTicks_ += 1;
        // Five good ticks since the last start bring the backoff down to 1; until then a sensor
        // that comes and goes keeps its longer wait.
        if (healthyTicks_ >= 5) reacquireBackoff_ = 1;
      } else {
        starvedTicks_ += 1;
        if (starvedTicks_ >= 2) {
          const std::string reason =
              arrived ? platform::formatFixed(sampleRateHz_, 0) + " Hz, expected " + platform::formatFixed(nominalRateHz(), 0)
                      : "no samples for " + std::to_string(starvedTicks_) + " s";
          setStatus(EngineStatus::sensorLost(reason));
        }
      }
      return;
    case EngineStatus::Case::sensorLost:
      if (sensorBusy_) return;
      healthyTicks_ = 0;
      starvedTicks_ += 1;
      if (starvedTicks_ < reacquireBackoff_) return;
      starvedTicks_ = 0;
      // From a backoff of 1, starts that keep failing are spaced 1, 2, 4 ticks and so on up to the
      // cap. Ticks spent while a start is still out do not count, because the busy check returns
      // first.
      reacquireBackoff_ = std::min(2 * reacquireBackoff_, static_cast<int>(maxReacquireBackoff));
      reacquire();
      return;
  }
}

void Engine::willSleep() {
  if (!wantsRunning_) return;
  wakeGeneration_ += 1;  // a start still waiting from an earlier wake must not run while asleep
  stopSensors();
  setStatus(EngineStatus::off());
}

void Engine::didWake() {
  refreshShortcutCatalog();
  if (!wantsRunning_) return;
  const std::uint64_t generation = wakeGeneration_;
  const std::weak_ptr<Engine> weak = weak_from_this();
  platform::mainAsyncAfter(wakeRestartDelay, [weak, generation] {
    auto e = weak.lock();
    if (e && e->wantsRunning_ && e->wakeGeneration_ == generation) e->start();
  });
}

// Sleeps on the serial sensor queue, which holds back every start and stop queued after it. The
// negated comparison also turns away NaN, and the sleep is capped at one hour.
void Engine::probeWedgeSensorQueue(double seconds) {
  if (!(seconds > 0)) return;
  const double s = std::min(seconds, 3600.0);
  sensorQueue_->async([s] { std::this_thread::sleep_for(std::chrono::duration<double>(s)); });
}

// Queues a marker behind the work already there; true means that work has run. Its answers may
// still be waiting on the main thread, since they are posted there separately.
bool Engine::waitForSensorQueue(std::chrono::milliseconds timeout) {
  struct Done {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared, because after a timeout this call returns while the marker is still queued and will
  // yet lock and set it.
  auto done = std::make_shared<Done>();
  sensorQueue_->async([done] {
    std::lock_guard lock(done->lock);
    done->done = true;
    done->cv.notify_all();
  });
  std::unique_lock lock(done->lock);
  return done->cv.wait_for(lock, timeout, [&] { return done->done; });
}

}  // namespace vesk
