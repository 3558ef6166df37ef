/*
 * Samples and input events meet under detectorLock_: a sample passes through the detector, ring,
 * logs, calibration and recorders, and whatever follows from it, running an action or publishing a
 * result, happens after the lock is released. Settings changes arrive through the hooks wire()
 * installs and reach the detector or the runner synchronously. Results from other threads hop to
 * the main queue with a weak pointer, where they are stored and signalled. Monitor readers pull
 * snapshot(), which copies the ring and logs under the same lock. Teardown detaches timer,
 * observers and input before the accelerometer's stop is queued.
 */
#include "engine/Engine.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "emit/HotkeyCombination.hpp"
#include "emit/HotkeyEmitter.hpp"
#include "emit/ShortcutsCatalog.hpp"
#include "engine/InputActivityMonitor.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/SystemLog.hpp"
#include "sim/KeyboardEvents.hpp"

namespace vesk {
namespace {

// The count is process-wide, shared by all engines, and is read and written only with the lock
// held.
struct Violations {
  std::mutex lock;
  std::int64_t count = 0;
};

// Allocated once and deliberately not freed, so a thread still running during process exit cannot
// touch a destroyed mutex.
Violations& violations() {
  static auto* v = new Violations;  // reached from any thread until the process ends
  return *v;
}

// The time of the tap that completed the gesture; a trigger without recorded onsets falls back on
// its own time.
std::int64_t lastTapOnset(const Trigger& trigger) {
  return trigger.tapOnsets.empty() ? trigger.tNs : trigger.tapOnsets.back();
}

}  // namespace

// ------------------------------------------------------------------ envelope ring

void EnvelopeRing::record(std::int64_t tNs, float value) noexcept {
  // Masking replaces a modulo, which works because slotCount is a power of two. A sample at
  // 20,000,000 ns falls into bucket 2 and slot 2; bucket 514 would use that same slot later.
  constexpr std::int64_t mask = slotCount - 1;
  const std::int64_t b = tNs / bucketNs;
  if (b > newest_) {
    // Clears the buckets being entered, including those no sample fell into. From newest 10 to
    // bucket 13 it zeroes slots 11, 12 and 13; a jump of 600 is capped at 512, which already
    // clears each slot once.
    const std::int64_t steps = std::min(b - newest_, slotCount);
    for (std::int64_t i = 1; i <= steps; ++i) slots_[static_cast<std::size_t>((newest_ + i) & mask)] = 0.0f;
    newest_ = b;
  } else if (newest_ - b >= slotCount) {
    return;  // its slot holds a newer bucket now
  }
  // A slightly late sample also gets here and can still raise its own older bucket. Keeping the
  // maximum means a short peak survives the quieter samples around it.
  float& slot = slots_[static_cast<std::size_t>(b & mask)];
  if (value > slot) slot = value;
}

void EnvelopeRing::copyOldestFirst(std::vector<float>& out) const {
  constexpr std::int64_t mask = slotCount - 1;
  out.assign(static_cast<std::size_t>(slotCount), 0.0f);
  for (std::int64_t k = 0; k < slotCount; ++k) {
    // With newest_ at 100, k = 0 gives bucket -411, which keeps the 0 from assign(); k = 411 gives
    // bucket 0 and k = 511 gives bucket 100.
    const std::int64_t b = newest_ - (slotCount - 1) + k;
    if (b >= 0) out[static_cast<std::size_t>(k)] = slots_[static_cast<std::size_t>(b & mask)];
  }
}

// ------------------------------------------------------------------ construction

std::shared_ptr<Engine> Engine::create(AppSettings& settings) { return create(settings, Options{}); }

std::shared_ptr<Engine> Engine::create(AppSettings& settings, Options options) {
  // The engine owns a timer and Qt objects of the main thread, so it is always destroyed there,
  // whichever thread lets go of it last.
  std::shared_ptr<Engine> engine(new Engine(settings, std::move(options)), [](Engine* e) {
    if (platform::isMainThread()) {
      delete e;
    } else {
      platform::mainAsync([e] { delete e; });
    }
  });
  // Must follow the construction above: inside the constructor weak_from_this() would still be
  // empty, and the hooks would do nothing.
  engine->wire();
  return engine;
}

Engine::Engine(AppSettings& settings, Options options)
    : permissions_(PermissionState::current()),
      settings_(settings),
      options_(std::move(options)),
      accel_(std::make_shared<AccelSource>(reportIntervalUs)),
      epochNs_(MachClock::nowNanos()),
      sensorQueue_(std::make_shared<platform::SerialQueue>("dev.vesk.engine.sensor", platform::QoS::utility)) {
  // Starts from the effective configuration, so the resonator's threshold is already in place if
  // that switch was on at launch. Armed counts are a separate argument, just as apply() sets them
  // separately.
  readout_ = std::make_unique<TapDetector>(settings_.effectiveConfig(), settings_.tuning(),
                                           settings_.config().armedTapCounts);
  // A non-owning alias of readout_. Whoever replaces readout_ must repoint this under the same
  // lock, or samples would go to a destroyed detector.
  detector_ = readout_.get();

  // The parameter was moved into options_, so the services are read from the member; each empty
  // one is filled with the system's implementation.
  std::shared_ptr<KeyEventPosting> poster = options_.poster;
  if (!poster) {
    poster = std::make_shared<CGEventPoster>(platform::kCGEventSourceStatePrivate, platform::kCGHIDEventTap);
  }
  std::shared_ptr<AccessibilityPermissionChecking> accessibility = options_.accessibility;
  if (!accessibility) accessibility = std::make_shared<SystemAccessibilityPermission>();
  std::shared_ptr<SecureInputChecking> secureInput = options_.secureInput;
  if (!secureInput) secureInput = std::make_shared<SystemSecureInput>();
  std::shared_ptr<ShortcutSpawning> spawner = options_.spawner;
  if (!spawner) {
    spawner = std::make_shared<ShortcutsProcessSpawner>(ShortcutsProcessSpawner::executablePath(),
                                                        ShortcutsProcessSpawner::defaultWatchdogSeconds);
  }
  auto emitter = HotkeyEmitter::create(HotkeySpec::recommendedDefault(), HotkeyEmitter::Options::defaults(),
                                       std::move(poster), std::move(accessibility), std::move(secureInput));
  runner_ = ActionRunner::create(settings_.bindings(), std::move(emitter), std::move(spawner),
                                 std::make_shared<CatalogNameResolver>());
}

// The hooks hold the engine weakly, which needs the engine inside its shared_ptr.
void Engine::wire() {
  // The settings outlive the engine and keep these hooks after it is gone; lock() then returns
  // null and the hook does nothing.
  const std::weak_ptr<Engine> weak = weak_from_this();

  settings_.onConfigChange = [weak](const DetectorConfig& config) {
    if (auto e = weak.lock()) e->apply(config);
  };
  settings_.onTuningChange = [weak](const DSPTuning& tuning) {
    if (auto e = weak.lock()) e->apply(tuning);
  };
  settings_.onEnabledChange = [weak](bool enabled) {
    if (auto e = weak.lock()) e->setEnabled(enabled);
  };
  settings_.onBindingsChange = [weak](const ActionBindings& bindings) {
    // The strong pointer keeps the engine alive across both calls. The runner gets the new
    // bindings first, so the revalidation that ends the catalog refresh checks those and not the
    // old ones.
    if (auto e = weak.lock()) {
      e->runner_->setBindings(bindings);
      e->refreshShortcutCatalog();
    }
  };

  // The stats are copied into the hop, because they are published by main-thread signals and the
  // caller may be on another thread.
  runner_->onChange = [weak](const ActionStats& stats) {
    platform::mainAsync([weak, stats] {
      if (auto e = weak.lock()) e->setActionStats(stats);
    });
  };

  // The simulated machine posts sleep and wake from its control thread.
  auto onMain = [weak](void (Engine::*handler)()) {
    return [weak, handler] {
      auto run = [weak, handler] {
        if (auto e = weak.lock()) ((*e).*handler)();
      };
      // Already on the main thread, the handler runs at once instead of waiting for a later turn
      // of the queue.
      if (platform::isMainThread()) {
        run();
      } else {
        platform::mainAsync(run);
      }
    };
  };
  sleepObserver_ = platform::addObserver(platform::SystemNotification::willSleep, onMain(&Engine::willSleep));
  wakeObserver_ = platform::addObserver(platform::SystemNotification::didWake, onMain(&Engine::didWake));

  tick_.setInterval(1000);
  connect(&tick_, &QTimer::timeout, this, [this] { watchdog(); });
  // The interval and connection are set up either way; without the timer, watchdog() runs only
  // when called directly.
  if (options_.watchdogTimer) tick_.start();

  refreshShortcutCatalog();
}

Engine::~Engine() {
  // Tick and observers go first so that neither can start supervision work on an engine being
  // taken apart.
  tick_.stop();
  platform::removeObserver(sleepObserver_);
  platform::removeObserver(wakeObserver_);
  if (input_) {
    input_->stop();
    input_.reset();
  }
  // The stop may block, so it runs on the sensor queue, which the job keeps alive until it has
  // run: the queue then ends by itself instead of being joined here.
  auto queue = sensorQueue_;
  // The job owns its own references to the accelerometer and the queue, so neither depends on the
  // engine's members, which are destroyed right after this body. It is mutable so that it can
  // release them itself once the stop has returned.
  queue->async([accel = accel_, queue]() mutable {
    accel->stop();
    accel.reset();
    queue.reset();
  });
}

// ------------------------------------------------------------------ main-thread rule

void Engine::checkMainThread(const char* operation) {
  if (platform::isMainThread()) return;
  {
    // The scope ends before the log call, so a slow log does not hold up another thread that is
    // counting or reading.
    auto& v = violations();
    std::lock_guard lock(v.lock);
    v.count += 1;
  }
  platform::systemLog(std::string("vesk: ") + operation + " ran off the main thread");
}

std::int64_t Engine::offMainViolations() {
  auto& v = violations();
  std::lock_guard lock(v.lock);
  return v.count;
}

// ------------------------------------------------------------------ publishing

void Engine::setStatus(EngineStatus status) {
  // An equal value sends no signal. The setters below follow the same pattern: store first, then
  // the specific signal, then changed(), so a directly connected slot already reads the new value.
  if (status == status_) return;
  status_ = std::move(status);
  Q_EMIT statusChanged();
  Q_EMIT changed();
}

void Engine::setSampleRateHz(double hz) {
  if (hz == sampleRateHz_) return;
  sampleRateHz_ = hz;
  Q_EMIT sampleRateHzChanged();
  Q_EMIT changed();
}

void Engine::setPermissions(PermissionState permissions, bool always) {
  // With `always` set, the signals go out even when nothing changed.
  if (!always && permissions == permissions_) return;
  permissions_ = permissions;
  Q_EMIT permissionsChanged();
  Q_EMIT changed();
}

void Engine::setIsCalibrating(bool on) {
  if (on == isCalibrating_) return;
  isCalibrating_ = on;
  Q_EMIT isCalibratingChanged();
  Q_EMIT changed();
}

void Engine::setActionStats(const ActionStats& stats) {
  if (stats == actionStats_) return;
  actionStats_ = stats;
  Q_EMIT actionStatsChanged();
  Q_EMIT changed();
}

// ------------------------------------------------------------------ operations

void Engine::setEnabled(bool enabled) {
  checkMainThread("setEnabled(_:)");
  // Records the wish apart from the outcome: if start() ends in needsPermission,
  // refreshPermissions() uses this flag to try again.
  wantsRunning_ = enabled;
  if (enabled) {
    start();
  } else {
    stop();
  }
}

void Engine::refreshPermissions() {
  checkMainThread("refreshPermissions()");
  const PermissionState now = PermissionState::current();
  setPermissions(now, false);
  // Starts only when the user wants detection, the engine stopped for lack of permission, and both
  // permissions are now present. One of the two is not enough, and any other status is left alone.
  if (wantsRunning_ && status_.kind() == EngineStatus::Case::needsPermission && now.accessibility &&
      now.inputMonitoring) {
    start();
  }
}

void Engine::apply(const DetectorConfig& config) {
  std::lock_guard lock(detectorLock_);
  // A calibration runs on its own configuration; its end applies the stored one anew.
  if (configBeforeCalibration_) return;
  // The hook already passes the effective configuration. The armed counts are set in a second call
  // under the same lock, so no sample is judged with one new and the other old.
  detector_->setConfig(config);
  readout_->setArmedTapCounts(config.armedTapCounts);
}

void Engine::apply(const DSPTuning& tuning) {
  DetectorConfig config;
  TapCountSet armed;
  {
    std::lock_guard lock(detectorLock_);
    // Taken from the running detector rather than the settings, so a tuning change during a
    // calibration keeps the calibration's configuration.
    config = detector_->config();
    armed = detector_->effectiveArmedTapCounts();
  }
  // Built outside the lock so the sample road does not wait on the logs' allocation. Nothing
  // else changes the detector's configuration meanwhile: that happens on this thread only.
  auto fresh = std::make_unique<TapDetector>(config, tuning, armed);
  {
    std::lock_guard lock(detectorLock_);
    // After the swap `fresh` holds the old detector, which is destroyed when the function returns,
    // outside the lock. Configuration and armed counts are all that is handed over to the new one.
    std::swap(readout_, fresh);
    detector_ = readout_.get();
  }
}

void Engine::refreshShortcutCatalog() {
  auto reading = catalogReading_;
  {
    std::lock_guard lock(reading->mutex);
    // Numbered inside the lock, so `requested` rises in step with the calls even when they come
    // from several threads.
    reading->requested = listingRequested_.fetch_add(1) + 1;
    if (reading->busy) {
      reading->again = true;  // the reading under way reads once more when it is done
      return;
    }
    reading->busy = true;
  }
  const std::weak_ptr<Engine> weak = weak_from_this();
  platform::globalQueue(platform::QoS::utility).async([weak, reading] {
    for (;;) {
      std::uint64_t generation = 0;
      {
        std::lock_guard lock(reading->mutex);
        reading->again = false;
        // Noted before the list is read, so the result answers for requests made up to now. If
        // requests 2 and 3 arrive while generation 1 is being read, one more pass runs, as
        // generation 3.
        generation = reading->requested;
        // Only looked at, never locked here: the last owner must not end up on this thread.
        if (weak.expired()) {
          reading->busy = false;
          return;
        }
      }
      ShortcutsListing listing = ShortcutsCatalog::refreshListing();
      platform::mainAsync([weak, generation, listing = std::move(listing)]() mutable {
        if (auto e = weak.lock()) e->applyListing(generation, std::move(listing.names), listing.succeeded);
      });
      std::lock_guard lock(reading->mutex);
      // Checking `again` and clearing `busy` under one lock leaves no gap: a request either is
      // seen here or finds `busy` false and starts its own work.
      if (!reading->again) {
        reading->busy = false;
        return;
      }
    }
  });
}

void Engine::applyListing(std::uint64_t generation, std::vector<std::string> names, bool readable) {
  // Listings may finish out of order; an older one must not replace a newer one.
  if (generation <= listingApplied_) return;
  listingApplied_ = generation;
  if (names != shortcutNames_) {
    shortcutNames_ = std::move(names);
    Q_EMIT shortcutNamesChanged();
    Q_EMIT changed();
  }
  if (readable != shortcutsReadable_) {
    shortcutsReadable_ = readable;
    Q_EMIT shortcutsReadableChanged();
    Q_EMIT changed();
  }
  // Runs for an accepted listing even when names and readability are unchanged, since the bindings
  // may have changed since the last one.
  runner_->revalidateShortcutBindings();
}

ActionStats Engine::testAction(std::int64_t tapCount) {
  const VeskAction action = settings_.bindings()[tapCount];
  // If the run throws, the exception passes to the caller and no stats are published from here.
  ActionStats stats = runner_->run(action, tapCount, true);
  setActionStats(stats);
  return stats;
}

void Engine::setOnTriggerForTesting(std::function<void(const Trigger&)> collector) {
  // Takes the replaced collector out of the lock's scope, so whatever it captured is destroyed
  // after the lock is released.
  std::function<void(const Trigger&)> previous;
  {
    std::lock_guard lock(detectorLock_);
    previous = std::exchange(onTriggerForTesting_, std::move(collector));
  }
}

void Engine::setRecorder(std::shared_ptr<AcceptanceRecorder> recorder) {
  std::shared_ptr<AcceptanceRecorder> previous;
  {
    std::lock_guard lock(detectorLock_);
    previous = std::exchange(recorder_, std::move(recorder));
  }
  // A dropped recorder goes away outside the lock.
}

DetectorConfig Engine::liveConfig() {
  std::lock_guard lock(detectorLock_);
  return readout_->effectiveConfig();
}

DSPTuning Engine::liveTuning() {
  std::lock_guard lock(detectorLock_);
  return readout_->tuning();
}

double Engine::userSensitivity() {
  std::lock_guard lock(detectorLock_);
  // During a calibration the detector runs on other settings, so the answer comes from the
  // configuration set aside for its end.
  return configBeforeCalibration_ ? configBeforeCalibration_->sensitivity : settings_.config().sensitivity;
}

// False as well when there is no monitor, which is the case while not armed.
bool Engine::inputTapActive() const { return input_ && input_->globalMonitorInstalled(); }

void Engine::drainPendingActions() { runner_->drainPending(); }

// ------------------------------------------------------------------ the sample road

void Engine::feed(const AccelSample& sample) {
  // Filled under the lock and acted on after it, because running an action with the lock held
  // would stall the input road and snapshots.
  std::optional<Trigger> trigger;
  std::optional<UnboundGesture> unfired;
  bool calibrating = false;
  bool collected = false;
  {
    std::lock_guard lock(detectorLock_);
    // Samples still arriving while acceptance is off are dropped before they touch the detector or
    // the logs.
    if (!acceptingSamples_) return;
    trigger = detector_->ingest(sample);
    const std::vector<OnsetEvent> onsets = detector_->drainOnsets();  // empty: no allocation
    const double envelope = readout_->envelope();
    ring_.record(sample.tNs, static_cast<float>(envelope));
    // Read once under the lock, so the whole sample is treated as either inside or outside a
    // calibration, even if one begins or ends meanwhile.
    calibrating = configBeforeCalibration_.has_value();
    for (const OnsetEvent& onset : onsets) {
      onsetLog_.push(onset);
      if (calibrating) calibration_.record(onset);
    }
    // Comes after the onsets of this sample were recorded, the order CalibrationCapture requires.
    if (calibrating) calibration_.advance(sample.tNs, envelope);
    if (passive_) {
      passive_->ingest(sample);
      for (const OnsetEvent& onset : onsets) passive_->noteCandidate(onset.tNs, onset.strength, onset.suppressedByGate);
    }
    if (recorder_) recorder_->ingest(sample);
    if (trigger) {
      triggerLog_.push(trigger->tNs);
      if (onTriggerForTesting_) {
        // The collector takes the place of the bound action only; outside a calibration the
        // trigger is still counted and its latency published.
        onTriggerForTesting_(*trigger);
        collected = true;
      }
      if (recorder_) {
        recorder_->noteLiveTrigger(trigger->tNs, lastTapOnset(*trigger),
                                   static_cast<std::int64_t>(trigger->tapCount()));
      }
    }
    // Drained during calibration too, so those groups do not surface as unbound gestures
    // afterwards. The walk runs from the back and stops at the newest unfired group: of unfired 2,
    // unfired 4, fired 3, it reports 4.
    const std::vector<TapGroupEvent> groups = readout_->drainGroups();
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
      if (!it->fired) {
        unfired = UnboundGesture{it->tapCount, it->tNs};
        break;
      }
    }
  }

  // A calibration's taps run no action and change no published counters, though its triggers were
  // logged above.
  if (calibrating) return;
  const std::weak_ptr<Engine> weak = weak_from_this();
  if (unfired) {
    platform::mainAsync([weak, gesture = *unfired] {
      auto e = weak.lock();
      if (!e) return;
      e->lastUnboundGesture_ = gesture;
      Q_EMIT e->lastUnboundGestureChanged();
      Q_EMIT e->changed();
    });
  }
  if (!trigger) return;

  bool failed = false;
  if (!collected) {
    // Runs on the sample's thread. Nothing may escape into the accelerometer queue, so any
    // exception becomes the lastActionFailed_ flag.
    try {
      runner_->run(static_cast<std::int64_t>(trigger->tapCount()));
    } catch (...) {
      failed = true;
    }
  }
  // Onset times count from epochNs_, so the clock is brought to the same base. With the last tap
  // at 2,000,000,000 ns and now at 2,045,000,000 ns the latency is 45 ms. It includes the run
  // above and, for several taps, starts at the last one.
  const std::int64_t latencyNs = (MachClock::nowNanos() - epochNs_) - lastTapOnset(*trigger);
  const double latencyMs = static_cast<double>(latencyNs) / 1'000'000.0;
  platform::mainAsync([weak, latencyMs, failed] {
    auto e = weak.lock();
    if (!e) return;
    e->triggerCount_ += 1;
    Q_EMIT e->triggerCountChanged();
    e->lastLatencyMs_ = latencyMs;
    Q_EMIT e->lastLatencyMsChanged();
    if (e->lastActionFailed_ != failed) {
      e->lastActionFailed_ = failed;
      Q_EMIT e->lastActionFailedChanged();
    }
    Q_EMIT e->changed();
    // Called last, so the callback sees the count, latency and failure flag of this trigger.
    if (e->onTrigger) e->onTrigger();
  });
}

// ------------------------------------------------------------------ the input road

void Engine::feed(const InputEvent& input) {
  std::lock_guard lock(detectorLock_);
  // Typing seen late must still gate the onsets already in the newest bucket.
  const std::int64_t t = std::max(input.tNs, ring_.newestBucketStartNs());
  detector_->ingest(InputEvent{t, input.kind, input.code});
  // The detector is given all input, but only kinds that gate detection are logged, since
  // snapshot() turns these entries into gate spans.
  if (gatesDetection(input.kind)) gateLog_.push(t);
  // A negative code stands for no code and is recorded as an absent value.
  const InputRecord record(t, input.kind, input.code >= 0 ? std::optional<std::int32_t>(input.code) : std::nullopt);
  if (passive_) passive_->ingest(record);
  if (recorder_) recorder_->ingest(record);
}

// ------------------------------------------------------------------ snapshot

MonitorSnapshot Engine::snapshot() {
  MonitorSnapshot s;
  snapshot(s);
  return s;
}

void Engine::snapshot(MonitorSnapshot& s) {
  // clear() keeps the capacity, which lets a caller reuse one snapshot without new allocations.
  s.onsets.clear();
  s.triggers.clear();
  s.gateSpans.clear();
  s.nowNs = MachClock::nowNanos() - epochNs_;
  const std::int64_t from = s.nowNs - MonitorSnapshot::spanNs;
  s.bucketNs = MonitorSnapshot::bucketWidthNs;

  std::lock_guard lock(detectorLock_);
  s.threshold = readout_->activeThreshold();
  s.noiseFloor = readout_->noiseFloor();
  ring_.copyOldestFirst(s.envelope);
  // The start of the oldest copied bucket, matching envelope[0]. With newest bucket 600 that is
  // bucket 89, at 741,666,637 ns; it is negative until the newest bucket reaches 511.
  s.startNs = (ring_.newestBucket() - (EnvelopeRing::slotCount - 1)) * EnvelopeRing::bucketNs;
  for (std::size_t i = 0; i < onsetLog_.size(); ++i) {
    if (onsetLog_[i].tNs >= from) s.onsets.push_back(onsetLog_[i]);
  }
  for (std::size_t i = 0; i < triggerLog_.size(); ++i) {
    if (triggerLog_[i] >= from) s.triggers.push_back(triggerLog_[i]);
  }
  // The window the detector really gates with, after its own coherence.
  const std::int64_t window = readout_->effectiveConfig().gateWindowNs;
  for (std::size_t i = 0; i < gateLog_.size(); ++i) {
    const std::int64_t g = gateLog_[i];
    if (g < from) continue;
    const std::int64_t end = g + window;
    // Overlapping gates merge into one span. With a window of 100 for illustration, gates at 0, 60
    // and 200 give the spans 0 to 160 and 200 to 300.
    if (!s.gateSpans.empty() && s.gateSpans.back().contains(g)) {
      // The maximum keeps a gate stamped earlier than its predecessor from shortening the span.
      s.gateSpans.back().upper = std::max(s.gateSpans.back().upper, end);
    } else {
      s.gateSpans.push_back(GateSpan{g, end});
    }
  }
}

}  // namespace vesk
