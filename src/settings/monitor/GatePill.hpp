#pragma once
// The pill over the tap monitor that says whether the typing gate is open: an orange dot and
// "PAUSED FOR TYPING" in orange while input holds the detector off, a green dot and "LISTENING"
// in the secondary tone otherwise; 9 pt semibold on a capsule of the control background at
// 85 %, drawn at full opacity when armed and at 35 % when not.
//
// Reads the NumbersModel's gate flag; writes nothing. Redraws when the flag changes (animated
// with the standard spring, or the short ease under Reduce Motion), when `armed` changes and
// when the appearance changes.
//
// Under a knock's spike the chart puts the pill over every frame, where a painter made on the
// window's image, the capsule's path and the dot cost more than the chart's own drawing. The
// capsule and the dot are painted once for each look into an image over nothing and put over
// the chart by hand, as Qt's drawImage() puts it in the paint event; the text is drawn by Qt,
// on a painter kept open on a copy of the pixels under the pill, since Qt blends text over
// opaque pixels through a gamma curve that an image over nothing cannot hold. Main thread only.
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QStaticText>
#include <QWidget>

#include <optional>
#include <span>

#include "ui/Motion.hpp"
#include "ui/Theme.hpp"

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

  // The pill over `rects` (the pill's points) of `image`, where the pill's origin lies at `at`
  // (points), as its paint event paints it there: for the chart under it when the chart puts
  // its own frames on screen.
  void paintOver(QImage& image, QPoint at, std::span<const QRect> rects) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  double pillWidth(const QString& text) const;
  void prepareText() const;
  // Where the capsule and the text lie for the look of the moment.
  struct Layout {
    QRectF capsule;
    QPointF textAt;
    QRectF textBox;  // what the text's pixels can reach
  };
  Layout layout() const;
  // The capsule and the dot over nothing at `dpr` pixels a point, painted again when the look
  // changed.
  const QImage& shapes(qreal dpr) const;
  // The text's font, pen and opacity on `p`.
  void styleText(QPainter& p) const;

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
  // What shapes_ was painted for.
  struct Look {
    Appearance appearance = Appearance::light;
    double active = 0;
    bool armed = false;
    QSize size;
    qreal dpr = 0;
    bool operator==(const Look&) const = default;
  };
  mutable QImage shapes_;
  mutable Look shapesLook_;
  // The pixels under the pill, copied to have the text drawn over them, and a painter open on
  // them for the pill's life.
  mutable QImage under_;
  mutable std::optional<QPainter> textPainter_;
  mutable Look textStyled_;  // the look textPainter_ is styled for
};

}  // namespace vesk
