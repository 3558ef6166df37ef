#include "ui/RingRaster.hpp"

#include <QRgba64>

#include <algorithm>
#include <climits>
#include <cmath>

namespace vesk::RingRaster {

namespace {

// x * a / 255 on each byte of x, rounded as the raster engine rounds it (its BYTE_MUL).
inline quint32 byteMul(quint32 x, quint32 a) {
  quint32 t = (x & 0xff00ffu) * a;
  t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
  x = ((x >> 8) & 0xff00ffu) * a;
  x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
  return x | t;
}

// `colour` with coverage `coverage` (1..255) over `dest`, as the raster engine's solid
// source-over does it for one span.
inline quint32 over(quint32 dest, quint32 colour, int coverage) {
  const quint32 c = coverage == 255 ? colour : byteMul(colour, static_cast<quint32>(coverage));
  return c + byteMul(dest, 255 - (c >> 24));
}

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
  const QRect area = clip & image.rect() & bounds(centre, outer);
  if (area.isEmpty() || outer <= inner || (colour >> 24) == 0) return;
  const double cx = centre.x();
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const double a = y - centre.y();
    const RowOfCircle outside(outer, a, a + 1);
    if (outside.empty()) continue;
    const RowOfCircle hole(inner, a, a + 1);
    Coverage out(outside, cx), in(hole, cx);
    auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
    // The pixels covered whole lie on the card's one colour: blended once for all of them.
    quint32 wholeFrom = 0, wholeTo = 0;
    bool wholeKnown = false;
    const int left = std::max(area.left(), out.touchedFrom());
    const int right = std::min(area.right(), out.touchedTo());
    for (int x = left; x <= right; ++x) {
      if (in.whole(x)) {
        x = in.wholeTo();  // the hole: nothing of the ring
        continue;
      }
      const int cover = level(out.at(x) - in.at(x));
      if (cover == 0) continue;
      quint32& pixel = line[x];
      if (cover == 255) {
        if (!wholeKnown || pixel != wholeFrom) {
          wholeFrom = pixel;
          wholeTo = over(pixel, colour, 255);
          wholeKnown = true;
        }
        pixel = wholeTo;
      } else {
        pixel = over(pixel, colour, cover);
      }
    }
  }
}

void blendOver(QImage& image, const QImage& sprite, QPoint at, const QRect& clip) {
  const QRect area = clip & image.rect() & QRect(at, sprite.size());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
    const auto* from = reinterpret_cast<const quint32*>(sprite.constScanLine(y - at.y())) - at.x();
    for (int x = area.left(); x <= area.right(); ++x) {
      const quint32 s = from[x];
      if (s >= 0xff000000u) {
        line[x] = s;
      } else if (s != 0) {
        line[x] = s + byteMul(line[x], 255 - (s >> 24));
      }
    }
  }
}

}  // namespace vesk::RingRaster
