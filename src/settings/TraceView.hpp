#pragma once
// The tap monitor's strip chart: the last 3.5 s of the envelope on a square-root scale, the
// typing-gate spans as amber washes, the dashed threshold, every onset as a bar (amber when it
// counted, grey when the gate suppressed it) and every trigger as a band with a dot, older ones
// fading out. Exactly 92 pt high, as wide as it is given, on a faint rounded plate. It sits on
// a card, and paints the card's surface around the plate's corners itself.
//
// Reads the TraceModel's frame and scale; writes nothing but its own pixels. Draws every frame
// the model signals (every pull of the store) into the image it keeps, redrawing and
// repainting only the rows between the highest and the lowest the frame's moving marks reach
// (and below them the last column or two, where the line from the newest bucket falls to the
// corner), and redraws whole when the size or the appearance changes. Where no other widget,
// clip or effect touches those pixels it copies them into the window's backing store and
// presents them itself, straight to the X server where it can (WindowPresenter) and through
// the backing store's flush elsewhere; where something does, Qt repaints them. Main thread
// only; a frame with marks Qt draws is drawn on the thread pool while the main thread waits.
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

#include <optional>
#include <utility>
#include <vector>

#include "engine/MonitorSnapshot.hpp"
#include "ui/Theme.hpp"
#include "ui/WindowPresenter.hpp"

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

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A new frame of the model: drawn at once, and the rows that changed repainted.
  void frameChanged();
  // Copies `region` of the frame into the window's backing store and flushes it, where nothing
  // else paints there; false (and nothing done) otherwise.
  bool presentDirectly(const QRegion& region);
  // What lies between the view and its window, found by walking up the widgets once and kept
  // until one of them (or the view) moves, resizes, shows, hides, restacks, gains or loses a
  // child, is reparented or changes its native window: the window (none when the frame cannot
  // go straight to it), the clip of the ancestors in the view's coordinates, the widgets over
  // the view there, the view's place in the window, and the ancestors, whose effects come and
  // go without an event and are looked at on every frame.
  struct WayUp {
    bool known = false;
    QWidget* top = nullptr;
    QRect clip;
    std::vector<QRect> over;
    QPoint offset;
    std::vector<const QWidget*> ancestors;
  };
  void learnWayUp();
  void forgetWayUp();
  // The frame's pixels under `region` (view coordinates) into `store`, a backing store's
  // image where the view's origin lies at `offset` (in points).
  void copyFrameInto(QImage& store, QPoint offset, const QRegion& region) const;
  Appearance appearance() const;
  // Pixel rows [first, end).
  struct Rows {
    int first = 0, end = 0;
  };
  // The pixels a frame draws: the rows [first, end) across the whole width, and from `first`
  // down to the bottom the columns from `tail` on, where the line from the newest bucket falls
  // to the bottom right corner (none when `tail` is the width).
  struct Band {
    int first = 0, end = 0, tail = 0;
  };
  // Draws the model's frame into `target` (the size, ratio and format of the view's frame).
  // With `incremental`, target holds the frame drawn last, and only the pixels where either
  // frame's moving marks lie are drawn; returns them (none when nothing moved), or the whole
  // image for a whole frame.
  Band drawFrame(QImage& target, Appearance appearance, bool incremental);
  // The surface, the plate and its coverage, and the threshold line, for the target's pixels;
  // these change only with the size, the appearance and the threshold.
  bool plateFits(const QImage& target, Appearance appearance) const;
  void preparePlate(const QImage& target, Appearance appearance);
  void prepareThreshold(const QImage& target, double y);
  void drawBand(QImage& target, Band band, bool marks, Appearance appearance);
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

  QImage thresholdImage_;  // the dashed line alone, premultiplied, over nothing
  double thresholdFor_ = -1;
  Rows thresholdRows_;     // the rows it touches

  Plot plot_;            // the frame's plot, its buffers kept from frame to frame
  QPolygonF outline_;    // the envelope's upper edge in pixels, left to right
  QPolygonF shownOutline_;
  Rows shownRows_;       // the rows the shown frame's moving marks lie in, its tail apart
  int shownTail_ = 0;    // the first column of the shown frame's tail
  bool shownMarks_ = false;

  WayUp way_;
  std::vector<QPointer<QObject>> watched_;  // what the way's event filter is installed on
  WindowPresenter presenter_;
  std::vector<QRect> presentRects_;  // a frame's changed rectangles in pixels, kept
};

}  // namespace vesk
