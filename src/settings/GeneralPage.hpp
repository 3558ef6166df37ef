#pragma once
// The General page: can Vesk run at all (the permission card, while a permission is missing),
// did an update change the user's settings (the migration notice), is detection on and
// healthy (the status card), are knocks arriving (the tap monitor card), and what a double tap
// does (the compact double-tap card of the Actions page).
//
// Shows the cards in that fixed order. Reads the permissions in effect (the view's forced ones,
// else the engine's), the engine's status, sample rate, trigger count, last latency, last
// unbound gesture and tuning in force, and the store's switch, migration notes and bindings.
// Writes `AppSettings::enabled` (the switch), `PanelModel::section` ("Show") and the two
// permission requests (the rows' buttons). Refreshes its widgets whenever the store or the
// engine signals a change; the tap monitor redraws on its own timer.
//
// Main thread only. The tuning in force is read under the engine's detector lock once per
// refresh of the status card.
#include <QWidget>

#include <functional>

#include "engine/PermissionState.hpp"

class QAbstractButton;

namespace vesk {

class Card;
class StatusDot;
class TintedPill;
class Readout;
class SettingsView;
class TapMonitorView;
class ThemedLabel;
class ToggleSwitch;
class VeskButton;

// One permission: its dot, name, reason, the "Granted"/"Not granted" pill and, only while not
// granted, "Open System Settings".
class PermissionStatusRow : public QWidget {
  Q_OBJECT

 public:
  PermissionStatusRow(const QString& name, const QString& reason, std::function<void()> action, QWidget* parent = nullptr);
  void setGranted(bool granted);
  bool granted() const { return granted_; }
  StatusDot* dot() const { return dot_; }
  TintedPill* pill() const { return pill_; }
  VeskButton* button() const { return button_; }

 private:
  bool granted_ = false;
  StatusDot* dot_;
  TintedPill* pill_;
  VeskButton* button_;
};

class GeneralPage : public QWidget {
  Q_OBJECT

 public:
  explicit GeneralPage(SettingsView& view);

  // Reads everything the page shows again.
  void refresh();

  // The unbound-gesture line's text for a tap count.
  static QString lastSeenText(std::int64_t tapCount);

 private:
  Card* makePermissionCard();
  Card* makeMigrationNotice();
  Card* makeStatusCard();
  Card* makeMonitorCard();

  SettingsView& view_;
  Card* permissionCard_ = nullptr;
  PermissionStatusRow* inputMonitoringRow_ = nullptr;
  PermissionStatusRow* accessibilityRow_ = nullptr;
  Card* migrationNotice_ = nullptr;
  Card* statusCard_ = nullptr;
  ToggleSwitch* enableSwitch_ = nullptr;
  StatusDot* statusDot_ = nullptr;
  ThemedLabel* statusLabel_ = nullptr;
  Readout* sampleRate_ = nullptr;
  Readout* tapsFired_ = nullptr;
  Readout* lastLatency_ = nullptr;
  ThemedLabel* experimentLine_ = nullptr;
  Card* monitorCard_ = nullptr;
  TapMonitorView* monitor_ = nullptr;
  ThemedLabel* unboundLine_ = nullptr;
};

}  // namespace vesk
