#include "settings/monitor/MarkFill.hpp"

#include <QPointF>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "ui/RingRaster.hpp"

namespace vesk {
namespace {

// The raster engine's 16.16 fixed point, held in 64 bits.
using Fixed = std::int64_t;
constexpr Fixed kOne = 65536;

// A double to 16.16, truncated toward zero as the engine converts, held to the type's range.
inline Fixed toFixed(double v) {
  const double t = v * static_cast<double>(kOne);
  if (t > static_cast<double>(std::numeric_limits<Fixed>::max())) return std::numeric_limits<Fixed>::max();
  if (t < static_cast<double>(std::numeric_limits<Fixed>::min())) return std::numeric_limits<Fixed>::min();
  return static_cast<Fixed>(t);
}

inline Fixed fixedMul(Fixed a, Fixed b) { return (a * b) >> 16; }

// Two values the engine takes for one on its 1/64-pixel grid.
inline bool sameOnGrid(double a, double b) { return static_cast<int>((b - a) * 64.) == 0; }

// Coverage 1 to 255 of the pixel `px` at (x, y) blended, scaled by the plate where it does not
// let the pixel through whole (`mask` is the plate's coverage of row y).
inline void blendPixel(QRgb* px, const uchar* mask, std::pair<int, int> whole, int x, QRgb color, unsigned coverage) {
  if (x < whole.first || x >= whole.second) coverage = div255(coverage * mask[x]);
  if (coverage == 0) return;
  *px = sourceOver(*px, color, coverage);
}

}  // namespace

QRect plateBounds(const FillClip& plate, const QRect& rect) {
  int left = rect.right() + 1, right = rect.left() - 1, top = rect.bottom() + 1, bottom = rect.top() - 1;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    const uchar* m = plate.mask.constScanLine(y);
    int first = rect.left();
    while (first <= rect.right() && m[first] == 0) ++first;
    if (first > rect.right()) continue;
    int last = rect.right();
    while (m[last] == 0) --last;
    left = std::min(left, first);
    right = std::max(right, last);
    top = std::min(top, y);
    bottom = y;
  }
  return left <= right ? QRect(QPoint(left, top), QPoint(right, bottom)) : QRect();
}

void fillMark(QImage& image, const QRectF& rect, double dpr, const QColor& ink, const FillClip& plate, const QRect& bounds,
              const QRect& only) {
  const QRgb color = enginePixel(ink);
  // The engine fills an antialiased rectangle as a thick line from the middle of its left edge
  // to the middle of its right one, as wide as the rectangle is high; each step below is the
  // engine's own, in its order, since a rounding that differs moves a pixel's coverage by a
  // level. A colour of no alpha the engine does not draw; nor does this.
  if (qAlpha(color) == 0 || bounds.isEmpty() || only.isEmpty()) return;
  const QRectF nr = rect.normalized();
  if (nr.isEmpty()) return;
  const QTransform toDevice = QTransform::fromScale(dpr, dpr);
  const QPointF a = toDevice.map((nr.topLeft() + nr.bottomLeft()) * 0.5);
  const QPointF b = toDevice.map((nr.topRight() + nr.bottomRight()) * 0.5);
  double width = nr.height() / nr.width();
  if (a == b || !(width > 0.0)) return;

  // The line cut to the clip's bounds, widened by half the line's width across it.
  QPointF pa = a, pb = b;
  const QPointF offs = QPointF(std::abs(b.y() - a.y()), std::abs(b.x() - a.x())) * width * 0.5;
  const QRectF clip(QPointF(bounds.topLeft()) - offs, QPointF(bounds.bottomRight() + QPoint(1, 1)) + offs);
  if (!clip.contains(pa) || !clip.contains(pb)) {
    double t1 = 0, t2 = 1;
    const double o[2] = {pa.x(), pa.y()};
    const double d[2] = {pb.x() - pa.x(), pb.y() - pa.y()};
    const double low[2] = {clip.left(), clip.top()};
    const double high[2] = {clip.right(), clip.bottom()};
    for (int i = 0; i < 2; ++i) {
      if (d[i] == 0) {
        if (o[i] <= low[i] || o[i] >= high[i]) return;
        continue;
      }
      const double inverse = 1 / d[i];
      double tLow = (low[i] - o[i]) * inverse, tHigh = (high[i] - o[i]) * inverse;
      if (tLow > tHigh) std::swap(tLow, tHigh);
      t1 = std::max(t1, tLow);
      t2 = std::min(t2, tHigh);
      if (t1 >= t2) return;
    }
    const QPointF from = pa + (pb - pa) * t1, to = pa + (pb - pa) * t2;
    pa = from;
    pb = to;
  }
  {
    const QPointF d0 = a - b;
    const double w0 = d0.x() * d0.x() + d0.y() * d0.y();
    const QPointF d = pa - pb;
    const double w = d.x() * d.x() + d.y() * d.y();
    if (w == 0) return;
    width *= std::sqrt(w0 / w);
  }
  // A level line turned upright: the same rectangle, now from the middle of its top edge to
  // the middle of its bottom one.
  if (!sameOnGrid(pa.y(), pb.y())) return;  // not a rectangle on the axes: never one of ours
  {
    const double x = (pa.x() + pb.x()) * 0.5;
    const double dx = std::abs(pb.x() - pa.x()) * 0.5;
    const double y = pa.y();
    const double dy = width * dx;
    pa = QPointF(x, y - dy);
    pb = QPointF(x, y + dy);
    width = 1 / width;
  }
  if (!sameOnGrid(pa.x(), pb.x())) return;
  if (pa.y() > pb.y()) std::swap(pa, pb);
  const double halfWidth = 0.5 * width * (pb.y() - pa.y());
  const double left = std::clamp(pa.x() - halfWidth, double(bounds.left()), double(bounds.right() + 1));
  const double right = std::clamp(pa.x() + halfWidth, double(bounds.left()), double(bounds.right() + 1));
  const double top = std::clamp(pa.y(), double(bounds.top()), double(bounds.bottom() + 1));
  const double bottom = std::clamp(pb.y(), double(bounds.top()), double(bounds.bottom() + 1));
  if (sameOnGrid(left, right) || sameOnGrid(top, bottom)) return;

  // Across: the first column's share, the columns covered whole, the last column's share; each
  // times 255, in 16.16.
  const int iLeft = static_cast<int>(left), iRight = static_cast<int>(right);
  const Fixed leftWidth = Fixed(iLeft + 1) * kOne - toFixed(left);
  const Fixed rightWidth = toFixed(right) - Fixed(iRight) * kOne;
  struct Run {
    int x, len;
    Fixed coverage;
  } runs[3];
  int n = 0;
  if (iLeft == iRight) {
    runs[n++] = {iLeft, 1, (leftWidth == kOne ? rightWidth : leftWidth + rightWidth - kOne) * 255};
  } else {
    runs[n++] = {iLeft, 1, leftWidth * 255};
    if (leftWidth == kOne) {
      runs[0].len = iRight - iLeft;
    } else if (iRight - iLeft > 1) {
      runs[n++] = {iLeft + 1, iRight - iLeft - 1, Fixed(255) * kOne};
    }
    if (rightWidth != 0) runs[n++] = {iRight, 1, rightWidth * 255};
  }
  // Down: each row's share of its height, times each column's. (The rows are reached from the
  // image's bits: scanLine() asks on every call whether the image must be detached.)
  uchar* const bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  const Fixed yTop = toFixed(top), yBottom = toFixed(bottom);
  const int firstRow = static_cast<int>(top), lastRow = static_cast<int>(bottom);
  for (int y = std::max(firstRow, only.top()); y <= lastRow && y <= bounds.bottom() && y <= only.bottom(); ++y) {
    const Fixed rowTop = Fixed(y) * kOne;
    const Fixed rowHeight = std::min(rowTop + kOne, yBottom) - std::max(rowTop, yTop);
    for (int i = 0; i < n; ++i) {
      const Fixed c = fixedMul(rowHeight, runs[i].coverage) >> 16;
      if (c <= 0 || runs[i].len <= 0) continue;
      const auto coverage = static_cast<unsigned>(c);
      const int x0 = std::max(runs[i].x, only.left()), x1 = std::min(runs[i].x + runs[i].len, only.right() + 1);
      const std::pair<int, int> whole = plate.whole[static_cast<std::size_t>(y)];
      const auto [lo, hi] = whole;
      QRgb* line = reinterpret_cast<QRgb*>(bits + y * stride);
      const uchar* mask = plate.mask.constScanLine(y);
      const QRgb src = coverage == 255 ? color : byteMul(color, coverage);
      const unsigned keep = 255 - qAlpha(src);
      for (int x = x0; x < x1; ++x) {
        if (x < lo || x >= hi) {
          blendPixel(line + x, mask, whole, x, color, coverage);
        } else {
          line[x] = src + byteMul(line[x], keep);
        }
      }
    }
  }
}

void DotCoverage::fill(QImage& image, const QRectF& dot, const QColor& ink, const FillClip& plate, const QRect& only) {
  const QRgb color = enginePixel(ink);
  if (qAlpha(color) == 0 || only.isEmpty() || dot.isEmpty()) return;
  const double dpr = image.devicePixelRatio();
  const QPointF centre = dot.center() * dpr;
  const double radius = dot.width() / 2 * dpr;
  const QRect box = RingRaster::bounds(centre, radius) & image.rect();
  if (box.isEmpty()) return;
  // A dot is drawn in every rectangle of the frame it meets, the same each time: the one last
  // worked out is still there. White over nothing leaves the coverage in every channel.
  // The box as well as the dot: the image's edge may cut the box, and a larger image that
  // cuts it less needs the coverage of more of the dot.
  if (!drawn_ || dot != drawnDot_ || dpr != drawnRatio_ || box != QRect(scratchOrigin_, drawnSize_)) {
    if (scratch_.width() < box.width() || scratch_.height() < box.height()) {
      scratch_ = QImage(box.size().expandedTo(scratch_.size()), QImage::Format_ARGB32_Premultiplied);
    }
    scratch_.fill(Qt::transparent);
    scratchOrigin_ = box.topLeft();
    drawnSize_ = box.size();
    RingRaster::blendRing(scratch_, centre - QPointF(scratchOrigin_), 0, radius, 0xffffffffu, scratch_.rect());
    drawn_ = true;
    drawnDot_ = dot;
    drawnRatio_ = dpr;
  }
  const QRect area = box & only;
  if (area.isEmpty()) return;
  uchar* const bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const QRgb* cover = reinterpret_cast<const QRgb*>(scratch_.constScanLine(y - scratchOrigin_.y()));
    QRgb* line = reinterpret_cast<QRgb*>(bits + y * stride);
    const uchar* mask = plate.mask.constScanLine(y);
    const std::pair<int, int> whole = plate.whole[static_cast<std::size_t>(y)];
    for (int x = area.left(); x <= area.right(); ++x) {
      const unsigned c = qAlpha(cover[x - scratchOrigin_.x()]);
      if (c != 0) blendPixel(line + x, mask, whole, x, color, c);
    }
  }
}

}  // namespace vesk
