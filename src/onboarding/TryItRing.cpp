#include "onboarding/TryItRing.hpp"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "onboarding/TryItStep.hpp"
#include "ui/PoolTask.hpp"
#include "ui/RingRaster.hpp"
#include "ui/Symbols.hpp"
#include "ui/Theme.hpp"
#include "ui/ViewPresenter.hpp"

namespace vesk {

namespace {

constexpr double ringRadius = 41, ringStroke = 2, discRadius = 32;
constexpr double glyphSide = 26 * 1.15;
const QString restingGlyph = QStringLiteral("circle.grid.2x1.fill");
const QString feltGlyph = QStringLiteral("checkmark");

double ringScale(const TryItRingLook& look) { return look.reduceMotion ? 1.0 : 1 + 0.45 * std::clamp(look.pulse, 0.0, 1.0); }
double discScale(const TryItRingLook& look) { return look.reduceMotion ? 1.0 : 1 + 0.12 * std::clamp(look.pulse, 0.0, 1.0); }

// The glyph's square, in the frame's points.
QRectF glyphBox(QPointF centre) {
  return QRectF(centre.x() - glyphSide / 2, centre.y() - glyphSide / 2, glyphSide, glyphSide);
}

// A glyph's opacity while it cross-fades, as a sprite's alpha: the painter's 256ths, cut off
// as it keeps them, brought to 255ths.
unsigned fadeAlpha(double opacity) {
  const int in256ths = static_cast<int>(std::clamp(opacity, 0.0, 1.0) * 256);
  return static_cast<unsigned>(std::min(255, (in256ths * 255 + 128) / 256));
}

}  // namespace

QRect TryItRingArtist::reach(const QImage& image, QPointF centre, const TryItRingLook& look) {
  const qreal dpr = image.devicePixelRatio();
  const double outer = (ringRadius + ringStroke / 2) * ringScale(look) * dpr;
  return RingRaster::bounds(centre * dpr, outer) & image.rect();
}

QRect TryItRingArtist::glyphReach(const QImage& image, QPointF centre) {
  const qreal dpr = image.devicePixelRatio();
  const QRectF box = glyphBox(centre);
  return QRectF(box.topLeft() * dpr, box.size() * dpr).toAlignedRect().adjusted(-2, -2, 2, 2) & image.rect();
}

namespace {

quint32 ringColour(const TryItRingLook& look) {
  return RingRaster::solidColour(Theme::withOpacity(Theme::veskAmber(), 0.35), 0.2 + 0.8 * std::clamp(look.pulse, 0.0, 1.0));
}
quint32 discColour(const TryItRingLook& look) {
  return RingRaster::solidColour(Theme::withOpacity(Theme::veskAmber(), 0.18 + 0.5 * std::clamp(look.pulse, 0.0, 1.0)), 1.0);
}

}  // namespace

bool TryItRingArtist::sameFrame(const QImage& image, const TryItRingLook& a, const TryItRingLook& b) {
  const qreal dpr = image.devicePixelRatio();
  constexpr double close = 1.0 / 512;
  if (ringColour(a) != ringColour(b) || discColour(a) != discColour(b)) return false;
  if (std::abs(ringScale(a) - ringScale(b)) * (ringRadius + ringStroke / 2) * dpr > close) return false;
  if (std::abs(discScale(a) - discScale(b)) * discRadius * dpr > close) return false;
  const double feltA = std::clamp(a.felt, 0.0, 1.0), feltB = std::clamp(b.felt, 0.0, 1.0);
  if (feltA <= 0 || feltA >= 1 || feltB <= 0 || feltB >= 1) return feltA == feltB;
  // The painter keeps an opacity in 256ths, cut off.
  auto in256ths = [](double opacity) { return static_cast<int>(opacity * 256); };
  return in256ths(feltA) == in256ths(feltB) && in256ths(1 - feltA) == in256ths(1 - feltB);
}

void TryItRingArtist::draw(QImage& image, QPointF centre, const TryItRingLook& look, const QRect& area) {
  const qreal dpr = image.devicePixelRatio();
  const QColor amber = Theme::veskAmber();
  const QPointF c = centre * dpr;

  // The outer ring: 84 pt stroked 2 pt, accent at 0.35, fading in with the pulse.
  const double ring = ringScale(look) * dpr;
  RingRaster::blendRing(image, c, (ringRadius - ringStroke / 2) * ring, (ringRadius + ringStroke / 2) * ring,
                        ringColour(look), area);

  // The inner disc: 64 pt, accent at 0.18 + 0.5 pulse.
  RingRaster::blendRing(image, c, 0, discRadius * discScale(look) * dpr, discColour(look), area);

  // The glyph cross-fades between the resting mark and the white checkmark.
  const double felt = std::clamp(look.felt, 0.0, 1.0);
  if (felt < 1) drawGlyph(resting_, image, centre, restingGlyph, amber, area, fadeAlpha(1 - felt));
  if (felt > 0) drawGlyph(felt_, image, centre, feltGlyph, Qt::white, area, fadeAlpha(felt));
}

void TryItRingArtist::drawGlyph(Sprite& sprite, QImage& image, QPointF centre, const QString& name, QColor colour,
                                const QRect& area, unsigned alpha) {
  const qreal dpr = image.devicePixelRatio();
  if (sprite.image.isNull() || sprite.name != name || sprite.colour != colour.rgba() || sprite.centre != centre ||
      sprite.ratio != dpr) {
    // Drawn once into a transparent image on the frame's own pixel grid, so that putting it
    // over the frame gives the bytes drawing it there would (the glyph is one fill or one
    // stroke in an opaque colour).
    const QRectF box = glyphBox(centre);
    const QRect pixels = QRectF(box.topLeft() * dpr, box.size() * dpr).toAlignedRect().adjusted(-2, -2, 2, 2);
    sprite.image = QImage(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    sprite.image.fill(Qt::transparent);
    {
      QPainter p(&sprite.image);
      p.translate(-pixels.topLeft());
      p.scale(dpr, dpr);
      Symbols::draw(p, name, box, colour, Theme::semibold);
    }
    sprite.name = name;
    sprite.colour = colour.rgba();
    sprite.centre = centre;
    sprite.ratio = dpr;
    sprite.at = pixels.topLeft();
  }
  RingRaster::blendOver(image, sprite.image, sprite.at, area, alpha);
}

// The rings' square of the ring display, painted opaque over the card's surface it lies on:
// its frames leave the card, its shadow and the texts around it alone. A frame redraws the
// pixels the rings cover now or covered in the last frame (the glyph's alone when only it
// fades), on the main thread, and puts those on screen at once past Qt's repaint
// (ViewPresenter), or leaves them to Qt where something else paints over the square.
class TryItRingFace final : public QWidget {
 public:
  TryItRingFace(std::function<TryItRingLook()> look, std::function<bool()> moving, std::function<QPointF()> centre,
                QWidget* parent)
      : QWidget(parent), look_(std::move(look)), moving_(std::move(moving)), centre_(std::move(centre)), presenter_(*this) {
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
    const TryItRingLook look = look_();
    // A step of a spring's tail that would change no pixel by more than a level is left out;
    // the step where the springs come to rest is always drawn.
    if (moving_() && TryItRingArtist::sameFrame(image_, drawn_, look)) return;
    drawImage(look);
    // In points, as the presenter takes them; at a fractional ratio a rectangle grows to whole
    // points.
    QRect all;
    for (QRect& r : changed_) {
      r = QRectF(QPointF(r.topLeft()) / dpr, QSizeF(r.size()) / dpr).toAlignedRect();
      all |= r;
    }
    if (changed_.empty()) return;
    if (!presenter_.present(image_, changed_)) update(all);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // A repaint of the whole square (a new appearance repaints the window) looks it up afresh.
    if (event->rect().contains(rect())) surface_.reset();
    QPainter p(this);
    if (fitFrameToDevice(image_, p, size())) stale_ = true;
    if (stale_) drawImage(look_());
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
  // Redraws what changed since the last frame (the whole square when stale), into changed_.
  void drawImage(const TryItRingLook& look) {
    // Looked up through the ancestors' properties once, not on every frame.
    if (!surface_) surface_ = Theme::palette(Theme::appearanceOf(this)).controlBackground;
    const QPointF centre = centre_() - QPointF(pos());
    const QRect reach = TryItRingArtist::reach(image_, centre, look);
    QRect area;
    changed_.clear();
    if (stale_) {
      area = image_.rect();
      changed_.push_back(area);
    } else if (look.pulse == drawn_.pulse && look.reduceMotion == drawn_.reduceMotion) {
      // The glyph's cross-fade alone, once the pulse is at rest.
      area = TryItRingArtist::glyphReach(image_, centre);
      changed_.push_back(area);
    } else {
      // The pulse moved: the disc and the ring change almost all over their square, and
      // leaving out the few quiet pixels between them in strips of rows cost the X server
      // more requests than it saved it pixels (measured).
      area = reach | drawnReach_;
      changed_.push_back(area);
    }
    fill(area, surface_->rgba());
    artist_.draw(image_, centre, look, area);
    drawnReach_ = reach;
    drawn_ = look;
    stale_ = false;
  }

  void fill(const QRect& area, QRgb colour) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image_.scanLine(y));
      std::fill(line + area.left(), line + area.right() + 1, colour);
    }
  }

  std::function<TryItRingLook()> look_;
  std::function<bool()> moving_;  // whether a spring is still on its way
  std::function<QPointF()> centre_;  // in the ring display's points
  TryItRingArtist artist_;
  QImage image_;
  bool stale_ = true;  // the whole square needs drawing
  TryItRingLook drawn_;  // the last frame's
  QRect drawnReach_;     // the pixels the rings covered in the last frame
  std::vector<QRect> changed_;  // the pixels a frame redrew, then their points, kept
  std::optional<QColor> surface_;
  ViewPresenter presenter_;
};

TryItRing::TryItRing(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tryItRing"));
  // The 110 pt box, with room above and below for the outer ring at full pulse (122 pt
  // across), which reaches beyond the box without moving the layout.
  setFixedHeight(TryItStep::ringBoxHeight + 2 * overflow);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  face_ = new TryItRingFace([this] { return look(); }, [this] { return pulse_.running() || felt_.running(); },
                            [this] { return QPointF(width() / 2.0, height() / 2.0); }, this);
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
  const int half = static_cast<int>(std::ceil((ringRadius + ringStroke / 2) * (1 + 0.45))) + 2;
  const QPoint c(width() / 2, height() / 2);
  return QRect(c.x() - half, c.y() - half, 2 * half + 2, 2 * half + 2) & rect();
}

TryItRingLook TryItRing::look() const { return {pulse_.value(), felt_.value(), reduceMotion_}; }

}  // namespace vesk
