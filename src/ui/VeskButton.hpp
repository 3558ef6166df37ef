#pragma once
// The one button of both windows, plain or prominent. Main thread only. It reads the window's
// appearance and the simulated machine's Reduce Motion, and redraws on press, release, enable,
// text and appearance changes, and while its press animation runs.
//
// The chrome: the text in 12 pt medium (white when prominent, primary otherwise), 12 pt on
// either side, 26 pt high, on a continuous rounded rectangle of radius 8 filled amber
// (prominent) or with the primary colour at 7 %; the whole at 40 % opacity when disabled, scaled
// to 0.96 while pressed (press spring). The chrome sits centred in a widget of at least
// 40 x 40 pt that takes clicks everywhere, so even a short button is easy to hit.
//
// Usage:
//   auto* b = new VeskButton(QStringLiteral("Use this"), VeskButtonStyle{.prominent = true}, parent);
//   connect(b, &QAbstractButton::clicked, this, &Sheet::commit);
//   b->setToolTip(help);               // help texts are tool tips
//   b->setProminent(recording);        // the variant may change later
#include <QAbstractButton>

#include "ui/Motion.hpp"

namespace vesk {

struct VeskButtonStyle {
  bool prominent = false;
};

class VeskButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int chromeHeight = 26;
  static constexpr int horizontalPadding = 12;
  static constexpr double cornerRadius = 8;
  static constexpr int minimumHit = 40;
  static constexpr double pressedScale = 0.96;
  static constexpr double disabledOpacity = 0.4;

  VeskButton(const QString& text, VeskButtonStyle style, QWidget* parent = nullptr);

  bool prominent() const { return style_.prominent; }
  void setProminent(bool prominent);
  // The text's room is at least this wide, so a label that changes keeps the button steady.
  int minimumLabelWidth() const { return minimumLabelWidth_; }
  void setMinimumLabelWidth(int width);

  // The visible rounded rectangle, unscaled, in widget coordinates.
  QRectF chromeRect() const;
  // The current press scale (1 at rest, animating to 0.96 while pressed).
  double scale() const { return scale_.value(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int chromeWidth() const;

  VeskButtonStyle style_;
  int minimumLabelWidth_ = 0;
  AnimatedValue scale_{1.0};
};

}  // namespace vesk
