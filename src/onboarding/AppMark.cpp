/*
 * Paints a grey gradient tile with two glowing dots, or the icon when there is one, and keeps a
 * separate shadow widget beneath it. The mark and its shadow take their proportions from
 * layoutFor, so their outlines agree. Events that move, resize, show, hide or reparent the mark
 * lead to placeShadow, which keeps the shadow in step.
 */
#include "onboarding/AppMark.hpp"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>
#include <mutex>

#include "ui/ShadowPlacement.hpp"
#include "ui/Shadows.hpp"
#include "ui/Theme.hpp"

namespace vesk {

namespace {

QPainterPath circle(QPointF centre, double d) {
  QPainterPath path;
  path.addEllipse(centre, d / 2, d / 2);
  return path;
}

// A circle of diameter d at `centre`: warm white in the middle to amber at the edge, over a
// glow of the accent at 0.8 with a radius of 0.35 d.
void paintDot(QPainter& p, QPointF centre, double d, double dpr) {
  const QColor amber = Theme::veskAmber();
  const QRectF window = p.window();
  const Shadows::Layer glow{Theme::withOpacity(amber, 0.8), 0.35 * d, {0, 0}};
  // The glow image spans the painter's whole window, as the circle is given in those coordinates.
  // It goes down first so the dot covers its middle.
  p.drawImage(window.topLeft(), Shadows::render(window.size().toSize(), circle(centre, d), {&glow, 1}, dpr));

  p.setPen(Qt::NoPen);
  QRadialGradient fill(centre, d / 2);
  fill.setColorAt(0, QColor::fromRgbF(1, 0.85f, 0.45f));
  fill.setColorAt(1, amber);
  p.setBrush(fill);
  p.drawEllipse(centre, d / 2, d / 2);
}

constexpr Shadows::Layer kMarkShadows[3] = {{QColor(0, 0, 0, 26), 1, {0, 0.5}},
                                           {QColor(0, 0, 0, 20), 6, {0, 3}},
                                           {QColor(0, 0, 0, 15), 16, {0, 8}}};

// Paints the mark's three shadows; sits right under the mark in its parent.
class MarkShadow final : public QWidget {
 public:
  MarkShadow(double size, QWidget* parent) : QWidget(parent), size_(size) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double dpr = devicePixelRatioF();
    // Rendered on the first paint and again when the pixel ratio changes, as on a move to another
    // screen.
    if (cache_.isNull() || cache_.devicePixelRatio() != dpr) {
      const double m = AppMark::shadowMargin;
      // Takes the margin off each side and centres the exact size in the rest, as
      // AppMark::paintEvent does, so a fractional size still lines up.
      const QRectF square(m + (width() - 2 * m - size_) / 2, m + (height() - 2 * m - size_) / 2, size_, size_);
      const QPainterPath tile = Theme::continuousRect(square, AppMark::layoutFor(size_).tileRadius);
      cache_ = Shadows::render(size(), tile, kMarkShadows, dpr);
    }
    QPainter p(this);
    p.drawImage(QPointF(0, 0), cache_);
  }

 private:
  double size_;
  QImage cache_;
};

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

// For s = 100 the large dot, 30 wide, spans -30.5 to -0.5 and the small one, 24.4 wide, 5.3 to
// 29.7, which leaves 5.8 between them.
AppMark::Layout AppMark::layoutFor(double s) { return {0.22 * s, 0.3 * s, -0.155 * s, 0.244 * s, 0.175 * s}; }

QSize AppMark::sizeHint() const {
  // Rounded up so a fractional mark is not cut off: 63.5 gives a side of 64, and paintEvent insets
  // the square by 0.25.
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
  // The pen straddles its path, hence the inset of half its width; the radius shrinks by the same
  // 0.5 to keep the corners parallel.
  p.drawPath(Theme::continuousRect(square.adjusted(0.5, 0.5, -0.5, -0.5), l.tileRadius - 0.5));
  const QPointF centre = square.center();
  const double dpr = devicePixelRatioF();
  p.save();
  p.setClipPath(tile);
  paintDot(p, centre + QPointF(l.largeDotCentreX, 0), l.largeDot, dpr);
  paintDot(p, centre + QPointF(l.smallDotCentreX, 0), l.smallDot, dpr);
  p.restore();
}

// The shadow is a child of the mark's parent, so Qt does not delete it with the mark. If the
// parent has already deleted it, the QPointer is null and this does nothing.
AppMark::~AppMark() { delete shadow_.data(); }

bool AppMark::event(QEvent* e) {
  const bool handled = QWidget::event(e);
  switch (e->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
      placeShadow();
      break;
    default:
      break;
  }
  return handled;
}

void AppMark::placeShadow() {
  QWidget* parent = isWindow() ? nullptr : parentWidget();
  vesk::placeShadow(shadow_, *this, parent, this, shadowMargin,
                    [this](QWidget* backdrop) { return new MarkShadow(size_, backdrop); });
}

}  // namespace vesk
