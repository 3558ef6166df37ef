#include "settings/monitor/TapMonitorView.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "settings/monitor/GatePill.hpp"
#include "settings/monitor/MonitorStore.hpp"
#include "settings/monitor/TraceView.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"

namespace vesk {
namespace {

// The veil of the idle overlay: the window background at 55 % with 8 pt continuous corners.
class Veil final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(Theme::continuousRect(QRectF(rect()), 8),
               Theme::withOpacity(Theme::palette(Theme::appearanceOf(this)).windowBackground, 0.55));
  }
};

// A legend mark: a small rounded bar, or two short dashes, in the swatch's colour. The colour
// is a fixed amber or, for the suppressed onsets, the secondary tone of the appearance.
class Mark final : public QWidget {
 public:
  Mark(QColor color, bool dashed, bool secondary, QWidget* parent)
      : QWidget(parent), color_(color), dashed_(dashed), secondary_(secondary) {
    setFixedSize(dashed ? 10 : 8, 3);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = secondary_ ? Theme::withOpacity(Theme::color(Tone::secondary, Theme::appearanceOf(this)), 0.6) : color_;
    if (dashed_) {
      p.fillRect(QRectF(0, 0.5, 3, 2), c);
      p.fillRect(QRectF(7, 0.5, 3, 2), c);
    } else {
      p.fillPath(Theme::continuousRect(QRectF(0, 0, 8, 3), 1.5), c);
    }
  }

 private:
  QColor color_;
  bool dashed_;
  bool secondary_;
};

}  // namespace

TapMonitorView::TapMonitorView(std::shared_ptr<Engine> engine, bool armed, MonitorStore& store, QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)), store_(store), armed_(armed) {
  setObjectName(QStringLiteral("tapMonitor"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  // The layered chart: the trace, and over it the pill (top right, 8 pt in) or the overlay.
  auto* layers = new QGridLayout();
  layers->setContentsMargins(0, 0, 0, 0);
  layers->setSpacing(0);
  trace_ = new TraceView(store_.trace(), this);
  layers->addWidget(trace_, 0, 0);

  pillHolder_ = new QWidget(this);
  pillHolder_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* pillPad = new QHBoxLayout(pillHolder_);
  pillPad->setContentsMargins(8, 8, 8, 8);
  pill_ = new GatePill(store_.numbers(), true, pillHolder_);
  pillPad->addWidget(pill_);
  layers->addWidget(pillHolder_, 0, 0, Qt::AlignTop | Qt::AlignRight);
  // The holder paints nothing of its own: the chart paints the pill over the frames it puts
  // on screen, so that a knock's marks passing under the pill need no repaint by Qt.
  trace_->setOverlay(pill_, [pill = pill_](QImage& store, QPoint at, std::span<const QRect> rects) {
    pill->paintOver(store, at, rects);
  });

  idle_ = makeIdleOverlay();
  layers->addWidget(idle_, 0, 0);
  column->addLayout(layers);

  legend_ = makeLegend();
  column->addWidget(legend_);

  setArmed(armed);
  pillHolder_->setVisible(armed_);
  idle_->setVisible(!armed_);
}

void TapMonitorView::setArmed(bool armed) {
  armed_ = armed;
  pillHolder_->setVisible(armed);
  idle_->setVisible(!armed);
}

QWidget* TapMonitorView::makeIdleOverlay() {
  auto* veil = new Veil(this);
  veil->setObjectName(QStringLiteral("idleOverlay"));
  auto* stack = new QVBoxLayout(veil);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(3);
  stack->addStretch(1);
  auto* title = new ThemedLabel(QStringLiteral("Detection is off"), Theme::font(12, Theme::medium), Tone::primary, veil);
  title->setObjectName(QStringLiteral("idleTitle"));
  auto* hint = new ThemedLabel(QStringLiteral("Turn it on above to watch taps land."), Theme::font(11), Tone::secondary, veil);
  hint->setObjectName(QStringLiteral("idleHint"));
  stack->addWidget(title, 0, Qt::AlignHCenter);
  stack->addWidget(hint, 0, Qt::AlignHCenter);
  stack->addStretch(1);
  return veil;
}

QWidget* TapMonitorView::swatch(const QColor& color, bool dashed, const QString& label, bool secondary) {
  auto* box = new QWidget(this);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  row->addWidget(new Mark(color, dashed, secondary, box), 0, Qt::AlignVCenter);
  row->addWidget(new ThemedLabel(label, Theme::font(10), Tone::tertiary, box), 0, Qt::AlignVCenter);
  return box;
}

QWidget* TapMonitorView::makeLegend() {
  auto* legend = new QWidget(this);
  legend->setObjectName(QStringLiteral("legend"));
  auto* row = new QHBoxLayout(legend);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  const QColor amber = Theme::veskAmber();
  row->addWidget(swatch(amber, false, QStringLiteral("tap"), false));
  row->addWidget(swatch(QColor(), false, QStringLiteral("ignored while typing"), true));
  row->addWidget(swatch(Theme::withOpacity(amber, 0.4), false, QStringLiteral("typing pause"), false));
  row->addWidget(swatch(Theme::withOpacity(amber, 0.6), true, QStringLiteral("trigger level"), false));
  row->addStretch(1);
  auto* scale = new ThemedLabel(QStringLiteral("3.5 s · √g"), Theme::font(10, Theme::regular, true), Tone::tertiary, legend);
  scale->setObjectName(QStringLiteral("legendScale"));
  row->addWidget(scale);
  return legend;
}

}  // namespace vesk
