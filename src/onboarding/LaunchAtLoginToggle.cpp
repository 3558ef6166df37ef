/*
 * Draws a checkbox with its own box, tick and focus ring, and ties it to the model's login
 * setting. A click goes from toggled to the model, and refresh then copies the model's state back
 * into the box and the note, so a refused change undoes the click. The style still supplies the
 * label and the indicator's position, and the drawing shifts both right by ringRoom; the size
 * hints grow by the same amount.
 */
#include "onboarding/LaunchAtLoginToggle.hpp"

#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include <algorithm>

#include "onboarding/OnboardingModel.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"

namespace vesk {

namespace {

// `top` over `bottom`, opaque.
QColor flatten(const QColor& top, const QColor& bottom) {
  // With a top alpha of 0.45, a channel of 0 over 1 gives 0.55. The bottom colour's own alpha is
  // ignored.
  const double a = top.alphaF();
  return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                          static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                          static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
}

}  // namespace

LaunchAtLoginCheckBox::LaunchAtLoginCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
  setCursor(Qt::ArrowCursor);
}

LaunchAtLoginCheckBox::Look LaunchAtLoginCheckBox::look(Appearance appearance, bool checked) {
  const QColor window = Theme::palette(appearance).windowBackground;
  if (checked) {
    // Amber is light: in light appearance its edge is a darker amber, so the box keeps its
    // boundary against the pale window.
    const QColor amber = Theme::veskAmber();
    return {amber, appearance == Appearance::light ? amber.darker(160) : amber};
  }
  // The primary colour at 45 % gives an edge of 3.3:1 on the light window and 3.9:1 on the dark.
  const QColor fill = appearance == Appearance::light ? Theme::palette(appearance).controlBackground
                                                      : flatten(Theme::primary(appearance, 0.10), window);
  // paintEvent lays the fill over a shape already filled with the edge colour, so a translucent
  // fill would let the edge show through; hence the flattening.
  return {fill, flatten(Theme::primary(appearance, 0.45), window)};
}

QRectF LaunchAtLoginCheckBox::boxRect() const {
  QStyleOptionButton option;
  initStyleOption(&option);
  const QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
  // QRect::center() is a whole pixel, and 0.5 moves to its middle. An indicator 13 wide at x = 0
  // has its centre at 6, so the box starts at 3 + 6.5 - 7 = 2.5.
  return {ringRoom + indicator.center().x() + 0.5 - boxSide / 2, indicator.center().y() + 0.5 - boxSide / 2, boxSide, boxSide};
}

void LaunchAtLoginCheckBox::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  QStyleOptionButton label = option;
  label.rect = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this).translated(ringRoom, 0);
  p.drawControl(QStyle::CE_CheckBoxLabel, label);

  const Appearance appearance = Theme::appearanceOf(this);
  const bool checked = isChecked();
  Look colours = look(appearance, checked);
  if (isDown()) colours.fill = colours.fill.darker(112);
  p.setRenderHint(QPainter::Antialiasing);
  // Set after the label is drawn, so only the box and tick are dimmed here; the label's disabled
  // look comes from the style.
  if (!isEnabled()) p.setOpacity(0.5);
  const QRectF box = boxRect();
  const QPainterPath outline = Theme::continuousRect(box, boxRadius);
  p.fillPath(outline, colours.edge);
  // Insetting the fill by 1 leaves a rim of the edge colour 1 pt wide.
  p.fillPath(Theme::continuousRect(box.adjusted(1, 1, -1, -1), boxRadius - 1), colours.fill);
  if (checked) {
    QPen tick(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(tick);
    p.setBrush(Qt::NoBrush);
    const double s = box.width();
    QPainterPath mark;
    mark.moveTo(box.left() + 0.24 * s, box.top() + 0.52 * s);
    mark.lineTo(box.left() + 0.43 * s, box.top() + 0.71 * s);
    mark.lineTo(box.left() + 0.77 * s, box.top() + 0.30 * s);
    p.drawPath(mark);
  }
  if (showsFocusRing()) {
    p.setOpacity(1);
    p.setPen(QPen(Theme::withOpacity(Theme::veskAmber(), 0.6), 2));
    p.setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred 2.5 outside the box, which leaves a gap of 1.5 between box and
    // ring.
    p.drawPath(Theme::continuousRect(box.adjusted(-2.5, -2.5, 2.5, 2.5), boxRadius + 2.5));
  }
}

QSize LaunchAtLoginCheckBox::sizeHint() const { return QCheckBox::sizeHint() + QSize(ringRoom, 0); }

QSize LaunchAtLoginCheckBox::minimumSizeHint() const { return QCheckBox::minimumSizeHint() + QSize(ringRoom, 0); }

void LaunchAtLoginCheckBox::focusInEvent(QFocusEvent* event) {
  // Focus gained by a click, or by the window becoming active again, shows no ring; only Tab and
  // Shift+Tab do.
  tabbedTo_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  QCheckBox::focusInEvent(event);
}

void LaunchAtLoginCheckBox::focusOutEvent(QFocusEvent* event) {
  tabbedTo_ = false;
  QCheckBox::focusOutEvent(event);
}

// The stock checkbox accepts clicks only around the style's indicator and label, which know
// nothing of the ringRoom shift or the extra height.
bool LaunchAtLoginCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

bool LaunchAtLoginCheckBox::event(QEvent* e) {
  if (e->type() == QEvent::PaletteChange) update();
  return QCheckBox::event(e);
}

LaunchAtLoginToggle::LaunchAtLoginToggle(OnboardingModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("launchAtLoginToggle"));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(2);

  box_ = new LaunchAtLoginCheckBox(QStringLiteral("Launch at login"), this);
  box_->setObjectName(QStringLiteral("launchAtLogin"));
  box_->setFont(Theme::font(13));
  box_->setMinimumHeight(minimumToggleHeight);
  stack->addWidget(box_, 0, Qt::AlignLeft | Qt::AlignVCenter);

  note_ = new ThemedLabel(QString(), Theme::font(10), Tone::tertiary, this);
  note_->setObjectName(QStringLiteral("launchAtLoginNote"));
  note_->setWordWrap(true);
  // In line with the box, which stands ringRoom in from the left.
  note_->setContentsMargins(LaunchAtLoginCheckBox::ringRoom, 0, 0, 0);

  stack->addWidget(note_, 0, Qt::AlignLeft);

  // If switching on fails, the model reports off with a note, and its changed signal runs refresh,
  // which clears the box again. The model returns early without a signal when the system already
  // matches, so refresh is also called directly.
  connect(box_, &QCheckBox::toggled, this, [this](bool on) {
    model_.setLaunchAtLogin(on);
    refresh();  // even when the model had nothing to change
  });
  connect(&model_, &OnboardingModel::changed, this, &LaunchAtLoginToggle::refresh);
  refresh();
}

void LaunchAtLoginToggle::refresh() {
  {
    // Without the blocker, setChecked would emit toggled and send the model's own state back to it
    // as if the user had clicked.
    const QSignalBlocker quiet(box_);
    box_->setChecked(model_.launchAtLogin());
  }
  const auto& note = model_.launchAtLoginNote();
  const QString text = note ? QString::fromStdString(*note) : QString();
  if (text != note_->text()) {
    note_->setText(text);
    // Wrapped at the full 260 pt (a wrapping label left to itself picks a narrower column).
    const int line = QFontMetrics(note_->font()).horizontalAdvance(text) + 1;
    // The fixed width includes the left margin: a line measured at 181 gives 184, while one of 400
    // is capped at 260 and gives 263.
    note_->setFixedWidth(std::min(int(noteMaxWidth), line) + LaunchAtLoginCheckBox::ringRoom);
  }
  note_->setVisible(note.has_value());
}

}  // namespace vesk
