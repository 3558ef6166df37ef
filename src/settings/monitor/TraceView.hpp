#pragma once
// The tap monitor's strip chart: the last 3.5 s of the envelope on a square-root scale, the
// typing-gate spans as amber washes, the dashed threshold, every onset as a bar (amber when it
// counted, grey when the gate suppressed it) and every trigger as a band with a dot, older ones
// fading out. Exactly 92 pt high, as wide as it is given, on a faint rounded plate. It sits on
// a card, and paints the card's surface around the plate's corners itself.
//
// Reads the TraceModel's frame and scale; writes nothing but its own pixels. Draws every frame
// the model signals (every pull of the store) into the image it keeps, redrawing only the
// pixels that differ from the frame before: in each strip of a few columns, the rows between
// the highest and the lowest that the envelope's edge of either frame crosses (down to the
// bottom where the line from the newest bucket falls to the corner), and the columns where a
// bar, a trigger or a gate span's edge was or is. It redraws whole when the size or the
// appearance changes. Where no widget but the pill over it, no clip and no effect touch those
// pixels it puts them on screen itself (ViewPresenter), the pill painted over them; where
// something does, Qt repaints them. Main thread only; a frame with marks Qt draws is drawn on
// the thread pool while the main thread waits.
//
// TraceView::plot() is the drawing algorithm as data (what goes where, at what opacity), so
// the geometry can be checked without reading pixels. The envelope and the threshold line are
// blended by the view itself, to the pixels Qt's antialiased painting under the plate's clip
// gives them within a level, so that a frame of noise alone needs no painter at all.
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QPolygonF>
#include <QRectF>
#include <QRegion>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "engine/MonitorSnapshot.hpp"
#include "settings/monitor/MarkFill.hpp"
#include "ui/Theme.hpp"
#include "ui/ViewPresenter.hpp"

namespace vesk {

class TraceModel;

class TraceView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int height = 92;
  static constexpr std::int64_t windowNs = 3'500'000'000;
  static constexpr double plotFraction = 0.94;

  struct Bar {
    QRectF rect;
    bool suppressed;
    double fade;
  };
  struct TriggerMark {
    QRectF band;
    QRectF dot;
    double fade;
  };
  struct Plot {
    double width = 0;
    double top = 0;               // the value at the top of the scale, g
    std::vector<QRectF> gates;
    // The envelope's closed outline: the bottom left corner, the buckets left to right, the
    // bottom right corner (the fill closes back to the first); empty without buckets.
    QPolygonF envelope;
    double thresholdY = 0;
    std::vector<Bar> onsets;
    std::vector<TriggerMark> triggers;
  };

  explicit TraceView(TraceModel& model, QWidget* parent = nullptr);

  static Plot plot(const MonitorSnapshot& s, double scale, QSizeF size);
  // The same into `out`, whose buffers are kept.
  static void plot(const MonitorSnapshot& s, double scale, QSizeF size, Plot& out);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // A widget over the chart (the gate pill) that paints with `paint` and whose branch paints
  // nothing else: the chart paints it over the frames it puts on screen itself.
  void setOverlay(QWidget* overlay, ViewPresenter::OverlayPaint paint) { presenter_.setOverlay(overlay, std::move(paint)); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // A new frame of the model: drawn at once, and the pixels that changed put on screen.
  void frameChanged();
  Appearance appearance() const;
  // Pixel rows [first, end).
  struct Rows {
    int first = 0, end = 0;
  };
  // Where a frame drawn over the last differs from it: per strip of columns, the rows from
  // the highest pixel that changed to the lowest, in device pixels.
  struct Damage {
    int stripWidth = 8, columns = 0, rows = 0;
    int stripShift = 3;  // log2 of stripWidth, or -1 when it is not a power of two
    std::vector<int> first, end;
    // The strip that holds column `c` (not negative): a shift for the usual widths, since a
    // division on every piece of both outlines cost a tenth of a knocking frame.
    int stripOf(int c) const { return stripShift >= 0 ? c >> stripShift : c / stripWidth; }
    void reset(int columns, int rows, int strip);
    void add(int c0, int c1, int r0, int r1);
    // Where an outline's pieces run, each down to its lowest point (or to the bottom).
    void addOutline(const QPolygonF& outline, bool toBottom);
    // A mark's rectangle in points, from its top (or the top edge) down to the bottom.
    void addMark(const QRectF& r, double dpr, bool fullHeight);
    // The strips as rectangles, neighbours joined where that is cheaper, their rows on
    // multiples of `align`; disjoint, left to right.
    void rects(int align, std::vector<QRect>& out) const;
  };
  // Draws the model's frame into `target` (the size, ratio and format of the view's frame).
  // With `incremental`, target holds the frame drawn last, and only the pixels where the two
  // frames differ are drawn. Leaves in drawRects_ the pixels drawn (none when nothing moved,
  // all of them for a whole frame); false when none.
  bool drawFrame(QImage& target, Appearance appearance, bool incremental);
  void findDamage(const QImage& target, Rows shownThreshold);
  // The surface, the plate and its coverage, and the threshold line, for the target's pixels;
  // these change only with the size, the appearance and the threshold.
  bool plateFits(const QImage& target, Appearance appearance) const;
  void preparePlate(const QImage& target, Appearance appearance);
  void prepareThreshold(const QImage& target, double y);
  // The frame within drawRects_: all of it with `whole`; its marks painted by Qt with
  // `painter`, filled by the view itself otherwise.
  void drawRects(QImage& target, bool whole, bool marks, bool painter, Appearance appearance);
  // The whole frame drawn anew for a paint, unless frameImage_ already shows the model's.
  void drawWholeIfStale(Appearance appearance);

  TraceModel& model_;
  QImage frameImage_;    // the frame on screen, reused while the size holds
  bool stale_ = true;    // the model has a frame that frameImage_ does not show
  Appearance frameFor_ = Appearance::light;
  mutable std::optional<Appearance> appearance_;  // the appearance last looked up

  QImage plateImage_;    // the card's surface and the plate, under every frame
  Appearance plateFor_ = Appearance::light;
  QPainterPath plate_;   // the plate's outline, the frame's clip
  QImage plateMask_;     // how much of each pixel the plate's clip lets through (Alpha8)
  std::vector<std::pair<int, int>> plateWhole_;  // per pixel row, the columns it lets through whole
  QRect plateBounds_;    // the pixels it lets through at all: its clip's bounds
  QImage coveredImage_;  // the plate with the envelope's fill over all of it

  QImage thresholdImage_;  // the dashed line alone, premultiplied, over nothing
  double thresholdFor_ = -1;
  Rows thresholdRows_;     // the rows it touches

  Plot plot_;            // the frame's plot, its buffers kept from frame to frame
  Plot shownPlot_;       // the shown frame's
  QPolygonF outline_;    // the envelope's upper edge in pixels, left to right
  QPolygonF shownOutline_;
  Rows shownRows_;       // the rows the shown frame's envelope crosses, its tail apart
  int shownTail_ = 0;    // the first column of the shown frame's tail
  bool thresholdMoved_ = false;
  Damage damage_;
  std::vector<QRect> drawRects_;  // the pixels a frame drew, kept
  std::vector<QRect> changed_;    // the same in points, put on screen

  DotCoverage dots_;      // the triggers' dots, drawn without a painter on the frame

  ViewPresenter presenter_;
};

}  // namespace vesk
