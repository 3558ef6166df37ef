#include "settings/monitor/GatePill.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QStaticText>

#include <algorithm>
#include <cmath>

#include "settings/monitor/MonitorStore.hpp"
#include "ui/PixelRows.hpp"
#include "ui/RingRaster.hpp"
#include "ui/Theme.hpp"

namespace vesk {
namespace {

const QString kPaused = QStringLiteral("PAUSED FOR TYPING");
const QString kListening = QStringLiteral("LISTENING");
constexpr double kDot = 6;
constexpr double kSpacing = 5;
constexpr double kPadX = 7;
constexpr double kPadY = 3;

}  // namespace

GatePill::GatePill(NumbersModel& model, bool armed, QWidget* parent)
    : QWidget(parent), model_(model), armed_(armed), active_(model.gateActive() ? 1.0 : 0.0) {
  setObjectName(QStringLiteral("gatePill"));
  setFont(Theme::font(9, Theme::semibold));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibleName(text());
  connect(&active_, &AnimatedValue::valueChanged, this, qOverload<>(&QWidget::update));
  connect(&model_, &NumbersModel::gateActiveChanged, this, [this](bool active) {
    setAccessibleName(text());
    active_.animateTo(active ? 1.0 : 0.0, standardSpring(), Theme::machineReduceMotion());
    update();
  });
}

void GatePill::setArmed(bool armed) {
  if (armed == armed_) return;
  armed_ = armed;
  update();
}

QString GatePill::text() const { return model_.gateActive() ? kPaused : kListening; }

double GatePill::pillWidth(const QString& text) const {
  return kPadX + kDot + kSpacing + std::ceil(QFontMetricsF(font()).horizontalAdvance(text)) + kPadX;
}

void GatePill::prepareText() const {
  // The pill is drawn again on every frame of the chart under it; its two texts and widths are
  // laid out once for the font.
  if (preparedFor_ == font() && paused_.text() == kPaused) return;
  preparedFor_ = font();
  textHeight_ = QFontMetricsF(font()).height();
  pausedWidth_ = pillWidth(kPaused);
  listeningWidth_ = pillWidth(kListening);
  for (QStaticText* t : {&paused_, &listening_}) {
    t->setText(t == &paused_ ? kPaused : kListening);
    t->setTextFormat(Qt::PlainText);
    t->setPerformanceHint(QStaticText::AggressiveCaching);
    t->prepare(QTransform(), font());
  }
}

QSize GatePill::sizeHint() const {
  const double h = std::max(kDot, std::ceil(QFontMetricsF(font()).height())) + 2 * kPadY;
  return {static_cast<int>(std::ceil(std::max(pillWidth(kPaused), pillWidth(kListening)))), static_cast<int>(h)};
}

void GatePill::paintEvent(QPaintEvent* event) {
  // A repaint of the whole pill (a new appearance repaints the window) looks it up afresh.
  if (event->rect().contains(rect())) appearance_.reset();
  QPainter p(this);
  // At the ratio of what is painted on, which for a rendering may not be the screen's.
  p.drawImage(QPointF(0, 0), shapes(p.paintEngine()->paintDevice()->devicePixelRatioF()));
  styleText(p);
  p.drawStaticText(layout().textAt, model_.gateActive() ? paused_ : listening_);
}

void GatePill::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) appearance_.reset();
  // The look's key does not hold the font.
  if (event->type() == QEvent::FontChange) {
    shapes_ = QImage();
    textPainter_.reset();
  }
  QWidget::changeEvent(event);
}

GatePill::Layout GatePill::layout() const {
  prepareText();
  const double t = active_.value();
  // The capsule hugs the text; it stays at the right edge while it grows or shrinks.
  const double w = std::clamp(listeningWidth_ + (pausedWidth_ - listeningWidth_) * t, 0.0, static_cast<double>(width()));
  const QRectF capsule(width() - w, 0, w, height());
  // Left in its box and centred on the pill's height, as a single line would be placed there.
  const QPointF textAt(capsule.left() + kPadX + kDot + kSpacing, capsule.top() + (capsule.height() - textHeight_) / 2);
  const QStaticText& text = model_.gateActive() ? paused_ : listening_;
  // A pixel more each way for the glyphs' antialiased edges.
  return {capsule, textAt, QRectF(textAt, text.size()).adjusted(-1, -1, 1, 1)};
}

const QImage& GatePill::shapes(qreal dpr) const {
  // Looked up through the ancestors' properties once, not on every frame of the chart under
  // the pill: a change of the appearance comes with a change of the palette.
  if (!appearance_) appearance_ = Theme::appearanceOf(this);
  const Look look{*appearance_, active_.value(), armed_, size(), dpr};
  if (!shapes_.isNull() && look == shapesLook_) return shapes_;
  shapesLook_ = look;
  shapes_ = QImage((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  shapes_.setDevicePixelRatio(dpr);
  shapes_.fill(Qt::transparent);
  const Theme::Palette& pal = Theme::palette(*appearance_);
  const Layout l = layout();
  QPainter p(&shapes_);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(opacity());
  p.fillPath(Theme::capsule(l.capsule), Theme::withOpacity(pal.controlBackground, 0.85));
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::mix(pal.green, pal.orange, active_.value()));
  p.drawEllipse(QRectF(l.capsule.left() + kPadX, l.capsule.center().y() - kDot / 2, kDot, kDot));
  return shapes_;
}

void GatePill::styleText(QPainter& p) const {
  const Theme::Palette& pal = Theme::palette(*appearance_);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setOpacity(opacity());
  p.setFont(font());
  p.setPen(Theme::mix(pal.secondary, pal.orange, active_.value()));
}

void GatePill::paintOver(QImage& image, QPoint at, std::span<const QRect> rects) const {
  const qreal dpr = image.devicePixelRatio();
  const auto scale = static_cast<int>(dpr);
  const QImage& pill = shapes(dpr);
  const Layout l = layout();
  // Often only beside the capsule, where the pill is wider than its shorter text, or beside
  // the text: there it has nothing, or only the capsule, to paint.
  bool underText = false;
  for (const QRect& r : rects) {
    if (!r.intersects(l.capsule.toAlignedRect())) continue;
    RingRaster::blendOver(image, pill, at * scale, QRect((at + r.topLeft()) * scale, r.size() * scale));
    underText = underText || l.textBox.intersects(r);
  }
  if (!underText) return;
  const QRect box = QRect(at * scale, pill.size()) & image.rect();
  if (box.isEmpty()) return;
  if (!textPainter_ || under_.size() != pill.size() || under_.format() != image.format() || under_.devicePixelRatio() != dpr) {
    textPainter_.reset();
    under_ = QImage(pill.size(), image.format());
    under_.setDevicePixelRatio(dpr);
    textPainter_.emplace(&under_);
    textStyled_ = Look{};
  }
  // The painter keeps its font, pen and opacity from frame to frame.
  if (textStyled_ != shapesLook_) {
    styleText(*textPainter_);
    textStyled_ = shapesLook_;
  }
  // Rows of `pixels` (the image's) between the image and the copy, which starts at the pill.
  const auto copyRows = [&](const QRect& pixels, bool in) {
    uchar* window = image.bits() + pixels.top() * image.bytesPerLine() + pixels.left() * 4;
    uchar* copy = under_.bits() + (pixels.top() - at.y() * scale) * under_.bytesPerLine() + (pixels.left() - at.x() * scale) * 4;
    if (in) {
      copyPixelRows(copy, under_.bytesPerLine(), window, image.bytesPerLine(), pixels.width(), pixels.height());
    } else {
      copyPixelRows(window, image.bytesPerLine(), copy, under_.bytesPerLine(), pixels.width(), pixels.height());
    }
  };
  copyRows(box, true);
  textPainter_->drawStaticText(l.textAt, model_.gateActive() ? paused_ : listening_);
  for (const QRect& r : rects) {
    const QRect pixels = QRect((at + r.topLeft()) * scale, r.size() * scale) & box;
    if (!pixels.isEmpty()) copyRows(pixels, false);
  }
}

}  // namespace vesk
