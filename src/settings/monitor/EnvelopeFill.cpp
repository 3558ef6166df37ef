#include "settings/monitor/EnvelopeFill.hpp"

#include <algorithm>
#include <cmath>

#include "ui/PixelRows.hpp"

namespace vesk {
namespace {

// One straight piece of the outline within a pixel column: `len` wide, starting at ya and
// spanning lo to lo + span; `perSpan` is len / span. A level piece has a span of a hair, which
// changes no row's share by a measurable amount.
struct Piece {
  double ya, lo, span, len, perSpan;
};

// How much of the fill below `piece` lies above the level t: the integral over the piece of
// max(t - y, 0). A row's share is the difference of this at its two edges, so each edge a
// piece passes is worked out once, and a row below the piece holds its whole width. Without
// a branch: which side of the piece t falls on changes from row to row and piece to piece,
// and a guess that fails costs more than the sum.
inline double fillAbove(const Piece& piece, double t) {
  const double v = t - piece.lo;
  const double u = std::min(std::max(v, 0.0), piece.span);
  return piece.perSpan * u * (v - 0.5 * u);
}

// The span a level piece is given.
constexpr double minimumSpan = 1e-9;

// A piece from ya to yb, `len` wide.
inline Piece pieceOf(double ya, double yb, double len) {
  const double lo = std::min(ya, yb), span = std::max(std::max(ya, yb) - lo, minimumSpan);
  return {ya, lo, span, len, len / span};
}

// At most this many pieces of the outline are kept in one column; more are merged.
constexpr int kMaxPieces = 64;

// The outline's pieces within pixel column `c` into `pieces`, their count returned, with the
// highest and the lowest points they reach (ymin from `bottom`, ymax from 0). `k`, the segment
// [k, k + 1] that holds the column's left edge, follows the columns left to right from call to
// call.
__attribute__((always_inline)) inline int piecesInColumn(const QPolygonF& top, qsizetype& k, int c, double bottom,
                                                         Piece (&pieces)[kMaxPieces], double& ymin, double& ymax) {
  const qsizetype n = top.size();
  while (k + 2 < n && top[k + 1].x() <= c) ++k;
  int count = 0;
  ymin = bottom;
  ymax = 0;
  for (qsizetype i = k; i + 1 < n && top[i].x() < c + 1; ++i) {
    const QPointF a = top[i], b = top[i + 1];
    const double xa = std::max(a.x(), static_cast<double>(c)), xb = std::min(b.x(), static_cast<double>(c + 1));
    // A segment that runs straight down bounds no area; one left of the column none here.
    if (xb <= xa) continue;
    const double slope = (b.y() - a.y()) / (b.x() - a.x());
    const double ya = a.y() + (xa - a.x()) * slope, yb = a.y() + (xb - a.x()) * slope;
    const double len = xb - xa;
    if (count == kMaxPieces) {
      // More corners in one column than this holds: merged into one straight piece.
      pieces[kMaxPieces - 1] = pieceOf(pieces[kMaxPieces - 1].ya, yb, pieces[kMaxPieces - 1].len + len);
    } else {
      pieces[count++] = pieceOf(ya, yb, len);
    }
    ymin = std::min({ymin, ya, yb});
    ymax = std::max({ymax, ya, yb});
  }
  return count;
}

// Each row of [firstRow, crossedEnd) the pieces cross, with its share of the fill (times 256,
// as the raster engine counts coverage) handed to `each(row, share)`. A row's share is what the
// pieces hold above its lower edge less what they hold above its upper one: a piece holds none
// of a row above it and its whole width of a row below it.
template <typename Each>
__attribute__((always_inline)) inline void crossedRows(const Piece* pieces, int count, int firstRow, int crossedEnd,
                                                       double bottom, Each&& each) {
  if (firstRow >= crossedEnd) return;
  double held[kMaxPieces];
  const double upper = std::min(static_cast<double>(firstRow), bottom);
  for (int i = 0; i < count; ++i) held[i] = fillAbove(pieces[i], upper);
  for (int r = firstRow; r < crossedEnd; ++r) {
    const double edge = std::min(static_cast<double>(r + 1), bottom);
    double share = 0;
    for (int i = 0; i < count; ++i) {
      const double above = fillAbove(pieces[i], edge);
      share += above - held[i];
      held[i] = above;
    }
    each(r, static_cast<int>(share * 256));
  }
}

// `color` blended over `under` at each coverage, worked out again only when either changes.
struct Blends {
  QRgb under = 0, color = 0;
  bool known = false;
  QRgb by[256];
  void prepare(QRgb plate, QRgb fill) {
    if (known && plate == under && fill == color) return;
    under = plate;
    color = fill;
    known = true;
    for (unsigned c = 1; c < 256; ++c) by[c] = sourceOver(plate, fill, c);
  }
};

}  // namespace

void fillBelow(QImage& image, const QPolygonF& top, double bottom, int rowBegin, int rowEnd, int c0, int c1, QRgb color,
               const FillClip& clip) {
  c0 = std::max(c0, 0);
  c1 = std::min(c1, image.width());
  if (c0 >= c1) return;
  const int rows = std::min({image.height(), static_cast<int>(std::ceil(bottom)), rowEnd});
  // Rows that lie wholly above the bottom edge.
  const int wholeRows = std::min(rows, static_cast<int>(std::floor(bottom)));
  // The per-pixel steps are inlined by hand (always_inline): called once per crossed pixel,
  // a call each costs as much as the blend. `color` at coverage 255 is `color` itself.
  const auto over = [&](QRgb under, unsigned coverage) __attribute__((always_inline)) {
    return sourceOver(under, color, coverage);
  };
  // Nearly every crossed pixel lies over the plate's one colour: its blends are kept by
  // coverage, each worked out the first time it is needed.
  QRgb plate = 0;
  bool plateSeen = false;
  QRgb blended[256];
  bool known[256] = {};
  const auto blendOne = [&](QRgb* px, unsigned coverage) __attribute__((always_inline)) {
    if (coverage == 0) return;
    const QRgb under = *px;
    if (!plateSeen) {
      plate = under;
      plateSeen = true;
    }
    if (under != plate) {
      *px = over(under, coverage);
      return;
    }
    if (!known[coverage]) {
      blended[coverage] = over(under, coverage);
      known[coverage] = true;
    }
    *px = blended[coverage];
  };
  uchar* const bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  const uchar* const maskBits = clip.mask.constBits();
  const qsizetype maskStride = clip.mask.bytesPerLine();
  const std::pair<int, int>* const whole = clip.whole.data();
  const auto line = [&](int y) __attribute__((always_inline)) { return reinterpret_cast<QRgb*>(bits + y * stride); };
  const auto blend = [&](int r, int c, int coverage) __attribute__((always_inline)) {
    if (coverage <= 0) return;
    const auto [lo, hi] = whole[r];
    unsigned cover = static_cast<unsigned>(std::min(coverage, 255));
    if (c < lo || c >= hi) cover = div255(cover * maskBits[r * maskStride + c]);
    blendOne(line(r) + c, cover);
  };
  // Below the outline most pixels are the plate's one colour, so the last blend is kept.
  QRgb lastUnder = 0, lastOver = over(0, 255);
  const auto cover = [&](int r, int c) __attribute__((always_inline)) {
    const auto [lo, hi] = whole[r];
    if (c < lo || c >= hi) {
      blend(r, c, 255);
      return;
    }
    QRgb* const px = line(r) + c;
    if (*px != lastUnder) {
      lastUnder = *px;
      lastOver = over(lastUnder, 255);
    }
    *px = lastOver;
  };
  // Each column's first row covered whole, or `rows` for a column not covered whole; and the
  // lowest of those first rows.
  thread_local std::vector<int> wholeFromBuffer;
  wholeFromBuffer.assign(static_cast<std::size_t>(std::max(0, c1 - c0)), rows);
  int* const wholeFrom = wholeFromBuffer.data();
  int deepest = 0;
  qsizetype k = 0;
  Piece pieces[kMaxPieces];
  for (int c = c0; c < c1; ++c) {
    double ymin = 0, ymax = 0;
    const int count = piecesInColumn(top, k, c, bottom, pieces, ymin, ymax);
    if (count == 0) continue;
    double width = 0;
    for (int i = 0; i < count; ++i) width += pieces[i].len;
    const int firstRow = std::max(0, floorToInt(ymin));
    const int crossedEnd = std::min(rows, floorToInt(ymax) + 1);
    crossedRows(pieces, count, firstRow, crossedEnd, bottom, [&](int r, int share) __attribute__((always_inline)) {
      if (r >= rowBegin) blend(r, c, share);
    });
    // The rows below the outline that lie wholly above the bottom edge, covered by the
    // column's whole width: left for the passes below.
    const int from = std::max(crossedEnd, rowBegin);
    if (width >= 1) {
      wholeFrom[c - c0] = from;
      deepest = std::max(deepest, from);
    } else {
      for (int r = from; r < wholeRows; ++r) blend(r, c, static_cast<int>(width * 256));
    }
    // The row the bottom edge cuts, if it cuts one.
    for (int r = std::max(from, wholeRows); r < rows; ++r) {
      const double h = std::min(static_cast<double>(r + 1), bottom) - r;
      blend(r, c, static_cast<int>(h * width * 256));
    }
  }
  // Covered whole: down each column to a row `across` (the band where the outline wanders),
  // then the rows below it across, each the way memory runs best. `across` is where all but
  // the deepest few columns are covered whole: the line down to the bottom right corner, and
  // any bucket near zero, would otherwise push the whole fill into the slow direction; those
  // few are left out of the rows across one by one.
  // The first rows are counted by row, not sorted: there are as many rows as there are
  // columns at most, and most columns share a few.
  thread_local std::vector<int> startingAt;
  startingAt.assign(static_cast<std::size_t>(std::max(rows, 1)), 0);
  int covered = 0;
  for (int c = c0; c < c1; ++c) {
    if (wholeFrom[c - c0] < rows) {
      ++startingAt[static_cast<std::size_t>(wholeFrom[c - c0])];
      ++covered;
    }
  }
  int across = std::min(deepest, wholeRows);
  if (covered > 0) {
    // The row of the column at 95 % in the order of their first rows.
    const int at = (covered - 1) * 19 / 20;
    int r = 0, seen = startingAt[0];
    while (seen <= at) seen += startingAt[static_cast<std::size_t>(++r)];
    across = std::min(r, wholeRows);
  }
  // The columns the clip lets through whole in every row, which need no look at it.
  int openFrom = c0, openTo = c1;
  for (int r = 0; r < rows; ++r) {
    openFrom = std::max(openFrom, whole[r].first);
    openTo = std::min(openTo, whole[r].second);
  }
  const qsizetype step = stride / static_cast<qsizetype>(sizeof(QRgb));
  for (int c = c0; c < c1; ++c) {
    const int from = wholeFrom[c - c0];
    if (from >= across) continue;
    if (c < openFrom || c >= openTo) {
      for (int r = from; r < across; ++r) cover(r, c);
      continue;
    }
    QRgb* px = line(from) + c;
    for (int r = from; r < across; ++r, px += step) {
      const QRgb under = *px;
      if (under != lastUnder) {
        lastUnder = under;
        lastOver = over(lastUnder, 255);
      }
      *px = lastOver;
    }
  }
  // Below `across` every column covered whole is covered in every row: the columns between
  // the first and the last of them, unless one between is not.
  int w0 = c0, w1 = c1;
  while (w0 < c1 && wholeFrom[w0 - c0] >= rows) ++w0;
  while (w1 > w0 && wholeFrom[w1 - 1 - c0] >= rows) --w1;
  for (int r = across; r < wholeRows; ++r) {
    QRgb* const px = line(r);
    const auto [lo, hi] = whole[r];
    const int inFrom = std::clamp(lo, w0, w1), inTo = std::clamp(hi, inFrom, w1);
    for (int c = w0; c < inFrom; ++c) {
      if (wholeFrom[c - c0] <= r) blend(r, c, 255);
    }
    for (int c = inFrom; c < inTo; ++c) {
      if (wholeFrom[c - c0] > r) continue;
      const QRgb under = px[c];
      if (under != lastUnder) {
        lastUnder = under;
        lastOver = over(lastUnder, 255);
      }
      px[c] = lastOver;
    }
    for (int c = inTo; c < w1; ++c) {
      if (wholeFrom[c - c0] <= r) blend(r, c, 255);
    }
  }
}

QImage coveredPlate(const QImage& plate, QRgb color, const FillClip& clip) {
  QImage out = plate.copy();
  for (int r = 0; r < out.height(); ++r) {
    auto* px = reinterpret_cast<QRgb*>(out.scanLine(r));
    const uchar* m = clip.mask.constScanLine(r);
    const auto [lo, hi] = clip.whole[static_cast<std::size_t>(r)];
    for (int c = 0; c < out.width(); ++c) {
      // As fillBelow() covers a pixel whole: at full coverage inside the plate's whole pixels,
      // at the plate's own share of it elsewhere.
      const unsigned coverage = c >= lo && c < hi ? 255 : div255(255u * m[c]);
      if (coverage == 0) continue;
      px[c] = sourceOver(px[c], color, coverage);
    }
  }
  return out;
}

void fillBelowFromPlate(QImage& image, const QImage& plate, const QImage& covered, const QPolygonF& top, double bottom,
                        int rowBegin, int rowEnd, int c0, int c1, QRgb color, const FillClip& clip) {
  c0 = std::max(c0, 0);
  c1 = std::min(c1, image.width());
  rowBegin = std::max(rowBegin, 0);
  rowEnd = std::min(rowEnd, image.height());
  if (c0 >= c1 || rowBegin >= rowEnd) return;
  const int rows = std::min({image.height(), static_cast<int>(std::ceil(bottom)), rowEnd});
  const int wholeRows = std::min(rows, static_cast<int>(std::floor(bottom)));
  // From here down the plate in every column: below the bottom edge.
  const int below = std::max(rows, rowBegin);
  uchar* const bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  const qsizetype step = stride / static_cast<qsizetype>(sizeof(QRgb));
  const uchar* const plateBits = plate.constBits();
  const uchar* const coveredBits = covered.constBits();
  const uchar* const maskBits = clip.mask.constBits();
  const qsizetype maskStride = clip.mask.bytesPerLine();
  const std::pair<int, int>* const whole = clip.whole.data();
  const auto over = [&](QRgb under, unsigned coverage) __attribute__((always_inline)) {
    return sourceOver(under, color, coverage);
  };
  // Nearly every crossed pixel lies over the plate's one colour, the one at its middle: its
  // blends are kept by coverage from fill to fill, as long as the plate and the colour hold.
  thread_local Blends blends;
  blends.prepare(reinterpret_cast<const QRgb*>(plate.constScanLine(plate.height() / 2))[plate.width() / 2], color);
  // The pixel at (r, c), the plate under it blended at `coverage` (the region's share of it,
  // times 256) through the clip, as fillBelow() blends it.
  const auto blended = [&](int r, int c, int coverage) __attribute__((always_inline)) {
    const QRgb under = reinterpret_cast<const QRgb*>(plateBits + r * stride)[c];
    if (coverage <= 0) return under;
    const auto [lo, hi] = whole[r];
    unsigned cover = static_cast<unsigned>(std::min(coverage, 255));
    if (c < lo || c >= hi) cover = div255(cover * maskBits[r * maskStride + c]);
    if (cover == 0) return under;
    return under == blends.under ? blends.by[cover] : over(under, cover);
  };
  // Copies rows [r0, r1) of column c from `from`.
  const auto copyColumn = [&](const uchar* from, int c, int r0, int r1) __attribute__((always_inline)) {
    QRgb* to = reinterpret_cast<QRgb*>(bits + r0 * stride) + c;
    const QRgb* src = reinterpret_cast<const QRgb*>(from + r0 * stride) + c;
    for (int r = r0; r < r1; ++r, to += step, src += step) *to = *src;
  };
  // Below the bottom edge, the plate in every column: row by row, the way memory runs best.
  if (below < rowEnd) {
    copyPixelRows(bits + below * stride + c0 * 4, stride, plateBits + below * stride + c0 * 4, stride, c1 - c0, rowEnd - below);
  }
  qsizetype k = 0;
  Piece pieces[kMaxPieces];
  for (int c = c0; c < c1; ++c) {
    double ymin = 0, ymax = 0;
    const int count = piecesInColumn(top, k, c, bottom, pieces, ymin, ymax);
    if (count == 0) {
      copyColumn(plateBits, c, rowBegin, below);
      continue;
    }
    double width = 0;
    for (int i = 0; i < count; ++i) width += pieces[i].len;
    const int firstRow = std::max(0, floorToInt(ymin));
    const int crossedEnd = std::min(rows, floorToInt(ymax) + 1);
    // Above the outline: the plate.
    const int aboveEnd = std::min(firstRow, rowEnd);
    copyColumn(plateBits, c, rowBegin, std::min(aboveEnd, below));
    crossedRows(pieces, count, firstRow, crossedEnd, bottom, [&](int r, int share) __attribute__((always_inline)) {
      if (r >= rowBegin) reinterpret_cast<QRgb*>(bits + r * stride)[c] = blended(r, c, share);
    });
    const int from = std::max({crossedEnd, rowBegin, aboveEnd});
    if (width >= 1) {
      copyColumn(coveredBits, c, from, wholeRows);
    } else {
      QRgb* px = reinterpret_cast<QRgb*>(bits + from * stride) + c;
      for (int r = from; r < wholeRows; ++r, px += step) *px = blended(r, c, static_cast<int>(width * 256));
    }
    // The row the bottom edge cuts, if it cuts one.
    QRgb* px = reinterpret_cast<QRgb*>(bits + std::max(from, wholeRows) * stride) + c;
    for (int r = std::max(from, wholeRows); r < rows; ++r, px += step) {
      const double h = std::min(static_cast<double>(r + 1), bottom) - r;
      *px = blended(r, c, static_cast<int>(h * width * 256));
    }
  }
}

}  // namespace vesk
