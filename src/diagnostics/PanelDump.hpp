#pragma once
// Writes the settings window's pages to PNG files, light then dark, in the states that change
// them: permissions, action kinds, migration notes, the resonator, a gate floor and a clamped
// timing. It works on throwaway settings suites of its own and removes them when done.
//
// Main thread only, with the application object made.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QByteArray>

#include "engine/PermissionState.hpp"
#include "settings/SettingsSection.hpp"

namespace vesk {
class AppSettings;
class Engine;
class SettingsView;
}  // namespace vesk

namespace vesk::PanelDump {

inline constexpr const char* suitePrefix = "dev.vesk.paneldump.";
inline constexpr const char* migrationSuitePrefix = "dev.vesk.paneldump.migration.";

// Writes the panel-*-<light|dark>.png files into `directory` (created when missing), printing
// "wrote <path> (<N> pt tall)" for each file written.
void run(const std::string& directory);

// The view at 640 pt wide and its full fitting height, at a device pixel ratio of 2, with
// that height in points.
std::optional<std::pair<QByteArray, int>> render(SettingsView& view, bool dark);

// The light and the dark file of one settings state.
void write(const std::string& base, const std::filesystem::path& directory, AppSettings& settings,
           const std::shared_ptr<Engine>& engine, SettingsSection section, PermissionState permissions,
           bool showAdvanced);

// The two migration panels, from a seeded old configuration on a suite of their own.
void renderMigrationCard(const std::filesystem::path& directory);

}  // namespace vesk::PanelDump
