#include "settings/TraceView.hpp"

#include <QBackingStore>
#include <QEvent>
#include <QGraphicsEffect>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "settings/EnvelopeFill.hpp"
#include "settings/MonitorStore.hpp"
#include "ui/PoolTask.hpp"

namespace vesk {
namespace {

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

// The raster engine keeps outline points to 1/64 of a pixel; rounded half away from zero as
// std::round does, without its library call (the values are small).
inline double onRasterGrid(double v) {
  const double t = v * 64;
  return static_cast<double>(static_cast<std::int64_t>(t + (t < 0 ? -0.5 : 0.5))) / 64;
}

// Premultiplied `layer` over `image`, in rows [r0, r1) of the columns from c0 on.
void blendLayer(QImage& image, const QImage& layer, int r0, int r1, int c0 = 0) {
  const int w = std::min(image.width(), layer.width());
  for (int r = r0; r < r1; ++r) {
    QRgb* px = reinterpret_cast<QRgb*>(image.scanLine(r));
    const QRgb* over = reinterpret_cast<const QRgb*>(layer.constScanLine(r));
    for (int c = std::max(c0, 0); c < w; ++c) {
      if (over[c] != 0) px[c] = over[c] + byteMul(px[c], 255 - qAlpha(over[c]));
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
// column, except under their tails. (Outlines run from the left edge to the right; one may
// start a little left of the image, which its span does not see.)
bool sameSpan(const QPolygonF& a, const QPolygonF& b, double width) {
  const auto span = [width](const QPolygonF& o) {
    return std::pair(std::max(o.front().x(), 0.0), std::min(o.back().x(), width));
  };
  return !a.isEmpty() && !b.isEmpty() && span(a) == span(b);
}

}  // namespace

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

void TraceView::drawBand(QImage& target, Band band, bool marks, Appearance appearance) {
  const int rows = target.height(), columns = target.width();
  band.tail = std::clamp(band.tail, 0, columns);
  if (band.first >= band.end && (band.tail >= columns || band.first >= rows)) return;
  const auto rowBytes = static_cast<std::size_t>(target.bytesPerLine());
  if (band.first < band.end) {
    std::memcpy(target.scanLine(band.first), plateImage_.constScanLine(band.first),
                rowBytes * static_cast<std::size_t>(band.end - band.first));
  }
  const int below = std::max(band.first, band.end);
  for (int r = below; r < rows && band.tail < columns; ++r) {
    std::memcpy(target.scanLine(r) + band.tail * 4, plateImage_.constScanLine(r) + band.tail * 4,
                static_cast<std::size_t>(columns - band.tail) * 4);
  }
  const QColor amber = Theme::veskAmber();
  // Gate spans, onsets and triggers come and go with what the user does; Qt paints them, as
  // one task of the pool, under the same clip. Without them no painter is made.
  std::optional<QPainter> p;
  if (marks) {
    p.emplace(&target);
    p->setRenderHint(QPainter::Antialiasing);
    p->setClipPath(plate_);
    p->setPen(Qt::NoPen);
    for (const QRectF& r : plot_.gates) p->fillRect(r, Theme::withOpacity(amber, 0.16));
  }
  if (!outline_.isEmpty()) {
    const double bottom = onRasterGrid(QWidget::height() * target.devicePixelRatio());
    const QRgb color = solidPixel(Theme::primary(appearance, 0.12));
    const FillClip clip{plateMask_, plateWhole_};
    fillBelow(target, outline_, bottom, 0, band.end, 0, columns, color, clip);
    if (band.tail < columns) fillBelow(target, outline_, bottom, below, rows, band.tail, columns, color, clip);
  }
  blendLayer(target, thresholdImage_, std::clamp(thresholdRows_.first, band.first, band.end),
             std::clamp(thresholdRows_.end, band.first, band.end));
  if (band.tail < columns) {
    blendLayer(target, thresholdImage_, std::clamp(thresholdRows_.first, below, rows), std::clamp(thresholdRows_.end, below, rows),
               band.tail);
  }
  if (marks) {
    const QColor secondary = Theme::color(Tone::secondary, appearance);
    for (const Bar& b : plot_.onsets) {
      const QColor c = b.suppressed ? Theme::withOpacity(secondary, 0.5 * b.fade) : Theme::withOpacity(amber, 0.95 * b.fade);
      p->fillRect(b.rect, c);
    }
    for (const TriggerMark& t : plot_.triggers) {
      p->fillRect(t.band, Theme::withOpacity(amber, 0.35 * t.fade));
      p->setBrush(Theme::withOpacity(amber, t.fade));
      p->drawEllipse(t.dot);
    }
  }
}

TraceView::Band TraceView::drawFrame(QImage& target, Appearance appearance, bool incremental) {
  const QSizeF points(size());
  const double dpr = target.devicePixelRatio();
  const int rows = target.height(), columns = target.width();
  std::swap(outline_, shownOutline_);
  plot(model_.frame(), model_.scale(), points, plot_);
  envelopeOutline(plot_.envelope, points.width(), points.height(), dpr, outline_);
  const bool marks = !plot_.gates.empty() || !plot_.onsets.empty() || !plot_.triggers.empty();
  const bool thresholdHolds = plateFits(target, appearance) && thresholdFor_ == plot_.thresholdY && thresholdImage_.size() == target.size();
  // Nothing moved: the same envelope at the same place, no marks in either frame, the same line.
  if (incremental && !marks && !shownMarks_ && thresholdHolds && outline_ == shownOutline_) return {rows, rows, columns};

  const qsizetype tailPiece = tailOf(outline_, onRasterGrid(points.height() * dpr));
  const Rows moving = marks ? Rows{0, rows} : Rows{firstRowOf(outline_, rows), rowsCrossedBy(outline_, tailPiece, rows)};
  const int tail = marks ? columns : tailColumnOf(outline_, tailPiece, columns);
  Band band{0, rows, columns};
  const auto draw = [&] {
    const Rows shownThreshold = thresholdRows_;
    preparePlate(target, appearance);
    prepareThreshold(target, plot_.thresholdY);
    if (incremental && !marks && !shownMarks_) {
      // What moves is the envelope's edge: the rows between the highest and the lowest either
      // envelope crosses, and those of either threshold line if it moved. Below them both
      // fill alike, unless their ends moved, except in the last column or two: there the line
      // from the newest bucket falls to the corner, at another place every frame, and those
      // columns are drawn down to the bottom.
      band.first = std::min(shownRows_.first, moving.first);
      if (sameSpan(outline_, shownOutline_, columns)) {
        band.end = std::max(shownRows_.end, moving.end);
        band.tail = std::min(shownTail_, tail);
      } else {
        band.end = rows;
      }
      if (!thresholdHolds) {
        band.first = std::min({band.first, shownThreshold.first, thresholdRows_.first});
        band.end = std::max({band.end, shownThreshold.end, thresholdRows_.end});
      }
      band.end = std::max(band.first, band.end);
    }
    drawBand(target, band, marks, appearance);
  };
  // Qt's raster engine hands the fills of a painter on the main thread to the pool in slices;
  // whatever needs a painter runs as one task there instead.
  if (marks || !thresholdHolds) {
    runAsOnePoolTask(draw);
  } else {
    draw();
  }
  shownRows_ = moving;
  shownTail_ = tail;
  shownMarks_ = marks;
  return band;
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
  // The new frame is drawn over the one on screen, in the rows where anything moved: while
  // nothing crosses the chart that is the band the envelope's edge wanders in, and the rest of
  // the view, the pill over it and the fill under the band included, stays as it is on screen.
  const Band band = drawFrame(frameImage_, frameFor_, true);
  // The band's rows across, then the tail's columns below them: apart, and in the order a
  // region keeps its rectangles, so it is made without working out their union.
  QRect parts[2];
  int count = 0;
  int below = static_cast<int>(std::floor(band.first / dpr));
  if (band.first < band.end) {
    const int bottom = std::min(QWidget::height(), static_cast<int>(std::ceil(band.end / dpr)));
    parts[count++] = QRect(0, below, width(), bottom - below);
    below = bottom;
  }
  if (band.tail < frameImage_.width() && below < QWidget::height()) {
    const int left = static_cast<int>(std::floor(band.tail / dpr));
    parts[count++] = QRect(left, below, width() - left, QWidget::height() - below);
  }
  if (count == 0) return;
  QRegion changed;
  changed.setRects(parts, count);
  // Painted at once rather than on the next pass of the event loop: a frame arrives on every
  // pull, and the pass it would take costs about as much as the paint.
  if (!presentDirectly(changed)) repaint(changed);
}

bool TraceView::presentDirectly(const QRegion& region) {
  // Qt's repaint of a strip costs several times the copy of its rows: it works out what lies
  // over and under it, makes a paint event and flushes through the same backing store. Where
  // nothing but this view paints those pixels, they go straight into the window's backing
  // store and are flushed from there; otherwise Qt repaints them.
  if (!updatesEnabled()) return false;
  // The walk up touches a dozen widgets the frame has no other use for, which a frame's
  // budget does not afford every time.
  if (!way_.known) learnWayUp();
  QWidget* const top = way_.top;
  QBackingStore* const store = top != nullptr ? top->backingStore() : nullptr;
  QWindow* const handle = top != nullptr ? top->windowHandle() : nullptr;
  if (store == nullptr || handle == nullptr || !handle->isExposed() || store->paintDevice() == nullptr ||
      store->paintDevice()->devType() != QInternal::Image) {
    return false;
  }
  const auto& image = *static_cast<const QImage*>(store->paintDevice());
  const qreal dpr = image.devicePixelRatio();
  if (dpr != std::floor(dpr) || dpr != frameImage_.devicePixelRatio() || image.format() != frameImage_.format()) return false;
  // Clipped by nothing on the way up (a scroll area's edge), under no effect, and under no
  // widget, opaque or not: a child of its own, or one stacked above it or above an ancestor.
  if (!way_.clip.contains(region.boundingRect())) return false;
  for (const QRect& r : way_.over) {
    if (region.intersects(r)) return false;
  }
  for (const QWidget* w : way_.ancestors) {
    if (w->graphicsEffect() != nullptr && w->graphicsEffect()->isEnabled()) return false;
  }
  const QRegion inWindow = region.translated(way_.offset);
  if (!QRect(QPoint(0, 0), store->size()).contains(inWindow.boundingRect())) return false;
  store->beginPaint(inWindow);
  copyFrameInto(*static_cast<QImage*>(store->paintDevice()), way_.offset, region);
  store->endPaint();
  // The backing store keeps the frame for Qt's own flushes (an expose); the screen gets it
  // from the frame itself, without the wait Qt's flush makes before the next frame's paint.
  const auto scale = static_cast<int>(dpr);
  presentRects_.clear();
  for (const QRect& r : region) presentRects_.push_back(QRect(r.topLeft() * scale, r.size() * scale));
  if (!presenter_.put(*handle, frameImage_, presentRects_, way_.offset * scale)) store->flush(inWindow, handle);
  return true;
}

void TraceView::learnWayUp() {
  forgetWayUp();
  const auto watch = [this](QObject* o) {
    o->installEventFilter(this);
    watched_.emplace_back(o);
  };
  watch(this);
  way_.known = true;
  way_.clip = rect();
  for (QObject* child : children()) {
    if (!child->isWidgetType()) continue;
    auto* w = static_cast<QWidget*>(child);
    watch(w);
    if (w->isVisible()) way_.over.push_back(w->geometry());
  }
  // The region stays in the view's coordinates; what it is checked against is brought into
  // them, and `offset` ends as the view's place in the window.
  QWidget* w = this;
  for (; !w->isWindow() && w->parentWidget() != nullptr; w = w->parentWidget()) {
    way_.ancestors.push_back(w);
    way_.offset += w->pos();
    QWidget* const parent = w->parentWidget();
    watch(parent);
    way_.clip &= parent->rect().translated(-way_.offset);
    // All of the siblings are watched, those under the view too: one of them may be raised.
    bool stackedAbove = false;
    for (QObject* sibling : parent->children()) {
      if (sibling == w) stackedAbove = true;
      if (sibling == w || !sibling->isWidgetType()) continue;
      auto* other = static_cast<QWidget*>(sibling);
      watch(other);
      if (stackedAbove && other->isVisible() && !other->isWindow()) {
        way_.over.push_back(other->geometry().translated(-way_.offset));
      }
    }
  }
  way_.ancestors.push_back(w);
  // Drawn into a native child's own window, the frame would land at the wrong place.
  way_.top = nativeParentWidget() == w ? w : nullptr;
}

void TraceView::forgetWayUp() {
  for (const QPointer<QObject>& o : watched_) {
    if (o) o->removeEventFilter(this);
  }
  watched_.clear();
  way_ = WayUp{};
}

bool TraceView::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::ZOrderChange:
    case QEvent::ChildAdded:
    case QEvent::ChildRemoved:
    case QEvent::ParentChange:
    case QEvent::WinIdChange:
      // Left to the next frame to walk again: many of these come at once.
      if (way_.known) forgetWayUp();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void TraceView::copyFrameInto(QImage& store, QPoint offset, const QRegion& region) const {
  const auto scale = static_cast<int>(store.devicePixelRatio());
  const QRect frameRect = frameImage_.rect(), storeRect = store.rect();
  for (const QRect& r : region) {
    // In pixels: the part of the frame, and where it lands in the store.
    const QRect from = QRect(r.topLeft() * scale, r.size() * scale) & frameRect;
    const QPoint shift = offset * scale;
    const QRect to = from.translated(shift) & storeRect;
    if (to.isEmpty()) continue;
    const QRect src = to.translated(-shift);
    const auto bytes = static_cast<std::size_t>(src.width()) * 4;
    for (int y = 0; y < src.height(); ++y) {
      std::memcpy(store.scanLine(to.top() + y) + to.left() * 4, frameImage_.constScanLine(src.top() + y) + src.left() * 4, bytes);
    }
  }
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
        copyFrameInto(store, -offset, event->region());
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
