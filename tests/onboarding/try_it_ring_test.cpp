// The try-it ring's frames as the ring draws them, against QPainter drawing the ring display
// (outer ring 84 pt stroked 2 pt in the accent at 0.35, opacity 0.2 + 0.8 pulse, scaled by
// 1 + 0.45 pulse; disc 64 pt in the accent at 0.18 + 0.5 pulse, scaled by 1 + 0.12 pulse;
// glyph 26 pt cross-fading from the resting mark to a white checkmark; nothing scaled under
// Reduce Motion), at 1x and 2x on both appearances' card, at rest and mid-fade: every pixel
// away from the circles' edges has QPainter's bytes (the glyph's sprite included), an edge
// pixel is at most kEdgeLevels off (QPainter's circles are flattened; see
// tests/ui/ring_raster_test.cpp), and mid-fade a glyph's pixel at most kFadeLevels (its sprite
// holds colour and coverage multiplied, and the opacity goes over both). Only the pixels of the rings' reach are drawn, only the
// glyph's while it alone fades.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "QtTestApp.hpp"
#include "onboarding/TryItRing.hpp"
#include "ui/Symbols.hpp"
#include "ui/Theme.hpp"

namespace vesk {
namespace {

const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new vesk::testing::QtTestApp);

constexpr int kEdgeLevels = 28;
constexpr int kFadeLevels = 1;

void paintWithQt(QImage& image, QPointF c, const TryItRingLook& look) {
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const double pulse = look.pulse;
  const QColor amber = Theme::veskAmber();
  const double ringScale = look.reduceMotion ? 1.0 : 1 + 0.45 * pulse;
  p.save();
  p.setOpacity(0.2 + 0.8 * pulse);
  p.setPen(QPen(Theme::withOpacity(amber, 0.35), 2 * ringScale));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, 41 * ringScale, 41 * ringScale);
  p.restore();
  const double discScale = look.reduceMotion ? 1.0 : 1 + 0.12 * pulse;
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::withOpacity(amber, 0.18 + 0.5 * pulse));
  p.drawEllipse(c, 32 * discScale, 32 * discScale);
  const double side = 26 * 1.15;
  const QRectF box(c.x() - side / 2, c.y() - side / 2, side, side);
  if (look.felt < 1) {
    p.setOpacity(1 - look.felt);
    Symbols::draw(p, QStringLiteral("circle.grid.2x1.fill"), box, amber, Theme::semibold);
  }
  if (look.felt > 0) {
    p.setOpacity(look.felt);
    Symbols::draw(p, QStringLiteral("checkmark"), box, Qt::white, Theme::semibold);
  }
}

TEST(TryItRingArtist, FramesHaveQPaintersBytesAwayFromTheEdgesAndCloseAtThem) {
  int worst = 0;
  for (const double ratio : {1.0, 2.0}) {
    for (const double frac : {0.0, 0.5}) {
      for (const Appearance look : {Appearance::light, Appearance::dark}) {
        const QColor surface = Theme::palette(look).controlBackground;
        for (const bool reduce : {false, true}) {
          TryItRingArtist artist;
          for (const double felt : {0.0, 1.0, 0.35}) {
            for (int step = 0; step <= 10; ++step) {
              const TryItRingLook shown{step / 10.0, felt, reduce};
              const QPointF c(64 + frac, 64);
              QImage theirs(static_cast<int>(130 * ratio), static_cast<int>(130 * ratio), QImage::Format_ARGB32_Premultiplied);
              theirs.setDevicePixelRatio(ratio);
              theirs.fill(surface);
              QImage ours = theirs;
              paintWithQt(theirs, c, shown);
              const QRect reach = TryItRingArtist::reach(ours, c, shown);
              artist.draw(ours, c, shown, reach);
              const double ring = reduce ? 1.0 : 1 + 0.45 * shown.pulse, disc = reduce ? 1.0 : 1 + 0.12 * shown.pulse;
              const double edges[] = {40 * ring * ratio, 42 * ring * ratio, 32 * disc * ratio};
              const QRect glyph = TryItRingArtist::glyphReach(ours, c);
              const bool fading = felt > 0 && felt < 1;
              int inside = 0, edgeWorst = 0, outsideReach = 0, fadeWorst = 0;
              for (int y = 0; y < ours.height(); ++y) {
                for (int x = 0; x < ours.width(); ++x) {
                  const QRgb a = theirs.pixel(x, y), b = ours.pixel(x, y);
                  const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                          std::abs(qBlue(a) - qBlue(b))});
                  if (d > 0 && !reach.contains(x, y)) ++outsideReach;
                  const double r = std::hypot(x + 0.5 - c.x() * ratio, y + 0.5 - c.y() * ratio);
                  const bool edge = std::any_of(std::begin(edges), std::end(edges), [&](double e) { return std::abs(r - e) < 1.5; });
                  if (edge) {
                    edgeWorst = std::max(edgeWorst, d);
                  } else if (fading && glyph.contains(x, y)) {
                    fadeWorst = std::max(fadeWorst, d);
                  } else if (d > 0) {
                    ++inside;
                  }
                }
              }
              const std::string what = std::to_string(ratio) + "x, centre +" + std::to_string(frac) + ", " +
                                       (look == Appearance::dark ? "dark" : "light") + (reduce ? ", reduce motion" : "") +
                                       ", pulse " + std::to_string(shown.pulse) + " felt " + std::to_string(felt);
              EXPECT_EQ(inside, 0) << what;
              EXPECT_EQ(outsideReach, 0) << what;
              EXPECT_LE(edgeWorst, kEdgeLevels) << what;
              EXPECT_LE(fadeWorst, kFadeLevels) << what;
              worst = std::max(worst, edgeWorst);
            }
          }
        }
      }
    }
  }
  std::printf("worst edge pixel: %d levels\n", worst);
}

// While only the glyph fades every pixel that changes lies in glyphReach(), which is all such
// a frame redraws and puts on screen.
TEST(TryItRingArtist, AFadingGlyphChangesNothingOutsideItsReach) {
  for (const double ratio : {1.0, 2.0}) {
    for (const QPointF c : {QPointF(64, 64), QPointF(64.5, 64)}) {
      for (const double felt : {0.0, 0.4, 1.0}) {
        const TryItRingLook before{0.3, 0.7, false}, now{0.3, felt, false};
        QImage a(static_cast<int>(130 * ratio), static_cast<int>(130 * ratio), QImage::Format_ARGB32_Premultiplied);
        a.setDevicePixelRatio(ratio);
        a.fill(Theme::palette(Appearance::dark).controlBackground);
        QImage b = a;
        TryItRingArtist().draw(a, c, before, a.rect());
        TryItRingArtist().draw(b, c, now, b.rect());
        const QRect glyph = TryItRingArtist::glyphReach(a, c);
        int changed = 0, missed = 0;
        for (int y = 0; y < a.height(); ++y) {
          for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) == b.pixel(x, y)) continue;
            ++changed;
            missed += glyph.contains(x, y) ? 0 : 1;
          }
        }
        EXPECT_GT(changed, 0) << ratio << "x, felt 0.7 to " << felt;
        EXPECT_EQ(missed, 0) << ratio << "x, felt 0.7 to " << felt;
      }
    }
  }
}

// The frames a spring's tail may leave out differ from the last one drawn by at most a level
// on any channel; a step anyone could see is never one of them.
TEST(TryItRingArtist, FramesCalledTheSameDifferByAtMostALevel) {
  auto frame = [](double ratio, const TryItRingLook& look) {
    QImage image(static_cast<int>(130 * ratio), static_cast<int>(130 * ratio), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Theme::palette(Appearance::light).controlBackground);
    TryItRingArtist().draw(image, QPointF(64, 64), look, image.rect());
    return image;
  };
  int same = 0;
  for (const double ratio : {1.0, 2.0}) {
    for (const double pulse : {0.02, 0.3, 0.9}) {
      for (const double felt : {0.0, 1.0, 0.5, 0.998}) {
        for (const double dp : {0.0, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2}) {
          for (const double df : {0.0, 1e-5, 1e-3, 1e-2}) {
            const TryItRingLook a{pulse, felt, false}, b{pulse + dp, std::min(1.0, felt + df), false};
            const QImage first = frame(ratio, a);
            if (!TryItRingArtist::sameFrame(first, a, b)) continue;
            ++same;
            EXPECT_LT(dp, 1e-2) << "a step of 0.01 in the pulse shows";
            const QImage second = frame(ratio, b);
            int worst = 0;
            for (int y = 0; y < first.height(); ++y) {
              for (int x = 0; x < first.width(); ++x) {
                const QRgb p = first.pixel(x, y), q = second.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
              }
            }
            EXPECT_LE(worst, 1) << ratio << "x, pulse " << pulse << " + " << dp << ", felt " << felt << " + " << df;
          }
        }
      }
    }
  }
  EXPECT_GT(same, 0);
}

}  // namespace
}  // namespace vesk
