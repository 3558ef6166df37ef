#include "settings/TraceView.hpp"

#include <QPaintEngine>
#include <QPainter>
#include <QPen>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

#include "settings/MonitorStore.hpp"

namespace vesk {
namespace {

// The part of `polygon` with lo <= x <= hi (one pass per side of the slab), into `out`.
void clipToSlab(const QPolygonF& polygon, double lo, double hi, QPolygonF& scratch, QPolygonF& out) {
  const auto pass = [](const QPolygonF& in, QPolygonF& result, double edge, bool keepAbove) {
    result.clear();
    const qsizetype n = in.size();
    for (qsizetype i = 0; i < n; ++i) {
      const QPointF a = in[i];
      const QPointF b = in[(i + 1) % n];
      const bool aIn = keepAbove ? a.x() >= edge : a.x() <= edge;
      const bool bIn = keepAbove ? b.x() >= edge : b.x() <= edge;
      if (aIn) result.append(a);
      if (aIn != bIn) {
        const double t = (edge - a.x()) / (b.x() - a.x());
        result.append(QPointF(edge, a.y() + t * (b.y() - a.y())));
      }
    }
  };
  pass(polygon, scratch, lo, true);
  pass(scratch, out, hi, false);
}

}  // namespace

TraceView::TraceView(TraceModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("traceView"));
  setAccessibleName(QStringLiteral("Tap monitor"));
  // Every paint covers the whole view with the frame over the card's surface, so nothing under
  // it needs drawing first.
  setAttribute(Qt::WA_OpaquePaintEvent);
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
    // Filled in slabs a few dozen device pixels wide, cut at whole pixels: the rasteriser keeps
    // each row's edge crossings in a sorted list, so the noise's hundreds of crossings in one
    // fill cost it quadratic time, while the slabs give the same coverage, pixel for pixel.
    // Left of the plot (where the oldest buckets may start) the plate's clip takes all.
    const QPolygonF outline = plot.envelope.toFillPolygon();
    const double dpr = p.device() != nullptr ? p.device()->devicePixelRatio() : 1.0;
    const double slab = 32 / dpr;
    QPolygonF scratch, part;
    p.setBrush(Theme::primary(appearance, 0.12));
    for (double lo = 0; lo < plot.width; lo += slab) {
      clipToSlab(outline, lo, std::min(lo + slab, plot.width), scratch, part);
      if (part.size() >= 3) p.drawPolygon(part, Qt::WindingFill);
    }
    p.setBrush(Qt::NoBrush);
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

void TraceView::renderFrame(QImage& image, const MonitorSnapshot& frame, double scale, QSizeF size, Appearance appearance) {
  // The card's surface first, so the plate's corners and its translucent fills blend with what
  // they would blend with on the card itself.
  image.fill(Theme::palette(appearance).controlBackground);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath plate = Theme::continuousRect(QRectF(QPointF(0, 0), size), 8);
  p.fillPath(plate, Theme::primary(appearance, 0.055));
  p.setClipPath(plate);
  draw(p, plot(frame, scale, size), appearance);
}

void TraceView::paintEvent(QPaintEvent*) {
  const Appearance appearance = Theme::appearanceOf(this);
  QPainter p(this);
  // The device really painted on: the window's backing store, or an image of its own ratio
  // when the view is rendered.
  const qreal dpr = p.paintEngine()->paintDevice()->devicePixelRatio();
  const QSize pixels(static_cast<int>(std::ceil(width() * dpr)), static_cast<int>(std::ceil(QWidget::height() * dpr)));
  if (frameImage_.size() != pixels || frameImage_.devicePixelRatio() != dpr) {
    frameImage_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    frameImage_.setDevicePixelRatio(dpr);
  }
  // Qt's raster engine cuts every fill of more than a few rows into slices for the global
  // thread pool and waits for them, unless it already runs on one of that pool's threads. For
  // the dozen fills of one frame those hand-offs cost several times the drawing itself, so the
  // frame is drawn into an image as a single task of the pool (the main thread waits, so the
  // model cannot change meanwhile), or right here when the pool has no thread free.
  const auto render = [&] { renderFrame(frameImage_, model_.frame(), model_.scale(), QSizeF(size()), appearance); };
  QSemaphore done;
  if (QThreadPool::globalInstance()->tryStart([&] {
        render();
        done.release();
      })) {
    done.acquire();
  } else {
    render();
  }
  // The frame covers the whole view, so it is copied rather than blended.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(QPointF(0, 0), frameImage_);
}

}  // namespace vesk
