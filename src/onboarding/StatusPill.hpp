#pragma once
// The green "Granted" or red "Not granted" capsule of a permission row: a checkmark or a small
// dot and the word, in the system green or red, on the same colour at 0.13, 112 x 26 pt. It
// reads only the state it is given, writes nothing, and redraws when the state changes (the
// colours cross over with the standard spring, a 0.18 s ease under Reduce Motion) or the
// window's appearance does. Main thread only.
#include <QWidget>

#include "ui/Motion.hpp"

namespace vesk {

class StatusPill : public QWidget {
  Q_OBJECT

 public:
  static constexpr int pillWidth = 112;
  static constexpr int pillHeight = 26;

  explicit StatusPill(bool granted, QWidget* parent = nullptr);

  bool granted() const { return granted_; }
  void setGranted(bool granted);
  QString text() const;
  // The colour drawn now (between red and green while it changes).
  QColor currentColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  bool granted_;
  AnimatedValue greenness_;
};

}  // namespace vesk
