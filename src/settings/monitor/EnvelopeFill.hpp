#pragma once
// The tap monitor's envelope fill, worked out by hand rather than by a painter: the area below
// an outline that runs from left to right, blended in one solid colour through the plate's
// antialiased clip, to the pixels the raster engine's antialiased fill gives within a level.
// A frame of noise needs nothing else drawn, so it needs no painter at all.
//
// Pure functions of their arguments; any thread. The scratch space a fill needs is kept per
// thread and reused, so a fill allocates nothing once it has run at a size.
//
// A frame with marks draws its rectangles from the plate under it: fillBelowFromPlate() writes
// each pixel once, taking those the region covers whole from a plate with the fill already over
// it, rather than copying the plate and blending the fill over most of it again. The band of a
// frame of noise alone costs less the other way, its rows copied across and fillBelow() over.
#include <QImage>
#include <QPolygonF>
#include <QRgb>

#include <utility>
#include <vector>

#include "ui/PixelBlend.hpp"

namespace vesk {

// floor() as an int, without the library call: the columns and rows here are small numbers.
inline int floorToInt(double v) {
  const auto i = static_cast<int>(v);
  return i - (v < i ? 1 : 0);
}

// How much of each device pixel the plate's antialiased clip lets through, and per row the
// columns it lets through whole.
struct FillClip {
  const QImage& mask;  // Alpha8
  const std::vector<std::pair<int, int>>& whole;
};

// Fills the region of `image` below the outline `top` (device coordinates, x non-decreasing)
// down to `bottom`, in the rows [rowBegin, rowEnd) of the columns [c0, c1), through `clip`,
// blending `color` (premultiplied) as the raster engine's solid source-over does. Each
// pixel's coverage is the area of the region inside it, which is what the engine's
// antialiased fill computes, so the pixels come out as the engine's to within a level where
// the outline crosses them; the clip takes its share of that coverage as the engine's
// clipping does.
void fillBelow(QImage& image, const QPolygonF& top, double bottom, int rowBegin, int rowEnd, int c0, int c1, QRgb color,
               const FillClip& clip);

// `plate` with the fill over every pixel of it, as fillBelow() blends a pixel the region covers
// whole: the pixels below the outline of any fill over that plate.
QImage coveredPlate(const QImage& plate, QRgb color, const FillClip& clip);

// The same pixels as copying `plate` into the rows [rowBegin, rowEnd) of the columns [c0, c1)
// of `image` and then fillBelow() there, written once each: the plate above the outline, the
// fill blended over the plate where the outline crosses, and `covered` (coveredPlate() of the
// plate, the colour and the clip) below it.
void fillBelowFromPlate(QImage& image, const QImage& plate, const QImage& covered, const QPolygonF& top, double bottom,
                        int rowBegin, int rowEnd, int c0, int c1, QRgb color, const FillClip& clip);

}  // namespace vesk
