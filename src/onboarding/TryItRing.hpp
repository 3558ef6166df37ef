#pragma once
// The try-it step's ring display: outer ring, inner disc and glyph on one centre in a box
// 110 pt tall. The outer ring and the disc grow and brighten with the pulse it is shown
// (following it with the press spring), the glyph cross-fades from the resting mark to a white
// checkmark while a double tap was just felt (the standard spring); under Reduce Motion nothing
// scales and the springs are the short ease. Only the ring's own square redraws at frame rate,
// opaque over the card it lies on. Main thread only.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QWidget>

#include "ui/Motion.hpp"

namespace vesk {

class TryItRingFace;

// What one frame of the ring display shows.
struct TryItRingLook {
  double pulse = 0;  // 0..1
  double felt = 0;   // 0 the resting mark, 1 the checkmark, between them a cross-fade
  bool reduceMotion = false;
};

// Draws the ring display's frames into an image, on the thread that calls it. The outer ring
// and the disc are drawn by hand (ui/RingRaster); each glyph is a sprite drawn once per glyph,
// colour, ratio and place and put over the frame, at their two opacities while they
// cross-fade. One per view: it keeps the sprites.
class TryItRingArtist {
 public:
  // The pixels of `image` (at its ratio) the display touches at `look`, centred at `centre`
  // (the image's points).
  static QRect reach(const QImage& image, QPointF centre, const TryItRingLook& look);
  // The pixels of the glyph, which alone change when only `felt` does.
  static QRect glyphReach(const QImage& image, QPointF centre);
  // Whether frames `a` and `b` would differ by at most a level, at a few edge pixels: the
  // same solid colours, the glyph at the same opacity (in the painter's 256ths) and radii
  // within 1/512 of a pixel. A spring's last steps are such frames.
  static bool sameFrame(const QImage& image, const TryItRingLook& a, const TryItRingLook& b);
  // Draws `look` over the pixels of `area`, which the caller has filled with the card's surface.
  void draw(QImage& image, QPointF centre, const TryItRingLook& look, const QRect& area);

 private:
  struct Sprite {
    QString name;
    QRgb colour = 0;
    QPointF centre;
    qreal ratio = 0;
    QPoint at;  // its top left in the frame, pixels
    QImage image;
  };
  // `name` in `colour` over the pixels of `area`, at `alpha` / 255 of its opacity.
  void drawGlyph(Sprite& sprite, QImage& image, QPointF centre, const QString& name, QColor colour, const QRect& area,
                 unsigned alpha = 255);

  Sprite resting_, felt_;
};

class TryItRing final : public QWidget {
  Q_OBJECT
  // What the ring shows, for the step's tests.
  Q_PROPERTY(double pulse READ pulse)
  Q_PROPERTY(bool feltRecently READ feltRecently)

 public:
  // How far the widget reaches above and below the 110 pt box, for the outer ring at full pulse.
  static constexpr int overflow = 6;

  explicit TryItRing(QWidget* parent);

  double pulse() const { return pulseShown_; }
  bool feltRecently() const { return feltShown_; }

  // A new pulse, every frame while it fades: follows it with the press spring.
  void showPulse(double pulse, bool animate);
  // A knock felt, or its moment over: the checkmark comes or goes with the standard spring.
  void showFelt(bool feltRecently, bool animate);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QRect ringBounds() const;
  TryItRingLook look() const;

  TryItRingFace* face_ = nullptr;
  AnimatedValue pulse_{0};
  AnimatedValue felt_{0};
  double pulseShown_ = 0;
  bool feltShown_ = false;
  bool reduceMotion_ = false;
};

}  // namespace vesk
