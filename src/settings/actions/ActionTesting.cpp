/*
 * Keeps the last Test text per tap count and fills it by running a binding through the engine.
 * Each way a run can end leads to set or remove on the shared results object. Those two signal
 * only when the stored text differs, so a repeated identical result causes no redraw.
 */
#include "settings/actions/ActionTesting.hpp"

#include <exception>
#include <utility>

#include "emit/EmitError.hpp"
#include "engine/AppSettings.hpp"
#include "engine/Engine.hpp"
#include "settings/actions/ActionTexts.hpp"

namespace vesk {

std::optional<std::string> ActionTestResults::result(std::int64_t tapCount) const {
  if (auto it = results_.find(tapCount); it != results_.end()) return it->second;
  return std::nullopt;
}

void ActionTestResults::set(std::int64_t tapCount, std::string text) {
  auto it = results_.find(tapCount);
  if (it != results_.end() && it->second == text) return;
  results_[tapCount] = std::move(text);
  // Emitted after the map is updated, so a slot that calls result() reads the new text.
  Q_EMIT changed(tapCount);
}

void ActionTestResults::remove(std::int64_t tapCount) {
  if (results_.erase(tapCount) != 0) Q_EMIT changed(tapCount);
}

bool canTest(const VeskAction& bound, const PermissionState& permissions) {
  if (!bound.isRunnable()) return false;
  if (bound.kind() == VeskAction::Kind::hotkey) return permissions.accessibility;
  return true;
}

void runTest(Engine& engine, const AppSettings& settings, std::int64_t tapCount, ActionTestResults& results) {
  ActionStats stats;
  try {
    stats = engine.testAction(tapCount);
  } catch (const EmitError& error) {
    results.set(tapCount, error.description());
    return;
  } catch (const std::exception& error) {
    // Not one of the runner's own errors; still a failed Test, never a silent one.
    results.set(tapCount, error.what());
    return;
  }
  // A run can also fail without throwing, in which case the error arrives in the returned
  // statistics.
  if (stats.lastErrorText) {
    results.set(tapCount, *stats.lastErrorText);
    return;
  }
  const VeskAction bound = settings.bindings()[tapCount];
  // The kind decides which optional may be dereferenced: the name for a Shortcut, the spec for a
  // key combination.
  switch (bound.kind()) {
    case VeskAction::Kind::shortcut: results.set(tapCount, ActionTexts::startedResult(*bound.shortcutName())); break;
    case VeskAction::Kind::hotkey: results.set(tapCount, ActionTexts::sentResult(*bound.hotkeySpec())); break;
    case VeskAction::Kind::none: results.remove(tapCount); break;
  }
}

}  // namespace vesk
