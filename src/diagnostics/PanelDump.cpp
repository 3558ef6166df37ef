/*
 * Renders the settings window state by state. run opens a store on a throwaway suite, makes an
 * engine from it and changes one setting after another, calling write for the pages each change
 * affects. write builds a new view per appearance, render turns that view into PNG bytes and a
 * height, and DumpFiles puts the bytes on disk. The pages run writes itself share one store, so a
 * page shows whatever earlier steps left in it, and a step has to undo what later pages should not
 * show. renderMigrationCard keeps apart from this with a suite, a store and an engine of its own.
 */
#include "diagnostics/PanelDump.hpp"

#include <chrono>
#include <cstdio>

#include "core/DetectorConfig.hpp"
#include "diagnostics/Diagnostics.hpp"
#include "diagnostics/DumpFiles.hpp"
#include "diagnostics/ProbeOutput.hpp"
#include "diagnostics/ThrowawaySuites.hpp"
#include "emit/VeskAction.hpp"
#include "engine/AppSettings.hpp"
#include "engine/Engine.hpp"
#include "platform/Defaults.hpp"
#include "settings/PanelModel.hpp"
#include "settings/SettingsView.hpp"

namespace vesk::PanelDump {

namespace {

using std::chrono::milliseconds;

// These go to the view as its forcedPermissions option, so a page is drawn for a chosen permission
// state and not for the grants of the process that runs the dump.
constexpr PermissionState kBoth{true, true};
constexpr PermissionState kNone{false, false};
constexpr PermissionState kAccessibility{true, false};

// Edits a copy of the bindings and stores it in one call: 2 gets the hotkey of its current draft,
// 1 gets no action. run needs it twice, before the first page and after the loop over the action
// kinds.
void bindDefaults(AppSettings& settings) {
  ActionBindings bindings = settings.bindings();
  bindings.set(2, VeskAction::hotkey(settings.hotkeyDraft(2)));
  bindings.set(1, VeskAction::none());
  settings.setBindings(bindings);
}

}  // namespace

std::optional<std::pair<QByteArray, int>> render(SettingsView& view, bool dark) {
  view.setAppearance(dark ? Appearance::dark : Appearance::light);
  view.setAttribute(Qt::WA_DontShowOnScreen);
  // The 900 is only a starting height; resizeToFit replaces it once the first pass of events has
  // run.
  view.resize(SettingsView::contentWidth, 900);
  view.show();
  DumpFiles::settle(milliseconds(20));
  // The page's full height, however tall: a page never scrolls in its rendering.
  const int height = view.resizeToFit();
  // The resize needs its own round of events before the capture, or the image could show the
  // layout of the old height.
  DumpFiles::settle(milliseconds(150));
  const QImage image = DumpFiles::capture(view);
  view.hide();
  const auto bytes = DumpFiles::png(image);
  if (!bytes) return std::nullopt;
  return std::make_pair(*bytes, height);
}

void write(const std::string& base, const std::filesystem::path& directory, AppSettings& settings,
           const std::shared_ptr<Engine>& engine, SettingsSection section, PermissionState permissions,
           bool showAdvanced) {
  // View, panel and options are new in each round, so the dark page inherits nothing from the
  // light one.
  for (bool dark : {false, true}) {
    const std::string name = DumpFiles::fileName(base, dark);
    PanelModel panel;
    panel.setSection(section);
    SettingsView::Options options;
    options.showLapPairingDetail = showAdvanced;
    options.forcedPermissions = permissions;
    options.dark = dark;
    SettingsView view(settings, engine, panel, options);
    const auto rendered = render(view, dark);
    // One failed rendering is reported and costs only its own file; the loop still goes on to the
    // other appearance.
    if (!rendered) {
      DumpFiles::couldNotRender(name);
      continue;
    }
    DumpFiles::write(directory / name, rendered->first, " (" + std::to_string(rendered->second) + " pt tall)");
  }
}

void renderMigrationCard(const std::filesystem::path& directory) {
  const std::string suite = Diagnostics::throwawaySuiteName(migrationSuitePrefix);
  // From here on both ways out have to release the suite: the early return below and the end of
  // the function.
  ThrowawaySuites::hold(suite);
  {
    // The old configuration is written through a raw handle in a scope of its own, so that handle
    // is gone before the store opens the same suite and reads the data.
    const std::shared_ptr<platform::Defaults> raw = platform::Defaults::suite(suite);
    if (!raw) {
      ThrowawaySuites::release(suite);
      return;
    }
    DetectorConfig old = DetectorConfig::defaults();
    old.gateWindowNs = 110'000'000;
    old.maxInterTapNs = 400'000'000;
    old.confirmWindowNs = 180'000'000;
    raw->setData(AppSettings::detectorConfigKey, old.encodeJson());
  }
  {
    // Opening the store repairs the stored configuration and publishes what it changed.
    auto settings = std::make_unique<AppSettings>(suite);
    // Without notes there is no card to show, so no file is written; the suite is still released
    // below.
    if (settings->migrationNotes().empty()) {
      std::fprintf(stderr, "migration produced no notes\n");
      std::fflush(stderr);
    } else {
      for (const auto& note : settings->migrationNotes()) {
        std::printf("migrated: %s\n", note.description().c_str());
      }
      std::fflush(stdout);
      std::shared_ptr<Engine> engine = Engine::create(*settings);
      write("panel-migration", directory, *settings, engine, SettingsSection::advanced, kBoth, false);
      write("panel-migration-general", directory, *settings, engine, SettingsSection::general, kBoth, false);
    }
  }
  ThrowawaySuites::release(suite);
}

void run(const std::string& directory) {
  const std::filesystem::path dir = DumpFiles::prepare(directory);
  const std::string suite = Diagnostics::throwawaySuiteName(suitePrefix);
  ThrowawaySuites::hold(suite);
  {
    // The store outlives the engine, whose hooks it holds; the engine is never enabled.
    auto settings = std::make_unique<AppSettings>(suite);
    std::shared_ptr<Engine> engine = Engine::create(*settings);
    engine->refreshShortcutCatalog();
    DumpFiles::settle(milliseconds(400));

    bindDefaults(*settings);
    write("panel-general", dir, *settings, engine, SettingsSection::general, kBoth, false);
    write("panel-actions", dir, *settings, engine, SettingsSection::actions, kBoth, false);
    write("panel-calibration", dir, *settings, engine, SettingsSection::calibration, kBoth, false);
    write("panel-advanced", dir, *settings, engine, SettingsSection::advanced, kBoth, false);
    write("panel-nopermissions", dir, *settings, engine, SettingsSection::general, kNone, false);
    write("panel-onepermission", dir, *settings, engine, SettingsSection::general, kAccessibility, false);

    // Both bindings take the same kind for a page. The loop leaves them on the last kind, which is
    // why the defaults are bound again after it.
    for (VeskAction::Kind kind : VeskAction::allKinds()) {
      settings->setActionKind(kind, 2);
      settings->setActionKind(kind, 1);
      write("panel-actions-" + std::string(VeskAction::rawValue(kind)), dir, *settings, engine,
            SettingsSection::actions, kBoth, false);
    }
    bindDefaults(*settings);

    renderMigrationCard(dir);

    settings->setExperimentalResonator(true);
    DumpFiles::settle(milliseconds(200));
    write("panel-resonator", dir, *settings, engine, SettingsSection::advanced, kBoth, false);
    write("panel-resonator-general", dir, *settings, engine, SettingsSection::general, kBoth, false);
    // Switched off again so that the gate floor and clamped timing pages show their own change
    // alone.
    settings->setExperimentalResonator(false);
    DumpFiles::settle(milliseconds(200));

    DetectorConfig config = settings->config();
    config.gateWindowNs = 150'000'000;
    settings->setConfig(config);
    write("panel-gatefloor", dir, *settings, engine, SettingsSection::calibration, kBoth, false);

    config = settings->config();
    // The gate goes back to its default before the tap interval is raised to 700 ms. The
    // configuration is read again after each setConfig, so the next edit starts from what the
    // store now holds.
    config.gateWindowNs = DetectorConfig::defaults().gateWindowNs;
    settings->setConfig(config);
    config = settings->config();
    config.maxInterTapNs = 700'000'000;
    settings->setConfig(config);
    write("panel-clamped", dir, *settings, engine, SettingsSection::advanced, kBoth, true);

    // The engine reference is dropped while the store is still alive, and the suite is released
    // only after the scope has closed the store.
    engine.reset();
  }
  ThrowawaySuites::release(suite);
}

}  // namespace vesk::PanelDump
