#pragma once
// The tap monitor's strip chart: the last 3.5 s of the envelope on a square-root scale, the
// typing-gate spans as amber washes, the dashed threshold, every onset as a bar (amber when it
// counted, grey when the gate suppressed it) and every trigger as a band with a dot, older ones
// fading out. Exactly 92 pt high, as wide as it is given, on a faint rounded plate. It sits on
// a card, and paints the card's surface around the plate's corners itself.
//
// Reads the TraceModel's frame and scale; writes nothing. Redraws on every frame the model
// signals (every pull of the store) and when the appearance changes. Main thread only.
//
// TraceView::plot() is the drawing algorithm as data (what goes where, at what opacity), so
// the geometry can be checked without reading pixels; draw() paints a plot.
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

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

 private:
  TraceModel& model_;
  QImage frameImage_;  // the last frame drawn, reused while the size holds
};

}  // namespace vesk
