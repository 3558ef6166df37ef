/*
 * Presents a row of checkable buttons as one control: the picker paints the shared track and
 * dividers, and each child button paints its own pill and title on top. An exclusive button group
 * holds the choice, with no second copy of it. A click goes from the group to `chosen`, while
 * setCurrent only checks and repaints. Group ids equal positions in segments_, which keeps
 * current() and setCurrent() in agreement.
 */
#include "settings/actions/SegmentedPicker.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

#include "ui/Theme.hpp"

namespace vesk {

namespace {

constexpr double kTrackRadius = 7;
// Gap between the track's edge and a pill. A pill's radius is the track's less this gap, 7 - 2 =
// 5, so the two curves run parallel.
constexpr double kInset = 2;

class Segment : public QAbstractButton {
 public:
  Segment(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setAccessibleName(title);
    setCheckable(true);
    // Tab only: a click chooses a segment without giving it keyboard focus.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(Theme::font(12, Theme::medium));
  }

  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 24, SegmentedPicker::minimumHeight};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Appearance appearance = Theme::appearanceOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset);
    if (isChecked()) {
      // The raised segment: the control background with a hairline shadow under it.
      const QPainterPath pill = Theme::continuousRect(r, kTrackRadius - kInset);
      p.fillPath(pill.translated(0, 0.5), Theme::primary(appearance, appearance == Appearance::dark ? 0.30 : 0.12));
      // Opaque, so the hairline shadow does not show through it.
      const QColor base = Theme::palette(appearance).controlBackground;
      const double lift = appearance == Appearance::dark ? 0.20 : 0.0;
      p.fillPath(pill, Theme::mix(base, Qt::white, lift));
    } else if (isDown()) {
      p.fillPath(Theme::continuousRect(r, kTrackRadius - kInset), Theme::primary(appearance, 0.05));
    }
    p.setFont(font());
    p.setPen(Theme::color(isChecked() ? Tone::primary : Tone::secondary, appearance));
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text());
    if (Theme::showsFocusRing(this)) {
      // The pen is 2 wide and centred on its path, so moving the path in by 1 keeps the ring
      // inside the pill's bounds.
      p.setPen(QPen(Theme::withOpacity(Theme::veskAmber(), 0.6), 2));
      p.setBrush(Qt::NoBrush);
      p.drawPath(Theme::continuousRect(r.adjusted(1, 1, -1, -1), kTrackRadius - kInset));
    }
  }
};

}  // namespace

SegmentedPicker::SegmentedPicker(const QString& label, const std::vector<QString>& titles, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
  setAccessibleName(label);
  setMinimumHeight(minimumHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  group_->setExclusive(true);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  for (const QString& title : titles) {
    auto* s = new Segment(title, this);
    // The size before the push is the new segment's index, so ids start at 0; pushing first would
    // shift each id by one.
    group_->addButton(s, static_cast<int>(segments_.size()));
    segments_.push_back(s);
    row->addWidget(s, 1);
  }
  connect(group_, &QButtonGroup::idClicked, this, [this](int id) { Q_EMIT chosen(id); });
  // The picker paints the dividers, and they depend on what is checked, so a toggle must repaint
  // it too.
  connect(group_, &QButtonGroup::idToggled, this, [this] { update(); });
}

// -1 while no segment is checked, as after construction.
int SegmentedPicker::current() const { return group_->checkedId(); }

void SegmentedPicker::setCurrent(int index) {
  if (index < 0 || index >= count()) return;
  // The group unchecks the previous segment. This does not raise idClicked, so `chosen` stays
  // silent.
  segments_[static_cast<std::size_t>(index)]->setChecked(true);
  update();
}

QAbstractButton* SegmentedPicker::segment(int index) const {
  if (index < 0 || index >= count()) return nullptr;
  return segments_[static_cast<std::size_t>(index)];
}

bool SegmentedPicker::event(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) update();
  return QWidget::event(event);
}

void SegmentedPicker::paintEvent(QPaintEvent*) {
  const Appearance appearance = Theme::appearanceOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(rect());
  p.fillPath(Theme::continuousRect(track, kTrackRadius), Theme::primary(appearance, 0.07));
  // Hairline dividers between two segments neither of which is chosen.
  p.setPen(QPen(Theme::primary(appearance, 0.12), 1));
  for (int i = 1; i < count(); ++i) {
    // With three segments and the first chosen, only the divider before the third is drawn; with
    // the middle one chosen, none is.
    if (segment(i)->isChecked() || segment(i - 1)->isChecked()) continue;
    const double x = segment(i)->geometry().left() + 0.5;
    p.drawLine(QPointF(x, track.top() + 7), QPointF(x, track.bottom() - 7));
  }
}

}  // namespace vesk
