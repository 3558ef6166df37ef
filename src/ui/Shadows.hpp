#pragma once
// Soft drop shadows of a shape, as the cards, the app mark and its glowing dots wear them: each
// shadow is the shape moved by its offset, blurred by its radius (a Gaussian of half the
// radius, as the platform draws it) and filled with its colour, the shadows laid one over the
// other in order. Pure drawing into an image; any thread.
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QSize>

#include <span>

namespace vesk::Shadows {

struct Layer {
  QColor color;    // colour and opacity
  double radius;   // blur radius in points
  QPointF offset;  // in points
};

// The shadows of `shape` (in the image's coordinates, points) in a transparent image of `size`
// points at `devicePixelRatio`.
QImage render(QSize size, const QPainterPath& shape, std::span<const Layer> shadows, double devicePixelRatio = 1.0);

}  // namespace vesk::Shadows
