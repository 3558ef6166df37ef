#pragma once
// Repairs a stored detector configuration at load: settings older versions stored that no
// longer work (a typing gate too short for the gap between keystrokes, a confirm window
// narrower than the tap spacing) and anything coherence would correct anyway. Each change
// comes with a note the settings window shows. Pure: it runs at every load, so a
// configuration that needs nothing yields no notes.
#include <cstdint>
#include <string>
#include <vector>

#include "core/DetectorConfig.hpp"

namespace vesk::SettingsMigration {

// The shortest gate window kept as stored (150 ms).
inline constexpr std::int64_t minimumSafeGateNs = 150'000'000;

struct Note {
  std::string field;  // the setting's label as the user interface shows it
  std::string was;
  std::string now;
  std::string why;  // full sentences

  Note() = default;
  Note(std::string field, std::string was, std::string now, std::string why)
      : field(std::move(field)), was(std::move(was)), now(std::move(now)), why(std::move(why)) {}

  // Two rules can change the same field, so ids need not be unique.
  const std::string& id() const { return field; }
  // "Gate window: was 100 ms, now 180 ms. Below 150 ms ..."
  std::string description() const;

  bool operator==(const Note&) const = default;
};

struct Result {
  DetectorConfig config;
  std::vector<Note> notes;  // in the order made

  bool changed() const { return !notes.empty(); }
  bool operator==(const Result&) const = default;
};

Result migrate(const DetectorConfig& stored, const DetectorConfig& defaults);

}  // namespace vesk::SettingsMigration
