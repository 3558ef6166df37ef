// The settings plumbing probes: that what the settings store holds is what the running
// detector uses, that a cancelled calibration never persists the configuration it ran with,
// and that the draft keys of older builds seed the double-tap row. Each works on throwaway
// suites; the user's "dev.vesk.settings" is never opened.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/DetectorConfig.hpp"
#include "diagnostics/Diagnostics.hpp"
#include "diagnostics/ProbeOutput.hpp"
#include "diagnostics/SettingsProbeRuns.hpp"
#include "emit/HotkeyCombination.hpp"
#include "emit/VeskAction.hpp"
#include "engine/AppSettings.hpp"
#include "engine/Engine.hpp"

namespace vesk::Diagnostics {

namespace {

// The set sorts and drops duplicates, so equal sets give equal text and the trace can compare
// strings: 2 and 1 become "[1, 2]", no counts become "[]".
std::string countsText(const std::set<std::int64_t>& counts) {
  std::string text = "[";
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (it != counts.begin()) text += ", ";
    text += std::to_string(*it);
  }
  return text + "]";
}

// A calibrated threshold takes the place of the default, and sensitivity scales whichever is used:
// 0.42 at sensitivity 1.35 gives 0.567.
double thresholdOf(const DetectorConfig& c) { return c.calibratedThreshold.value_or(c.defaultThreshold) * c.sensitivity; }

// Rounds to whole milliseconds, 240'000'000 ns to "240 ms", so two values that differ by less than
// the rounding can compare as equal in a trace.
std::string msText(std::int64_t ns) { return format("%.0f ms", static_cast<double>(ns) / 1'000'000.0); }

// One check row; counts a failure.
struct Checks {
  // Held by reference: the caller's sink has to live as long as the checks, which it does as the
  // parameter of the run that builds them.
  const RowSink& sink;
  // Also raised directly by the confirm window check, which prints its own line instead of a row.
  int failures = 0;

  // "OK" is padded to the width of "FAIL" so the names line up. A failure is only counted, so the
  // checks after it still run.
  void row(bool passed, const std::string& name, const std::string& detail) {
    if (!passed) ++failures;
    sink(std::string(passed ? "OK  " : "FAIL") + " " + name + ": " + detail);
  }
};

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// Writes one setting at a time through the store and reads it back from the engine. The event loop
// is not run in between, so a row passes only if the write has reached the engine by the time the
// setter returns. The steps build on each other: each one starts from what the last one stored.
int runConfigTrace(const RowSink& sink) {
  // The store outlives the engine, whose hooks it holds.
  auto settings = std::make_unique<AppSettings>(throwawaySuiteName(kConfigTracePrefix));
  // Declared after the store, so it is also released first when the function is left by an
  // exception.
  std::shared_ptr<Engine> engine = Engine::create(*settings);
  sink("one DetectorConfig, written by AppSettings, read by the live detector\n");

  Checks checks{sink};
  // Compares the formatted texts, not the values, so a difference below the printed precision
  // passes.
  auto trace = [&](const std::string& name, const std::string& stored, const std::string& inForce) {
    checks.row(stored == inForce, name, "panel wrote " + stored + ", detector has " + inForce);
  };
  // Changes a copy of the whole stored config and writes it back, which keeps the fields set by
  // earlier steps.
  auto write = [&](auto change) {
    DetectorConfig c = settings->config();
    change(c);
    settings->setConfig(c);
  };

  write([](DetectorConfig& c) { c.gateWindowNs = 240'000'000; });
  trace("gate window", msText(settings->config().gateWindowNs), msText(engine->liveConfig().gateWindowNs));

  write([](DetectorConfig& c) { c.sensitivity = 1.35; });
  trace("sensitivity", format("%.2f", settings->config().sensitivity), format("%.2f", engine->liveConfig().sensitivity));

  // Sensitivity is still 1.35 from the step before, so both sides should read 0.567, not 0.420.
  // This covers the product the detector works with as well as the field.
  write([](DetectorConfig& c) { c.calibratedThreshold = 0.42; });
  trace("calibrated threshold", format("%.3f", thresholdOf(settings->config())),
        format("%.3f", thresholdOf(engine->liveConfig())));

  // Goes through a set so that order and repeats in the bindings' list cannot make it differ from
  // the engine's armed counts.
  auto boundCounts = [&] {
    const std::vector<std::int64_t> counts = settings->bindings().boundCounts();
    return countsText(std::set<std::int64_t>(counts.begin(), counts.end()));
  };
  // A copy: nothing reaches the store or the engine until setBindings is called with it.
  ActionBindings bindings = settings->bindings();
  bindings.set(1, VeskAction::hotkey(settings->hotkeyDraft(1)));
  settings->setBindings(bindings);
  trace("armed counts after binding single tap", boundCounts(), countsText(engine->liveConfig().armedTapCounts));

  // The unbinding half shows that a count is also taken away again, which a detector that only
  // ever adds counts would fail.
  bindings = settings->bindings();
  bindings.set(1, VeskAction::none());
  settings->setBindings(bindings);
  trace("armed counts after unbinding single tap", boundCounts(), countsText(engine->liveConfig().armedTapCounts));

  sink("");
  sink("clamped-on-write check (these two are allowed to differ):");
  // Stored and in-force values are printed, not traced, because a clamp may make them differ. The
  // coherence issues come from the stored config, which still holds what was written.
  write([](DetectorConfig& c) { c.maxInterTapNs = 900'000'000; });
  const DetectorConfig inForce = engine->liveConfig();
  sink("  stored max inter-tap   : " + msText(settings->config().maxInterTapNs));
  sink("  in force               : " + msText(inForce.maxInterTapNs));
  sink("  confirm window         : " + msText(inForce.confirmWindowNs));
  for (const DetectorConfig::CoherenceIssue& issue : settings->config().coherenceIssues()) {
    sink("  reported: " + issue.description());
  }
  // Only the values in force have to obey this. Equal windows pass: 900 ms against 900 ms is fine,
  // a confirm window of 899 ms is a failure.
  if (inForce.confirmWindowNs < inForce.maxInterTapNs) {
    ++checks.failures;
    sink("FAIL invariant maxInterTapNs <= confirmWindowNs is broken in force");
  }
  sink("");
  engine.reset();
  return checks.failures;
}

// Four checks on one store and engine, in an order that matters: the first two compare with the
// untouched config, the third changes the sensitivity for good, and the last runs with that change
// in place. Ending a calibration with nullopt is the cancel.
int runCalibrationConfigChecks(const RowSink& sink) {
  auto settings = std::make_unique<AppSettings>(throwawaySuiteName(kCalibrationConfigPrefix));
  std::shared_ptr<Engine> engine = Engine::create(*settings);
  // Taken before anything is switched, as the reference for the first two checks.
  const DetectorConfig before = settings->config();
  sink(format("before: stored default=%.3f engine.effective=%.3f", before.defaultThreshold,
              engine->liveConfig().defaultThreshold));
  Checks checks{sink};

  engine->beginCalibration();
  // Switched while the calibration is open, so the cancel has to deal with a derived config that
  // changed after the calibration began.
  settings->setExperimentalResonator(true);
  engine->endCalibration(std::nullopt);
  // The whole config is compared; the default threshold in the detail is just the part worth
  // printing.
  checks.row(settings->config() == before, "cancel keeps the stored config",
             format("stored default=%.3f (had %.3f)", settings->config().defaultThreshold, before.defaultThreshold));
  settings->setExperimentalResonator(false);

  {
    // The same threshold seen from three places: as stored, as the store derives it and as the
    // engine uses it. Exact comparison is meant, since the value should be handed on unchanged.
    const double stored = settings->config().defaultThreshold;
    const double effective = settings->effectiveConfig().defaultThreshold;
    const double inForce = engine->liveConfig().defaultThreshold;
    checks.row(settings->config() == before && effective == before.defaultThreshold && inForce == before.defaultThreshold,
               "resonator off restores the default in force",
               format("stored=%.3f settings.effective=%.3f engine.effective=%.3f", stored, effective, inForce));
  }

  engine->beginCalibration();
  {
    // A real write by the user in the middle of a calibration. A cancel that put back a snapshot
    // from its beginning would lose it.
    DetectorConfig c = settings->config();
    c.sensitivity = 1.35;
    settings->setConfig(c);
  }
  engine->endCalibration(std::nullopt);
  checks.row(settings->config().sensitivity == 1.35, "stored write during calibration survives cancel",
             format("stored sensitivity=%.2f", settings->config().sensitivity));

  settings->setExperimentalResonator(true);
  // Read before the calibration starts, so it is what the detector should return to. It includes
  // the sensitivity of 1.35 left by the previous check.
  const double derived = thresholdOf(settings->effectiveConfig());
  engine->beginCalibration();
  engine->endCalibration(std::nullopt);
  {
    const double inForce = thresholdOf(engine->liveConfig());
    checks.row(inForce == derived, "cancel with the resonator on hands the detector the derived threshold",
               format("in force=%.3f derived=%.3f stored=%.3f", inForce, derived, thresholdOf(settings->config())));
  }
  settings->setExperimentalResonator(false);

  sink("");
  engine.reset();
  return checks.failures;
}

// Each scenario seeds a suite as an older build would have left it, builds a settings store on it
// and checks what that store reports. They share the failure count but no stored keys.
int runDraftMigrationScenarios(const RowSink& sink, const ScenarioSeed& extraSeed) {
  const HotkeySpec k = HotkeySpec::parsing("Ctrl+Opt+K");
  const HotkeySpec j = HotkeySpec::parsing("Ctrl+Opt+J");
  const std::string notesAction = VeskAction::shortcut("Notes", false).encoded();
  Checks checks{sink};

  // The seed runs before the store is built and the check after. The name is handed to the extra
  // seed to pick a scenario.
  struct Scenario {
    char name;
    std::function<void(platform::Defaults&)> seed;
    std::function<void(AppSettings&)> check;
  };
  // The lambdas hold the specs, the encoded action and the checks by reference, so the list must
  // not outlive this call.
  const std::vector<Scenario> scenarios = {
      {'A',
       [&](platform::Defaults& d) {
         d.setData(AppSettings::legacyActionKey, notesAction);
         d.setString(AppSettings::legacyHotkeyDraftKey, k.description());
       },
       [&](AppSettings& s) {
         const VeskAction action = s.bindings()[2];
         checks.row(action.kind() == VeskAction::Kind::shortcut && action.shortcutName() == std::string("Notes"),
                    "A bound shortcut survives", "action=" + action.encoded());
         // The bound action is a shortcut, so K can only have come from the bare draft key.
         const HotkeySpec draft = s.hotkeyDraft(2);
         checks.row(draft == k, "A bare hotkeyDraft seeds count 2",
                    "hotkeyDraft(for: 2)=" + draft.description() + " (want " + k.description() + ")");
       }},
      {'B',
       [&](platform::Defaults& d) {
         // The mirror of A: a key combination is bound and the shortcut name exists only as a
         // draft.
         d.setData(AppSettings::legacyActionKey, VeskAction::hotkey(k).encoded());
         d.setString(AppSettings::legacyShortcutDraftKey, "Notes");
       },
       [&](AppSettings& s) {
         const VeskAction action = s.bindings()[2];
         checks.row(action.kind() == VeskAction::Kind::hotkey && action.hotkeySpec() == k, "B bound hotkey survives",
                    "action=" + action.encoded());
         const std::string draft = s.shortcutDraft(2);
         checks.row(draft == "Notes", "B bare shortcutDraft seeds count 2",
                    "shortcutDraft(for: 2)=" + quoted(draft) + " (want " + quoted("Notes") + ")");
       }},
      {'C',
       [&](platform::Defaults& d) {
         // Bare and per-count keys hold different values, so the result tells which was read: J or
         // K for count 2, "New" or "Old" for count 1.
         d.setData(AppSettings::legacyActionKey, notesAction);
         d.setString(AppSettings::legacyHotkeyDraftKey, k.description());
         d.setString(std::string(AppSettings::hotkeyDraftPrefix) + "2", j.description());
         d.setString(AppSettings::legacyShortcutDraftKey, "Old");
         d.setString(std::string(AppSettings::shortcutDraftPrefix) + "1", "New");
       },
       [&](AppSettings& s) {
         const HotkeySpec two = s.hotkeyDraft(2);
         checks.row(two == j, "C per-count hotkey key wins",
                    "hotkeyDraft(for: 2)=" + two.description() + " (want " + j.description() + ")");
         // Count 1 has no hotkey draft of its own here. Seeing K would mean the bare key was used
         // beyond the double tap.
         const HotkeySpec one = s.hotkeyDraft(1);
         checks.row(one == HotkeySpec::recommendedDefault(), "C bare key does not leak into count 1",
                    "hotkeyDraft(for: 1)=" + one.description());
         const std::string shortcut = s.shortcutDraft(1);
         checks.row(shortcut == "New", "C per-count shortcut key is read for count 1",
                    "shortcutDraft(for: 1)=" + quoted(shortcut));
       }},
      {'D', [](platform::Defaults&) {},
       [&](AppSettings& s) {
         // With nothing seeded this is the fallback, the value A would show if its draft were not
         // picked up.
         const HotkeySpec draft = s.hotkeyDraft(2);
         checks.row(draft == HotkeySpec::recommendedDefault(), "D fresh hotkey draft is the recommended default",
                    draft.description());
         const std::string shortcut = s.shortcutDraft(2);
         checks.row(shortcut.empty(), "D fresh shortcut draft is empty", quoted(shortcut));
       }},
  };

  for (const Scenario& scenario : scenarios) {
    const std::string suite = throwawaySuiteName(kDraftMigrationPrefix);
    {
      // The block ends the store and the raw handle before the suite is removed. Without a handle
      // the seeding is skipped and the checks still run.
      const std::shared_ptr<platform::Defaults> raw = platform::Defaults::suite(suite);
      if (raw) {
        scenario.seed(*raw);
        // Runs after the scenario's own seed, so it can overwrite those keys as well as add
        // others.
        if (extraSeed) extraSeed(scenario.name, *raw);
      }
      AppSettings settings(suite);
      scenario.check(settings);
    }
    platform::Defaults::removeSuite(suite);
  }
  sink("");
  return checks.failures;
}

namespace {

// Prints the checks' rows, then the verdict, and ends the process: 0 when every check passed.
[[noreturn]] void runChecks(int (*checks)(const RowSink&), const char* passed, const char* failed) {
  const int failures = checks([](const std::string& text) { line(text); });
  // Relies on finish ending the process; the failure lines below are not guarded by an else.
  if (failures == 0) {
    line(std::string("OK: ") + passed);
    finish(0);
  }
  line(std::to_string(failures) + " FAILURES: " + failed);
  finish(1);
}

}  // namespace

void configTrace() {
  runChecks(runConfigTrace, "every panel write reached the running detector.",
            "the panel is writing something the detector does not read.");
}

void calibrationConfigProbe() {
  runChecks(runCalibrationConfigChecks, "calibration restores the stored config, never the derived one.",
            "calibration persisted a derived config.");
}

void draftMigrationProbe() {
  // Wrapped in a lambda because a default argument is not part of a function's type, and the
  // runner takes a function with just the sink.
  runChecks([](const RowSink& sink) { return runDraftMigrationScenarios(sink); },
            "old-build drafts seed the double-tap row.", "an old-build draft was replaced by a default.");
}

}  // namespace vesk::Diagnostics
