#pragma once
// The "Launch at login" checkbox in the footer of the permissions step, with the note that
// explains a failed change. It reads the model's launchAtLogin and launchAtLoginNote, writes
// through setLaunchAtLogin, and re-reads both whenever the model publishes a change, so the
// box shows what is really in force rather than what was clicked. Main thread only.
//
// The box is drawn here rather than by the platform style: unchecked, a box whose edge stands
// out from the window background by at least 3:1 in either appearance; checked, filled amber
// with a white tick. The whole rectangle of the checkbox (at least 40 pt tall) takes clicks.
// Reached with Tab it wears an amber focus ring; the box sits ringRoom pt in from the widget's
// left edge to leave the ring its room, and the footer places the widget that much further left.
#include <QCheckBox>
#include <QWidget>

#include "ui/Theme.hpp"

namespace vesk {

class OnboardingModel;
class ThemedLabel;

class LaunchAtLoginCheckBox : public QCheckBox {
  Q_OBJECT

 public:
  static constexpr double boxSide = 14;
  static constexpr double boxRadius = 3.5;
  static constexpr int ringRoom = 3;

  explicit LaunchAtLoginCheckBox(const QString& text, QWidget* parent = nullptr);

  // The drawn box, in widget coordinates.
  QRectF boxRect() const;
  // The box's fill and edge for the appearance and state (flattened over the window background).
  struct Look {
    QColor fill;
    QColor edge;
  };
  static Look look(Appearance appearance, bool checked);
  bool showsFocusRing() const { return hasFocus() && tabbedTo_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  bool event(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  bool tabbedTo_ = false;
};

class LaunchAtLoginToggle : public QWidget {
  Q_OBJECT

 public:
  static constexpr int minimumToggleHeight = 40;
  static constexpr int noteMaxWidth = 260;

  explicit LaunchAtLoginToggle(OnboardingModel& model, QWidget* parent = nullptr);

  LaunchAtLoginCheckBox* checkBox() const { return box_; }
  ThemedLabel* note() const { return note_; }

 private:
  void refresh();

  OnboardingModel& model_;
  LaunchAtLoginCheckBox* box_;
  ThemedLabel* note_;
};

}  // namespace vesk
