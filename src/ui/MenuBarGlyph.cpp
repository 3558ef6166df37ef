/*
 * Draws a dot and two arcs in one of six looks. drawInto does the drawing, in units of an 18 by 18
 * square; the icon engine and render only scale a painter to their target and call it, so icons
 * and rendered images share the same shapes. The strike and the attention mark erase part of what
 * is already there, so they come last and need a target with an alpha channel.
 */
#include "ui/MenuBarGlyph.hpp"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vesk::MenuBarGlyph {
namespace {

constexpr qreal kSide = 18.0;

// The geometry is laid out with the origin at the bottom left and y growing upwards; Qt's
// painter grows y downwards, so every y is flipped here. Arc angles need no change: Qt measures
// them counter-clockwise as seen on screen, which is what the upward layout means.
QPointF up(qreal x, qreal y) { return {x, kSide - y}; }
// The box's upper edge becomes Qt's top, hence y + h: upRect(11.0, 0.2, 6.6, 6.6) has its top at
// 18 - 6.8 = 11.2.
QRectF upRect(qreal x, qreal y, qreal w, qreal h) { return {x, kSide - (y + h), w, h}; }

QColor black(qreal alpha) {
  QColor c(Qt::black);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

void strokeArc(QPainter& p, qreal radius, qreal width, qreal alpha) {
  const QPointF centre = up(9.0, 12.1);
  QPainterPath path;
  const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  // Without this move, arcTo would join the path's origin to the arc with a straight line. The
  // sweep of 104 degrees is centred on 270, straight down.
  path.arcMoveTo(box, 218.0);
  path.arcTo(box, 218.0, 322.0 - 218.0);
  QPen pen(black(alpha), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.strokePath(path, pen);
}

// Clears a band 3.6 wide, then draws a 1.7 line along its middle, which leaves a gap of 0.95 on
// either side between the strike and the glyph.
void strikeThrough(QPainter* p) {
  if (p == nullptr || !p->isActive()) return;
  const QLineF line(up(3.4, 3.0), up(14.6, 14.2));
  p->save();
  p->setCompositionMode(QPainter::CompositionMode_Clear);
  p->setPen(QPen(Qt::black, 3.6, Qt::SolidLine, Qt::RoundCap));
  p->drawLine(line);
  p->restore();
  p->save();
  p->setPen(QPen(Qt::black, 1.7, Qt::SolidLine, Qt::RoundCap));
  p->drawLine(line);
  p->restore();
}

// Clears and fills like the strike: both circles centre on (14.3, 3.5), so a clear ring 1.4 wide
// surrounds the mark.
void attentionMark(QPainter* p) {
  if (p == nullptr || !p->isActive()) return;
  p->save();
  p->setCompositionMode(QPainter::CompositionMode_Clear);
  p->setPen(Qt::NoPen);
  p->setBrush(Qt::black);
  p->drawEllipse(upRect(11.0, 0.2, 6.6, 6.6));
  p->restore();
  p->save();
  p->setPen(Qt::NoPen);
  p->setBrush(Qt::black);
  p->drawEllipse(upRect(12.4, 1.6, 3.8, 3.8));
  p->restore();
}

class GlyphEngine : public QIconEngine {
 public:
  explicit GlyphEngine(State state) : state_(state) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
    painter->save();
    painter->translate(rect.topLeft());
    painter->scale(rect.width() / kSide, rect.height() / kSide);
    drawInto(*painter, state_);
    painter->restore();
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State st) override {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
      QPainter p(&img);
      p.setRenderHint(QPainter::Antialiasing);
      paint(&p, QRect(QPoint(0, 0), size), mode, st);
    }
    // The inner scope has ended the painter by now, so the image is complete when it is converted.
    return QPixmap::fromImage(img);
  }
  QIconEngine* clone() const override { return new GlyphEngine(state_); }
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

 private:
  State state_;
};

}  // namespace

QString accessibilityDescription(State state) {
  switch (state) {
    case State::armed: return QStringLiteral("Vesk, listening for a double-tap");
    case State::idle: return QStringLiteral("Vesk, detection off");
    case State::lost: return QStringLiteral("Vesk, accelerometer unavailable");
    case State::blocked: return QStringLiteral("Vesk, blocked until permissions are granted");
    case State::actionBroken: return QStringLiteral("Vesk, listening, but a bound Shortcut is missing");
    case State::firing: return QStringLiteral("Vesk, tap detected");
  }
  // Reached only by a value outside the enum; with no default case, the compiler can warn about a
  // new state that has no text.
  return {};
}

void drawInto(QPainter& p, State state) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const qreal a = state == State::idle ? 0.45 : 1.0;
  const qreal c = state == State::firing ? 1.14 : 1.0;
  const bool firing = state == State::firing;

  const qreal r = 2.2 * c;
  QRectF dot = upRect(9.0 - r, 12.1 - r, 2 * r, 2 * r);
  if (state == State::idle) {
    // Half of the 1.2 pen falls outside the path, so shrinking by 0.6 keeps the ring's outer edge
    // at radius 2.2, that of the filled dot.
    dot.adjust(0.6, 0.6, -0.6, -0.6);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(black(a), 1.2));
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(black(a));
  }
  p.drawEllipse(dot);

  strokeArc(p, 5.0 * c, firing ? 1.75 : 1.55, a);
  strokeArc(p, 8.0 * c, firing ? 1.5 : 1.3, firing ? a : a * 0.7);

  if (state == State::lost || state == State::blocked) strikeThrough(&p);
  if (state == State::actionBroken) attentionMark(&p);
  p.restore();
}

QImage render(State state, qreal scale) {
  // At scale 1.25 the side of 22.5 rounds to 23 pixels, while the drawing still spans 22.5.
  const int side = qRound(kSide * scale);
  QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.scale(scale, scale);
  drawInto(p, state);
  p.end();
  return img;
}

Image image(State state) {
  Image out;
  // The icon takes ownership of the engine and deletes it.
  out.icon = QIcon(new GlyphEngine(state));
  out.icon.setIsMask(true);
  out.accessibilityDescription = accessibilityDescription(state);
  return out;
}

}  // namespace vesk::MenuBarGlyph
