// The monitor's marks drawn by hand, held to the raster engine's own antialiased fillRect()
// byte for byte, and a trigger's dot to its drawEllipse() away from the dot's edge (where the
// exact disc and Qt's flattened one differ by a few levels): rectangles at random fractional
// places and sizes (slivers under a pixel, the bars' and bands' widths, wide washes; some
// crossing the image's edges), in random colours and opacities, over random opaque pixels, at
// one and two pixels a point, in either format a frame takes, under the plate's rounded clip
// (its corners included): over the whole frame, and in a rectangle of it (anywhere, at the
// corners too), where what is drawn must be the whole frame's pixels and nothing outside it
// may change.
#include "engine/EngineTestSupport.hpp"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "settings/monitor/EnvelopeFill.hpp"
#include "settings/monitor/MarkFill.hpp"
#include "ui/Theme.hpp"

namespace vesk {
namespace {

const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new testing::QtEnvironment);

constexpr int kW = 412, kH = 92;

// How far a pixel the dot's edge crosses may be from Qt's, on any channel, and how many of a
// dot's pixels may differ at all: about its rim, 2 pi r at two pixels a point.
constexpr int kDotEdgeLevels = 40;
constexpr int kDotRimPixels = 56;

// The largest difference of any channel between two pixels.
int levels(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                   std::abs(qAlpha(a) - qAlpha(b))});
}

// The plate as the chart clips to it, at `dpr`: its outline, what it lets through of each
// pixel, and per row the columns it lets through whole.
struct Plate {
  QPainterPath path = Theme::continuousRect(QRectF(0, 0, kW, kH), 8);
  QImage mask;
  std::vector<std::pair<int, int>> whole;
  explicit Plate(double dpr) {
    QImage through(QSize(kW, kH) * dpr, QImage::Format_ARGB32_Premultiplied);
    through.setDevicePixelRatio(dpr);
    through.fill(Qt::transparent);
    {
      QPainter p(&through);
      p.setRenderHint(QPainter::Antialiasing);
      p.setClipPath(path);
      p.fillRect(QRectF(0, 0, kW, kH), Qt::black);
    }
    mask = through.convertToFormat(QImage::Format_Alpha8);
    for (int r = 0; r < mask.height(); ++r) {
      const uchar* m = mask.constScanLine(r);
      int lo = 0;
      while (lo < mask.width() && m[lo] != 255) ++lo;
      int hi = lo;
      while (hi < mask.width() && m[hi] == 255) ++hi;
      whole.emplace_back(lo, hi);
    }
  }
  FillClip clip() const { return FillClip{mask, whole}; }
};

// The premultiplied pixel the engine paints for a solid fill of `color` over nothing.
QRgb paintedPixel(const QColor& color) {
  QImage one(1, 1, QImage::Format_ARGB32_Premultiplied);
  one.fill(Qt::transparent);
  {
    QPainter p(&one);
    p.fillRect(QRect(0, 0, 1, 1), color);
  }
  return reinterpret_cast<const QRgb*>(one.constBits())[0];
}

// The frame drawn whole, or a rectangle of it drawn over the frame before.
enum class Clip { plate, partOfTheFrame };

struct Case {
  std::string name;
  double dpr;
  QImage::Format format;
  Clip clip;
};

class MarkFill : public ::testing::TestWithParam<Case> {};

TEST_P(MarkFill, GivesTheEnginesPixelsExactly) {
  const Case c = GetParam();
  const Plate plate(c.dpr);
  std::mt19937 rng(20261217u + static_cast<unsigned>(c.dpr * 10) + static_cast<unsigned>(c.clip) * 7 +
                   (c.format == QImage::Format_RGB32 ? 100u : 0u));
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const QSize pixels = QSize(kW, kH) * c.dpr;
  DotCoverage dots;
  int differing = 0, drawn = 0;
  std::string firstDifference;
  for (int round = 0; round < 1500; ++round) {
    QImage background(pixels, c.format);
    background.setDevicePixelRatio(c.dpr);
    for (int y = 0; y < background.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(background.scanLine(y));
      // Runs of one colour, as the frame has, and single pixels between.
      QRgb run = 0xff000000u | (static_cast<QRgb>(rng()) & 0xffffffu);
      for (int x = 0; x < background.width(); ++x) {
        if (pick(9) == 0) run = 0xff000000u | (static_cast<QRgb>(rng()) & 0xffffffu);
        line[x] = run;
      }
    }
    // The rectangle drawn in, in device pixels, and the clip's bounds.
    QRect area(QPoint(0, 0), pixels);
    if (c.clip != Clip::plate) {
      const int scale = static_cast<int>(c.dpr);
      const int x0 = pick(kW), x1 = std::min(kW, x0 + 1 + pick(60));
      const int y0 = pick(kH), y1 = std::min(kH, y0 + 1 + pick(kH));
      area = QRect(QPoint(x0, y0) * scale, QPoint(x1, y1) * scale - QPoint(1, 1));
      if (pick(3) == 0) {
        // At a corner.
        area.moveLeft(pick(2) ? 0 : pixels.width() - area.width());
        area.moveTop(pick(2) ? 0 : pixels.height() - area.height());
      }
    }
    const QRect bounds = plateBounds(plate.clip(), QRect(QPoint(0, 0), pixels));

    // A mark: a wash, a bar, a band or a dot, or a rectangle of any size.
    const int kind = pick(5);
    // Anywhere over the plate and a little past its edges, or about the rectangle drawn in.
    const double x = c.clip == Clip::plate ? uniform(-6, kW + 6)
                                           : uniform(area.left() / c.dpr - 8, (area.right() + 1) / c.dpr + 8);
    QRectF rect;
    if (kind == 0) rect = QRectF(x, 0, std::max(uniform(-2, 60), 1.0), kH);
    if (kind == 1) {
      const double top = uniform(0, kH);
      rect = QRectF(x - 1, top, 2, kH - top);
    }
    if (kind == 2) rect = QRectF(x - 1.5, 0, 3, kH);
    if (kind == 3) rect = QRectF(x - 3.5, pick(2) ? 3 : uniform(-4, kH), 7, 7);
    if (kind == 4) rect = QRectF(x, uniform(-4, kH + 4), uniform(0.05, 80), uniform(0.05, 50));
    QColor color = QColor::fromRgb(static_cast<QRgb>(rng()) | 0xff000000u);
    color.setAlphaF(static_cast<float>(pick(4) == 0 ? (pick(2) ? 1.0 : 0.0) : uniform(0, 1)));

    QImage engine = background.copy();
    {
      QPainter p(&engine);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setClipPath(plate.path);
      if (kind == 3) {
        p.setBrush(color);
        p.drawEllipse(rect);
      } else {
        p.fillRect(rect, color);
      }
    }
    QImage ours = background.copy();
    FillClip clip = plate.clip();
    if (kind == 3) {
      dots.fill(ours, rect, color, clip, area);
    } else {
      fillMark(ours, rect, c.dpr, color, clip, bounds, area);
    }
    // Outside the rectangle drawn in, the frame before.
    if (c.clip == Clip::partOfTheFrame) {
      for (int y = 0; y < engine.height(); ++y) {
        auto* to = reinterpret_cast<QRgb*>(engine.scanLine(y));
        const auto* from = reinterpret_cast<const QRgb*>(background.constScanLine(y));
        for (int px = 0; px < engine.width(); ++px) {
          if (y < area.top() || y > area.bottom() || px < area.left() || px > area.right()) to[px] = from[px];
        }
      }
    }
    ASSERT_EQ(vesk::enginePixel(color), paintedPixel(color));
    if (engine != background) ++drawn;
    // A dot: its rim within a few levels of Qt's, nothing else apart.
    bool apart = ours != engine;
    if (kind == 3 && apart) {
      int rim = 0, worst = 0;
      for (int y = 0; y < ours.height(); ++y) {
        for (int px = 0; px < ours.width(); ++px) {
          const int d = levels(ours.pixel(px, y), engine.pixel(px, y));
          if (d == 0) continue;
          ++rim;
          worst = std::max(worst, d);
        }
      }
      apart = worst > kDotEdgeLevels || rim > kDotRimPixels;
      if (apart && firstDifference.empty()) {
        firstDifference = "round " + std::to_string(round) + " dot at " + std::to_string(rect.x()) + "," +
                          std::to_string(rect.y()) + ": " + std::to_string(rim) + " pixels apart, by up to " +
                          std::to_string(worst) + " levels";
      }
    }
    if (apart) {
      ++differing;
      if (firstDifference.empty()) {
        for (int y = 0; y < ours.height() && firstDifference.empty(); ++y) {
          for (int px = 0; px < ours.width(); ++px) {
            if (ours.pixel(px, y) == engine.pixel(px, y)) continue;
            firstDifference = "round " + std::to_string(round) + " kind " + std::to_string(kind) + " rect " +
                              std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " + std::to_string(rect.width()) +
                              "x" + std::to_string(rect.height()) + " alpha " + std::to_string(color.alpha()) + " at " +
                              std::to_string(px) + "," + std::to_string(y) + ": ours " + std::to_string(ours.pixel(px, y)) +
                              " engine " + std::to_string(engine.pixel(px, y)) + " background " +
                              std::to_string(background.pixel(px, y));
            break;
          }
        }
      }
    }
  }
  EXPECT_EQ(differing, 0) << firstDifference;
  // Most marks land where they show.
  EXPECT_GT(drawn, 500);
}

// A dot cut by the image's right edge, then the same dot on a wider image: the second is the
// whole dot, as a DotCoverage that never drew the first gives it.
TEST(DotCoverage, ADotCutByTheEdgeIsWholeOnAWiderImage) {
  const Plate plate(1);
  const QRectF dot(kW - 40 - 3.5 + 0.3, 3, 7, 7);
  const QColor ink(0xF5, 0xA6, 0x23);
  QImage narrow(kW - 40 + 2, kH, QImage::Format_ARGB32_Premultiplied);
  narrow.fill(0xff202020u);
  DotCoverage used;
  used.fill(narrow, dot, ink, plate.clip(), narrow.rect());
  QImage wide(kW, kH, QImage::Format_ARGB32_Premultiplied);
  wide.fill(0xff202020u);
  QImage fresh = wide;
  used.fill(wide, dot, ink, plate.clip(), wide.rect());
  DotCoverage{}.fill(fresh, dot, ink, plate.clip(), fresh.rect());
  EXPECT_EQ(wide, fresh);
  EXPECT_NE(fresh.pixel(kW - 40 + 3, 6), 0xff202020u);  // the part past the narrow image's edge
}

INSTANTIATE_TEST_SUITE_P(
    Clips, MarkFill,
    ::testing::Values(Case{"plate1x", 1, QImage::Format_ARGB32_Premultiplied, Clip::plate},
                      Case{"plate2x", 2, QImage::Format_ARGB32_Premultiplied, Clip::plate},
                      Case{"plateOpaque1x", 1, QImage::Format_RGB32, Clip::plate},
                      Case{"partOfTheFrame1x", 1, QImage::Format_ARGB32_Premultiplied, Clip::partOfTheFrame},
                      Case{"partOfTheFrame2x", 2, QImage::Format_RGB32, Clip::partOfTheFrame},
                      Case{"partOfThePremultipliedFrame2x", 2, QImage::Format_ARGB32_Premultiplied, Clip::partOfTheFrame}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace vesk
