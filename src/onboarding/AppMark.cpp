#include "onboarding/AppMark.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>
#include <mutex>

#include "ui/Theme.hpp"

namespace vesk {

namespace {

// A circle of diameter d at `centre`: warm white in the middle to amber at the edge, over a
// soft amber glow.
void paintDot(QPainter& p, QPointF centre, double d) {
  const QColor amber = Theme::veskAmber();
  // The glow: the accent at 0.8 fading out over about three blur radii beyond the edge.
  const double glow = 0.35 * d;
  QRadialGradient halo(centre, d / 2 + 1.5 * glow);
  const double edge = (d / 2) / (d / 2 + 1.5 * glow);
  halo.setColorAt(0, Theme::withOpacity(amber, 0.8));
  halo.setColorAt(edge * 0.85, Theme::withOpacity(amber, 0.55));
  halo.setColorAt(1, Theme::withOpacity(amber, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(halo);
  p.drawEllipse(centre, d / 2 + 1.5 * glow, d / 2 + 1.5 * glow);

  QRadialGradient fill(centre, d / 2);
  fill.setColorAt(0, QColor::fromRgbF(1, 0.85f, 0.45f));
  fill.setColorAt(1, amber);
  p.setBrush(fill);
  p.drawEllipse(centre, d / 2, d / 2);
}

}  // namespace

AppMark::AppMark(double size, QWidget* parent) : QWidget(parent), size_(size) {
  setFixedSize(sizeHint());
  setAccessibleName(QString());
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

const std::optional<QImage>& AppMark::iconImage() {
  static std::once_flag once;
  static std::optional<QImage> icon;
  // No bundle identifier (the executable runs outside an application bundle): no icon.
  std::call_once(once, [] {});
  return icon;
}

AppMark::Layout AppMark::layoutFor(double s) { return {0.22 * s, 0.3 * s, -0.155 * s, 0.244 * s, 0.175 * s}; }

QSize AppMark::sizeHint() const {
  const int side = static_cast<int>(std::ceil(size_));
  return {side, side};
}

void AppMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF square((width() - size_) / 2, (height() - size_) / 2, size_, size_);
  if (const auto& icon = iconImage()) {
    p.drawImage(square, *icon);
    return;
  }
  const Layout l = layoutFor(size_);
  const QPainterPath tile = Theme::continuousRect(square, l.tileRadius);
  QLinearGradient grey(square.topLeft(), square.bottomRight());
  grey.setColorAt(0, QColor::fromRgbF(0.86f, 0.86f, 0.86f));
  grey.setColorAt(1, QColor::fromRgbF(0.62f, 0.62f, 0.62f));
  p.fillPath(tile, grey);
  // The 1 pt border lies inside the tile's edge.
  p.setPen(QPen(Theme::withOpacity(Qt::white, 0.35), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(Theme::continuousRect(square.adjusted(0.5, 0.5, -0.5, -0.5), l.tileRadius - 0.5));
  const QPointF centre = square.center();
  paintDot(p, centre + QPointF(l.largeDotCentreX, 0), l.largeDot);
  paintDot(p, centre + QPointF(l.smallDotCentreX, 0), l.smallDot);
}

}  // namespace vesk
