#pragma once
// The tap monitor's marks drawn by hand rather than by a painter. A frame with marks on the
// chart would otherwise need a painter set up afresh for it, and the raster engine hands any
// fill of more than a few dozen spans painted from the main thread to Qt's thread pool in
// slices and waits for them (a bar's antialiased edges make three spans a row); on a machine
// where a thread's wake-up is dear, that hand-off cost more than the drawing.
//
// A gate span's wash, an onset's bar and a trigger's band are rectangles on the pixel grid's
// axes: fillMark() works out each pixel's coverage with the raster engine's own fixed-point
// steps for an antialiased rectangle, in the same order and with the same roundings, and
// blends as the engine's solid source-over does, so the pixels are the engine's own, bit for
// bit. A trigger's dot is a disc: DotCoverage works out each pixel's exact share of it once a
// frame (RingRaster) and blends the dot from that. Qt's antialiased ellipse, a path of
// Béziers flattened and rasterised cell by cell, cost more than the rest of a knocking frame's
// marks together; the disc's pixels differ from it by a few levels where its edge passes, and
// a frame drawn whole draws its dots the same way, so the frames agree.
//
// Each of these draws under the plate's clip as the engine does (FillClip: its coverage scales
// each pixel's where the plate does not let the pixel through whole; for a rectangle, the
// clip's bounding rectangle `bounds` in device pixels too, which the engine's rasterizer is
// held to and which changes how it rounds a rectangle that crosses it), and writes only the
// pixels in `only`: a frame drawn over the last in rectangles gets in each the very pixels of
// the frame drawn whole.
//
// fillMark() is a pure function of its arguments; any thread. A DotCoverage is used by one
// thread at a time (the view's frame is drawn by one thread while the main thread waits).
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QRect>
#include <QRectF>
#include <QRgb>

#include "settings/monitor/EnvelopeFill.hpp"

namespace vesk {

// The premultiplied pixel the raster engine blends for a solid fill of `color`.
inline QRgb enginePixel(const QColor& color) { return qPremultiply(color.rgba64()).toArgb32(); }

// Fills `rect` (points; the image's pixels are `dpr` to the point) in `color` over `image`, as
// the raster engine's antialiased fillRect() does under a painter scaled by `dpr` whose clip
// has the bounds `bounds` (device pixels) and lets through of each pixel what `plate` says;
// in the pixels of `only`.
void fillMark(QImage& image, const QRectF& rect, double dpr, const QColor& color, const FillClip& plate, const QRect& bounds,
              const QRect& only);

// The bounding rectangle of the pixels of `rect` (device pixels) that the plate lets through
// at all: the bounds of the engine's clip to the plate and to `rect`.
QRect plateBounds(const FillClip& plate, const QRect& rect);

class DotCoverage {
 public:
  // Blends the disc inscribed in the square `dot` (points) in `color` over `image`, each pixel
  // at its exact share of the disc, through a clip that lets through what `plate` says; in the
  // pixels of `only` (device pixels).
  void fill(QImage& image, const QRectF& dot, const QColor& color, const FillClip& plate, const QRect& only);

 private:
  QImage scratch_;        // the last dot's coverage, in its alpha, from scratchOrigin_
  QPoint scratchOrigin_;  // the device pixel of the frame under scratch_'s first
  QSize drawnSize_;       // how much of scratch_ holds it
  bool drawn_ = false;    // scratch_ holds drawnDot_'s coverage at drawnRatio_
  QRectF drawnDot_;
  double drawnRatio_ = 0;
};

}  // namespace vesk
