#pragma once
// The key-combination recorder of an action card. Shows: a button with the bound combination
// ("Press keys…" while recording, then prominent), "Esc to cancel" while recording, and the
// complaint about the last commit in orange. Reads the combination through `read`; writes a
// committed one through `write`. Redraws when its model changes and on refresh().
//
// While recording, an application-wide event filter takes every key press and modifier change
// away from the application (key releases of ordinary keys, and everything that is not a key,
// go on as usual) and hands them to the model; it is removed by every way out of recording,
// including the control being hidden (another page, another kind of action).
//
// Main thread only.
#include <QWidget>

#include <functional>
#include <memory>

#include "emit/HotkeyCombination.hpp"
#include "settings/actions/HotkeyRecorderModel.hpp"

class QObject;

namespace vesk {

class ThemedLabel;
class VeskButton;

class HotkeyRecorderView : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::string_view recordingTitle = "Press keys…";
  static constexpr std::string_view cancelHint = "Esc to cancel";
  static constexpr std::string_view buttonHelp = "Set the combination Vesk sends on a double-tap";

  HotkeyRecorderView(std::function<HotkeySpec()> read, std::function<void(const HotkeySpec&)> write,
                     QWidget* parent = nullptr);
  ~HotkeyRecorderView() override;

  // Shows the bound combination again (after a change made elsewhere).
  void refresh();

  const HotkeyRecorderModel& model() const { return *model_; }
  VeskButton* button() const { return button_; }
  ThemedLabel* cancelLabel() const { return cancel_; }
  ThemedLabel* complaintLabel() const { return complaint_; }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  class Monitor;

  bool installMonitor();
  void removeMonitor();

  std::function<HotkeySpec()> read_;
  std::function<void(const HotkeySpec&)> write_;
  VeskButton* button_ = nullptr;
  ThemedLabel* cancel_ = nullptr;
  ThemedLabel* complaint_ = nullptr;
  Monitor* monitor_ = nullptr;
  std::unique_ptr<HotkeyRecorderModel> model_;
};

}  // namespace vesk
