#include "settings/monitor/TraceView.hpp"

#include <QBackingStore>
#include <QEvent>
#include <QGraphicsEffect>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QWindow>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "settings/monitor/EnvelopeFill.hpp"
#include "settings/monitor/MarkFill.hpp"
#include "settings/monitor/MonitorStore.hpp"
#include "ui/PixelRows.hpp"
#include "ui/PoolTask.hpp"
#include "ui/ViewPresenter.hpp"

namespace vesk {
namespace {

// The raster engine keeps outline points to 1/64 of a pixel; rounded half away from zero as
// std::round does, without its library call (the values are small).
inline double onRasterGrid(double v) {
  const double t = v * 64;
  return static_cast<double>(static_cast<std::int64_t>(t + (t < 0 ? -0.5 : 0.5))) / 64;
}

// Premultiplied `layer` over `image`, in rows [r0, r1) of the columns [c0, c1).
void blendLayer(QImage& image, const QImage& layer, int r0, int r1, int c0, int c1) {
  const int w = std::min({image.width(), layer.width(), c1});
  uchar* const bits = image.bits();
  for (int r = r0; r < r1; ++r) {
    QRgb* px = reinterpret_cast<QRgb*>(bits + r * image.bytesPerLine());
    const QRgb* over = reinterpret_cast<const QRgb*>(layer.constScanLine(r));
    for (int c = std::max(c0, 0); c < w; ++c) {
      if (over[c] != 0) px[c] = over[c] + byteMul(px[c], 255 - qAlpha(over[c]));
    }
  }
}

}  // namespace

TraceView::TraceView(TraceModel& model, QWidget* parent) : QWidget(parent), model_(model), presenter_(*this) {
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
  plot(s, scale, size, out);
  return out;
}

void TraceView::plot(const MonitorSnapshot& s, double scale, QSizeF size, Plot& out) {
  out.width = size.width();
  out.gates.clear();
  out.envelope.clear();
  out.onsets.clear();
  out.triggers.clear();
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
    QPolygonF& points = out.envelope;
    points.reserve(static_cast<qsizetype>(s.envelope.size()) + 2);
    points.append(QPointF(0, H));
    for (std::size_t i = 0; i < s.envelope.size(); ++i) {
      const std::int64_t t = s.startNs + static_cast<std::int64_t>(i) * s.bucketNs;
      const double xt = x(t);
      if (xt < -2) continue;
      const QPointF p(xt, y(static_cast<double>(s.envelope[i])));
      // A value the scale cannot place (not a number) is left out.
      if (std::isfinite(p.y()) && p != points.back()) points.append(p);
    }
    if (points.back() != QPointF(W, H)) points.append(QPointF(W, H));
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
}

namespace {

// The envelope's upper edge as the raster engine fills the plot's closed envelope at `dpr`:
// its points on the engine's 1/64-pixel grid, from the left edge (or the first bucket left of
// it) to the bottom right corner, cut at the right edge. The outline's first point, the bottom
// left corner, where the fill also closes, bounds nothing right of the left edge unless the
// buckets start inside it.
void envelopeOutline(const QPolygonF& envelope, double width, double height, double dpr, QPolygonF& out) {
  out.clear();
  const qsizetype n = envelope.size();
  if (n < 2) return;
  const double right = onRasterGrid(width * dpr), bottom = onRasterGrid(height * dpr);
  for (qsizetype i = 1; i < n; ++i) {
    const QPointF& e = envelope[i];
    QPointF q(onRasterGrid(e.x() * dpr), onRasterGrid(e.y() * dpr));
    if (out.isEmpty() && q.x() > 0) out.append(QPointF(0, onRasterGrid(envelope[0].y() * dpr)));
    if (!out.isEmpty() && q.x() < out.back().x()) q.setX(out.back().x());
    if (q.x() > right) {
      // A bucket past the right edge: the edge cuts the line to it.
      const QPointF a = out.isEmpty() ? q : out.back();
      const double t = q.x() > a.x() ? (right - a.x()) / (q.x() - a.x()) : 0;
      out.append(QPointF(right, a.y() + t * (q.y() - a.y())));
      out.append(QPointF(right, bottom));
      return;
    }
    out.append(q);
  }
}

// The highest pixel row an outline reaches, or `rows` without one.
int firstRowOf(const QPolygonF& outline, int rows) {
  double top = rows;
  for (const QPointF& q : outline) top = std::min(top, q.y());
  return std::clamp(static_cast<int>(std::floor(top)), 0, rows);
}

// The outline's tail: its last piece that runs across columns, when that piece falls to the
// bottom right corner, as the line from the newest bucket does; its index, or the outline's
// size without one.
qsizetype tailOf(const QPolygonF& outline, double bottom) {
  const qsizetype n = outline.size();
  for (qsizetype i = n - 2; i >= 0; --i) {
    if (outline[i + 1].x() > outline[i].x()) return i + 2 == n && outline[i + 1].y() == bottom ? i : n;
  }
  return n;
}

// The first pixel column the outline's tail (from tailOf()) runs over, or `columns` without one.
int tailColumnOf(const QPolygonF& outline, qsizetype tail, int columns) {
  return tail < outline.size() ? std::clamp(floorToInt(outline[tail].x()), 0, columns) : columns;
}

// One past the lowest pixel row an outline crosses, its tail (from tailOf()) left out, or 0
// without one. Only its pieces that run across columns count: a drop straight down at an end
// bounds no pixel of the fill.
int rowsCrossedBy(const QPolygonF& outline, qsizetype tail, int rows) {
  double low = -1;
  for (qsizetype i = 0; i + 1 < outline.size(); ++i) {
    if (i != tail && outline[i + 1].x() > outline[i].x()) low = std::max({low, outline[i].y(), outline[i + 1].y()});
  }
  return std::clamp(floorToInt(low) + 1, 0, rows);
}

// Below the rows they cross, two outlines fill alike when they run over the same columns of
// an image `width` wide: each pixel there is covered by the width of the outline over its
// column. (Outlines run from the left edge to the right; one may start a little left of the
// image, which its span does not see.)
bool sameSpan(const QPolygonF& a, const QPolygonF& b, double width) {
  const auto span = [width](const QPolygonF& o) {
    return std::pair(std::max(o.front().x(), 0.0), std::min(o.back().x(), width));
  };
  return !a.isEmpty() && !b.isEmpty() && span(a) == span(b);
}

}  // namespace

void TraceView::Damage::reset(int columns, int rows, int strip) {
  stripWidth = strip;
  stripShift = std::has_single_bit(static_cast<unsigned>(strip)) ? std::countr_zero(static_cast<unsigned>(strip)) : -1;
  this->columns = columns;
  this->rows = rows;
  const auto n = static_cast<std::size_t>((columns + strip - 1) / strip);
  first.assign(n, rows);
  end.assign(n, 0);
}

void TraceView::Damage::add(int c0, int c1, int r0, int r1) {
  c0 = std::max(c0, 0);
  c1 = std::min(c1, columns);
  // A span that lies wholly at the bottom edge still bounds the strip's rows: an outline flat
  // on the bottom leaves uncovered what the other frame's outline covers.
  r0 = std::clamp(r0, 0, rows);
  r1 = std::clamp(r1, 0, rows);
  if (c0 >= c1) return;
  for (int s = stripOf(c0), last = stripOf(c1 - 1); s <= last; ++s) {
    const auto i = static_cast<std::size_t>(s);
    first[i] = std::min(first[i], r0);
    end[i] = std::max(end[i], r1);
  }
}

void TraceView::Damage::addOutline(const QPolygonF& outline, bool toBottom) {
  // Each piece bounds the pixels of the columns it runs over, from its highest point down to
  // its lowest; below that both frames fill a column whole, unless their spans differ.
  for (qsizetype i = 0; i + 1 < outline.size(); ++i) {
    const QPointF& a = outline[i];
    const QPointF& b = outline[i + 1];
    const int r1 = toBottom ? rows : floorToInt(std::max(a.y(), b.y())) + 1;
    add(floorToInt(std::min(a.x(), b.x())), floorToInt(std::max(a.x(), b.x())) + 1, floorToInt(std::min(a.y(), b.y())), r1);
  }
}

void TraceView::Damage::addMark(const QRectF& r, double dpr, bool fullHeight) {
  // A pixel of antialiasing around it.
  add(floorToInt(r.left() * dpr) - 1, floorToInt(r.right() * dpr) + 2, fullHeight ? 0 : floorToInt(r.top() * dpr) - 1, rows);
}

void TraceView::Damage::rects(int align, std::vector<QRect>& out) const {
  out.clear();
  // Neighbouring strips go into one rectangle while it holds at most a quarter more pixels
  // than they need, and a little more, which a rectangle of its own would cost to send.
  constexpr int kRectCost = 256;
  QRect run;
  long needed = 0;  // the pixels the run's strips need
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (first[i] >= end[i]) {
      if (!run.isNull()) out.push_back(run);
      run = QRect();
      continue;
    }
    const int left = static_cast<int>(i) * stripWidth, right = std::min(left + stripWidth, columns);
    const int top = first[i] / align * align, bottom = std::min((end[i] + align - 1) / align * align, rows);
    const QRect strip(left, top, right - left, bottom - top);
    const long area = long(strip.width()) * strip.height();
    if (!run.isNull()) {
      const QRect merged = run | strip;
      if (long(merged.width()) * merged.height() * 4 <= (needed + area) * 5 + 4 * kRectCost) {
        run = merged;
        needed += area;
        continue;
      }
      out.push_back(run);
    }
    run = strip;
    needed = area;
  }
  if (!run.isNull()) out.push_back(run);
}

bool TraceView::plateFits(const QImage& target, Appearance appearance) const {
  return !plateImage_.isNull() && plateImage_.size() == target.size() &&
         plateImage_.devicePixelRatio() == target.devicePixelRatio() && plateImage_.format() == target.format() &&
         plateFor_ == appearance;
}

void TraceView::preparePlate(const QImage& target, Appearance appearance) {
  // The surface and the plate change only with the size and the appearance: they are drawn
  // once and copied under every frame.
  if (plateFits(target, appearance)) return;
  const QSize pixels = target.size();
  const qreal dpr = target.devicePixelRatio();
  plate_ = Theme::continuousRect(QRectF(QPointF(0, 0), QSizeF(size())), 8);
  // The card's surface first, so the plate's corners and its translucent fills blend with
  // what they would blend with on the card itself.
  plateImage_ = QImage(pixels, target.format());
  plateImage_.setDevicePixelRatio(dpr);
  plateImage_.fill(Theme::palette(appearance).controlBackground);
  {
    QPainter p(&plateImage_);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(plate_, Theme::primary(appearance, 0.055));
  }
  plateFor_ = appearance;
  // What the engine's clip to the plate lets through of each pixel: an opaque fill through it.
  QImage through(pixels, QImage::Format_ARGB32_Premultiplied);
  through.setDevicePixelRatio(dpr);
  through.fill(Qt::transparent);
  {
    QPainter p(&through);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(plate_);
    p.fillRect(QRectF(QPointF(0, 0), QSizeF(size())), Qt::black);
  }
  plateMask_ = through.convertToFormat(QImage::Format_Alpha8);
  plateWhole_.assign(static_cast<std::size_t>(pixels.height()), {0, 0});
  for (int r = 0; r < pixels.height(); ++r) {
    const uchar* m = plateMask_.constScanLine(r);
    int lo = 0;
    while (lo < pixels.width() && m[lo] != 255) ++lo;
    int hi = lo;
    while (hi < pixels.width() && m[hi] == 255) ++hi;
    plateWhole_[static_cast<std::size_t>(r)] = {lo, hi};
  }
  plateBounds_ = plateBounds(FillClip{plateMask_, plateWhole_}, QRect(QPoint(0, 0), pixels));
  coveredImage_ = coveredPlate(plateImage_, enginePixel(Theme::primary(appearance, 0.12)), FillClip{plateMask_, plateWhole_});
  thresholdFor_ = -1;
}

void TraceView::prepareThreshold(const QImage& target, double y) {
  if (thresholdFor_ == y && thresholdImage_.size() == target.size() &&
      thresholdImage_.devicePixelRatio() == target.devicePixelRatio()) {
    return;
  }
  // The line is still while the threshold and the scale hold, so it is drawn once by Qt's own
  // stroker, dashes, antialiasing and clip as they are, and laid over each frame; over a
  // premultiplied image that is the same blend, pixel for pixel.
  thresholdImage_ = QImage(target.size(), QImage::Format_ARGB32_Premultiplied);
  thresholdImage_.setDevicePixelRatio(target.devicePixelRatio());
  thresholdImage_.fill(Qt::transparent);
  {
    QPainter p(&thresholdImage_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(plate_);
    QPen dashed(Theme::withOpacity(Theme::veskAmber(), 0.55), 1.0, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    // Qt measures dashes in pen widths; the width is 1, so these are points.
    dashed.setDashPattern({3.0, 4.0});
    dashed.setDashOffset(0);
    dashed.setMiterLimit(10);
    p.setPen(dashed);
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(0, y), QPointF(size().width(), y));
  }
  thresholdFor_ = y;
  const int rows = thresholdImage_.height();
  const auto rowBytes = static_cast<std::size_t>(thresholdImage_.width()) * 4;
  thresholdRows_ = {rows, 0};
  for (int r = 0; r < rows; ++r) {
    const uchar* line = thresholdImage_.constScanLine(r);
    if (line[0] == 0 && std::memcmp(line, line + 1, rowBytes - 1) == 0) continue;
    thresholdRows_.first = std::min(thresholdRows_.first, r);
    thresholdRows_.end = r + 1;
  }
}

void TraceView::drawRects(QImage& target, bool whole, bool marks, bool painter, Appearance appearance) {
  const int columns = target.width();
  const auto scale = static_cast<int>(target.devicePixelRatio());
  const double dpr = target.devicePixelRatio();
  const auto rowBytes = static_cast<std::size_t>(target.bytesPerLine());
  const QColor amber = Theme::veskAmber();
  const QColor secondary = Theme::color(Tone::secondary, appearance);
  const double bottom = onRasterGrid(QWidget::height() * target.devicePixelRatio());
  const QRgb envelopeColor = enginePixel(Theme::primary(appearance, 0.12));
  const FillClip fillClip{plateMask_, plateWhole_};
  // Gate spans, onsets and triggers come and go with what the user does. A frame drawn whole
  // has their rectangles painted by Qt (`painter`) under the plate's clip. On a frame drawn
  // over the last they are drawn rectangle by rectangle, each mark only where it meets one,
  // and the view fills them itself (MarkFill): in each rectangle the pixels Qt paints in the
  // frame drawn whole. Trigger dots are drawn by hand in both. Without a painter none is made.
  std::optional<QPainter> p;
  if (marks && painter) {
    p.emplace(&target);
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    if (whole) p->setClipPath(plate_);
  }
  for (const QRect& r : drawRects_) {
    const QRectF points(QPointF(r.topLeft()) / scale, QSizeF(r.size()) / scale);
    const auto meets = [&](const QRectF& mark) { return whole || mark.intersects(points); };
    // Under no gate's wash the envelope lies straight over the plate: each pixel of a frame with
    // marks is written once, from the plate or from the plate with the fill over it. Under one,
    // the plate is copied, washed and filled over; and so is the band of a frame of noise alone,
    // whose rows across cost less to copy than its short runs down each column (measured live:
    // 250 samples against 340 over 20 s).
    bool fromPlate = marks && !outline_.isEmpty();
    for (const QRectF& g : plot_.gates) fromPlate = fromPlate && !meets(g);
    if (!fromPlate) {
      uchar* const bits = target.bits();
      if (r.left() == 0 && r.width() == columns) {
        std::memcpy(bits + r.top() * rowBytes, plateImage_.constScanLine(r.top()), rowBytes * static_cast<std::size_t>(r.height()));
      } else {
        copyPixelRows(bits + r.top() * rowBytes + r.left() * 4, static_cast<std::ptrdiff_t>(rowBytes),
                      plateImage_.constScanLine(r.top()) + r.left() * 4, plateImage_.bytesPerLine(), r.width(), r.height());
      }
    }
    bool clipped = whole;
    const auto clipTo = [&] {
      if (clipped) return;
      clipped = true;
      bool inside = true;
      for (int y = r.top(); y <= r.bottom() && inside; ++y) {
        const auto& [lo, hi] = plateWhole_[static_cast<std::size_t>(y)];
        inside = lo <= r.left() && r.right() < hi;
      }
      const QRect clip(r.topLeft() / scale, r.size() / scale);
      if (inside) {
        p->setClipRect(clip);
      } else {
        p->setClipPath(plate_);
        p->setClipRect(clip, Qt::IntersectClip);
      }
    };
    // A mark in `color`, by the painter or by hand.
    const auto fill = [&](const QRectF& mark, const QColor& color) {
      if (p) {
        clipTo();
        p->fillRect(mark, color);
      } else {
        fillMark(target, mark, dpr, color, fillClip, plateBounds_, r);
      }
    };
    if (marks) {
      for (const QRectF& g : plot_.gates) {
        if (meets(g)) fill(g, Theme::withOpacity(amber, 0.16));
      }
    }
    if (fromPlate) {
      fillBelowFromPlate(target, plateImage_, coveredImage_, outline_, bottom, r.top(), r.bottom() + 1, r.left(), r.right() + 1,
                         envelopeColor, fillClip);
    } else if (!outline_.isEmpty()) {
      fillBelow(target, outline_, bottom, r.top(), r.bottom() + 1, r.left(), r.right() + 1, envelopeColor, fillClip);
    }
    blendLayer(target, thresholdImage_, std::clamp(thresholdRows_.first, r.top(), r.bottom() + 1),
               std::clamp(thresholdRows_.end, r.top(), r.bottom() + 1), r.left(), r.right() + 1);
    if (!marks) continue;
    for (const Bar& b : plot_.onsets) {
      if (!meets(b.rect)) continue;
      fill(b.rect, b.suppressed ? Theme::withOpacity(secondary, 0.5 * b.fade) : Theme::withOpacity(amber, 0.95 * b.fade));
    }
    for (const TriggerMark& t : plot_.triggers) {
      if (!meets(t.band | t.dot)) continue;
      fill(t.band, Theme::withOpacity(amber, 0.35 * t.fade));
      dots_.fill(target, t.dot, Theme::withOpacity(amber, t.fade), fillClip, r);
    }
  }
}

void TraceView::findDamage(const QImage& target, Rows shownThreshold) {
  const double dpr = target.devicePixelRatio();
  const int rows = target.height(), columns = target.width();
  const int align = dpr == std::floor(dpr) ? static_cast<int>(dpr) : 1;
  damage_.reset(columns, rows, 4 * align);
  // The envelope's edge, where either frame's crosses; down to the bottom where the two do not
  // run over the same columns.
  const bool toBottom = !sameSpan(outline_, shownOutline_, columns);
  damage_.addOutline(outline_, toBottom);
  damage_.addOutline(shownOutline_, toBottom);
  // Each mark where it was and where it is: bars from their tops down, triggers' bands and
  // dots over the whole height.
  for (const Plot* plot : {&shownPlot_, &plot_}) {
    for (const Bar& b : plot->onsets) damage_.addMark(b.rect, dpr, false);
    for (const TriggerMark& t : plot->triggers) damage_.addMark(t.band | t.dot, dpr, true);
  }
  // A gate span's wash covers the pixels inside it alike from frame to frame: what changes is
  // where its edges were and are, unless the spans themselves came or went.
  const auto& now = plot_.gates;
  const auto& was = shownPlot_.gates;
  for (std::size_t i = 0; i < std::max(now.size(), was.size()); ++i) {
    if (i < now.size() && i < was.size() && now[i].intersects(was[i])) {
      if (now[i] == was[i]) continue;
      const auto edge = [&](double a, double b) { damage_.addMark(QRectF(std::min(a, b), 0, std::abs(a - b), 1), dpr, true); };
      edge(now[i].left(), was[i].left());
      edge(now[i].right(), was[i].right());
      continue;
    }
    if (i < now.size()) damage_.addMark(now[i], dpr, true);
    if (i < was.size()) damage_.addMark(was[i], dpr, true);
  }
  // A threshold line that moved, across.
  if (shownThreshold.first != thresholdRows_.first || shownThreshold.end != thresholdRows_.end || thresholdMoved_) {
    for (const Rows& t : {shownThreshold, thresholdRows_}) {
      if (t.first < t.end) damage_.add(0, columns, t.first, t.end);
    }
  }
  damage_.rects(align, drawRects_);
}

bool TraceView::drawFrame(QImage& target, Appearance appearance, bool incremental) {
  const QSizeF points(size());
  const double dpr = target.devicePixelRatio();
  std::swap(outline_, shownOutline_);
  std::swap(plot_, shownPlot_);
  plot(model_.frame(), model_.scale(), points, plot_);
  envelopeOutline(plot_.envelope, points.width(), points.height(), dpr, outline_);
  const bool marks = !plot_.gates.empty() || !plot_.onsets.empty() || !plot_.triggers.empty();
  const bool shownMarks = !shownPlot_.gates.empty() || !shownPlot_.onsets.empty() || !shownPlot_.triggers.empty();
  const bool thresholdHolds = plateFits(target, appearance) && thresholdFor_ == plot_.thresholdY && thresholdImage_.size() == target.size();
  drawRects_.clear();
  // Nothing moved: the same envelope at the same place, no marks in either frame, the same line.
  if (incremental && !marks && !shownMarks && thresholdHolds && outline_ == shownOutline_) return false;
  const bool whole = !incremental || !plateFits(target, appearance);
  const int rows = target.height(), columns = target.width();
  const qsizetype tailPiece = tailOf(outline_, onRasterGrid(points.height() * dpr));
  const Rows moving{firstRowOf(outline_, rows), rowsCrossedBy(outline_, tailPiece, rows)};
  const int tail = tailColumnOf(outline_, tailPiece, columns);
  // The plate and the threshold line are drawn by Qt, and only when the size, the appearance
  // or the threshold changed. Qt's raster engine hands a painter's fills of more than a few
  // dozen spans (a bar's antialiased edges make three a row) to the pool in slices; whatever
  // needs a painter runs as one task there instead.
  const Rows shownThreshold = thresholdRows_;
  thresholdMoved_ = !thresholdHolds;
  const auto prepare = [&] {
    preparePlate(target, appearance);
    prepareThreshold(target, plot_.thresholdY);
  };
  if (thresholdHolds) {
    prepare();
  } else {
    runAsOnePoolTask(prepare);
  }
  if (whole) {
    drawRects_.push_back(target.rect());
  } else if (!marks && !shownMarks) {
    // Noise alone: what moves is the envelope's edge, in the rows between the highest and
    // the lowest either envelope crosses, and those of either threshold line if it moved.
    // Below them both fill alike, unless their ends moved, except in the last column or
    // two: there the line from the newest bucket falls to the corner, at another place
    // every frame, and those columns are drawn down to the bottom. One band across and
    // its tail cost less to draw and to send than strips.
    int first = std::min(shownRows_.first, moving.first), end = rows, tailFrom = columns;
    if (sameSpan(outline_, shownOutline_, columns)) {
      end = std::max(shownRows_.end, moving.end);
      tailFrom = std::min(shownTail_, tail);
    }
    if (!thresholdHolds) {
      first = std::min({first, shownThreshold.first, thresholdRows_.first});
      end = std::max({end, shownThreshold.end, thresholdRows_.end});
    }
    end = std::max(first, end);
    if (first < end) drawRects_.push_back(QRect(0, first, columns, end - first));
    if (tailFrom < columns && end < rows) drawRects_.push_back(QRect(tailFrom, end, columns - tailFrom, rows - end));
  } else {
    // With marks: the envelope's edge, the marks where they were and are, a threshold line
    // that moved; each strip of columns is drawn from the highest of these pixels in it to
    // the lowest.
    findDamage(target, shownThreshold);
  }
  // Marks the view fills itself need no painter, so a frame drawn over the last stays on this
  // thread.
  if (marks && whole) {
    runAsOnePoolTask([&] { drawRects(target, whole, marks, true, appearance); });
  } else {
    drawRects(target, whole, marks, false, appearance);
  }
  shownRows_ = moving;
  shownTail_ = tail;
  return !drawRects_.empty();
}

void TraceView::frameChanged() {
  // Until the view has been painted on screen there is no frame to draw on: the next paint
  // draws the whole view.
  if (!isVisible() || frameImage_.isNull() || appearance() != frameFor_) {
    stale_ = true;
    update();
    return;
  }
  const qreal dpr = frameImage_.devicePixelRatio();
  const QSize pixels(static_cast<int>(std::ceil(width() * dpr)), static_cast<int>(std::ceil(QWidget::height() * dpr)));
  if (pixels != frameImage_.size() || stale_) {
    stale_ = true;
    update();
    return;
  }
  // The new frame is drawn over the one on screen, where anything moved: while nothing crosses
  // the chart that is the band the envelope's edge wanders in, and with marks on it their
  // columns too; the rest of the view, the pill over it and the fill under the band included,
  // stays as it is on screen.
  if (!drawFrame(frameImage_, frameFor_, true)) return;
  changed_.clear();
  for (const QRect& r : drawRects_) {
    const int left = floorToInt(r.left() / dpr), top = floorToInt(r.top() / dpr);
    const auto right = static_cast<int>(std::ceil((r.right() + 1) / dpr));
    const auto bottom = static_cast<int>(std::ceil((r.bottom() + 1) / dpr));
    changed_.push_back(QRect(left, top, right - left, bottom - top) & rect());
  }
  // Put on screen at once rather than on the next pass of the event loop: a frame arrives on
  // every pull, and the pass it would take costs about as much as the paint.
  if (presenter_.present(frameImage_, changed_)) return;
  QRegion region;
  for (const QRect& r : changed_) region += r;
  repaint(region);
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

void TraceView::drawWholeIfStale(Appearance appearance) {
  if (!stale_ && frameFor_ == appearance) return;
  drawFrame(frameImage_, appearance, false);
  frameFor_ = appearance;
  stale_ = false;
}

void TraceView::paintEvent(QPaintEvent* event) {
  // A repaint of the whole view (a new appearance repaints the window) looks it up afresh.
  if (event->rect().contains(rect())) appearance_.reset();
  const Appearance appearance = this->appearance();
  // On screen the paint goes to the window's backing store, an image: the frame's rows are
  // copied into it where the event asks, since a painter on the widget costs more to set up
  // (its palette, font and state) than the copy. A shared painter, which may clip or
  // transform, or a device of another kind, is painted on with a painter.
  QPoint offset;
  QPaintDevice* device = sharedPainter() == nullptr ? redirected(&offset) : nullptr;
  if (device != nullptr && device->devType() == QInternal::Image) {
    QImage& store = *static_cast<QImage*>(device);
    const qreal dpr = store.devicePixelRatio();
    const auto scale = static_cast<int>(dpr);
    if (scale == dpr && scale >= 1 &&
        (store.format() == QImage::Format_RGB32 || store.format() == QImage::Format_ARGB32_Premultiplied)) {
      if (fitFrameToDevice(frameImage_, &store, size())) stale_ = true;
      if (frameImage_.format() == store.format()) {
        drawWholeIfStale(appearance);
        const QRegion& region = event->region();
        ViewPresenter::copyInto(store, frameImage_, -offset, std::span<const QRect>(region.begin(), region.end()));
        return;
      }
    }
  }
  QPainter p(this);
  if (fitFrameToDevice(frameImage_, p, size())) stale_ = true;
  drawWholeIfStale(appearance);
  // The frame covers the whole view, so it is copied rather than blended; the painter keeps
  // the copy to the region being repainted.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(QPointF(0, 0), frameImage_);
}

}  // namespace vesk
