// The envelope fill worked out by hand, held to the raster engine's own antialiased fill of the
// same region in an opaque colour, where a wrong share of a pixel shows at full strength (the
// monitor fills at 12 % and would hide most of it). Outlines as the monitor makes them, on the
// engine's 1/64-pixel grid: noise a pixel a bucket, a knock that crosses most rows in a column
// or two, level runs on and between row edges, a start left of the image and an end short of
// its right edge, noise whose quietest buckets fall to the bottom edge (at both ends too), one
// that starts and ends inside a column, and a bottom edge that cuts a row; through no clip and
// through the plate's rounded one; in the whole image and in a band of rows and columns, the
// outline's own or one wholly above, below or under it, outside which nothing changes. The
// shares are rounded to 1/256 where the engine rounds its own way, so two levels at full
// strength, which is one at the monitor's. And the fill written once from the plate and the
// plate with the fill over it gives the very bytes of the plate copied and filled over, in one
// ink and plate after another.
#include "engine/EngineTestSupport.hpp"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "settings/monitor/EnvelopeFill.hpp"
#include "ui/Theme.hpp"

namespace vesk {
namespace {

const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new testing::QtEnvironment);

constexpr int kW = 412, kH = 92;
const QRgb kBackground = qRgb(236, 236, 238);
const QColor kInk(24, 60, 170);

double onGrid(double v) { return std::round(v * 64) / 64; }

// From the left edge to `right`, then straight down to `bottom`, as the monitor's outline ends.
QPolygonF outlineOf(const std::vector<QPointF>& points, double right, double bottom) {
  QPolygonF out;
  for (const QPointF& p : points) out.append(QPointF(onGrid(p.x()), onGrid(p.y())));
  out.append(QPointF(onGrid(right), onGrid(bottom)));
  return out;
}

QPolygonF noise(double bottom) {
  std::vector<QPointF> p;
  std::uint32_t h = 12345;
  for (int i = 0; i <= 420; ++i) {
    h = h * 1103515245u + 12345u;
    p.emplace_back(i * 0.98, 58 + static_cast<double>((h >> 16) % 1700) / 100.0);
  }
  return outlineOf(p, kW, bottom);
}

QPolygonF knock(double bottom) {
  std::vector<QPointF> p{{-1.3, 80.2}, {100.4, 79.6}, {101.2, 6.3}, {102.9, 12.8}, {105.1, 44.7}, {109.0, 71.1}, {kW, 78.9}};
  return outlineOf(p, kW, bottom);
}

QPolygonF levels(double bottom) {
  std::vector<QPointF> p{{0, 60}, {50.5, 60}, {50.5, 70.5}, {120.25, 70.5}, {121, 40}, {200, 40}, {201.5, 91}, {300, 91}};
  return outlineOf(p, 300.25, bottom);
}

// Noise whose quietest buckets reach the bottom edge or a hair above it: at both ends and
// scattered between, the columns a fill is covered whole in last, or never.
QPolygonF dips(double bottom) {
  std::vector<QPointF> p;
  std::uint32_t h = 4242;
  for (int i = 0; i <= 420; ++i) {
    h = h * 1103515245u + 12345u;
    const bool dip = i < 2 || i > 415 || (h >> 12) % 23 == 0;
    p.emplace_back(i * 0.98, dip ? bottom - 0.3 * ((h >> 9) % 2) : 50 + static_cast<double>((h >> 16) % 2500) / 100.0);
  }
  return outlineOf(p, kW, bottom);
}

// Noise from inside a column to inside another: part-width columns at its ends, and none of
// it in the columns outside them.
QPolygonF ragged(double bottom) {
  std::vector<QPointF> p;
  std::uint32_t h = 99;
  for (int i = 0; i <= 280; ++i) {
    h = h * 1103515245u + 12345u;
    p.emplace_back(7.4 + i, 62 + static_cast<double>((h >> 16) % 1300) / 100.0);
  }
  p.emplace_back(287.6, 70.3);
  return outlineOf(p, 287.6, bottom);
}

struct Case {
  std::string name;
  QPolygonF (*outline)(double);
  double bottom = kH;
  bool clipped = false;
  QRect band;  // rows and columns filled; empty for the whole image
};

// The plate's rounded clip as the monitor has it: what it lets through of each pixel, and per
// row the columns it lets through whole.
struct Plate {
  QPainterPath path = Theme::continuousRect(QRectF(0, 0, kW, kH), 8);
  QImage mask;
  std::vector<std::pair<int, int>> whole;
  explicit Plate(bool clipped) {
    QImage through(kW, kH, QImage::Format_ARGB32_Premultiplied);
    through.fill(Qt::transparent);
    {
      QPainter p(&through);
      p.setRenderHint(QPainter::Antialiasing);
      if (clipped) p.setClipPath(path);
      p.fillRect(QRect(0, 0, kW, kH), Qt::black);
    }
    mask = through.convertToFormat(QImage::Format_Alpha8);
    for (int r = 0; r < kH; ++r) {
      const uchar* m = mask.constScanLine(r);
      int lo = 0;
      while (lo < kW && m[lo] != 255) ++lo;
      int hi = lo;
      while (hi < kW && m[hi] == 255) ++hi;
      whole.emplace_back(lo, hi);
    }
  }
};

int channelDifference(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

class EnvelopeFill : public ::testing::TestWithParam<Case> {};

TEST_P(EnvelopeFill, GivesThePixelsOfTheEnginesAntialiasedFillWithinTwoLevels) {
  const Case c = GetParam();
  const QPolygonF outline = c.outline(c.bottom);
  const Plate plate(c.clipped);
  const QRect band = c.band.isEmpty() ? QRect(0, 0, kW, kH) : c.band;

  QImage ours(kW, kH, QImage::Format_ARGB32_Premultiplied);
  ours.fill(kBackground);
  fillBelow(ours, outline, c.bottom, band.top(), band.bottom() + 1, band.left(), band.right() + 1, kInk.rgba(),
            FillClip{plate.mask, plate.whole});

  QImage engine(kW, kH, QImage::Format_ARGB32_Premultiplied);
  engine.fill(kBackground);
  {
    QPolygonF region = outline;
    region.append(QPointF(outline.front().x(), c.bottom));
    QPainterPath path;
    path.addPolygon(region);
    path.closeSubpath();
    QPainter p(&engine);
    p.setRenderHint(QPainter::Antialiasing);
    if (c.clipped) p.setClipPath(plate.path);
    p.fillPath(path, kInk);
  }

  int worst = 0, changedOutside = 0;
  QPoint worstAt;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const QRgb a = ours.pixel(x, y);
      if (!band.contains(x, y)) {
        if (a != QColor(kBackground).rgba()) ++changedOutside;
        continue;
      }
      const int d = channelDifference(a, engine.pixel(x, y));
      if (d > worst) {
        worst = d;
        worstAt = QPoint(x, y);
      }
    }
  }
  EXPECT_LE(worst, 2) << "at " << worstAt.x() << "," << worstAt.y();
  EXPECT_EQ(changedOutside, 0);
}

// A plate of many colours, mostly `background`, so that a pixel taken from the wrong place
// shows.
QImage mottled(QRgb background) {
  QImage under(kW, kH, QImage::Format_ARGB32_Premultiplied);
  std::uint32_t h = 777;
  for (int y = 0; y < kH; ++y) {
    auto* line = reinterpret_cast<QRgb*>(under.scanLine(y));
    for (int x = 0; x < kW; ++x) {
      h = h * 1103515245u + 12345u;
      line[x] = (h >> 20) % 3 == 0 ? (0xff000000u | (h & 0xffffffu)) : background;
    }
  }
  return under;
}

TEST_P(EnvelopeFill, FromThePlateGivesThePixelsOfTheFillOverTheCopiedPlate) {
  const Case c = GetParam();
  const QPolygonF outline = c.outline(c.bottom);
  const Plate plate(c.clipped);
  const QRect band = c.band.isEmpty() ? QRect(0, 0, kW, kH) : c.band;
  const FillClip clip{plate.mask, plate.whole};
  // One after the other: an ink, another over the same plate, and another plate and ink, as
  // the monitor fills when its accent or its appearance changes.
  const std::pair<QRgb, QColor> looks[] = {
      {kBackground, kInk}, {kBackground, QColor(200, 40, 60)}, {qRgb(38, 38, 41), QColor(120, 160, 255)}};
  for (const auto& [background, inkColor] : looks) {
    const QImage under = mottled(background);
    const QRgb premultiplied = qPremultiply(Theme::withOpacity(inkColor, 0.12).rgba());

    QImage copied(kW, kH, QImage::Format_ARGB32_Premultiplied);
    copied.fill(Qt::black);
    for (int y = band.top(); y <= band.bottom(); ++y) {
      std::memcpy(copied.scanLine(y) + band.left() * 4, under.constScanLine(y) + band.left() * 4, band.width() * 4);
    }
    fillBelow(copied, outline, c.bottom, band.top(), band.bottom() + 1, band.left(), band.right() + 1, premultiplied, clip);

    QImage once(kW, kH, QImage::Format_ARGB32_Premultiplied);
    once.fill(Qt::black);
    fillBelowFromPlate(once, under, coveredPlate(under, premultiplied, clip), outline, c.bottom, band.top(), band.bottom() + 1,
                       band.left(), band.right() + 1, premultiplied, clip);

    int differing = 0;
    QPoint first(-1, -1);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        if (once.pixel(x, y) == copied.pixel(x, y)) continue;
        if (differing++ == 0) first = QPoint(x, y);
      }
    }
    EXPECT_EQ(differing, 0) << "over " << std::hex << background << std::dec << ", first at " << first.x() << "," << first.y();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outlines, EnvelopeFill,
    ::testing::Values(Case{"noise", noise, kH, false, {}}, Case{"noiseClipped", noise, kH, true, {}},
                      Case{"noiseBand", noise, kH, true, QRect(3, 55, 380, 25)}, Case{"knock", knock, kH, false, {}},
                      Case{"knockClippedCutBottom", knock, 90.5, true, {}}, Case{"levels", levels, kH, false, {}},
                      Case{"levelsBandAtTheCorner", levels, 91.25, true, QRect(190, 30, 222, 62)},
                      Case{"dips", dips, kH, true, {}}, Case{"dipsCutBottom", dips, 84.75, false, {}},
                      Case{"dipsBandCutBottom", dips, 88.5, true, QRect(0, 40, 412, 52)},
                      Case{"noiseBandBelowTheOutline", noise, kH, true, QRect(0, 78, 412, 14)},
                      Case{"noiseBandAboveTheOutline", noise, kH, true, QRect(5, 0, 400, 40)},
                      Case{"noiseBandUnderTheBottom", noise, 80.5, true, QRect(0, 84, 412, 8)},
                      Case{"raggedEnds", ragged, kH, true, {}},
                      Case{"raggedBandAtTheCorner", ragged, 88.5, false, QRect(280, 40, 132, 52)}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace vesk
