#pragma once
// The settings store: every user choice that outlives a run, over the defaults suite.
//
// Each setting is a property with a change signal; a change is written to the suite at once,
// and only when the value really changed. Four hooks let the engine follow the settings
// without the settings knowing the engine: they run synchronously inside the assignment,
// after the value and its stored copy changed, and before the change signals go out. The
// store also derives what the detector runs with (effectiveConfig and tuning) and remembers,
// per tap count, the last key combination and the last Shortcut chosen, so switching a count
// between the two kinds of action loses neither.
//
// Main thread only, like every other user of the store; there is no lock.
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/DSPTuning.hpp"
#include "core/DetectorConfig.hpp"
#include "emit/HotkeyCombination.hpp"
#include "emit/SettingsMigration.hpp"
#include "emit/VeskAction.hpp"
#include "platform/Defaults.hpp"

namespace vesk {

class AppSettings : public QObject {
  Q_OBJECT

 public:
  // The suite's keys.
  static constexpr std::string_view detectorConfigKey = "detectorConfig";
  static constexpr std::string_view actionBindingsKey = "actionBindings";
  static constexpr std::string_view enabledKey = "enabled";
  static constexpr std::string_view experimentalLapPairingKey = "experimentalLapPairing";
  static constexpr std::string_view experimentalResonatorKey = "experimentalResonator";
  static constexpr std::string_view onboardingCompletedKey = "onboardingCompleted";
  static constexpr std::string_view hotkeyDraftPrefix = "hotkeyDraft.";
  static constexpr std::string_view shortcutDraftPrefix = "shortcutDraft.";
  static constexpr std::string_view shortcutDraftListedPrefix = "shortcutDraftListed.";
  // Written by earlier versions; read at every start as fallbacks, never written or removed.
  static constexpr std::string_view legacyActionKey = "action";
  static constexpr std::string_view legacyHotkeyKey = "hotkey";
  static constexpr std::string_view legacyHotkeyDraftKey = "hotkeyDraft";
  static constexpr std::string_view legacyShortcutDraftKey = "shortcutDraft";

  // The threshold the resonator front end runs with, calibrated or not.
  static constexpr double resonatorThresholdG = 0.011;

  static constexpr std::string_view launchAtLoginErrorPrefix =
      "Launch at login needs Vesk to run from a real app bundle ";

  // Opens the suite (the application's own domain when the name cannot name a suite) and
  // loads from it. Never fails; writes to the suite only to repair what it loaded.
  explicit AppSettings(std::string_view suiteName, QObject* parent = nullptr);
  ~AppSettings() override;

  AppSettings(const AppSettings&) = delete;
  AppSettings& operator=(const AppSettings&) = delete;

  platform::Defaults& defaults() const { return *defaults_; }

  // Hooks for the engine; empty until it installs them.
  std::function<void(const DetectorConfig&)> onConfigChange;  // given effectiveConfig()
  std::function<void(bool)> onEnabledChange;
  std::function<void(const ActionBindings&)> onBindingsChange;
  std::function<void(const DSPTuning&)> onTuningChange;

  const DetectorConfig& config() const { return config_; }
  void setConfig(const DetectorConfig& config);
  const ActionBindings& bindings() const { return bindings_; }
  void setBindings(const ActionBindings& bindings);
  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled);
  bool experimentalLapPairing() const { return experimentalLapPairing_; }
  void setExperimentalLapPairing(bool on);
  bool experimentalResonator() const { return experimentalResonator_; }
  void setExperimentalResonator(bool on);
  bool onboardingCompleted() const { return onboardingCompleted_; }
  void setOnboardingCompleted(bool completed);
  // Never stored.
  const std::optional<std::string>& launchAtLoginError() const { return launchAtLoginError_; }
  void setLaunchAtLoginError(std::optional<std::string> error);
  const std::vector<SettingsMigration::Note>& migrationNotes() const { return migrationNotes_; }
  void setMigrationNotes(std::vector<SettingsMigration::Note> notes);

  // What the detector is given: config() with the resonator's threshold while it is on.
  DetectorConfig effectiveConfig() const;
  // The signal-processing tuning the two experimental switches select.
  DSPTuning tuning() const;

  HotkeySpec hotkeyDraft(std::int64_t count) const;
  // Remembers the combination; a count bound to a combination is rebound to it.
  void setHotkeyDraft(const HotkeySpec& combo, std::int64_t count);
  std::string shortcutDraft(std::int64_t count) const;
  // Remembers the name and whether it was picked from the list; a count bound to a Shortcut
  // is rebound to it. The same name again changes nothing, whatever the flag.
  void setShortcutDraft(std::string_view name, std::int64_t count, bool pickedFromListing);
  // Rebinds the count to an action of this kind, made from its drafts.
  void setActionKind(VeskAction::Kind kind, std::int64_t count);

  // Adds or removes the login item; on failure launchAtLoginError() says why.
  bool setLaunchAtLogin(bool on);

  // Default detection settings, keeping what calibration learned and the armed counts.
  void resetDetectionToDefaults();

 Q_SIGNALS:
  void configChanged();
  void bindingsChanged();
  void enabledChanged(bool enabled);
  void experimentalLapPairingChanged(bool on);
  void experimentalResonatorChanged(bool on);
  void onboardingCompletedChanged(bool completed);
  void launchAtLoginErrorChanged();
  void migrationNotesChanged();
  void draftsChanged();
  // After every change of anything published, and once more after each launch-at-login
  // request.
  void changed();

 private:
  void load();
  void armDetectorForBoundCounts();
  // False when nothing was stored (a value that cannot be encoded, or a failed write).
  bool persistConfig();
  bool persistBindings();
  static std::string countKey(std::string_view prefix, std::int64_t count);

  std::shared_ptr<platform::Defaults> defaults_;
  DetectorConfig config_;
  ActionBindings bindings_;
  std::map<std::int64_t, HotkeySpec> hotkeyDrafts_;
  std::map<std::int64_t, std::string> shortcutDrafts_;
  std::map<std::int64_t, bool> shortcutDraftListed_;
  bool enabled_ = true;
  bool experimentalLapPairing_ = false;
  bool experimentalResonator_ = false;
  bool onboardingCompleted_ = false;
  std::optional<std::string> launchAtLoginError_;
  std::vector<SettingsMigration::Note> migrationNotes_;
};

}  // namespace vesk
