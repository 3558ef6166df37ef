#pragma once
// The settings window's content: a fixed 168 pt sidebar listing the four sections, and a
// scrolling page column that shows the selected section's header and page. It also puts the
// calibration sheet over the window while the panel says so, and veils the window behind it.
//
// Shows: the sidebar (title, one row per section, "Set up Vesk…", footer with the version),
// the section header and the page of `PanelModel::section()`. Reads: the panel model (section,
// sheet), and hands the settings store and the engine to the pages, which read and write them
// themselves. Writes: `PanelModel::section` (a sidebar row), `PanelModel::showCalibration`
// (the sheet's close action). Redraws: the sidebar and the header when the section changes;
// each page refreshes its own widgets when the store, the engine or the panel signal a change.
//
// How a page plugs in: each page is one widget made by one member function below, called once,
// the first time its section is shown, and kept for the life of the view:
//   generalPage()       GeneralPage.cpp
//   actionsPage()       ActionsPage.cpp: one actionCard(n, false) per ActionBindings::wiredCounts()
//   calibrationPage()   CalibrationPage.cpp
//   advancedPage()      AdvancedPage.cpp
// plus actionCard(tapCount, compact) (ActionsPage.cpp), which the Actions page uses three
// times and the General page once (2, compact), and calibrationView(onClose), the content of
// the calibration sheet.
//
// Main thread only.
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/DSPTuning.hpp"
#include "engine/PermissionState.hpp"
#include "settings/SettingsSection.hpp"
#include "ui/Theme.hpp"

class QScrollArea;
class QVBoxLayout;

namespace vesk {

class ActionTestResults;
class AppSettings;
class Engine;
class PanelModel;
class ThemedLabel;

class SettingsView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int contentWidth = 640;
  static constexpr int sidebarWidth = 168;

  struct Options {
    // Whether the experimental card's disclosure starts open.
    bool showLapPairingDetail = false;
    // When set, the pages show these in place of the engine's live permissions (renderings).
    std::optional<PermissionState> forcedPermissions;
    // The dark appearance instead of the light one.
    bool dark = false;
  };

  // `settings`, `engine` and `panel` must outlive the view.
  SettingsView(AppSettings& settings, std::shared_ptr<Engine> engine, PanelModel& panel, Options options,
               QWidget* parent = nullptr);
  SettingsView(AppSettings& settings, std::shared_ptr<Engine> engine, PanelModel& panel,
               QWidget* parent = nullptr);
  ~SettingsView() override;

  AppSettings& settings() const { return settings_; }
  Engine& engine() const { return *engine_; }
  const std::shared_ptr<Engine>& sharedEngine() const { return engine_; }
  PanelModel& panel() const { return panel_; }
  const Options& options() const { return options_; }
  bool dark() const { return options_.dark; }
  // The light or dark palette from now on (the window follows the machine's appearance).
  void setAppearance(Appearance appearance);

  // The permissions the pages show: the forced ones when set, else the engine's.
  PermissionState permissions() const;

  // Whether the experimental card's disclosure is open; in the view only, never stored.
  bool showLapPairingDetail() const { return showLapPairingDetail_; }
  void setShowLapPairingDetail(bool open);

  // The last Test result per tap count, shared by every action card of this view (so the
  // General page's compact card and the Actions page's card show the same text). Empty when
  // the view is made; never stored.
  const std::map<std::int64_t, std::string>& testResults() const;
  void setTestResult(std::int64_t tapCount, std::string text);
  ActionTestResults& actionTestResults() const { return *testResults_; }

  // The height at which the page column shows the whole page without scrolling (at least the
  // sidebar's own height), for renderings at the full fitting height.
  int fittingHeight() const;
  // Gives the view its fitting height at the fixed width and lays it out; the new height.
  int resizeToFit();

  // The page widget of a section, made on first use and kept; the sheet while it is up.
  QWidget* page(SettingsSection section);
  QDialog* calibrationSheet() const { return sheet_.data(); }
  // The window behind the sheet is veiled in black at this opacity while the sheet is up.
  static double sheetVeilOpacity(Appearance look);

  // "dev" where the build carries no version of its own.
  static QString version();
  // 1 "Single tap", 2 "Double tap", 3 "Triple tap", any other n "<n> taps".
  static std::string rowTitle(std::int64_t tapCount);
  // The experiments a tuning runs compared with the shipped one, in a fixed order:
  // "resonator 40 Hz Q 2.0" when the resonator differs, then "lap pairing".
  static std::vector<std::string> nonDefaultParts(const DSPTuning& tuning);

  // ---- the pages, each made once (see above)
  QWidget* generalPage();
  QWidget* actionsPage();
  QWidget* calibrationPage();
  QWidget* advancedPage();
  QWidget* actionCard(std::int64_t tapCount, bool compact);
  // The calibration sheet's content. It is made each time the sheet comes up and destroyed
  // when it goes down; `onClose` takes the sheet down (sets PanelModel::showCalibration to
  // false). The content starts the engine's calibration when it is shown and ends it on its
  // own buttons and when it is destroyed; the window's controller also ends any calibration
  // still running when the window closes.
  QWidget* calibrationView(std::function<void()> onClose);

 Q_SIGNALS:
  void testResultsChanged();
  void showLapPairingDetailChanged(bool open);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* makeSidebar();
  QWidget* makePageColumn();
  void showSection(SettingsSection section);
  void syncSheet(bool up);

  AppSettings& settings_;
  std::shared_ptr<Engine> engine_;
  PanelModel& panel_;
  Options options_;
  bool showLapPairingDetail_ = false;
  ActionTestResults* testResults_;

  std::map<SettingsSection, QWidget*> pages_;
  QVBoxLayout* pageSlot_ = nullptr;
  ThemedLabel* headerTitle_ = nullptr;
  ThemedLabel* headerSubtitle_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QPointer<QDialog> sheet_;
  QPointer<QWidget> veil_;
};

}  // namespace vesk
