#pragma once
// The state of the first-run window: the step shown, the two permissions as last read, whether
// Input Monitoring was granted while this process runs (such a grant only reaches a freshly
// started process), the launch-at-login checkbox, and the felt-tap feedback of the try-it
// step. The model owns the window's one-second permission poll, which also asks the engine to
// re-check, and the display-rate pulse tick that turns the engine's onsets into the ring's
// intensity; it can relaunch the application on the current step.
//
// Main thread only. Time reaches the model only through its timers (OnboardingTimers) and the
// display rate only through its screen-rate input, so that tests drive both by hand; the
// timers belong to the model and stop when it goes. A model without an engine (the renderer's)
// starts no pulse tick and keeps whatever felt state it is given.
#include <QObject>

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/MonitorSnapshot.hpp"
#include "engine/PermissionState.hpp"

namespace vesk {

class AppSettings;
class Engine;

// A started timer; destroying the handle stops it for good.
class TimerHandle {
 public:
  virtual ~TimerHandle() = default;
};

// Where the model's timers run.
class OnboardingTimers {
 public:
  virtual ~OnboardingTimers() = default;
  // Calls `fire` every `period` until the handle goes.
  virtual std::unique_ptr<TimerHandle> repeat(std::chrono::nanoseconds period, std::function<void()> fire) = 0;
  // Calls `fire` once after `delay`, unless the handle goes first.
  virtual std::unique_ptr<TimerHandle> once(std::chrono::nanoseconds delay, std::function<void()> fire) = 0;

  // Qt timers on the main event loop, which keep firing while a menu or a drag tracks events.
  static std::shared_ptr<OnboardingTimers> mainLoop();
};

class OnboardingModel : public QObject {
  Q_OBJECT

 public:
  enum class Step { whatItDoes = 0, permissions = 1, tryIt = 2 };
  static constexpr std::array<Step, 3> allSteps{Step::whatItDoes, Step::permissions, Step::tryIt};
  // Any other raw value, negative ones included, names no step.
  static std::optional<Step> stepFromRawValue(std::int64_t raw);
  static int rawValue(Step step) { return static_cast<int>(step); }
  // Steps are counted from 1 on the command line and in a relaunch.
  static int number(Step step) { return rawValue(step) + 1; }
  static std::string_view title(Step step);

  // How long a felt tap stays marked as recent.
  static constexpr std::chrono::milliseconds feltRecentlyFor{1200};
  static constexpr std::chrono::milliseconds pollPeriod{1000};
  // A new pulse is published only when it moves by more than this.
  static constexpr double pulseEpsilon = 0.002;

  using PermissionSource = std::function<PermissionState()>;
  // The system's grants: the accessibility trust check without prompting, and the Input
  // Monitoring access check.
  static PermissionState systemPermissions();

  // What the model reaches outside itself; an empty member takes the running system's own.
  struct Services {
    std::shared_ptr<OnboardingTimers> timers;  // the main event loop's
    // The main screen's maximum frame rate, nothing without a main screen.
    std::function<std::optional<double>()> screenRate;
    // One monitor snapshot into the one given, whose buffers it may keep; the engine's when
    // there is one. Without either, no pulse tick.
    std::function<void(MonitorSnapshot&)> snapshot;
    // The relaunch: the process the new instance waits for, the executable it starts, and
    // the application's normal quit.
    std::function<pid_t()> processId;
    std::function<std::string()> executable;
    std::function<void()> terminate;
  };

  OnboardingModel(AppSettings& settings, std::shared_ptr<Engine> engine, Step startAt,
                  PermissionSource permissionSource = {}, Services services = {});
  ~OnboardingModel() override;
  OnboardingModel(const OnboardingModel&) = delete;
  OnboardingModel& operator=(const OnboardingModel&) = delete;

  // ---- published state; every set is signalled, the views re-render from it
  Step step() const { return step_; }
  void setStep(Step step);
  const PermissionState& permissions() const { return permissions_; }
  bool inputMonitoringGrantedThisSession() const { return inputMonitoringGrantedThisSession_; }
  // The renderer shows the relaunch offer with it; the poll sets it by itself.
  void setInputMonitoringGrantedThisSession(bool granted);
  bool launchAtLogin() const { return launchAtLogin_; }
  const std::optional<std::string>& launchAtLoginNote() const { return launchAtLoginNote_; }
  double pulse() const { return pulse_; }
  std::int64_t feltCount() const { return feltCount_; }
  bool feltRecently() const { return feltRecently_; }

  AppSettings& settings() const { return settings_; }
  const std::shared_ptr<Engine>& engine() const { return engine_; }
  // Run by Done; the window controller sets it.
  std::function<void()> onComplete;

  // ---- the flow
  // False only on the permissions step while a grant is missing.
  bool canContinue() const;
  void advance();
  void back();
  // Stores that the first run was completed, then runs onComplete.
  void done();

  // ---- timers
  // Polls once at once, then every second; a second start does nothing.
  void startPolling();
  // Ends the poll and the pulse tick.
  void stopPolling();
  bool isPolling() const { return pollTimer_ != nullptr; }
  // The pulse tick at the display rate; nothing without an engine or while it runs.
  void startFeedback();
  void stopFeedback();
  bool isFeedbackRunning() const { return pulseTimer_ != nullptr; }
  // The tick's period: the screen's rate clamped to 30 to 60 a second, 60 without a screen.
  static int frameRate(std::optional<double> screenRate);
  // One frame of the ring, from one snapshot (what the tick does with the engine's).
  void tick(const MonitorSnapshot& snapshot);
  // The ring's next intensity after `pulse` for one frame; `lastOnsetNs` moves past the onset
  // it takes, if any.
  static double nextPulse(double pulse, const MonitorSnapshot& snapshot, std::int64_t& lastOnsetNs);
  std::int64_t lastOnsetNs() const { return lastOnsetNs_; }

  // ---- feedback
  // A fired trigger, from the application delegate; counted only on the try-it step.
  void noteTrigger();
  // A felt state that neither fades nor resets, for renderings.
  void forceFelt(std::int64_t count);
  // Whether taps are being heard: the engine runs, or without one, both grants and the switch.
  bool isListening() const;

  // ---- login item
  void setLaunchAtLogin(bool on);

  // ---- relaunch
  // Quits and reopens the application on the current step, once the shell started.
  void relaunch();
  // The arguments of /bin/sh for a relaunch: a script that waits for `pid` to end and then
  // becomes `executable` with "--onboarding --onboarding-step N". The path reaches the shell
  // only as a positional parameter, never as script text.
  static std::vector<std::string> relaunchArguments(pid_t pid, const std::string& executable, int stepNumber);

 Q_SIGNALS:
  void stepChanged();
  void permissionsChanged();
  void inputMonitoringGrantedThisSessionChanged();
  void launchAtLoginChanged();
  void launchAtLoginNoteChanged();
  void pulseChanged();
  void feltCountChanged();
  void feltRecentlyChanged();
  // After every signal above but pulseChanged, and when what isListening() reads changed;
  // once for an operation that sets several of them (a trigger sets the count, the flag and
  // the pulse), after the last, so that the views re-render once, from the finished state.
  void changed();

 private:
  void poll();
  void setPermissions(const PermissionState& permissions);
  void setLaunchAtLoginShown(bool on);
  void setLaunchAtLoginNote(std::optional<std::string> note);
  void setPulse(double pulse);
  void setFeltCount(std::int64_t count);
  void setFeltRecently(bool recently);
  static bool loginItemEnabled();
  // What every set signals after its own signal: changed(), or, inside an operation that sets
  // several fields (a Batch), once when it ends.
  void published();
  class Batch;

  AppSettings& settings_;
  std::shared_ptr<Engine> engine_;
  Step step_;
  PermissionSource permissionSource_;
  Services services_;
  PermissionState permissions_;
  bool inputMonitoringGrantedThisSession_ = false;
  bool launchAtLogin_ = false;
  std::optional<std::string> launchAtLoginNote_;
  double pulse_ = 0;
  std::int64_t feltCount_ = 0;
  bool feltRecently_ = false;
  std::unique_ptr<TimerHandle> pollTimer_;
  std::unique_ptr<TimerHandle> pulseTimer_;
  std::unique_ptr<TimerHandle> feltReset_;
  std::int64_t lastOnsetNs_ = 0;
  MonitorSnapshot tickSnapshot_;  // the pulse tick's, refilled each tick
  int batchDepth_ = 0;
  bool batchChanged_ = false;
};

}  // namespace vesk
