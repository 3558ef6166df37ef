#pragma once
// The Advanced page: the detector's timing in milliseconds, what is stored against what the
// running detector uses, the coherence corrections, the live signal numbers, what a load-time
// migration changed, and the experimental front end.
//
// Shows, in order: the migration card (while there are notes), the timing card, the "Live
// signal" card, the experimental card and the footnote. Reads the stored configuration and
// its coherence issues, the configuration and tuning in force (each under the engine's lock,
// one after the other, once per refresh), the engine's status and the migration notes.
// Writes `AppSettings::config` (one field per slider move by the user),
// `AppSettings::resetDetectionToDefaults()` and `AppSettings::migrationNotes` ("Got it").
// Refreshes when the store or the engine signals a change; showing or syncing the page never
// writes.
//
// Main thread only.
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/DetectorConfig.hpp"
#include "ui/SliderRow.hpp"

class QVBoxLayout;

namespace vesk {

class AppSettings;
class Card;
class Readout;
class SettingsView;
class ThemedLabel;

class AdvancedPage : public QWidget {
  Q_OBJECT

 public:
  using NsField = std::int64_t DetectorConfig::*;

  explicit AdvancedPage(SettingsView& view);

  void refresh();

  // A slider's two-way binding in milliseconds on one nanosecond field of the stored
  // configuration. A write replaces that one field in a copy and assigns the copy back once; a
  // value that is not finite, or whose nanosecond count does not fit in 64 bits, is dropped.
  static DoubleBinding msBinding(AppSettings& settings, NsField field);
  // Milliseconds to whole nanoseconds, truncated toward zero; nothing when it cannot be stored.
  static std::optional<std::int64_t> nanosecondsFromMilliseconds(double ms);
  // "220 ms", or "700 ms → 220 ms" when the value in force differs.
  static std::string msReadout(std::int64_t storedNs, std::int64_t inForceNs);

 private:
  Card* makeMigrationCard();
  Card* makeTimingCard();
  Card* makeSignalCard();
  QWidget* makeFootnote();
  void rebuildNotes();
  void rebuildIssues(const std::vector<DetectorConfig::CoherenceIssue>& issues);

  SettingsView& view_;
  Card* migrationCard_ = nullptr;
  QVBoxLayout* notes_ = nullptr;
  std::vector<std::string> shownNotes_;
  Card* timingCard_ = nullptr;
  ThemedLabel* experimentBanner_ = nullptr;
  Readout* effectiveThreshold_ = nullptr;
  Readout* calibrated_ = nullptr;
  Readout* confirmWindow_ = nullptr;
  QVBoxLayout* issues_ = nullptr;
  std::vector<std::string> shownIssues_;
  std::vector<SliderRow*> sliders_;
  Card* signalCard_ = nullptr;
  QWidget* numbers_ = nullptr;
};

}  // namespace vesk
