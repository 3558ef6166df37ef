#pragma once
// The four pages of the settings window, in the order the sidebar lists them, with the texts
// and the symbol each one shows. Plain values; any thread.
#include <array>
#include <optional>
#include <string_view>

namespace vesk {

enum class SettingsSection { general, actions, calibration, advanced };

namespace SettingsSections {

// Declaration order: the sidebar's order.
inline constexpr std::array<SettingsSection, 4> all = {SettingsSection::general, SettingsSection::actions,
                                                       SettingsSection::calibration, SettingsSection::advanced};

std::string_view rawValue(SettingsSection section);
// Exactly one of the four raw values, case included; nothing for any other text.
std::optional<SettingsSection> fromRawValue(std::string_view raw);
// Shown in the sidebar and the section header.
std::string_view title(SettingsSection section);
// The symbol drawing of the sidebar row.
std::string_view symbol(SettingsSection section);
// The line under the title in the section header.
std::string_view subtitle(SettingsSection section);

}  // namespace SettingsSections

}  // namespace vesk
