#pragma once
// What the engine is doing, as the menu, the glyph and the probes show it.
#include <string>

namespace vesk {

class EngineStatus {
 public:
  enum class Case { sensorLost, off, running, needsPermission };

  EngineStatus() = default;  // off
  static EngineStatus sensorLost(std::string reason) { return EngineStatus(Case::sensorLost, std::move(reason)); }
  static EngineStatus off() { return EngineStatus(Case::off, {}); }
  static EngineStatus running() { return EngineStatus(Case::running, {}); }
  static EngineStatus needsPermission() { return EngineStatus(Case::needsPermission, {}); }

  Case kind() const noexcept { return case_; }
  // Empty for every case but sensorLost.
  const std::string& reason() const noexcept { return reason_; }
  bool isSensorLost() const noexcept { return case_ == Case::sensorLost; }

  // The case name; a lost sensor as `sensorLost("no samples for 2 s")`.
  std::string description() const;

  // The reason only counts for sensorLost, where it is the whole payload.
  bool operator==(const EngineStatus&) const = default;

 private:
  EngineStatus(Case c, std::string reason) : case_(c), reason_(std::move(reason)) {}

  Case case_ = Case::off;
  std::string reason_;
};

}  // namespace vesk
