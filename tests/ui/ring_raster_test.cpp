// The hand-drawn rings and discs against QPainter's antialiased ellipses, over the sizes,
// opacities and places the try-it ring uses, at 1x and 2x: pixels away from an edge have
// QPainter's very bytes; pixels an edge crosses differ by at most a few levels (QPainter
// flattens the circle into chords that lie a little inside it and counts coverage on a
// 1/64-pixel grid). A ring put half a pixel off, a radius a quarter of a pixel off or an
// opacity a few percent off breaks those bounds. Source-over of a premultiplied sprite equals
// QPainter's own drawImage.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "QtTestApp.hpp"
#include "ui/RingRaster.hpp"

namespace vesk {
namespace {

const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new vesk::testing::QtTestApp);

constexpr int kEdgeBound = 4;  // levels an edge pixel may differ by, on any channel

struct Shape {
  double cx, cy;  // pixels
  double inner, outer;
  QColor color;
  double opacity;
};

// QPainter's drawing of the shape as a view draws it: a stroked circle for a ring, a filled
// one for a disc.
void paintWithQt(QImage& image, const Shape& s) {
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(s.opacity);
  const QPointF c(s.cx, s.cy);
  if (s.inner > 0) {
    p.setPen(QPen(s.color, s.outer - s.inner));
    p.setBrush(Qt::NoBrush);
    const double mid = (s.inner + s.outer) / 2;
    p.drawEllipse(c, mid, mid);
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(s.color);
    p.drawEllipse(c, s.outer, s.outer);
  }
}

void paintByHand(QImage& image, const Shape& s) {
  RingRaster::blendRing(image, QPointF(s.cx, s.cy), s.inner, s.outer, RingRaster::solidColour(s.color, s.opacity),
                        image.rect());
}

int channelDifference(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                   std::abs(qAlpha(a) - qAlpha(b))});
}

struct Difference {
  int inside = 0;      // pixels away from the edges that differ
  int edgeWorst = 0;   // the largest difference at an edge
  int edgeChanged = 0; // edge pixels that differ
  int edges = 0;       // edge pixels
};

// Where `theirs` and `ours` differ, pixels more than 1.5 px from both circles counted apart.
Difference compare(const QImage& theirs, const QImage& ours, const Shape& s) {
  Difference d;
  for (int y = 0; y < theirs.height(); ++y) {
    for (int x = 0; x < theirs.width(); ++x) {
      const double r = std::hypot(x + 0.5 - s.cx, y + 0.5 - s.cy);
      const bool edge = std::abs(r - s.outer) < 1.5 || (s.inner > 0 && std::abs(r - s.inner) < 1.5);
      const int diff = channelDifference(theirs.pixel(x, y), ours.pixel(x, y));
      if (edge) {
        ++d.edges;
        d.edgeChanged += diff > 0 ? 1 : 0;
        d.edgeWorst = std::max(d.edgeWorst, diff);
      } else if (diff > 0) {
        ++d.inside;
      }
    }
  }
  return d;
}

QImage surface(int side, QColor colour, QImage::Format format) {
  QImage image(side, side, format);
  image.fill(colour);
  return image;
}

// The try-it ring's shapes at pulse p, 1x or 2x, its centre on a whole or half pixel.
std::vector<Shape> ringShapes(double pulse, double scale, double frac) {
  const QColor amber(0xF5, 0xA6, 0x23);
  const double c = 64 * scale + frac;
  const double ring = 1 + 0.45 * pulse, disc = 1 + 0.12 * pulse;
  QColor ringColour = amber, discColour = amber;
  ringColour.setAlphaF(0.35f);
  discColour.setAlphaF(static_cast<float>(0.18 + 0.5 * pulse));
  return {{c, c, 40 * ring * scale, 42 * ring * scale, ringColour, 0.2 + 0.8 * pulse},
          {c, c, 0, 32 * disc * scale, discColour, 1.0}};
}

TEST(RingRaster, SolidColourIsTheRasterEnginesOwn) {
  for (int alpha = 0; alpha <= 255; alpha += 5) {
    for (double opacity = 0; opacity <= 1.0001; opacity += 0.0375) {
      QColor c(0xF5, 0xA6, 0x23);
      c.setAlphaF(static_cast<float>(alpha / 255.0));
      QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
      probe.fill(Qt::transparent);
      {
        QPainter p(&probe);
        p.setOpacity(opacity);
        p.fillRect(QRect(0, 0, 1, 1), c);
      }
      EXPECT_EQ(probe.pixel(0, 0), RingRaster::solidColour(c, opacity)) << "alpha " << alpha << " opacity " << opacity;
    }
  }
}

// The share of each pixel a shape covers, as QPainter and as the hand drawing give it: white
// at full opacity over black.
struct Covers {
  QImage theirs, ours;
};
Covers covers(const Shape& s, int side) {
  Shape white = s;
  white.color = Qt::white;
  white.opacity = 1;
  Covers c{surface(side, Qt::black, QImage::Format_ARGB32_Premultiplied), QImage()};
  c.ours = c.theirs;
  paintWithQt(c.theirs, white);
  paintByHand(c.ours, white);
  return c;
}

// How the hand-drawn edges sit against QPainter's, per circle: the largest difference in any
// pixel's coverage, and the mean distance the hand-drawn edge lies further out than QPainter's
// (the coverage gained along the circle, over its length).
struct EdgeFit {
  int worst = 0;
  double shift = 0;  // pixels
};
struct ShapeFit {
  EdgeFit outer, inner;
};
ShapeFit fit(const Covers& c, const Shape& s) {
  ShapeFit f;
  double outerSum = 0, innerSum = 0;
  for (int y = 0; y < c.theirs.height(); ++y) {
    for (int x = 0; x < c.theirs.width(); ++x) {
      const int d = qRed(c.ours.pixel(x, y)) - qRed(c.theirs.pixel(x, y));
      const double r = std::hypot(x + 0.5 - s.cx, y + 0.5 - s.cy);
      if (s.inner <= 0 || std::abs(r - s.outer) < std::abs(r - s.inner)) {
        f.outer.worst = std::max(f.outer.worst, std::abs(d));
        outerSum += d;
      } else {
        f.inner.worst = std::max(f.inner.worst, std::abs(d));
        innerSum -= d;  // covering more at the hole's edge is lying further in
      }
    }
  }
  f.outer.shift = outerSum / 255 / (2 * M_PI * s.outer);
  if (s.inner > 0) f.inner.shift = innerSum / 255 / (2 * M_PI * s.inner);
  return f;
}

// QPainter's circle is flattened into chords and its ring is the stroker's offset curves, on a
// 1/64-pixel grid: at the try-it ring's sizes its edges lie up to 0.35 pixels off the true
// circles, on average inside the ring (its outer edge up to 0.13 px in, the hole's edge up to
// 0.1 px out). The bounds hold those and fail a circle drawn half a pixel off or a quarter of
// a pixel too wide or narrow.
constexpr int kCoverBound = 110;  // coverage levels of 255, any pixel
// How far out the hand-drawn edge may lie on average, in pixels: outer edge, hole's edge.
constexpr double kOuterShiftLow = -0.03, kOuterShiftHigh = 0.16;
constexpr double kInnerShiftLow = -0.13, kInnerShiftHigh = 0.03;

std::string faultsOf(const ShapeFit& f, bool ring) {
  std::string faults;
  auto check = [&](const EdgeFit& e, const char* which, double low, double high) {
    if (e.worst > kCoverBound) faults += std::string(which) + " edge: a pixel " + std::to_string(e.worst) + " levels off; ";
    if (e.shift < low || e.shift > high) {
      faults += std::string(which) + " edge: " + std::to_string(e.shift) + " px out on average; ";
    }
  };
  check(f.outer, "outer", kOuterShiftLow, kOuterShiftHigh);
  if (ring) check(f.inner, "inner", kInnerShiftLow, kInnerShiftHigh);
  return faults;
}

TEST(RingRaster, EdgesLieWhereQPainterPutsThemWithinItsFlattening) {
  EdgeFit widest;
  double lowest = 1, highest = -1;
  for (const double scale : {1.0, 2.0}) {
    for (const double frac : {0.0, 0.5, 0.3}) {
      for (int step = 0; step <= 20; ++step) {
        const double pulse = step / 20.0;
        for (const Shape& s : ringShapes(pulse, scale, frac)) {
          const ShapeFit f = fit(covers(s, static_cast<int>(128 * scale)), s);
          const std::string what = "scale " + std::to_string(scale) + " centre +" + std::to_string(frac) + " pulse " +
                                   std::to_string(pulse) + (s.inner > 0 ? " ring" : " disc");
          EXPECT_EQ(faultsOf(f, s.inner > 0), "") << what;
          for (const EdgeFit& e : {f.outer, f.inner}) {
            widest.worst = std::max(widest.worst, e.worst);
            lowest = std::min(lowest, e.shift);
            highest = std::max(highest, e.shift);
          }
        }
      }
    }
  }
  std::printf("coverage: worst pixel %d levels, mean edge shift %.3f..%.3f px\n", widest.worst, lowest, highest);
}

// The same bounds catch a shape drawn in the wrong place or size.
TEST(RingRaster, TheEdgeBoundsRejectAMisplacedOrMisSizedCircle) {
  struct Fault {
    const char* what;
    double dx, dInner, dOuter;
  };
  const Fault faults[] = {
      {"half a pixel to the right", 0.5, 0, 0},
      {"outer edge a quarter pixel out", 0, 0, 0.25},
      {"outer edge a quarter pixel in", 0, 0, -0.25},
      {"hole a quarter pixel wider", 0, 0.25, 0},
      {"whole ring a quarter pixel out", 0, 0.25, 0.25},
  };
  for (const double scale : {1.0, 2.0}) {
    for (const double pulse : {0.0, 0.5, 1.0}) {
      for (const Fault& fault : faults) {
        for (const Shape& right : ringShapes(pulse, scale, 0.5)) {
          if (right.inner <= 0 && fault.dInner != 0) continue;
          Shape wrong = right;
          wrong.cx += fault.dx;
          if (wrong.inner > 0) wrong.inner += fault.dInner;
          wrong.outer += fault.dOuter;
          // QPainter draws the right shape, the hand the wrong one.
          Covers c = covers(right, static_cast<int>(128 * scale));
          c.ours = surface(c.theirs.width(), Qt::black, QImage::Format_ARGB32_Premultiplied);
          paintByHand(c.ours, Shape{wrong.cx, wrong.cy, wrong.inner, wrong.outer, Qt::white, 1});
          EXPECT_NE(faultsOf(fit(c, right), right.inner > 0), "")
              << fault.what << ", scale " << scale << " pulse " << pulse << (right.inner > 0 ? " ring" : " disc");
        }
      }
    }
  }
}

// In the colours and opacities of the try-it ring, on both appearances' card: what lies away
// from an edge has QPainter's bytes, an edge pixel at most kEdgeLevels levels off.
constexpr int kEdgeLevels = 28;

TEST(RingRaster, InkedShapesHaveQPaintersBytesAwayFromTheEdges) {
  int worst = 0, changed = 0, edges = 0;
  for (const double scale : {1.0, 2.0}) {
    for (const double frac : {0.0, 0.5}) {
      for (const QColor& under : {QColor(0xFF, 0xFF, 0xFF), QColor(0x1E, 0x1E, 0x1E)}) {
        for (int step = 0; step <= 20; ++step) {
          const double pulse = step / 20.0;
          for (const Shape& s : ringShapes(pulse, scale, frac)) {
            QImage theirs = surface(static_cast<int>(128 * scale), under, QImage::Format_ARGB32_Premultiplied);
            QImage ours = theirs;
            paintWithQt(theirs, s);
            paintByHand(ours, s);
            const Difference d = compare(theirs, ours, s);
            const std::string what = "scale " + std::to_string(scale) + " centre +" + std::to_string(frac) + " pulse " +
                                     std::to_string(pulse) + (s.inner > 0 ? " ring" : " disc") + " on " +
                                     under.name().toStdString();
            EXPECT_EQ(d.inside, 0) << what;
            EXPECT_LE(d.edgeWorst, kEdgeLevels) << what;
            worst = std::max(worst, d.edgeWorst);
            changed += d.edgeChanged;
            edges += d.edges;
          }
        }
      }
    }
  }
  std::printf("edge pixels: %d, changed %d, worst %d levels\n", edges, changed, worst);
}

// A clip keeps every pixel outside it and gives those inside what the whole drawing gives
// them, whether the circle's quarters are mirrored (centre on a pixel's corner or middle), its
// rows only (so down but not across), or neither.
TEST(RingRaster, AClipLeavesThePixelsOutsideItAlone) {
  const QRect clips[] = {QRect(10, 10, 40, 30), QRect(70, 0, 58, 128), QRect(0, 66, 128, 5), QRect(63, 63, 2, 2)};
  const QPointF centres[] = {{64.0, 65.0}, {64.5, 64.5}, {64.3, 64.7}, {64.3, 64.5}, {63.8, 64.0}};
  for (const QPointF centre : centres) {
    for (const Shape& s : ringShapes(0.6, 1.0, 0)) {
      QImage whole = surface(128, QColor(0x1E, 0x1E, 0x1E), QImage::Format_ARGB32_Premultiplied);
      const QImage before = whole;
      Shape placed = s;
      placed.cx = centre.x();
      placed.cy = centre.y();
      paintByHand(whole, placed);
      for (const QRect& clip : clips) {
        QImage clipped = before;
        RingRaster::blendRing(clipped, QPointF(placed.cx, placed.cy), placed.inner, placed.outer,
                              RingRaster::solidColour(placed.color, placed.opacity), clip);
        int wrong = 0;
        for (int y = 0; y < 128; ++y) {
          for (int x = 0; x < 128; ++x) {
            wrong += clipped.pixel(x, y) != (clip.contains(x, y) ? whole : before).pixel(x, y) ? 1 : 0;
          }
        }
        EXPECT_EQ(wrong, 0) << "centre " << placed.cx << "," << placed.cy << (s.inner > 0 ? " ring" : " disc") << " clip "
                            << clip.x() << "," << clip.y() << " " << clip.width() << "x" << clip.height();
      }
    }
  }
}

// Rows (and columns) mirrored about a centre on a pixel's corner or middle get the bytes they
// get worked out one by one (a centre a hair off is drawn so), also where the image's edge cuts
// the circle on the side the mirror is taken from.
TEST(RingRaster, MirroredRowsAreTheRowsWorkedOutOneByOne) {
  for (const double cy : {64.0, 64.5, 6.5, 13.0, 121.5, 127.0}) {
    for (const double cx : {64.3, 63.77, 10.05, 125.5, 127.0, 64.5}) {
      for (const Shape& s : ringShapes(0.6, 1.0, 0)) {
        QImage mirrored = surface(128, QColor(0x1E, 0x1E, 0x1E), QImage::Format_ARGB32_Premultiplied);
        QImage rowByRow = mirrored;
        const quint32 ink = RingRaster::solidColour(s.color, s.opacity);
        RingRaster::blendRing(mirrored, QPointF(cx, cy), s.inner, s.outer, ink, mirrored.rect());
        RingRaster::blendRing(rowByRow, QPointF(cx + 1e-9, cy + 1e-9), s.inner, s.outer, ink, rowByRow.rect());
        EXPECT_EQ(mirrored, rowByRow) << "centre " << cx << "," << cy << (s.inner > 0 ? " ring" : " disc") << " of "
                                      << s.outer;
      }
    }
  }
}

TEST(RingRaster, SourceOverOfASpriteIsQPaintersDrawImage) {
  QImage sprite(37, 23, QImage::Format_ARGB32_Premultiplied);
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0xff;
  };
  for (int y = 0; y < sprite.height(); ++y) {
    for (int x = 0; x < sprite.width(); ++x) {
      const int a = (x + y) % 3 == 0 ? 255 : (x % 5 == 0 ? 0 : static_cast<int>(next()));
      sprite.setPixel(x, y, qPremultiply(qRgba(next(), next(), next(), a)));
    }
  }
  for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
    QImage theirs(64, 48, format);
    for (int y = 0; y < theirs.height(); ++y) {
      for (int x = 0; x < theirs.width(); ++x) theirs.setPixel(x, y, qRgb(next(), next(), next()));
    }
    QImage ours = theirs;
    {
      QPainter p(&theirs);
      p.drawImage(QPoint(20, 30), sprite);
    }
    RingRaster::blendOver(ours, sprite, QPoint(20, 30), ours.rect());
    EXPECT_EQ(theirs, ours) << (format == QImage::Format_RGB32 ? "RGB32" : "ARGB32 premultiplied");
  }
}

}  // namespace
}  // namespace vesk
