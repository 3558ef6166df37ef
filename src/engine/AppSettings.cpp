/*
 * Holds the user's settings in memory, loads them from a defaults suite and writes changes back. A
 * typical setter returns early on an equal value; otherwise it updates the member, stores it,
 * calls its callback if one is set and then emits signals. Bindings drive the detector: the armed
 * tap counts are derived from the bound counts whenever the bindings change. Drafts remember a
 * combination and a Shortcut name per count, so the kind of action can be switched without losing
 * either. effectiveConfig() and tuning() lay the experiments over the stored settings without
 * altering them.
 */
#include "engine/AppSettings.hpp"

#include <exception>
#include <utility>

#include "platform/LoginItem.hpp"
#include "platform/SystemLog.hpp"

namespace vesk {

AppSettings::AppSettings(std::string_view suiteName, QObject* parent) : QObject(parent) {
  // A suite that cannot be had falls back to the standard defaults; load() comes last because it
  // reads through defaults_. Signals it causes reach no outside receiver, as nobody can connect
  // before the constructor has run.
  defaults_ = platform::Defaults::suite(suiteName);
  if (!defaults_) defaults_ = platform::Defaults::standard();
  load();
}

AppSettings::~AppSettings() = default;

std::string AppSettings::countKey(std::string_view prefix, std::int64_t count) {
  return std::string(prefix) + std::to_string(count);
}

void AppSettings::load() {
  // Configuration, repaired against the defaults. Data that does not decode is left alone
  // in the suite until the next change overwrites it.
  const auto data = defaults_->data(detectorConfigKey);
  // data() gives nothing both for a missing key and for a value of another type; contains() tells
  // the two apart, so a first start logs nothing.
  if (!data && defaults_->contains(detectorConfigKey)) {
    platform::systemLog(
        "vesk: settings: the stored detector configuration cannot be read (it is no data); using the defaults until "
        "it is changed");
  }
  if (data) {
    try {
      const DetectorConfig stored = DetectorConfig::decodeJson(*data);
      SettingsMigration::Result result = SettingsMigration::migrate(stored, DetectorConfig::defaults());
      config_ = std::move(result.config);
      migrationNotes_ = std::move(result.notes);
    } catch (const std::exception& e) {
      // The data stays in the suite until the next change replaces it; say so where it can be
      // found, so the replacement is not silent.
      config_ = DetectorConfig::defaults();
      platform::systemLog(std::string("vesk: settings: the stored detector configuration cannot be read (") +
                          e.what() + "); using the defaults until it is changed");
    }
  }

  const std::optional<std::string> bindingsData = defaults_->data(actionBindingsKey);
  if (!bindingsData && defaults_->contains(actionBindingsKey)) {
    platform::systemLog(
        "vesk: settings: the stored action bindings cannot be read (they are no data); using the older keys or the "
        "default until they are changed");
  }
  // A trial decode, for the log alone: restored() falls back without saying why, so the reason has
  // to be caught here.
  if (bindingsData) {
    try {
      (void)ActionBindings::decode(*bindingsData);
    } catch (const std::exception& e) {
      platform::systemLog(std::string("vesk: settings: the stored action bindings cannot be read (") + e.what() +
                          "); using the older keys or the default until they are changed");
    }
  }
  bindings_ = ActionBindings::restored(bindingsData, defaults_->data(legacyActionKey),
                                       defaults_->string(legacyHotkeyKey));

  enabled_ = defaults_->boolean(enabledKey).value_or(true);
  experimentalLapPairing_ = defaults_->boolean(experimentalLapPairingKey).value_or(false);
  experimentalResonator_ = defaults_->boolean(experimentalResonatorKey).value_or(false);
  onboardingCompleted_ = defaults_->boolean(onboardingCompletedKey).value_or(false);

  auto parsedHotkey = [](const std::optional<std::string>& text) -> std::optional<HotkeySpec> {
    if (!text) return std::nullopt;
    try {
      return HotkeySpec::parsing(*text);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  for (const std::int64_t n : ActionBindings::representableCounts()) {
    const VeskAction bound = bindings_[n];
    // A bound action always wins over a remembered draft.
    if (auto combo = bound.hotkeySpec()) {
      hotkeyDrafts_[n] = *combo;
    } else {
      std::optional<HotkeySpec> draft = parsedHotkey(defaults_->string(countKey(hotkeyDraftPrefix, n)));
      // Only count 2 has older draft keys, matching restored(), which binds the older single
      // action to 2.
      if (!draft && n == 2) draft = parsedHotkey(defaults_->string(legacyHotkeyDraftKey));
      hotkeyDrafts_[n] = draft.value_or(HotkeySpec::recommendedDefault());
    }
    if (auto name = bound.shortcutName()) {
      shortcutDrafts_[n] = *name;
      shortcutDraftListed_[n] = bound.shortcutWasListedWhenBound();
    } else {
      std::optional<std::string> draft = defaults_->string(countKey(shortcutDraftPrefix, n));
      if (!draft && n == 2) draft = defaults_->string(legacyShortcutDraftKey);
      shortcutDrafts_[n] = draft.value_or(std::string());
      shortcutDraftListed_[n] = defaults_->boolean(countKey(shortcutDraftListedPrefix, n)).value_or(false);
    }
  }

  // Kept to see whether arming changed anything: setConfig() stores the whole configuration,
  // repairs included, but does nothing when the armed counts already match.
  const DetectorConfig beforeArming = config_;
  armDetectorForBoundCounts();
  // The repaired configuration replaces the stored one; arming may already have stored it.
  if (!migrationNotes_.empty() && config_ == beforeArming) persistConfig();
}

bool AppSettings::persistConfig() {
  std::string json;
  // Encoding comes before the write, so a configuration that cannot be encoded leaves the stored
  // one as it was.
  try {
    json = config_.encodeJson();
  } catch (const std::exception& e) {
    platform::systemLog(std::string("vesk: settings: detector configuration not stored: ") + e.what());
    return false;
  }
  return defaults_->setData(detectorConfigKey, json);
}

bool AppSettings::persistBindings() {
  std::string json;
  try {
    json = bindings_.encoded();
  } catch (const std::exception& e) {
    platform::systemLog(std::string("vesk: settings: action bindings not stored: ") + e.what());
    return false;
  }
  return defaults_->setData(actionBindingsKey, json);
}

void AppSettings::setConfig(const DetectorConfig& config) {
  if (config == config_) return;
  config_ = config;
  persistConfig();
  // The callback gets the configuration with the resonator's threshold laid over it, while the
  // plain one is what was stored.
  if (onConfigChange) onConfigChange(effectiveConfig());
  Q_EMIT configChanged();
  Q_EMIT changed();
}

void AppSettings::setBindings(const ActionBindings& bindings) {
  if (bindings == bindings_) return;
  bindings_ = bindings;
  persistBindings();
  // bindings_ must be assigned first, as arming reads it. Arming runs before the bindings
  // callback, so the configuration already covers a newly bound count when that callback hears of
  // it. With 2 armed, binding 3 as well emits configChanged and changed, then bindingsChanged and
  // changed again.
  armDetectorForBoundCounts();
  if (onBindingsChange) onBindingsChange(bindings_);
  Q_EMIT bindingsChanged();
  Q_EMIT changed();
}

void AppSettings::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  defaults_->setBoolean(enabledKey, enabled_);
  if (onEnabledChange) onEnabledChange(enabled_);
  Q_EMIT enabledChanged(enabled_);
  Q_EMIT changed();
}

void AppSettings::setExperimentalLapPairing(bool on) {
  if (on == experimentalLapPairing_) return;
  experimentalLapPairing_ = on;
  defaults_->setBoolean(experimentalLapPairingKey, on);
  if (onTuningChange) onTuningChange(tuning());
  Q_EMIT experimentalLapPairingChanged(on);
  Q_EMIT changed();
}

void AppSettings::setExperimentalResonator(bool on) {
  if (on == experimentalResonator_) return;
  experimentalResonator_ = on;
  defaults_->setBoolean(experimentalResonatorKey, on);
  // The tuning first: the engine builds the new detector, then hands it the threshold.
  if (onTuningChange) onTuningChange(tuning());
  if (onConfigChange) onConfigChange(effectiveConfig());
  Q_EMIT experimentalResonatorChanged(on);
  Q_EMIT changed();
}

void AppSettings::setOnboardingCompleted(bool completed) {
  if (completed == onboardingCompleted_) return;
  onboardingCompleted_ = completed;
  defaults_->setBoolean(onboardingCompletedKey, completed);
  Q_EMIT onboardingCompletedChanged(completed);
  Q_EMIT changed();
}

void AppSettings::setLaunchAtLoginError(std::optional<std::string> error) {
  if (error == launchAtLoginError_) return;
  launchAtLoginError_ = std::move(error);
  Q_EMIT launchAtLoginErrorChanged();
  Q_EMIT changed();
}

void AppSettings::setMigrationNotes(std::vector<SettingsMigration::Note> notes) {
  if (notes == migrationNotes_) return;
  migrationNotes_ = std::move(notes);
  Q_EMIT migrationNotesChanged();
  Q_EMIT changed();
}

DetectorConfig AppSettings::effectiveConfig() const {
  DetectorConfig c = config_;
  if (experimentalResonator_) {
    c.defaultThreshold = resonatorThresholdG;
    // Replaced only where one exists, so an uncalibrated configuration stays recognisable as such.
    // config_ is not touched, so switching the resonator off brings the user's own thresholds
    // back.
    if (c.calibratedThreshold) c.calibratedThreshold = resonatorThresholdG;
  }
  return c;
}

DSPTuning AppSettings::tuning() const {
  // The experiments combine: lap pairing picks the base and the resonator then overwrites just
  // three fields, so with both on the rest of the lap pairing tuning stays.
  DSPTuning t = experimentalLapPairing_ ? DSPTuning::lapPairingExperiment() : DSPTuning::defaults();
  if (experimentalResonator_) {
    const DSPTuning& r = DSPTuning::resonatorFrontEnd();
    t.minThresholdG = r.minThresholdG;
    t.resonatorHz = r.resonatorHz;
    t.resonatorQ = r.resonatorQ;
  }
  return t;
}

void AppSettings::armDetectorForBoundCounts() {
  TapCountSet wanted;
  for (const std::int64_t n : bindings_.boundCounts()) {
    // A count outside the supported range stays bound and stored but is not armed.
    if (n >= DetectorConfig::supportedTapCountsMin && n <= DetectorConfig::supportedTapCountsMax) wanted.insert(n);
  }
  if (wanted == config_.armedTapCounts) return;
  // The change is made on a copy: setConfig() compares with config_, so editing config_ in place
  // would look like no change and skip the storing and the callback.
  DetectorConfig c = config_;
  c.armedTapCounts = std::move(wanted);
  setConfig(c);
}

HotkeySpec AppSettings::hotkeyDraft(std::int64_t count) const {
  const auto it = hotkeyDrafts_.find(count);
  return it != hotkeyDrafts_.end() ? it->second : HotkeySpec::recommendedDefault();
}

std::string AppSettings::shortcutDraft(std::int64_t count) const {
  const auto it = shortcutDrafts_.find(count);
  return it != shortcutDrafts_.end() ? it->second : std::string();
}

void AppSettings::setHotkeyDraft(const HotkeySpec& combo, std::int64_t count) {
  if (const auto it = hotkeyDrafts_.find(count); it != hotkeyDrafts_.end() && it->second == combo) return;
  hotkeyDrafts_[count] = combo;
  // Stored as the text of description(), which load() reads back with HotkeySpec::parsing(), so
  // the two must stay in step.
  defaults_->setString(countKey(hotkeyDraftPrefix, count), combo.description());
  Q_EMIT draftsChanged();
  Q_EMIT changed();
  // For a count bound to a combination the draft is also the live binding, so it is rebound at
  // once; under another kind it waits for setActionKind().
  if (bindings_[count].kind() == VeskAction::Kind::hotkey) {
    ActionBindings b = bindings_;
    b.set(count, VeskAction::hotkey(combo));
    setBindings(b);
  }
}

void AppSettings::setShortcutDraft(std::string_view name, std::int64_t count, bool pickedFromListing) {
  if (const auto it = shortcutDrafts_.find(count); it != shortcutDrafts_.end() && it->second == name) return;
  shortcutDrafts_[count] = std::string(name);
  shortcutDraftListed_[count] = pickedFromListing;
  defaults_->setString(countKey(shortcutDraftPrefix, count), name);
  defaults_->setBoolean(countKey(shortcutDraftListedPrefix, count), pickedFromListing);
  Q_EMIT draftsChanged();
  Q_EMIT changed();
  if (bindings_[count].kind() == VeskAction::Kind::shortcut) {
    ActionBindings b = bindings_;
    b.set(count, VeskAction::shortcut(std::string(name), pickedFromListing));
    setBindings(b);
  }
}

// Builds the action from the drafts and leaves them as they are, so going from hotkey to none and
// back restores the same combination. Without a draft, hotkey yields the recommended combination
// and shortcut an empty name, which is bound but not runnable.
void AppSettings::setActionKind(VeskAction::Kind kind, std::int64_t count) {
  VeskAction action;
  switch (kind) {
    case VeskAction::Kind::hotkey:
      action = VeskAction::hotkey(hotkeyDraft(count));
      break;
    case VeskAction::Kind::shortcut: {
      const auto listed = shortcutDraftListed_.find(count);
      action = VeskAction::shortcut(shortcutDraft(count), listed != shortcutDraftListed_.end() && listed->second);
      break;
    }
    case VeskAction::Kind::none:
      action = VeskAction::none();
      break;
  }
  ActionBindings b = bindings_;
  b.set(count, action);
  setBindings(b);
}

bool AppSettings::setLaunchAtLogin(bool on) {
  try {
    if (on) {
      platform::registerLoginItem();
    } else {
      platform::unregisterLoginItem();
    }
  } catch (const platform::LoginItemError& e) {
    setLaunchAtLoginError(std::string(launchAtLoginErrorPrefix) + "(" + e.what() + ")");
    // setLaunchAtLoginError() stays silent when the same error repeats, so this signal is what
    // tells listeners that another attempt has ended.
    Q_EMIT changed();
    return false;
  }
  setLaunchAtLoginError(std::nullopt);
  Q_EMIT changed();
  return true;
}

void AppSettings::resetDetectionToDefaults() {
  DetectorConfig c = DetectorConfig::defaults();
  // Calibration survives the reset, and so do the armed counts: they must keep matching the
  // bindings, which are not reset here.
  c.calibratedThreshold = config_.calibratedThreshold;
  c.armedTapCounts = config_.armedTapCounts;
  c.calibratedInterTapNs = config_.calibratedInterTapNs;
  // Both windows follow a calibrated interval: with calibratedInterTapNs at 300000000,
  // maxInterTapNs and confirmWindowNs become 300000000 too. Without calibration the default
  // windows stay.
  if (c.calibratedInterTapNs) {
    c.maxInterTapNs = *c.calibratedInterTapNs;
    c.confirmWindowNs = *c.calibratedInterTapNs;
  }
  setConfig(c);
}

}  // namespace vesk
