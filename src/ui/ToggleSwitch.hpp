#pragma once
// A labelled on/off switch: the label at the leading edge and a painted switch track at the
// trailing edge, the whole rectangle taking clicks. On, the track is amber; off, a faint wash
// of the primary colour; the white knob slides between the two ends. Main thread only. It
// reads the window's appearance and the simulated machine's Reduce Motion, and redraws when
// it is toggled, enabled, re-labelled or its appearance changes, and while the knob moves.
//
// Given exactly its size hint, the switch sits right after the label; given more width, the
// label stays at the leading edge and the switch goes to the trailing edge.
//
// setChecked() is how a model shows its value and emits only toggled(); clicked(bool) comes
// from the user alone, so a page writes its setting on clicked and never on its own sync.
//
// Usage:
//   auto* s = new ToggleSwitch(QStringLiteral("Enable detection"), Theme::font(13, Theme::semibold), parent);
//   connect(s, &QAbstractButton::clicked, &settings, &AppSettings::setEnabled);
//   s->setChecked(settings.enabled());
#include <QAbstractButton>
#include <QFont>

#include "ui/Motion.hpp"

namespace vesk {

class ToggleSwitch : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int trackWidth = 32;
  static constexpr int trackHeight = 18;
  static constexpr int labelGap = 10;
  static constexpr int minimumHit = 40;
  // Room beside the track for the focus ring, which stands 2 pt off it.
  static constexpr int ringRoom = 3;

  ToggleSwitch(const QString& text, const QFont& font, QWidget* parent = nullptr);

  // The painted track, in widget coordinates.
  QRectF trackRect() const;
  // 0 with the knob at the off end, 1 at the on end (between the two while it moves).
  double knobPosition() const { return knob_.value(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  AnimatedValue knob_{0.0};
};

}  // namespace vesk
