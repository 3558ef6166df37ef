#include "onboarding/OnboardingModel.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "engine/AppSettings.hpp"
#include "engine/Engine.hpp"
#include "platform/LoginItem.hpp"
#include "platform/Process.hpp"
#include "platform/SystemLog.hpp"

namespace vesk {

// ------------------------------------------------------------------ timers

namespace {

class QtTimerHandle final : public TimerHandle {
 public:
  QtTimerHandle(std::chrono::nanoseconds interval, bool repeating, std::function<void()> fire) : timer_(new QTimer) {
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setSingleShot(!repeating);
    // Qt counts whole milliseconds; a 60 Hz frame becomes 17 ms.
    const auto ms = std::chrono::round<std::chrono::milliseconds>(interval);
    timer_->setInterval(std::max<std::chrono::milliseconds::rep>(ms.count(), 1));
    QObject::connect(timer_, &QTimer::timeout, [fire = std::move(fire)] { fire(); });
    timer_->start();
  }
  // The handle may go from inside its own timeout: the timer is stopped at once and deleted
  // once the event loop is back.
  ~QtTimerHandle() override {
    timer_->stop();
    timer_->deleteLater();
  }

 private:
  QTimer* timer_;
};

class MainLoopTimers final : public OnboardingTimers {
 public:
  std::unique_ptr<TimerHandle> repeat(std::chrono::nanoseconds period, std::function<void()> fire) override {
    return std::make_unique<QtTimerHandle>(period, true, std::move(fire));
  }
  std::unique_ptr<TimerHandle> once(std::chrono::nanoseconds delay, std::function<void()> fire) override {
    return std::make_unique<QtTimerHandle>(delay, false, std::move(fire));
  }
};

std::string runningExecutable() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && !self.empty()) {
    // A program replaced while it runs (a rebuild) reads as "PATH (deleted)"; the new file at
    // the same path is the one to reopen.
    const std::string text = self.string();
    constexpr std::string_view deleted = " (deleted)";
    if (text.size() > deleted.size() && text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0) {
      return text.substr(0, text.size() - deleted.size());
    }
    return text;
  }
  const QStringList arguments = QCoreApplication::arguments();
  return arguments.isEmpty() ? std::string() : arguments.first().toStdString();
}

}  // namespace

std::shared_ptr<OnboardingTimers> OnboardingTimers::mainLoop() {
  static const std::shared_ptr<OnboardingTimers> timers = std::make_shared<MainLoopTimers>();
  return timers;
}

// ------------------------------------------------------------------ steps

std::optional<OnboardingModel::Step> OnboardingModel::stepFromRawValue(std::int64_t raw) {
  switch (raw) {
    case 0: return Step::whatItDoes;
    case 1: return Step::permissions;
    case 2: return Step::tryIt;
    default: return std::nullopt;
  }
}

std::string_view OnboardingModel::title(Step step) {
  switch (step) {
    case Step::whatItDoes: return "What it does";
    case Step::permissions: return "Permissions";
    case Step::tryIt: return "Try it";
  }
  return "";
}

PermissionState OnboardingModel::systemPermissions() { return PermissionState::current(); }

// ------------------------------------------------------------------ life

OnboardingModel::OnboardingModel(AppSettings& settings, std::shared_ptr<Engine> engine, Step startAt,
                                 PermissionSource permissionSource, Services services)
    : settings_(settings),
      engine_(std::move(engine)),
      step_(startAt),
      permissionSource_(permissionSource ? std::move(permissionSource) : PermissionSource(&systemPermissions)),
      services_(std::move(services)) {
  if (!services_.timers) services_.timers = OnboardingTimers::mainLoop();
  if (!services_.screenRate) {
    services_.screenRate = []() -> std::optional<double> {
      if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->refreshRate();
      return std::nullopt;
    };
  }
  if (!services_.snapshot && engine_) {
    std::weak_ptr<Engine> weak = engine_;
    services_.snapshot = [weak](MonitorSnapshot& into) {
      if (auto e = weak.lock()) {
        e->snapshot(into);
      } else {
        into = MonitorSnapshot{};
      }
    };
  }
  if (!services_.processId) services_.processId = [] { return ::getpid(); };
  if (!services_.executable) services_.executable = &runningExecutable;
  if (!services_.terminate) services_.terminate = [] { QCoreApplication::quit(); };

  permissions_ = permissionSource_();
  launchAtLogin_ = loginItemEnabled();

  // Whether taps are heard follows the engine's status; the try-it step reads it from here.
  if (engine_) connect(engine_.get(), &Engine::statusChanged, this, &OnboardingModel::changed);
}

OnboardingModel::~OnboardingModel() {
  feltReset_.reset();
  pulseTimer_.reset();
  pollTimer_.reset();
}

// ------------------------------------------------------------------ published state

// The sets made while one lives signal changed() once, when the outermost one goes.
class OnboardingModel::Batch {
 public:
  explicit Batch(OnboardingModel& model) : model_(model) { ++model_.batchDepth_; }
  ~Batch() {
    if (--model_.batchDepth_ > 0 || !model_.batchChanged_) return;
    model_.batchChanged_ = false;
    Q_EMIT model_.changed();
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

 private:
  OnboardingModel& model_;
};

void OnboardingModel::published() {
  if (batchDepth_ > 0) {
    batchChanged_ = true;
    return;
  }
  Q_EMIT changed();
}

void OnboardingModel::setStep(Step step) {
  step_ = step;
  Q_EMIT stepChanged();
  published();
}

void OnboardingModel::setPermissions(const PermissionState& permissions) {
  permissions_ = permissions;
  Q_EMIT permissionsChanged();
  published();
}

void OnboardingModel::setInputMonitoringGrantedThisSession(bool granted) {
  inputMonitoringGrantedThisSession_ = granted;
  Q_EMIT inputMonitoringGrantedThisSessionChanged();
  published();
}

void OnboardingModel::setLaunchAtLoginShown(bool on) {
  launchAtLogin_ = on;
  Q_EMIT launchAtLoginChanged();
  published();
}

void OnboardingModel::setLaunchAtLoginNote(std::optional<std::string> note) {
  launchAtLoginNote_ = std::move(note);
  Q_EMIT launchAtLoginNoteChanged();
  published();
}

void OnboardingModel::setPulse(double pulse) {
  // Published on every frame while the ring fades: only the ring follows it, so it does not
  // bring the rest of the window's refresh along.
  pulse_ = pulse;
  Q_EMIT pulseChanged();
}

void OnboardingModel::setFeltCount(std::int64_t count) {
  feltCount_ = count;
  Q_EMIT feltCountChanged();
  published();
}

void OnboardingModel::setFeltRecently(bool recently) {
  feltRecently_ = recently;
  Q_EMIT feltRecentlyChanged();
  published();
}

// ------------------------------------------------------------------ the flow

bool OnboardingModel::canContinue() const {
  if (step_ != Step::permissions) return true;
  return permissions_.accessibility && permissions_.inputMonitoring;
}

void OnboardingModel::advance() {
  if (!canContinue()) return;
  switch (step_) {
    case Step::whatItDoes: setStep(Step::permissions); break;
    case Step::permissions: setStep(Step::tryIt); break;
    case Step::tryIt: break;
  }
}

void OnboardingModel::back() {
  switch (step_) {
    case Step::whatItDoes: break;
    case Step::permissions: setStep(Step::whatItDoes); break;
    case Step::tryIt: setStep(Step::permissions); break;
  }
}

void OnboardingModel::done() {
  settings_.setOnboardingCompleted(true);
  // onComplete may close the window whose controller owns this model; run a copy.
  if (auto complete = onComplete) complete();
}

// ------------------------------------------------------------------ the poll

void OnboardingModel::startPolling() {
  if (pollTimer_) return;
  poll();
  pollTimer_ = services_.timers->repeat(pollPeriod, [this] { poll(); });
}

void OnboardingModel::stopPolling() {
  pollTimer_.reset();
  pulseTimer_.reset();
}

void OnboardingModel::poll() {
  const PermissionState now = permissionSource_();
  if (now != permissions_) {
    const Batch once(*this);
    if (now.inputMonitoring && !permissions_.inputMonitoring) setInputMonitoringGrantedThisSession(true);
    setPermissions(now);
  }
  // On every poll: the engine reads the system itself and arms once both grants are there.
  if (engine_) engine_->refreshPermissions();
}

// ------------------------------------------------------------------ the pulse

int OnboardingModel::frameRate(std::optional<double> screenRate) {
  if (!screenRate || std::isnan(*screenRate)) return 60;
  if (*screenRate <= 30) return 30;
  if (*screenRate >= 60) return 60;
  return static_cast<int>(*screenRate);
}

void OnboardingModel::startFeedback() {
  if (pulseTimer_ || !services_.snapshot) return;
  // Onsets from before this moment never light the ring.
  services_.snapshot(tickSnapshot_);
  lastOnsetNs_ = tickSnapshot_.nowNs;
  const int rate = frameRate(services_.screenRate());
  const auto period = std::chrono::nanoseconds(1'000'000'000LL / rate);
  pulseTimer_ = services_.timers->repeat(period, [this] {
    // Into the same snapshot every tick: the engine refills its buffers, so a tick allocates
    // nothing once they have grown.
    if (!services_.snapshot) return;
    services_.snapshot(tickSnapshot_);
    tick(tickSnapshot_);
  });
}

void OnboardingModel::stopFeedback() { pulseTimer_.reset(); }

double OnboardingModel::nextPulse(double pulse, const MonitorSnapshot& snapshot, std::int64_t& lastOnsetNs) {
  double p = pulse * 0.9;
  // The newest onset not yet seen that the typing gate let through; older unseen ones are
  // passed over for good.
  for (auto it = snapshot.onsets.rbegin(); it != snapshot.onsets.rend(); ++it) {
    if (it->suppressedByGate || it->tNs <= lastOnsetNs) continue;
    lastOnsetNs = it->tNs;
    const double threshold = std::max(snapshot.threshold, 0.005);
    const double q = 0.35 + 0.65 * std::min(it->strength / (3 * threshold), 1.0);
    p = std::min(std::max(p, q), 1.0);
    break;
  }
  return p;
}

void OnboardingModel::tick(const MonitorSnapshot& snapshot) {
  const double p = nextPulse(pulse_, snapshot, lastOnsetNs_);
  // A faded ring stops re-rendering the window.
  if (std::abs(p - pulse_) > pulseEpsilon) setPulse(p);
}

// ------------------------------------------------------------------ feedback

void OnboardingModel::noteTrigger() {
  if (step_ != Step::tryIt) return;
  const Batch once(*this);
  setFeltCount(feltCount_ + 1);
  setFeltRecently(true);
  setPulse(1.0);
  feltReset_ = services_.timers->once(feltRecentlyFor, [this] {
    // The handle goes only after the call: it belongs to the timer that is calling.
    auto self = std::move(feltReset_);
    setFeltRecently(false);
  });
}

void OnboardingModel::forceFelt(std::int64_t count) {
  const Batch once(*this);
  setFeltCount(count);
  setFeltRecently(true);
  setPulse(1.0);
}

bool OnboardingModel::isListening() const {
  if (engine_) return engine_->status().kind() == EngineStatus::Case::running;
  return permissions_.accessibility && permissions_.inputMonitoring && settings_.enabled();
}

// ------------------------------------------------------------------ login item

bool OnboardingModel::loginItemEnabled() {
  return platform::loginItemStatus() == platform::LoginItemStatus::enabled;
}

void OnboardingModel::setLaunchAtLogin(bool on) {
  if (loginItemEnabled() == on) return;
  settings_.setLaunchAtLogin(on);
  // What is really in force, whatever was asked for.
  const Batch once(*this);
  setLaunchAtLoginShown(loginItemEnabled());
  setLaunchAtLoginNote(settings_.launchAtLoginError());
}

// ------------------------------------------------------------------ relaunch

std::vector<std::string> OnboardingModel::relaunchArguments(pid_t pid, const std::string& executable, int stepNumber) {
  const std::string script = "while /bin/kill -0 " + std::to_string(pid) + " 2>/dev/null; do /bin/sleep 0.1; done; " +
                             "exec \"$1\" --onboarding --onboarding-step " + std::to_string(stepNumber);
  // "$0" names the script in the shell's own messages; "$1" is the executable.
  return {"-c", script, "vesk-relaunch", executable};
}

void OnboardingModel::relaunch() {
  const pid_t pid = services_.processId();
  const std::string executable = services_.executable();
  // The shell would start and then fail to become a program that is not there, after this
  // process had already quit: nothing would come back. Refuse before quitting instead.
  if (executable.find('\0') == std::string::npos && !platform::isExecutableFile(executable)) {
    platform::systemLog("vesk: relaunch failed: " + executable + " is not an executable file");
    return;
  }
  const std::vector<std::string> arguments = relaunchArguments(pid, executable, number(step_));
  std::string error;
  if (!platform::spawnDetached("/bin/sh", arguments, &error)) {
    platform::systemLog("vesk: relaunch failed: " + error);
    return;
  }
  services_.terminate();
}

}  // namespace vesk
