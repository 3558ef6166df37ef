#include "settings/TraceView.hpp"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

#include "settings/MonitorStore.hpp"

namespace vesk {

TraceView::TraceView(TraceModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("traceView"));
  setAccessibleName(QStringLiteral("Tap monitor"));
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(height);
  connect(&model_, &TraceModel::frameChanged, this, qOverload<>(&QWidget::update));
}

QSize TraceView::sizeHint() const { return {320, height}; }
QSize TraceView::minimumSizeHint() const { return {40, height}; }

TraceView::Plot TraceView::plot(const MonitorSnapshot& s, double scale, QSizeF size) {
  Plot out;
  out.width = size.width();
  const double W = size.width();
  const double H = size.height();
  const std::int64_t now = s.nowNs;
  const std::int64_t windowStart = now - windowNs;
  auto x = [&](std::int64_t t) { return W * static_cast<double>(t - windowStart) / static_cast<double>(windowNs); };

  // 1. The vertical scale: square root, zero at the bottom edge, the top 6 % below the top.
  out.top = std::max({scale, 1.6 * s.threshold, 0.0001});
  auto y = [&](double v) {
    const double f = v <= 0 ? 0.0 : std::min(v / out.top, 1.0);
    return H - plotFraction * H * std::sqrt(f);
  };

  // 2. Gate spans, clipped to the window; a sliver is still a point wide.
  for (const GateSpan& span : s.gateSpans) {
    const double x0 = x(std::max(span.lower, windowStart));
    const double x1 = x(std::min(span.upper, now));
    if (x0 < x1) out.gates.emplace_back(x0, 0, std::max(x1 - x0, 1.0), H);
  }

  // 3. The envelope, buckets older than the window left out.
  if (!s.envelope.empty()) {
    out.envelope.moveTo(0, H);
    for (std::size_t i = 0; i < s.envelope.size(); ++i) {
      const std::int64_t t = s.startNs + static_cast<std::int64_t>(i) * s.bucketNs;
      const double xt = x(t);
      if (xt < -2) continue;
      out.envelope.lineTo(xt, y(static_cast<double>(s.envelope[i])));
    }
    out.envelope.lineTo(W, H);
    out.envelope.closeSubpath();
  }

  // 4. The threshold.
  out.thresholdY = y(s.threshold);

  auto fadeOf = [&](std::int64_t t) {
    return std::clamp(1.0 - static_cast<double>(now - t) / static_cast<double>(windowNs), 0.0, 1.0);
  };
  // 5. Onsets within the window.
  for (const OnsetEvent& o : s.onsets) {
    if (o.tNs < windowStart) continue;
    const double top = y(o.strength);
    out.onsets.push_back({QRectF(x(o.tNs) - 1, top, 2, H - top), o.suppressedByGate, fadeOf(o.tNs)});
  }
  // 6. Triggers, drawn last.
  for (std::int64_t t : s.triggers) {
    if (t < windowStart) continue;
    const double xt = x(t);
    out.triggers.push_back({QRectF(xt - 1.5, 0, 3, H), QRectF(xt - 3.5, 3, 7, 7), fadeOf(t)});
  }
  return out;
}

void TraceView::draw(QPainter& p, const Plot& plot, Appearance appearance) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QColor amber = Theme::veskAmber();
  for (const QRectF& r : plot.gates) p.fillRect(r, Theme::withOpacity(amber, 0.16));
  if (!plot.envelope.isEmpty()) {
    QPainterPath path = plot.envelope;
    path.setFillRule(Qt::WindingFill);
    p.fillPath(path, Theme::primary(appearance, 0.12));
  }
  {
    QPen dashed(Theme::withOpacity(amber, 0.55), 1.0, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    // Qt measures dashes in pen widths; the width is 1, so these are points.
    dashed.setDashPattern({3.0, 4.0});
    dashed.setDashOffset(0);
    dashed.setMiterLimit(10);
    p.setPen(dashed);
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(0, plot.thresholdY), QPointF(plot.width, plot.thresholdY));
    p.setPen(Qt::NoPen);
  }
  const QColor secondary = Theme::color(Tone::secondary, appearance);
  for (const Bar& b : plot.onsets) {
    const QColor c = b.suppressed ? Theme::withOpacity(secondary, 0.5 * b.fade) : Theme::withOpacity(amber, 0.95 * b.fade);
    p.fillRect(b.rect, c);
  }
  for (const TriggerMark& t : plot.triggers) {
    p.fillRect(t.band, Theme::withOpacity(amber, 0.35 * t.fade));
    p.setBrush(Theme::withOpacity(amber, t.fade));
    p.drawEllipse(t.dot);
  }
  p.restore();
}

void TraceView::paintEvent(QPaintEvent*) {
  const Appearance appearance = Theme::appearanceOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath plate = Theme::continuousRect(QRectF(rect()), 8);
  p.fillPath(plate, Theme::primary(appearance, 0.055));
  p.setClipPath(plate);
  draw(p, plot(model_.frame(), model_.scale(), QSizeF(size())), appearance);
}

}  // namespace vesk
