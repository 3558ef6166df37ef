#include "onboarding/TryItRing.hpp"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "onboarding/TryItStep.hpp"
#include "ui/PoolTask.hpp"
#include "ui/Symbols.hpp"
#include "ui/Theme.hpp"
#include "ui/ViewPresenter.hpp"

namespace vesk {

// The rings' square of the ring display, painted opaque over the card's surface it lies on:
// its frames leave the card, its shadow and the texts around it alone. Each frame is drawn
// into an image as one task of the thread pool (see TraceView: the raster engine's own slices
// for the pool cost more than the drawing) and put on screen at once past Qt's repaint
// (ViewPresenter), or left to Qt where something else paints over the square.
class TryItRingFace final : public QWidget {
 public:
  TryItRingFace(std::function<void(QPainter&)> draw, QWidget* parent)
      : QWidget(parent), draw_(std::move(draw)), presenter_(*this) {
    setObjectName(QStringLiteral("tryItRingFace"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  // The rings changed: drawn now and put on screen, or on the next paint.
  void redraw() {
    const qreal dpr = image_.devicePixelRatio();
    const QSize pixels(static_cast<int>(std::ceil(width() * dpr)), static_cast<int>(std::ceil(height() * dpr)));
    if (!isVisible() || image_.isNull() || pixels != image_.size() || stale_) {
      stale_ = true;
      update();
      return;
    }
    drawImage();
    const QRect all = rect();
    if (!presenter_.present(image_, std::span<const QRect>(&all, 1))) update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // A repaint of the whole square (a new appearance repaints the window) looks it up afresh.
    if (event->rect().contains(rect())) surface_.reset();
    QPainter p(this);
    if (fitFrameToDevice(image_, p, size())) stale_ = true;
    if (stale_) drawImage();
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPointF(0, 0), image_);
  }

  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
      surface_.reset();
      stale_ = true;
    }
    QWidget::changeEvent(event);
  }

 private:
  void drawImage() {
    // Looked up through the ancestors' properties once, not on every frame.
    if (!surface_) surface_ = Theme::palette(Theme::appearanceOf(this)).controlBackground;
    const QColor surface = *surface_;
    const QPoint at = pos();
    runAsOnePoolTask([&] {
      image_.fill(surface);
      QPainter q(&image_);
      // In the ring display's coordinates, as the rings are laid out there.
      q.translate(-at);
      draw_(q);
    });
    stale_ = false;
  }

  std::function<void(QPainter&)> draw_;
  QImage image_;
  bool stale_ = true;  // the rings changed since image_ was drawn
  std::optional<QColor> surface_;
  ViewPresenter presenter_;
};

TryItRing::TryItRing(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tryItRing"));
  // The 110 pt box, with room above and below for the outer ring at full pulse (122 pt
  // across), which reaches beyond the box without moving the layout.
  setFixedHeight(TryItStep::ringBoxHeight + 2 * overflow);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  face_ = new TryItRingFace([this](QPainter& p) { drawRings(p); }, this);
  reduceMotion_ = Theme::machineReduceMotion();
  // One frame a tick of the animations: the checkmark's fade, when the pulse moves too, is
  // drawn with the pulse's frame.
  connect(&pulse_, &AnimatedValue::valueChanged, face_, &TryItRingFace::redraw);
  connect(&felt_, &AnimatedValue::valueChanged, face_, [this] {
    if (!pulse_.running()) face_->redraw();
  });
}

void TryItRing::showPulse(double pulse, bool animate) {
  pulseShown_ = pulse;
  if (animate) {
    pulse_.animateTo(pulse, pressSpring(), reduceMotion_);
  } else {
    pulse_.set(pulse);
  }
}

void TryItRing::showFelt(bool feltRecently, bool animate) {
  feltShown_ = feltRecently;
  // Reduce Motion is read again here, not on every frame of the pulse.
  const bool reduce = Theme::machineReduceMotion();
  const bool reduceChanged = reduce != reduceMotion_;
  reduceMotion_ = reduce;
  if (animate) {
    felt_.animateTo(feltRecently ? 1.0 : 0.0, standardSpring(), reduce);
  } else {
    felt_.set(feltRecently ? 1.0 : 0.0);
  }
  if (reduceChanged) face_->redraw();
}

void TryItRing::resizeEvent(QResizeEvent* event) {
  face_->setGeometry(ringBounds());
  QWidget::resizeEvent(event);
}

// Everything the rings draw: the outer ring at full pulse (41 pt, 2 pt stroke, both grown by
// 45 %) with room for its antialiased edge, in the middle of the display.
QRect TryItRing::ringBounds() const {
  const int half = static_cast<int>(std::ceil((41 + 1) * 1.45)) + 2;
  const QPoint c(width() / 2, height() / 2);
  return QRect(c.x() - half, c.y() - half, 2 * half + 2, 2 * half + 2) & rect();
}

void TryItRing::drawRings(QPainter& p) const {
  p.setRenderHint(QPainter::Antialiasing);
  const double pulse = std::clamp(pulse_.value(), 0.0, 1.0);
  const QColor amber = Theme::veskAmber();
  const QPointF c(width() / 2.0, height() / 2.0);

  // The outer ring: 84 pt stroked 2 pt, accent at 0.35, fading in with the pulse.
  const double ringScale = reduceMotion_ ? 1.0 : 1 + 0.45 * pulse;
  p.save();
  p.setOpacity(0.2 + 0.8 * pulse);
  p.setPen(QPen(Theme::withOpacity(amber, 0.35), 2 * ringScale));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, 41 * ringScale, 41 * ringScale);
  p.restore();

  // The inner disc: 64 pt, accent at 0.18 + 0.5 pulse.
  const double discScale = reduceMotion_ ? 1.0 : 1 + 0.12 * pulse;
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::withOpacity(amber, 0.18 + 0.5 * pulse));
  p.drawEllipse(c, 32 * discScale, 32 * discScale);

  // The glyph cross-fades between the resting mark and the white checkmark.
  const double side = 26 * 1.15;
  const QRectF box(c.x() - side / 2, c.y() - side / 2, side, side);
  const double felt = std::clamp(felt_.value(), 0.0, 1.0);
  if (felt < 1) {
    p.setOpacity(1 - felt);
    Symbols::draw(p, QStringLiteral("circle.grid.2x1.fill"), box, amber, Theme::semibold);
  }
  if (felt > 0) {
    p.setOpacity(felt);
    Symbols::draw(p, QStringLiteral("checkmark"), box, Qt::white, Theme::semibold);
  }
}

}  // namespace vesk
