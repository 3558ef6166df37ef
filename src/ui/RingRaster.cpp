#include "ui/RingRaster.hpp"

#include <QRgba64>

#include <algorithm>
#include <climits>
#include <cmath>

#include "ui/PixelBlend.hpp"

namespace vesk::RingRaster {

namespace {

// The share of a pixel covered, in the raster engine's coverage levels: its cells' area is
// taken in 1/256ths of a pixel, rounded down, a whole pixel at 255.
inline int level(double area) {
  if (area <= 0) return 0;
  return std::min(255, static_cast<int>(area * 256));
}

// One row of pixels, [a, b) below the centre of a circle of radius r (a, b relative to the
// centre; b = a + 1). Over the row, a column u (relative to the centre) is covered over
// L(u) = the length of [a, b) inside the circle, which is a sum of one or two terms
// clamp(h(u), lo, hi) - lo with h(u) = sqrt(r^2 - u^2): one for a row wholly above or below the
// centre, two for the row through it. integral(u) is the area from column 0 to u; a pixel's
// coverage is the difference at its two sides.
class RowOfCircle {
 public:
  RowOfCircle(double r, double a, double b) : r_(r), r2_(r * r) {
    if (r <= 0 || a >= r || b <= -r) return;
    if (a >= 0) {
      add(a, b);
    } else if (b <= 0) {
      add(-b, -a);
    } else {
      add(0, b);
      add(0, -a);
    }
    const double near = a < 0 && b > 0 ? 0 : std::min(std::abs(a), std::abs(b));
    const double far = std::max(std::abs(a), std::abs(b));
    reach_ = std::sqrt(std::max(0.0, r2_ - near * near));
    whole_ = far < r ? std::sqrt(r2_ - far * far) : -1;
  }

  bool empty() const { return terms_ == 0; }
  // Columns |u| < reach() are touched; columns |u| <= whole() have the row's height covered.
  double reach() const { return reach_; }
  double whole() const { return whole_; }

  double integral(double u) const {
    const double t = std::abs(u);
    double sum = 0;
    for (int i = 0; i < terms_; ++i) {
      const Term& k = term_[i];
      double v;
      if (t <= k.sHi) {
        v = k.hi * t;
      } else if (t <= k.sLo) {
        v = k.hi * k.sHi + h(t) - k.hAtHi;
      } else {
        v = k.hi * k.sHi + k.hAtLo - k.hAtHi + k.lo * (t - k.sLo);
      }
      sum += v - k.lo * t;
    }
    return u < 0 ? -sum : sum;
  }

 private:
  struct Term {
    double lo, hi;  // the clamp's ends
    double sLo, sHi;  // the columns where h(u) meets them
    double hAtLo, hAtHi;  // h's integral at those columns
  };

  // The integral of sqrt(r^2 - u^2) from 0 to t (0 <= t <= r).
  double h(double t) const {
    return 0.5 * (t * std::sqrt(std::max(0.0, r2_ - t * t)) + r2_ * std::asin(std::min(1.0, t / r_)));
  }

  void add(double lo, double hi) {
    if (lo >= r_) return;
    Term& k = term_[terms_++];
    k.lo = lo;
    k.hi = hi;
    k.sLo = std::sqrt(r2_ - lo * lo);
    k.sHi = hi < r_ ? std::sqrt(r2_ - hi * hi) : 0;
    k.hAtLo = h(k.sLo);
    k.hAtHi = h(k.sHi);
  }

  double r_, r2_;
  Term term_[2]{};
  int terms_ = 0;
  double reach_ = -1, whole_ = -1;
};

// Walks a row's pixels left to right, each pixel's side shared with the next.
class Coverage {
 public:
  Coverage(const RowOfCircle& row, double cx) : row_(row), cx_(cx) {
    if (row.empty()) return;
    touchedFrom_ = static_cast<int>(std::floor(cx - row.reach()));
    touchedTo_ = static_cast<int>(std::ceil(cx + row.reach())) - 1;
    if (row.whole() >= 0) {
      wholeFrom_ = static_cast<int>(std::ceil(cx - row.whole()));
      wholeTo_ = static_cast<int>(std::floor(cx + row.whole())) - 1;
    }
  }

  int touchedFrom() const { return touchedFrom_; }
  int touchedTo() const { return touchedTo_; }
  bool whole(int x) const { return x >= wholeFrom_ && x <= wholeTo_; }
  bool touches(int x) const { return x >= touchedFrom_ && x <= touchedTo_; }
  int wholeTo() const { return wholeTo_; }

  double at(int x) {
    if (x < touchedFrom_ || x > touchedTo_) return 0;
    if (whole(x)) return 1;
    const double left = x == sideAt_ ? side_ : row_.integral(x - cx_);
    side_ = row_.integral(x + 1 - cx_);
    sideAt_ = x + 1;
    return side_ - left;
  }

 private:
  const RowOfCircle& row_;
  double cx_;
  int touchedFrom_ = INT_MAX, touchedTo_ = INT_MIN;
  int wholeFrom_ = INT_MAX, wholeTo_ = INT_MIN;
  int sideAt_ = INT_MIN;
  double side_ = 0;
};

// `colour` over a run of pixels it covers whole. They mostly hold one colour (the card's), so
// the blend is worked out once per colour met.
void solidSpan(quint32* pixels, int count, quint32 colour) {
  quint32 from = pixels[0], to = sourceOver(from, colour, 255);
  for (int i = 0; i < count; ++i) {
    if (pixels[i] != from) {
      from = pixels[i];
      to = sourceOver(from, colour, 255);
    }
    pixels[i] = to;
  }
}

// Goes along the pixels [from, to] of one row of a ring (the circle `outside` less `hole`),
// calling run(first, last, coverage) for each solid span and each edge pixel the ring covers;
// the hole and the pixels outside are passed over.
template <class Run>
void walkRow(const RowOfCircle& outside, const RowOfCircle& hole, double cx, int from, int to, Run&& run) {
  if (outside.empty()) return;
  Coverage out(outside, cx), in(hole, cx);
  const int left = std::max(from, out.touchedFrom());
  const int right = std::min(to, out.touchedTo());
  for (int x = left; x <= right;) {
    if (in.whole(x)) {
      x = in.wholeTo() + 1;
      continue;
    }
    if (out.whole(x) && !in.touches(x)) {
      int end = std::min(right, out.wholeTo());
      if (x < in.touchedFrom()) end = std::min(end, in.touchedFrom() - 1);
      run(x, end, 255);
      x = end + 1;
      continue;
    }
    const int cover = level(out.at(x) - in.at(x));
    if (cover > 0) run(x, x, cover);
    ++x;
  }
}

}  // namespace

quint32 solidColour(const QColor& color, double opacity) {
  const QRgba64 c = color.rgba64();
  // The painter keeps its opacity in 256ths, cut off rather than rounded.
  const auto alpha256 = static_cast<quint32>(std::clamp(opacity, 0.0, 1.0) * 256);
  const auto alpha = static_cast<quint16>((c.alpha() * alpha256) >> 8);
  return QRgba64::fromRgba64(c.red(), c.green(), c.blue(), alpha).premultiplied().toArgb32();
}

QRect bounds(QPointF centre, double outer) {
  const int left = static_cast<int>(std::floor(centre.x() - outer));
  const int top = static_cast<int>(std::floor(centre.y() - outer));
  const int right = static_cast<int>(std::ceil(centre.x() + outer));
  const int bottom = static_cast<int>(std::ceil(centre.y() + outer));
  return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

void blendRing(QImage& image, QPointF centre, double inner, double outer, quint32 colour, const QRect& clip) {
  const QRect reach = image.rect() & bounds(centre, outer);
  const QRect area = clip & reach;
  if (area.isEmpty() || outer <= inner || (colour >> 24) == 0) return;
  const double cx = centre.x();
  // Pixels [from, to] of a row (clipped to the area) given one coverage.
  auto paint = [&](quint32* line, int from, int to, int cover) {
    from = std::max(from, area.left());
    to = std::min(to, area.right());
    if (from > to) return;
    if (cover == 255) {
      solidSpan(line + from, to - from + 1, colour);
    } else {
      for (int x = from; x <= to; ++x) line[x] = sourceOver(line[x], colour, static_cast<unsigned>(cover));
    }
  };
  // A circle centred on a pixel's corner or middle down is the same in its two halves, and
  // across too in its four quarters: the coverage of each pixel of one is worked out once and
  // put in each place, mirrored about the centre (row y mirrors to my - y, column x to mx - x).
  const double twiceX = 2 * centre.x(), twiceY = 2 * centre.y();
  if (twiceY != std::round(twiceY)) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
      const double a = y - centre.y();
      auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
      walkRow(RowOfCircle(outer, a, a + 1), RowOfCircle(inner, a, a + 1), cx, area.left(), area.right(),
              [&](int from, int to, int cover) { paint(line, from, to, cover); });
    }
    return;
  }
  // The first row below the centre: the one that mirrors onto itself or further down.
  const int my = static_cast<int>(std::lround(twiceY)) - 1;
  const int firstRow = static_cast<int>(std::ceil(my / 2.0));
  // Centred on a pixel's corner or middle across too, each row's right half is worked out and
  // mirrored to the left (column x to mx - x); otherwise (a trigger's dot, on its row but
  // anywhere across) the whole row is.
  const bool across = twiceX == std::round(twiceX);
  const int mx = static_cast<int>(std::lround(twiceX)) - 1;
  // The rows and columns worked out run to the circle's own edge, not the image's: one cut off
  // by the image may mirror onto one inside it.
  const QRect circle = bounds(centre, outer);
  const int firstColumn = across ? static_cast<int>(std::ceil(mx / 2.0)) : area.left();
  const int lastColumn = across ? circle.right() : area.right();
  for (int y = std::max(firstRow, circle.top()); y <= circle.bottom(); ++y) {
    const int mirrorY = my - y;
    const bool here = y >= area.top() && y <= area.bottom();
    const bool there = mirrorY != y && mirrorY >= area.top() && mirrorY <= area.bottom();
    if (!here && !there) continue;
    const double a = y - centre.y();
    auto* line = here ? reinterpret_cast<quint32*>(image.scanLine(y)) : nullptr;
    auto* mirrorLine = there ? reinterpret_cast<quint32*>(image.scanLine(mirrorY)) : nullptr;
    walkRow(RowOfCircle(outer, a, a + 1), RowOfCircle(inner, a, a + 1), cx, firstColumn, lastColumn,
            [&](int from, int to, int cover) {
              // The mirrored columns, without the middle column when it mirrors onto itself.
              const int mirrorFrom = mx - to, mirrorTo = std::min(mx - from, firstColumn - 1);
              for (quint32* l : {line, mirrorLine}) {
                if (l == nullptr) continue;
                paint(l, from, to, cover);
                if (across) paint(l, mirrorFrom, mirrorTo, cover);
              }
            });
  }
}

void blendOver(QImage& image, const QImage& sprite, QPoint at, const QRect& clip, unsigned alpha) {
  if (alpha == 0) return;
  const QRect area = clip & image.rect() & QRect(at, sprite.size());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
    const auto* from = reinterpret_cast<const quint32*>(sprite.constScanLine(y - at.y())) - at.x();
    for (int x = area.left(); x <= area.right(); ++x) {
      const quint32 s = alpha >= 255 ? from[x] : byteMul(from[x], alpha);
      if (s >= 0xff000000u) {
        line[x] = s;
      } else if (s != 0) {
        line[x] = s + byteMul(line[x], 255 - (s >> 24));
      }
    }
  }
}

}  // namespace vesk::RingRaster
