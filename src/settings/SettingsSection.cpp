/*
 * Answers every lookup about a section from one constant table, searched linearly in both
 * directions: by enum value for the texts, by raw text for the section. The returned views point
 * at string literals, so they stay valid for the whole run.
 */
#include "settings/SettingsSection.hpp"

namespace vesk::SettingsSections {

namespace {

struct Row {
  SettingsSection section;
  std::string_view raw;
  std::string_view title;
  std::string_view symbol;
  std::string_view subtitle;
};

constexpr Row rows[] = {
    {SettingsSection::general, "general", "General", "switch.2",
     "Turn detection on, watch taps land, and choose what a double-tap does."},
    {SettingsSection::actions, "actions", "Actions", "keyboard",
     "One action per tap count. Double tap is on by default; single and triple are off."},
    {SettingsSection::calibration, "calibration", "Calibration", "waveform.path.ecg",
     "Teach Vesk how hard you tap, and how long to ignore taps after typing."},
    {SettingsSection::advanced, "advanced", "Advanced", "slider.horizontal.3",
     "Timing, the raw signal, and two experiments that ship off."},
};

// A section without a row falls back to the first one, General, so a new enumerator needs its own
// row here.
const Row& row(SettingsSection section) {
  for (const Row& r : rows) {
    if (r.section == section) return r;
  }
  return rows[0];
}

}  // namespace

std::string_view rawValue(SettingsSection section) { return row(section).raw; }
std::string_view title(SettingsSection section) { return row(section).title; }
std::string_view symbol(SettingsSection section) { return row(section).symbol; }
std::string_view subtitle(SettingsSection section) { return row(section).subtitle; }

// Unlike row(), this has no fallback: "actions" gives the Actions section, while "Actions" or an
// empty text gives nullopt.
std::optional<SettingsSection> fromRawValue(std::string_view raw) {
  for (const Row& r : rows) {
    if (r.raw == raw) return r.section;
  }
  return std::nullopt;
}

}  // namespace vesk::SettingsSections
