#include "settings/TraceView.hpp"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "settings/MonitorStore.hpp"
#include "ui/PoolTask.hpp"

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

// Each channel of a premultiplied pixel times a / 255, rounded as the raster engine rounds.
inline QRgb byteMul(QRgb x, unsigned a) {
  std::uint64_t t = ((static_cast<std::uint64_t>(x) | (static_cast<std::uint64_t>(x) << 24)) & 0x00ff00ff00ff00ffULL) * a;
  t = (t + ((t >> 8) & 0x00ff00ff00ff00ffULL) + 0x0080008000800080ULL) >> 8;
  t &= 0x00ff00ff00ff00ffULL;
  return static_cast<QRgb>(t) | static_cast<QRgb>(t >> 24);
}

// The premultiplied pixel the raster engine blends for a solid brush of `color`: read back
// from one pixel it paints, so the rounding of its own conversion is kept.
QRgb solidPixel(const QColor& color) {
  thread_local std::vector<std::pair<QRgba64, QRgb>> known;
  const QRgba64 key = color.rgba64();
  for (const auto& [k, v] : known) {
    if (k == key) return v;
  }
  QImage one(1, 1, QImage::Format_ARGB32_Premultiplied);
  one.fill(Qt::transparent);
  {
    QPainter p(&one);
    p.fillRect(QRect(0, 0, 1, 1), color);
  }
  const QRgb v = reinterpret_cast<const QRgb*>(one.constBits())[0];
  known.emplace_back(key, v);
  return v;
}

// The raster engine keeps outline points to 1/64 of a pixel.
inline double onRasterGrid(double v) { return std::round(v * 64) / 64; }

// The integral over one piece of the outline, `len` wide, of the filled height within a pixel
// row: u runs linearly from ua to ub (the row's lower edge minus the outline's y) and the
// filled height is u clamped to [0, h].
inline double rowArea(double ua, double ub, double h, double len) {
  const auto G = [h](double u) { return u <= 0 ? 0.0 : (u < h ? u * u / 2 : h * u - h * h / 2); };
  if (std::abs(ub - ua) < 1e-9) return len * std::clamp(ua, 0.0, h);
  return len * (G(ub) - G(ua)) / (ub - ua);
}

// Fills the device-pixel columns [c0, c1) of `image` below the outline `top` (device
// coordinates, x non-decreasing, covering the columns) down to `bottom`, blending `color`
// (premultiplied) as the raster engine's solid source-over does. Each pixel's coverage is the
// area of the region inside it, which is what the engine's antialiased fill computes for a
// region bounded by whole pixels left and right, so the pixels come out as the engine's to
// within a level where the outline crosses them.
void fillBelow(QImage& image, const QPolygonF& top, int c0, int c1, double bottom, QRgb color) {
  const int rows = std::min(image.height(), static_cast<int>(std::ceil(bottom)));
  // Rows that lie wholly above the bottom edge.
  const int wholeRows = std::min(rows, static_cast<int>(std::floor(bottom)));
  const unsigned keepFull = 255 - qAlpha(color);
  const auto blend = [&](QRgb* px, int coverage) {
    if (coverage <= 0) return;
    if (coverage >= 255) {
      *px = color + byteMul(*px, keepFull);
      return;
    }
    const QRgb src = byteMul(color, static_cast<unsigned>(coverage));
    *px = src + byteMul(*px, 255 - qAlpha(src));
  };
  uchar* bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  const auto line = [&](int y) { return reinterpret_cast<QRgb*>(bits + y * stride); };
  // Each column's first row that the fill covers whole; filled row by row afterwards.
  thread_local std::vector<int> wholeFrom;
  wholeFrom.assign(static_cast<std::size_t>(std::max(0, c1 - c0)), wholeRows);
  qsizetype k = 0;  // the segment [k, k + 1] that holds the column's left edge
  const qsizetype n = top.size();
  struct Piece {
    double ya, yb, len;
  };
  Piece pieces[64];
  for (int c = c0; c < c1; ++c) {
    while (k + 2 < n && top[k + 1].x() <= c) ++k;
    int count = 0;
    double ymin = bottom, ymax = 0;
    for (qsizetype i = k; i + 1 < n && top[i].x() < c + 1; ++i) {
      const QPointF a = top[i], b = top[i + 1];
      const double xa = std::max(a.x(), static_cast<double>(c)), xb = std::min(b.x(), static_cast<double>(c + 1));
      if (xb <= xa) continue;
      const double dx = b.x() - a.x();
      const auto yAt = [&](double x) { return dx > 0 ? a.y() + (x - a.x()) / dx * (b.y() - a.y()) : b.y(); };
      const double ya = yAt(xa), yb = yAt(xb);
      if (count == 64) {
        // More corners in one column than this holds: merged into one straight piece.
        pieces[63] = {pieces[63].ya, yb, pieces[63].len + (xb - xa)};
      } else {
        pieces[count++] = {ya, yb, xb - xa};
      }
      ymin = std::min({ymin, ya, yb});
      ymax = std::max({ymax, ya, yb});
    }
    if (count == 0) {
      wholeFrom[static_cast<std::size_t>(c - c0)] = rows;
      continue;
    }
    double width = 0;
    for (int i = 0; i < count; ++i) width += pieces[i].len;
    const int firstRow = std::max(0, static_cast<int>(std::floor(ymin)));
    const int crossedEnd = std::min(rows, static_cast<int>(std::floor(ymax)) + 1);
    for (int r = firstRow; r < crossedEnd; ++r) {
      const double e = std::min(static_cast<double>(r + 1), bottom);
      const double h = e - r;
      double area = 0;
      for (int i = 0; i < count; ++i) area += rowArea(e - pieces[i].ya, e - pieces[i].yb, h, pieces[i].len);
      blend(line(r) + c, std::min(255, static_cast<int>(area * 256)));
    }
    const int from = std::max(crossedEnd, 0);
    if (width >= 1) {
      wholeFrom[static_cast<std::size_t>(c - c0)] = std::min(from, wholeRows);
    } else {
      wholeFrom[static_cast<std::size_t>(c - c0)] = rows;
      for (int r = from; r < wholeRows; ++r) blend(line(r) + c, std::min(255, static_cast<int>(width * 256)));
    }
    // The row the bottom edge cuts, if it cuts one.
    for (int r = std::max(from, wholeRows); r < rows; ++r) {
      const double h = std::min(static_cast<double>(r + 1), bottom) - r;
      blend(line(r) + c, std::min(255, static_cast<int>(h * width * 256)));
    }
  }
  // The rows covered whole, row by row; below the outline most pixels are the plate's one
  // colour, so the last blend is kept.
  int start = wholeRows;
  for (int v : wholeFrom) start = std::min(start, v);
  QRgb lastUnder = 0, lastOver = color + byteMul(0, keepFull);
  for (int r = start; r < wholeRows; ++r) {
    QRgb* px = line(r);
    for (int c = c0; c < c1; ++c) {
      if (wholeFrom[static_cast<std::size_t>(c - c0)] > r) continue;
      if (px[c] != lastUnder) {
        lastUnder = px[c];
        lastOver = color + byteMul(lastUnder, keepFull);
      }
      px[c] = lastOver;
    }
  }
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
  connect(&model_, &TraceModel::frameChanged, this, &TraceView::frameChanged);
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
    out.envelope.reserve(static_cast<int>(s.envelope.size()) + 3);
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

namespace {

// The polygon the raster engine fills for `path`: for a path of straight lines alone, as the
// envelope is, its points as they stand (closing it adds the line back to its start), kept in
// one buffer from frame to frame; otherwise what Qt makes of it.
const QPolygonF& fillOutline(const QPainterPath& path) {
  thread_local QPolygonF points;
  points.clear();
  const int n = path.elementCount();
  bool straight = n > 0;
  for (int i = 0; i < n && straight; ++i) {
    const QPainterPath::Element& e = path.elementAt(i);
    straight = i == 0 ? e.isMoveTo() : e.isLineTo();
    points.append(QPointF(e.x, e.y));
  }
  if (!straight) {
    points = path.toFillPolygon();
  } else if (points.size() > 1 && points.front() != points.back()) {
    points.append(points.front());
  }
  return points;
}

// Clear of the plate's rounded corners on either side, where the plate's clip shapes the
// envelope's edge, in points.
constexpr double kCornerZone = 16;

// The plot as draw() paints it; with `direct`, the image the painter paints on, the envelope's
// columns clear of the plate's corners are filled straight into the image's pixels.
void drawPlot(QPainter& p, QImage* direct, const TraceView::Plot& plot, Appearance appearance) {
  using Bar = TraceView::Bar;
  using TriggerMark = TraceView::TriggerMark;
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
    const QPolygonF& outline = fillOutline(plot.envelope);
    const double dpr = p.device() != nullptr ? p.device()->devicePixelRatio() : 1.0;
    const double slab = 32 / dpr;
    const QColor fill = Theme::primary(appearance, 0.12);
    QPolygonF scratch, part;
    p.setBrush(fill);
    const auto slabs = [&](double from, double to) {
      for (double lo = from; lo < to; lo += slab) {
        clipToSlab(outline, lo, std::min(lo + slab, to), scratch, part);
        if (part.size() >= 3) p.drawPolygon(part, Qt::WindingFill);
      }
    };
    // The middle columns, where the outline is the envelope alone (from the bottom left corner
    // through the buckets to the bottom right one) and the plate's clip takes nothing, are
    // filled by area straight into the image: the raster engine's edge lists cost it far more
    // than the coverage itself.
    int c0 = 0, c1 = 0;
    QPolygonF top;
    const QTransform device = p.deviceTransform();
    if (direct != nullptr && p.opacity() == 1.0 && p.compositionMode() == QPainter::CompositionMode_SourceOver &&
        (direct->format() == QImage::Format_ARGB32_Premultiplied || direct->format() == QImage::Format_RGB32) &&
        device.type() <= QTransform::TxScale && device.m11() == dpr && device.m22() == dpr && outline.size() >= 4) {
      // The outline: (0, H), the buckets left to right, (W, H), and (0, H) again.
      top.reserve(outline.size() - 2);
      bool ordered = true;
      for (qsizetype i = 1; i + 1 < outline.size(); ++i) {
        const QPointF q(onRasterGrid(outline[i].x() * dpr), onRasterGrid(outline[i].y() * dpr));
        if (!top.isEmpty() && q.x() < top.back().x()) ordered = false;
        top.append(q);
      }
      if (ordered && !top.isEmpty()) {
        c0 = static_cast<int>(std::ceil(std::max(kCornerZone * dpr, top.front().x())));
        c1 = static_cast<int>(std::floor(std::min((plot.width - kCornerZone) * dpr, top.back().x())));
      }
    }
    if (c0 < c1) {
      slabs(0, c0 / dpr);
      fillBelow(*direct, top, c0, c1, onRasterGrid(outline.front().y() * dpr), solidPixel(fill));
      slabs(c1 / dpr, plot.width);
    } else {
      slabs(0, plot.width);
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

}  // namespace

void TraceView::draw(QPainter& p, const Plot& plot, Appearance appearance) { drawPlot(p, nullptr, plot, appearance); }

namespace {

// The plot over a frame that already holds the card's surface and the plate.
void drawOnPlate(QImage& image, const QPainterPath& plate, const TraceView::Plot& plot, Appearance appearance) {
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setClipPath(plate);
  drawPlot(p, &image, plot, appearance);
}

// The card's surface first, so the plate's corners and its translucent fills blend with what
// they would blend with on the card itself.
void paintPlate(QImage& image, const QPainterPath& plate, Appearance appearance) {
  image.fill(Theme::palette(appearance).controlBackground);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(plate, Theme::primary(appearance, 0.055));
}

}  // namespace

void TraceView::renderFrame(QImage& image, const MonitorSnapshot& frame, double scale, QSizeF size, Appearance appearance) {
  const QPainterPath plate = Theme::continuousRect(QRectF(QPointF(0, 0), size), 8);
  paintPlate(image, plate, appearance);
  drawOnPlate(image, plate, plot(frame, scale, size), appearance);
}

void TraceView::preparePlate(QSize pixels, qreal dpr, QImage::Format format, Appearance appearance) {
  // The surface and the plate change only with the size and the appearance: they are drawn
  // once and copied under every frame.
  if (!plateImage_.isNull() && plateImage_.size() == pixels && plateImage_.devicePixelRatio() == dpr &&
      plateImage_.format() == format && plateFor_ == appearance) {
    return;
  }
  plateImage_ = QImage(pixels, format);
  plateImage_.setDevicePixelRatio(dpr);
  plate_ = Theme::continuousRect(QRectF(QPointF(0, 0), QSizeF(size())), 8);
  paintPlate(plateImage_, plate_, appearance);
  plateFor_ = appearance;
}

void TraceView::renderInto(QImage& target, Appearance appearance) {
  preparePlate(target.size(), target.devicePixelRatio(), target.format(), appearance);
  // The main thread waits for the task, so the model cannot change meanwhile.
  runAsOnePoolTask([&] {
    std::memcpy(target.bits(), plateImage_.constBits(), static_cast<std::size_t>(plateImage_.sizeInBytes()));
    drawOnPlate(target, plate_, plot(model_.frame(), model_.scale(), QSizeF(size())), appearance);
  });
  frameFor_ = appearance;
}

void TraceView::frameChanged() {
  // Until the view has been painted on screen there is no frame to compare with: the next
  // paint draws the whole view.
  if (!isVisible() || frameImage_.isNull() || appearance() != frameFor_) {
    stale_ = true;
    update();
    return;
  }
  const qreal dpr = frameImage_.devicePixelRatio();
  const QSize pixels(static_cast<int>(std::ceil(width() * dpr)), static_cast<int>(std::ceil(QWidget::height() * dpr)));
  if (pixels != frameImage_.size()) {
    stale_ = true;
    update();
    return;
  }
  // The new frame is drawn now, next to the one on screen, and only the rows that differ are
  // repainted: while nothing crosses the chart, the envelope's band at the bottom is all that
  // moves, and the rest of the view, the pill over it included, stays as it is on screen.
  if (nextImage_.size() != pixels || nextImage_.devicePixelRatio() != dpr || nextImage_.format() != frameImage_.format()) {
    nextImage_ = QImage(pixels, frameImage_.format());
    nextImage_.setDevicePixelRatio(dpr);
  }
  renderInto(nextImage_, frameFor_);
  int first = -1, last = -1;
  const auto rowBytes = static_cast<std::size_t>(pixels.width()) * 4;
  for (int y = 0; y < pixels.height(); ++y) {
    if (std::memcmp(nextImage_.constScanLine(y), frameImage_.constScanLine(y), rowBytes) != 0) {
      if (first < 0) first = y;
      last = y;
    }
  }
  std::swap(frameImage_, nextImage_);
  stale_ = false;
  if (first < 0) return;
  const int top = static_cast<int>(std::floor(first / dpr));
  const int bottom = static_cast<int>(std::ceil((last + 1) / dpr));
  update(QRect(0, top, width(), bottom - top));
}

Appearance TraceView::appearance() const {
  // Looked up through the ancestors' properties once, not on every frame: a change of the
  // appearance comes with a change of the palette, and a new parent may bring another.
  if (!appearance_) appearance_ = Theme::appearanceOf(this);
  return *appearance_;
}

void TraceView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) appearance_.reset();
  QWidget::changeEvent(event);
}

void TraceView::paintEvent(QPaintEvent* event) {
  // A repaint of the whole view (a new appearance repaints the window) looks it up afresh.
  if (event->rect().contains(rect())) appearance_.reset();
  const Appearance appearance = this->appearance();
  QPainter p(this);
  if (fitFrameToDevice(frameImage_, p, size())) stale_ = true;
  if (stale_ || frameFor_ != appearance) {
    renderInto(frameImage_, appearance);
    stale_ = false;
  }
  // The frame covers the whole view, so it is copied rather than blended; the painter keeps
  // the copy to the region being repainted.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(QPointF(0, 0), frameImage_);
}

}  // namespace vesk
