#pragma once
// Drawing solid discs and rings into a frame image by hand, for a view that redraws them at
// frame rate. Qt's antialiased ellipse (a path of Béziers, flattened, stroked for a ring,
// then rasterised cell by cell) costs a few hundred microseconds a frame at these sizes and
// makes the raster engine hand its spans to the thread pool. Here each pixel gets the exact
// area of the shape over it, worked out only for the pixels an edge passes through: the rows'
// spans between edges are solid. The colour is blended as Qt's raster engine blends a solid
// premultiplied colour with a coverage, so the inside of a shape has the very bytes QPainter
// gives it; an edge pixel may differ by a few levels, where Qt's flattened outline lies a
// fraction of a pixel inside the true circle.
//
// Any thread; the functions share nothing. The images are ARGB32 premultiplied or RGB32.
//
// Usage:
//   const quint32 ink = RingRaster::solidColour(Theme::withOpacity(amber, 0.35), 0.6);
//   RingRaster::blendRing(frame, QPointF(64, 64), 40, 42, ink, frame.rect());   // a ring
//   RingRaster::blendRing(frame, QPointF(64, 64), 0, 32, ink, frame.rect());    // a disc
//   RingRaster::blendOver(frame, sprite, QPoint(48, 48), frame.rect());
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QtGlobal>

namespace vesk::RingRaster {

// `color` under a painter's opacity `opacity`, premultiplied, as the raster engine makes the
// solid colour of a brush or pen.
quint32 solidColour(const QColor& color, double opacity);

// Blends `colour` (premultiplied) over the pixels of `image` covered by the ring between
// radii `inner` and `outer` around `centre` (pixel units, pixel (x, y) spans [x, x+1) x
// [y, y+1)), each weighted with the share of it the ring covers. `inner` 0 makes a disc. Only
// pixels inside `clip` (and the image) change.
void blendRing(QImage& image, QPointF centre, double inner, double outer, quint32 colour, const QRect& clip);

// `sprite` (premultiplied) composited source-over onto `image` with its top left at `at`, as
// QPainter::drawImage does at full opacity; only pixels inside `clip` change. With `alpha`
// below 255 every pixel of the sprite is first taken at alpha / 255 of itself: a shape drawn
// at a painter's opacity comes out within a level of that, since the painter scales the
// colour before the coverage and the sprite holds the two already multiplied.
void blendOver(QImage& image, const QImage& sprite, QPoint at, const QRect& clip, unsigned alpha = 255);

// The pixels a ring of radius `outer` around `centre` can touch.
QRect bounds(QPointF centre, double outer);

}  // namespace vesk::RingRaster
