#pragma once
// The tap monitor's strip chart: the last 3.5 s of the envelope on a square-root scale, the
// typing-gate spans as amber washes, the dashed threshold, every onset as a bar (amber when it
// counted, grey when the gate suppressed it) and every trigger as a band with a dot, older ones
// fading out. Exactly 92 pt high, as wide as it is given, on a faint rounded plate. It sits on
// a card, and paints the card's surface around the plate's corners itself.
//
// Reads the TraceModel's frame and scale; writes nothing. Draws every frame the model signals
// (every pull of the store) and repaints the rows of it that changed, and redraws when the
// appearance changes. Main thread only.
//
// TraceView::plot() is the drawing algorithm as data (what goes where, at what opacity), so
// the geometry can be checked without reading pixels; draw() paints a plot.
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <optional>
#include <vector>

#include "engine/MonitorSnapshot.hpp"
#include "ui/Theme.hpp"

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
    QPainterPath envelope;        // empty without buckets
    double thresholdY = 0;
    std::vector<Bar> onsets;
    std::vector<TriggerMark> triggers;
  };

  explicit TraceView(TraceModel& model, QWidget* parent = nullptr);

  static Plot plot(const MonitorSnapshot& s, double scale, QSizeF size);
  static void draw(QPainter& painter, const Plot& plot, Appearance appearance);
  // One whole frame as the view shows it, the card's surface, the plate and its clip included,
  // into `image` of `size` points at the image's device pixel ratio. Any thread.
  static void renderFrame(QImage& image, const MonitorSnapshot& frame, double scale, QSizeF size, Appearance appearance);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // A new frame of the model: drawn at once, and the rows that changed repainted.
  void frameChanged();
  Appearance appearance() const;
  void preparePlate(QSize pixels, qreal dpr, QImage::Format format, Appearance appearance);
  // The model's frame into `target` (its size, ratio and format), on the plate.
  void renderInto(QImage& target, Appearance appearance);

  TraceModel& model_;
  QImage frameImage_;    // the frame on screen, reused while the size holds
  QImage nextImage_;     // the frame being drawn, compared with the one on screen
  bool stale_ = true;    // the model has a frame that frameImage_ does not show
  Appearance frameFor_ = Appearance::light;
  mutable std::optional<Appearance> appearance_;  // the appearance last looked up
  QImage plateImage_;    // the card's surface and the plate, under every frame
  Appearance plateFor_ = Appearance::light;
  QPainterPath plate_;   // the plate's outline, the frame's clip
};

}  // namespace vesk
