#pragma once
// The raster engine's arithmetic for blending a solid premultiplied colour, for the views that
// fill their frames by hand and must come out with the bytes QPainter gives. Pure functions;
// any thread.
#include <QRgb>

#include <cstdint>

namespace vesk {

// Each channel of a premultiplied pixel times a / 255, rounded as the raster engine rounds
// (its BYTE_MUL); a of 255 leaves the pixel as it is.
inline QRgb byteMul(QRgb x, unsigned a) {
  std::uint64_t t = ((static_cast<std::uint64_t>(x) | (static_cast<std::uint64_t>(x) << 24)) & 0x00ff00ff00ff00ffULL) * a;
  t = (t + ((t >> 8) & 0x00ff00ff00ff00ffULL) + 0x0080008000800080ULL) >> 8;
  t &= 0x00ff00ff00ff00ffULL;
  return static_cast<QRgb>(t) | static_cast<QRgb>(t >> 24);
}

// Qt's rounding of a product of two coverages (x up to 255 * 255).
inline unsigned div255(unsigned x) { return (x + (x >> 8) + 0x80) >> 8; }

// `colour` (premultiplied) at `coverage` (1 to 255) over `dest`, as the engine's solid
// source-over blends a span.
inline QRgb sourceOver(QRgb dest, QRgb colour, unsigned coverage) {
  const QRgb src = coverage == 255 ? colour : byteMul(colour, coverage);
  return src + byteMul(dest, 255 - qAlpha(src));
}

}  // namespace vesk
