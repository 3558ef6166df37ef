#include "settings/monitor/GatePill.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QStaticText>

#include <algorithm>
#include <cmath>

#include "settings/monitor/MonitorStore.hpp"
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
  paint(p);
}

void GatePill::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) appearance_.reset();
  QWidget::changeEvent(event);
}

void GatePill::paint(QPainter& p) const {
  // Looked up through the ancestors' properties once, not on every frame of the chart under
  // the pill: a change of the appearance comes with a change of the palette.
  if (!appearance_) appearance_ = Theme::appearanceOf(this);
  const Theme::Palette& pal = Theme::palette(*appearance_);
  const double t = active_.value();
  prepareText();
  // The capsule hugs the text; it stays at the right edge while it grows or shrinks.
  const double w = std::clamp(listeningWidth_ + (pausedWidth_ - listeningWidth_) * t, 0.0, static_cast<double>(width()));
  const QRectF pill(width() - w, 0, w, height());
  // Over the chart the pill is painted where a frame changed the chart under it, often only
  // beside the capsule, where the pill is wider than its shorter text: there it has nothing to
  // paint.
  if (p.hasClipping() && !p.clipBoundingRect().intersects(pill)) return;
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setOpacity(opacity());
  p.fillPath(Theme::capsule(pill), Theme::withOpacity(pal.controlBackground, 0.85));
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::mix(pal.green, pal.orange, t));
  p.drawEllipse(QRectF(pill.left() + kPadX, pill.center().y() - kDot / 2, kDot, kDot));
  p.setFont(font());
  p.setPen(Theme::mix(pal.secondary, pal.orange, t));
  // Left in its box and centred on the pill's height, as a single line would be placed there.
  const QPointF textAt(pill.left() + kPadX + kDot + kSpacing, pill.top() + (pill.height() - textHeight_) / 2);
  p.drawStaticText(textAt, model_.gateActive() ? paused_ : listening_);
}

}  // namespace vesk
