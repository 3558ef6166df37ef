#pragma once
// The pill over the tap monitor that says whether the typing gate is open: an orange dot and
// "PAUSED FOR TYPING" in orange while input holds the detector off, a green dot and "LISTENING"
// in the secondary tone otherwise; 9 pt semibold on a capsule of the control background at
// 85 %, drawn at full opacity when armed and at 35 % when not.
//
// Reads the NumbersModel's gate flag; writes nothing. Redraws when the flag changes (animated
// with the standard spring, or the short ease under Reduce Motion), when `armed` changes and
// when the appearance changes. Main thread only.
#include <QFont>
#include <QStaticText>
#include <QWidget>

#include <optional>

#include "ui/Motion.hpp"
#include "ui/Theme.hpp"

class QPainter;

namespace vesk {

class NumbersModel;

class GatePill : public QWidget {
  Q_OBJECT

 public:
  GatePill(NumbersModel& model, bool armed, QWidget* parent = nullptr);

  void setArmed(bool armed);
  bool armed() const { return armed_; }
  // The text shown for the model's current state.
  QString text() const;
  double opacity() const { return armed_ ? 1.0 : 0.35; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  // The pill, on a painter whose origin is the pill's: its paint event, and the chart under
  // it when the chart puts its own frames on screen.
  void paint(QPainter& p) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  double pillWidth(const QString& text) const;
  void prepareText() const;

  NumbersModel& model_;
  bool armed_;
  AnimatedValue active_;  // 0 listening ... 1 paused
  // The texts laid out once for `preparedFor_`, and the pill's width with each.
  mutable QFont preparedFor_;
  mutable QStaticText paused_;
  mutable QStaticText listening_;
  mutable double pausedWidth_ = 0;
  mutable double listeningWidth_ = 0;
  mutable double textHeight_ = 0;
  mutable std::optional<Appearance> appearance_;  // the appearance last looked up
};

}  // namespace vesk
