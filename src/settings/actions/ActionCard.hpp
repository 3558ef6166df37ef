#pragma once
// One tap count's action card, full (the Actions page) or compact (the foot of the General
// page). Shows: the kind picker, the single-tap caution, the key-combination recorder with its
// hint (and, full, the key downs / ups read-out), or the Shortcut picker with Refresh and its
// note, or the nothing text; then the dispatch (and, full, "Shortcut took") read-outs, Test
// and the last Test result of this count.
//
// Reads AppSettings (bindings, drafts), Engine (action statistics, Shortcut list, permissions,
// or the forced permissions when set) and the window's ActionTestResults. Writes the binding
// through AppSettings.setActionKind, the drafts through setHotkeyDraft and setShortcutDraft,
// asks the engine to read the list of Shortcuts again (Refresh) and runs Test. Refreshes its
// widgets when any of those inputs signals a change.
//
// Main thread only.
#include <cstdint>
#include <optional>

#include "engine/PermissionState.hpp"
#include "settings/actions/ShortcutPicker.hpp"
#include "ui/Card.hpp"
#include "ui/LongText.hpp"

class QWidget;

namespace vesk {

class ActionTestResults;
class AppSettings;
class Engine;
class HotkeyRecorderView;
class Readout;
class SegmentedPicker;
class ThemedLabel;
class VeskButton;

class ActionCard : public Card {
  Q_OBJECT

 public:
  ActionCard(AppSettings& settings, Engine& engine, ActionTestResults& results, std::int64_t tapCount, bool compact,
             QWidget* parent = nullptr);
  ~ActionCard() override;

  std::int64_t tapCount() const { return tapCount_; }
  bool compact() const { return compact_; }

  // Permissions to show in place of the engine's (the page renderer sets them).
  void setForcedPermissions(std::optional<PermissionState> permissions);
  // Reads every input again.
  void refresh();

  // The parts, for the window's tests and the renderer.
  SegmentedPicker* kindPicker() const { return kind_; }
  ThemedLabel* caution() const { return caution_; }
  QWidget* hotkeySection() const { return hotkeySection_; }
  QWidget* shortcutSection() const { return shortcutSection_; }
  QWidget* nothingSection() const { return nothingSection_; }
  HotkeyRecorderView* recorder() const { return recorder_; }
  ShortcutPicker* shortcutPicker() const { return picker_; }
  VeskButton* testButton() const { return test_; }
  LongTextLabel* testResult() const { return result_; }

 private:
  void buildHotkeySection();
  void buildShortcutSection();
  void buildNothingSection();
  void buildFooter();
  void refreshShortcutSection();
  void refreshFooter();
  void refreshResult();
  void choose(int kindIndex);
  void chooseShortcut(int index);
  PermissionState permissions() const;

  AppSettings& settings_;
  Engine& engine_;
  ActionTestResults& results_;
  const std::int64_t tapCount_;
  const bool compact_;
  std::optional<PermissionState> forcedPermissions_;

  SegmentedPicker* kind_ = nullptr;
  ThemedLabel* caution_ = nullptr;
  QWidget* hotkeySection_ = nullptr;
  HotkeyRecorderView* recorder_ = nullptr;
  ThemedLabel* hint_ = nullptr;
  Readout* keys_ = nullptr;
  QWidget* shortcutSection_ = nullptr;
  ShortcutPicker* picker_ = nullptr;
  ThemedLabel* emptyList_ = nullptr;
  VeskButton* refresh_ = nullptr;
  LongTextLabel* note_ = nullptr;
  QWidget* nothingSection_ = nullptr;
  ThemedLabel* nothing_ = nullptr;
  QWidget* footer_ = nullptr;
  Readout* dispatch_ = nullptr;
  Readout* took_ = nullptr;
  VeskButton* test_ = nullptr;
  LongTextLabel* result_ = nullptr;
};

}  // namespace vesk
