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

#include "settings/MonitorStore.hpp"
#include "ui/PoolTask.hpp"

namespace vesk {
namespace {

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

// The raster engine keeps outline points to 1/64 of a pixel; rounded half away from zero as
// std::round does, without its library call (the values are small).
inline double onRasterGrid(double v) {
  const double t = v * 64;
  return static_cast<double>(static_cast<std::int64_t>(t + (t < 0 ? -0.5 : 0.5))) / 64;
}

// floor() as an int, without the library call: the columns and rows here are small numbers.
inline int floorToInt(double v) {
  const auto i = static_cast<int>(v);
  return i - (v < i ? 1 : 0);
}

// One straight piece of the outline within a pixel column: `len` wide, starting at ya and
// spanning lo to hi; `half` is len / (2 (hi - lo)), or 0 for a level piece, and `lenMid` len
// times its middle height.
struct Piece {
  double ya, lo, hi, len, half, lenMid;
};

// How much of the fill below `piece` lies above the level t: the integral over the piece of
// max(t - y, 0). A row's share is the difference of this at its two edges, so each edge a
// piece passes is worked out once, and a row below the piece holds its whole width.
inline double fillAbove(const Piece& piece, double t) {
  if (t <= piece.lo) return 0;
  if (t >= piece.hi) return piece.len * t - piece.lenMid;
  const double u = t - piece.lo;
  return u * u * piece.half;
}

// A piece from ya to yb, `len` wide.
inline Piece pieceOf(double ya, double yb, double len) {
  const double lo = std::min(ya, yb), hi = std::max(ya, yb);
  return {ya, lo, hi, len, hi - lo < 1e-9 ? 0.0 : len / (2 * (hi - lo)), len * (lo + hi) / 2};
}

// Qt's rounding of a product of two coverages.
inline unsigned div255(unsigned x) { return (x + (x >> 8) + 0x80) >> 8; }

// How much of each device pixel the plate's antialiased clip lets through, and per row the
// columns it lets through whole.
struct Clip {
  const QImage& mask;  // Alpha8
  const std::vector<std::pair<int, int>>& whole;
};

// Fills the region of `image` below the outline `top` (device coordinates, x non-decreasing)
// down to `bottom`, in the rows [rowBegin, rowEnd) of the columns [c0, c1), through `clip`,
// blending `color` (premultiplied) as the raster engine's solid source-over does. Each
// pixel's coverage is the area of the region inside it, which is what the engine's
// antialiased fill computes, so the pixels come out as the engine's to within a level where
// the outline crosses them; the clip takes its share of that coverage as the engine's
// clipping does.
void fillBelow(QImage& image, const QPolygonF& top, double bottom, int rowBegin, int rowEnd, int c0, int c1, QRgb color,
               const Clip& clip) {
  c0 = std::max(c0, 0);
  c1 = std::min(c1, image.width());
  if (c0 >= c1) return;
  const int rows = std::min({image.height(), static_cast<int>(std::ceil(bottom)), rowEnd});
  // Rows that lie wholly above the bottom edge.
  const int wholeRows = std::min(rows, static_cast<int>(std::floor(bottom)));
  // The per-pixel steps are inlined by hand (always_inline): called once per crossed pixel,
  // a call each costs as much as the blend. `color` at coverage 255 is `color` itself.
  const auto over = [&](QRgb under, unsigned coverage) __attribute__((always_inline)) {
    const QRgb src = byteMul(color, coverage);
    return src + byteMul(under, 255 - qAlpha(src));
  };
  // Nearly every crossed pixel lies over the plate's one colour: its blends are kept by
  // coverage, each worked out the first time it is needed.
  QRgb plate = 0;
  bool plateSeen = false;
  QRgb blended[256];
  bool known[256] = {};
  const auto blendOne = [&](QRgb* px, unsigned coverage) __attribute__((always_inline)) {
    if (coverage == 0) return;
    const QRgb under = *px;
    if (!plateSeen) {
      plate = under;
      plateSeen = true;
    }
    if (under != plate) {
      *px = over(under, coverage);
      return;
    }
    if (!known[coverage]) {
      blended[coverage] = over(under, coverage);
      known[coverage] = true;
    }
    *px = blended[coverage];
  };
  uchar* const bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  const uchar* const maskBits = clip.mask.constBits();
  const qsizetype maskStride = clip.mask.bytesPerLine();
  const std::pair<int, int>* const whole = clip.whole.data();
  const auto line = [&](int y) __attribute__((always_inline)) { return reinterpret_cast<QRgb*>(bits + y * stride); };
  const auto blend = [&](int r, int c, int coverage) __attribute__((always_inline)) {
    if (coverage <= 0) return;
    const auto [lo, hi] = whole[r];
    unsigned cover = static_cast<unsigned>(std::min(coverage, 255));
    if (c < lo || c >= hi) cover = div255(cover * maskBits[r * maskStride + c]);
    blendOne(line(r) + c, cover);
  };
  // The area each crossed row of a column holds of the pieces that pass through it, and the
  // width of the pieces that end in the row above, which every row below holds whole.
  thread_local std::vector<double> areaBuffer, carryBuffer;
  areaBuffer.assign(static_cast<std::size_t>(std::max(rows, 1)), 0.0);
  carryBuffer.assign(areaBuffer.size(), 0.0);
  double* const area = areaBuffer.data();
  double* const carry = carryBuffer.data();
  // Below the outline most pixels are the plate's one colour, so the last blend is kept.
  QRgb lastUnder = 0, lastOver = over(0, 255);
  const auto cover = [&](int r, int c) __attribute__((always_inline)) {
    const auto [lo, hi] = whole[r];
    if (c < lo || c >= hi) {
      blend(r, c, 255);
      return;
    }
    QRgb* const px = line(r) + c;
    if (*px != lastUnder) {
      lastUnder = *px;
      lastOver = over(lastUnder, 255);
    }
    *px = lastOver;
  };
  // Each column's first row covered whole, or `rows` for a column not covered whole; and the
  // lowest of those first rows.
  thread_local std::vector<int> wholeFromBuffer;
  wholeFromBuffer.assign(static_cast<std::size_t>(std::max(0, c1 - c0)), rows);
  int* const wholeFrom = wholeFromBuffer.data();
  int deepest = 0;
  qsizetype k = 0;  // the segment [k, k + 1] that holds the column's left edge
  const qsizetype n = top.size();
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
      const double slope = dx > 0 ? (b.y() - a.y()) / dx : 0;
      const auto yAt = [&](double x) { return dx > 0 ? a.y() + (x - a.x()) * slope : b.y(); };
      const double ya = yAt(xa), yb = yAt(xb);
      if (count == 64) {
        // More corners in one column than this holds: merged into one straight piece.
        pieces[63] = pieceOf(pieces[63].ya, yb, pieces[63].len + (xb - xa));
      } else {
        pieces[count++] = pieceOf(ya, yb, xb - xa);
      }
      ymin = std::min({ymin, ya, yb});
      ymax = std::max({ymax, ya, yb});
    }
    if (count == 0) continue;
    double width = 0;
    for (int i = 0; i < count; ++i) width += pieces[i].len;
    const int firstRow = std::max(0, floorToInt(ymin));
    const int crossedEnd = std::min(rows, floorToInt(ymax) + 1);
    if (firstRow < crossedEnd) {
      // A piece holds part of a row only where it passes through it: rows above it hold none
      // of it, and the rows below it, down to the column's last crossed row, all of its width,
      // carried down from the row under it.
      std::fill(area + firstRow, area + crossedEnd, 0.0);
      std::fill(carry + firstRow, carry + crossedEnd, 0.0);
      for (int i = 0; i < count; ++i) {
        const Piece& piece = pieces[i];
        const int from = std::max(firstRow, floorToInt(piece.lo));
        const int through = std::min(crossedEnd, floorToInt(piece.hi) + 1);
        double above = fillAbove(piece, from);
        for (int r = from; r < through; ++r) {
          const double edge = fillAbove(piece, std::min(static_cast<double>(r + 1), bottom));
          area[r] += edge - above;
          above = edge;
        }
        if (through < crossedEnd) carry[through] += piece.len;
      }
      double carried = 0;
      for (int r = firstRow; r < crossedEnd; ++r) {
        carried += carry[r];
        const double held = area[r] + carried * (std::min(static_cast<double>(r + 1), bottom) - r);
        if (r >= rowBegin) blend(r, c, static_cast<int>(held * 256));
      }
    }
    // The rows below the outline that lie wholly above the bottom edge, covered by the
    // column's whole width: left for the passes below.
    const int from = std::max(crossedEnd, rowBegin);
    if (width >= 1) {
      wholeFrom[c - c0] = from;
      deepest = std::max(deepest, from);
    } else {
      for (int r = from; r < wholeRows; ++r) blend(r, c, static_cast<int>(width * 256));
    }
    // The row the bottom edge cuts, if it cuts one.
    for (int r = std::max(from, wholeRows); r < rows; ++r) {
      const double h = std::min(static_cast<double>(r + 1), bottom) - r;
      blend(r, c, static_cast<int>(h * width * 256));
    }
  }
  // Covered whole: down each column to a row `across` (the band where the outline wanders),
  // then the rows below it across, each the way memory runs best. `across` is where all but
  // the deepest few columns are covered whole: the line down to the bottom right corner, and
  // any bucket near zero, would otherwise push the whole fill into the slow direction; those
  // few are left out of the rows across one by one.
  thread_local std::vector<int> depths;
  depths.clear();
  for (int c = c0; c < c1; ++c) {
    if (wholeFrom[c - c0] < rows) depths.push_back(wholeFrom[c - c0]);
  }
  int across = std::min(deepest, wholeRows);
  if (!depths.empty()) {
    const auto at = depths.begin() + static_cast<std::ptrdiff_t>((depths.size() - 1) * 19 / 20);
    std::nth_element(depths.begin(), at, depths.end());
    across = std::min(*at, wholeRows);
  }
  // The columns the clip lets through whole in every row, which need no look at it.
  int openFrom = c0, openTo = c1;
  for (int r = 0; r < rows; ++r) {
    openFrom = std::max(openFrom, whole[r].first);
    openTo = std::min(openTo, whole[r].second);
  }
  const qsizetype step = stride / static_cast<qsizetype>(sizeof(QRgb));
  for (int c = c0; c < c1; ++c) {
    const int from = wholeFrom[c - c0];
    if (from >= across) continue;
    if (c < openFrom || c >= openTo) {
      for (int r = from; r < across; ++r) cover(r, c);
      continue;
    }
    QRgb* px = line(from) + c;
    for (int r = from; r < across; ++r, px += step) {
      const QRgb under = *px;
      if (under != lastUnder) {
        lastUnder = under;
        lastOver = over(lastUnder, 255);
      }
      *px = lastOver;
    }
  }
  // Below `across` every column covered whole is covered in every row: the columns between
  // the first and the last of them, unless one between is not.
  int w0 = c0, w1 = c1;
  while (w0 < c1 && wholeFrom[w0 - c0] >= rows) ++w0;
  while (w1 > w0 && wholeFrom[w1 - 1 - c0] >= rows) --w1;
  for (int r = across; r < wholeRows; ++r) {
    QRgb* const px = line(r);
    const auto [lo, hi] = whole[r];
    const int inFrom = std::clamp(lo, w0, w1), inTo = std::clamp(hi, inFrom, w1);
    for (int c = w0; c < inFrom; ++c) {
      if (wholeFrom[c - c0] <= r) blend(r, c, 255);
    }
    for (int c = inFrom; c < inTo; ++c) {
      if (wholeFrom[c - c0] > r) continue;
      const QRgb under = px[c];
      if (under != lastUnder) {
        lastUnder = under;
        lastOver = over(lastUnder, 255);
      }
      px[c] = lastOver;
    }
    for (int c = inTo; c < w1; ++c) {
      if (wholeFrom[c - c0] <= r) blend(r, c, 255);
    }
  }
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
    const Clip clip{plateMask_, plateWhole_};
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
  QWidget* const top = window();
  QBackingStore* const store = top->backingStore();
  QWindow* const handle = top->windowHandle();
  if (store == nullptr || handle == nullptr || !handle->isExposed() || !updatesEnabled() ||
      nativeParentWidget() != top || store->paintDevice() == nullptr ||
      store->paintDevice()->devType() != QInternal::Image) {
    return false;
  }
  const auto& image = *static_cast<const QImage*>(store->paintDevice());
  const qreal dpr = image.devicePixelRatio();
  if (dpr != std::floor(dpr) || dpr != frameImage_.devicePixelRatio() || image.format() != frameImage_.format()) return false;
  // Clipped by nothing on the way up (a scroll area's edge), under no effect, and under no
  // widget, opaque or not: a child of its own, or one stacked above it or above an ancestor.
  for (const QObject* child : children()) {
    // Checked for every object on the way up on every frame: the flag, not the meta-object.
    if (!child->isWidgetType()) continue;
    const auto* w = static_cast<const QWidget*>(child);
    if (w->isVisible() && region.intersects(w->geometry())) return false;
  }
  // The region stays in the view's coordinates; what it is checked against is brought into
  // them, and `offset` ends as the view's place in the window.
  const QRect bounds = region.boundingRect();
  QPoint offset;
  for (const QWidget* w = this;; w = w->parentWidget()) {
    if (w->graphicsEffect() != nullptr && w->graphicsEffect()->isEnabled()) return false;
    if (w == top) break;
    offset += w->pos();
    if (!w->parentWidget()->rect().translated(-offset).contains(bounds)) return false;
    const QObjectList& siblings = w->parentWidget()->children();
    for (auto it = siblings.begin() + siblings.indexOf(w) + 1; it != siblings.end(); ++it) {
      if (!(*it)->isWidgetType()) continue;
      const auto* above = static_cast<const QWidget*>(*it);
      if (above->isVisible() && !above->isWindow() && region.intersects(above->geometry().translated(-offset))) return false;
    }
  }
  const QRegion inWindow = region.translated(offset);
  if (!QRect(QPoint(0, 0), store->size()).contains(inWindow.boundingRect())) return false;
  store->beginPaint(inWindow);
  copyFrameInto(*static_cast<QImage*>(store->paintDevice()), offset, region);
  store->endPaint();
  store->flush(inWindow, handle);
  return true;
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
