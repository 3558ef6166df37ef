/*
 * Paints small vector symbols. A table maps each name to a plain function that draws in 24 x 24
 * units; draw() looks the name up, moves and scales the painter so that this grid fills the target
 * square, and passes painter, colour and stroke width on as an Ink. render() calls draw() on a
 * fresh image and SymbolView calls it on itself, so both treat an unknown name alike.
 */
#include "ui/Symbols.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "platform/SystemLog.hpp"

namespace vesk {
namespace Symbols {
namespace {

// Each drawing works on a 24 x 24 grid with a stroke width for the weight.
struct Ink {
  QPainter& p;
  QColor color;
  double stroke;

  // The width is in grid units, so the painter's scale applies to it too: 1.6 in a 12-point square
  // comes out 0.8 points wide.
  QPen pen() const { return QPen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }
  void strokePath(const QPainterPath& path) const { p.strokePath(path, pen()); }
  void fillPath(const QPainterPath& path) const { p.fillPath(path, color); }
  // The outline a stroke of `path` covers, for knocking shapes out of a filled one.
  QPainterPath outline(const QPainterPath& path, double width) const {
    QPainterPathStroker s;
    s.setWidth(width);
    s.setCapStyle(Qt::RoundCap);
    s.setJoinStyle(Qt::RoundJoin);
    return s.createStroke(path);
  }
};

QPainterPath circle(double cx, double cy, double r) {
  QPainterPath path;
  path.addEllipse(QPointF(cx, cy), r, r);
  return path;
}

QPainterPath polyline(std::initializer_list<QPointF> points) {
  QPainterPath path;
  bool first = true;
  for (const QPointF& pt : points) {
    if (first) {
      path.moveTo(pt);
      first = false;
    } else {
      path.lineTo(pt);
    }
  }
  return path;
}

QPainterPath checkPath() { return polyline({{6.5, 12.5}, {10.4, 16.4}, {17.8, 7.8}}); }

void checkmark(const Ink& ink) {
  ink.strokePath(polyline({{4.0, 12.8}, {9.3, 18.2}, {20.0, 5.8}}));
}

// The tick is subtracted from the disc, not painted over it, so whatever lies behind shows
// through. Its width stays at 2.2 until the stroke passes 2.0; bold gives 2.4 * 1.1 = 2.64.
void checkmarkCircleFill(const Ink& ink) {
  const QPainterPath disc = circle(12, 12, 10);
  ink.fillPath(disc.subtracted(ink.outline(checkPath(), std::max(2.2, ink.stroke * 1.1))));
}

void arrowClockwiseCircleFill(const Ink& ink) {
  QPainterPath arc;
  const QRectF box(6.8, 6.8, 10.4, 10.4);
  arc.arcMoveTo(box, 60);
  // Qt counts angles anticlockwise from three o'clock, so -300 runs clockwise from 60 round to 120
  // degrees and leaves the gap at the top.
  arc.arcTo(box, 60, -300);
  QPainterPath cut = ink.outline(arc, std::max(2.0, ink.stroke));
  // The arrowhead at the arc's start (top right), pointing clockwise.
  const QPointF tip(box.center().x() + 5.2 * std::cos(60 * M_PI / 180), box.center().y() - 5.2 * std::sin(60 * M_PI / 180));
  QPainterPath head;
  head.moveTo(tip + QPointF(-3.6, -2.4));
  head.lineTo(tip + QPointF(1.6, 2.2));
  head.lineTo(tip + QPointF(2.2, -3.6));
  head.closeSubpath();
  cut = cut.united(head);
  ink.fillPath(circle(12, 12, 10).subtracted(cut));
}

void circleGrid2x1Fill(const Ink& ink) {
  ink.fillPath(circle(6.8, 12, 5.2).united(circle(17.2, 12, 5.2)));
}

void infoCircle(const Ink& ink) {
  ink.strokePath(circle(12, 12, 9.6));
  ink.fillPath(circle(12, 7.6, ink.stroke * 0.8 + 0.2));
  ink.strokePath(polyline({{12, 11}, {12, 17}}));
}

void questionmarkCircle(const Ink& ink) {
  ink.strokePath(circle(12, 12, 9.6));
  QPainterPath q;
  q.moveTo(9.2, 9.6);
  q.cubicTo(9.2, 7.6, 10.5, 6.6, 12.1, 6.6);
  q.cubicTo(13.8, 6.6, 15.0, 7.7, 15.0, 9.2);
  q.cubicTo(15.0, 11.4, 12.1, 11.6, 12.1, 13.8);
  ink.strokePath(q);
  ink.fillPath(circle(12.1, 17.2, ink.stroke * 0.8 + 0.2));
}

void exclamationmarkTriangle(const Ink& ink) {
  QPainterPath t;
  t.moveTo(12, 3.2);
  t.lineTo(21.6, 20.2);
  t.lineTo(2.4, 20.2);
  t.closeSubpath();
  ink.strokePath(t);
  ink.strokePath(polyline({{12, 9.2}, {12, 14.2}}));
  ink.fillPath(circle(12, 17.2, ink.stroke * 0.75 + 0.2));
}

// Fingers, palm and thumb are joined into one shape before stroking; stroked one by one, the edges
// inside the hand would show. Fingers reach down to y 14.5 and the palm begins at 10.5, so they
// overlap and merge.
void handRaised(const Ink& ink) {
  QPainterPath shape;
  auto finger = [&](double x, double top) {
    QPainterPath f;
    f.addRoundedRect(QRectF(x - 1.55, top, 3.1, 14.5 - top), 1.55, 1.55);
    shape = shape.united(f);
  };
  finger(7.6, 5.2);
  finger(10.8, 3.0);
  finger(14.0, 3.6);
  finger(17.1, 6.0);
  QPainterPath palm;
  palm.addRoundedRect(QRectF(6.05, 10.5, 12.6, 11.2), 5.2, 5.2);
  shape = shape.united(palm);
  QPainterPath thumb;
  thumb.moveTo(6.6, 16.5);
  thumb.lineTo(3.6, 12.6);
  shape = shape.united(ink.outline(thumb, 3.1));
  ink.strokePath(shape.simplified());
}

void keyboard(const Ink& ink) {
  QPainterPath body;
  body.addRoundedRect(QRectF(1.8, 5.6, 20.4, 12.8), 2.4, 2.4);
  ink.strokePath(body);
  // Keys are squares centred on their positions and at least 1.3 wide. The second row starts at
  // 6.1, half the 3.0 pitch after 4.6, so its keys sit between those of the first.
  const double k = std::max(1.3, ink.stroke * 0.9);
  for (int i = 0; i < 6; ++i) ink.p.fillRect(QRectF(4.6 + i * 3.0 - k / 2, 9.0 - k / 2, k, k), ink.color);
  for (int i = 0; i < 5; ++i) ink.p.fillRect(QRectF(6.1 + i * 3.0 - k / 2, 12.0 - k / 2, k, k), ink.color);
  ink.strokePath(polyline({{8.0, 15.2}, {16.0, 15.2}}));
}

void laptopcomputer(const Ink& ink) {
  QPainterPath screen;
  screen.addRoundedRect(QRectF(4.4, 4.8, 15.2, 10.6), 1.4, 1.4);
  ink.strokePath(screen);
  QPainterPath base;
  base.moveTo(1.4, 18.4);
  base.lineTo(22.6, 18.4);
  ink.strokePath(base);
}

void waveformPathEcg(const Ink& ink) {
  ink.strokePath(polyline({{1.5, 12.5}, {6.2, 12.5}, {8.2, 8.4}, {10.6, 18.6}, {13.6, 4.2}, {16.0, 14.6},
                           {17.6, 12.5}, {22.5, 12.5}}));
}

void sliderHorizontal3(const Ink& ink) {
  const double knob = 2.4;
  struct Row {
    double y;
    double x;
  };
  for (const Row r : {Row{5.6, 15.0}, Row{12.0, 8.0}, Row{18.4, 17.0}}) {
    // The line stops 1.6 short of the knob's circle: at stroke 1.6 its round cap and the ring's
    // outer half, 0.8 each, just meet. A piece is drawn only if it has length; for x 8.0 the left
    // one runs from 2.5 to 4.0.
    if (r.x - knob - 1.6 > 2.5) ink.strokePath(polyline({{2.5, r.y}, {r.x - knob - 1.6, r.y}}));
    if (r.x + knob + 1.6 < 21.5) ink.strokePath(polyline({{r.x + knob + 1.6, r.y}, {21.5, r.y}}));
    ink.strokePath(circle(r.x, r.y, knob));
  }
}

void switch2(const Ink& ink) {
  // Above: a switch turned off, outlined, its knob on the left; below: one turned on, filled,
  // its knob cut out on the right.
  QPainterPath off;
  off.addRoundedRect(QRectF(3.0, 3.2, 18.0, 7.6), 3.8, 3.8);
  ink.strokePath(off);
  ink.fillPath(circle(6.8, 7.0, 2.2));
  QPainterPath on;
  on.addRoundedRect(QRectF(2.2, 12.6, 19.6, 9.2), 4.6, 4.6);
  ink.fillPath(on.subtracted(circle(17.2, 17.2, 2.9)));
}

using Drawing = void (*)(const Ink&);

// Built on the first call and kept for the process. names(), known() and draw() all read it, so a
// new symbol needs its function and one entry here; the map's order makes names() sorted.
const std::map<QString, Drawing>& drawings() {
  static const std::map<QString, Drawing> table = {
      {QStringLiteral("arrow.clockwise.circle.fill"), &arrowClockwiseCircleFill},
      {QStringLiteral("checkmark"), &checkmark},
      {QStringLiteral("checkmark.circle.fill"), &checkmarkCircleFill},
      {QStringLiteral("circle.grid.2x1.fill"), &circleGrid2x1Fill},
      {QStringLiteral("exclamationmark.triangle"), &exclamationmarkTriangle},
      {QStringLiteral("hand.raised"), &handRaised},
      {QStringLiteral("info.circle"), &infoCircle},
      {QStringLiteral("keyboard"), &keyboard},
      {QStringLiteral("laptopcomputer"), &laptopcomputer},
      {QStringLiteral("questionmark.circle"), &questionmarkCircle},
      {QStringLiteral("slider.horizontal.3"), &sliderHorizontal3},
      {QStringLiteral("switch.2"), &switch2},
      {QStringLiteral("waveform.path.ecg"), &waveformPathEcg},
  };
  return table;
}

std::set<QString>& reported() {
  static std::set<QString> names;
  return names;
}

// The clamp holds the width between 1.2 (weight 250 and below) and 2.4 (700 and above); 500 gives
// t = 1/3 and about 1.87.
double strokeFor(int weight) {
  // Regular 1.6 units of 24, bold 2.4, in between by weight.
  const double t = std::clamp((weight - 400) / 300.0, -0.5, 1.0);
  return 1.6 + 0.8 * t;
}

}  // namespace

QStringList names() {
  QStringList out;
  for (const auto& [name, drawing] : drawings()) out.append(name);
  return out;
}

bool known(const QString& name) { return drawings().count(name) != 0; }

bool draw(QPainter& painter, const QString& name, const QRectF& box, const QColor& color, int weight) {
  const auto it = drawings().find(name);
  if (it == drawings().end()) {
    if (reported().insert(name).second) {
      platform::systemLog("no drawing for the symbol \"" + name.toStdString() + "\"; it is left blank");
    }
    return false;
  }
  const double side = std::min(box.width(), box.height());
  // A known name with no room counts as drawn. The check comes after the lookup, so an unknown
  // name is reported even for an empty box.
  if (side <= 0) return true;
  // Pairs with restore() below, so the caller's transform and render hints come back unchanged.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Move first, in the caller's units, then scale; the other way round the offset would be scaled
  // too. A 40 x 20 box at the origin gives side 20, offset (10, 0) and factor 20 / 24.
  painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
  painter.scale(side / 24.0, side / 24.0);
  const Ink ink{painter, color, strokeFor(weight)};
  it->second(ink);
  painter.restore();
  return true;
}

QImage render(const QString& name, int side, const QColor& color, int weight, double devicePixelRatio) {
  // At least one pixel, as a painter cannot open on an empty image; side 16 at ratio 1.5 gives 24
  // pixels.
  const int px = std::max(1, static_cast<int>(std::lround(side * devicePixelRatio)));
  QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(devicePixelRatio);
  // A new QImage holds undefined pixels, which would otherwise show around the symbol.
  image.fill(Qt::transparent);
  QPainter p(&image);
  draw(p, name, QRectF(0, 0, side, side), color, weight);
  return image;
}

int unknownNamesReported() { return static_cast<int>(reported().size()); }

}  // namespace Symbols

SymbolView::SymbolView(const QString& name, int pointSize, Tone tone, int weight, QWidget* parent)
    : QWidget(parent), name_(name), pointSize_(pointSize), tone_(tone), weight_(weight) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAccessibleName(name);
}

void SymbolView::setSymbol(const QString& name) {
  if (name == name_) return;
  name_ = name;
  setAccessibleName(name);
  update();
}

void SymbolView::setTone(Tone tone) {
  // The same tone still has work to do while a fixed colour is set, since setting a tone drops
  // that colour.
  if (tone == tone_ && !color_) return;
  tone_ = tone;
  color_.reset();
  update();
}

void SymbolView::setColor(std::optional<QColor> color) {
  color_ = color;
  update();
}

QColor SymbolView::currentColor() const { return color_ ? *color_ : Theme::color(tone_, Theme::appearanceOf(this)); }

QSize SymbolView::sizeHint() const {
  // Rounded up so the whole symbol fits: size 13 gives 14.95, so 15.
  const int side = static_cast<int>(std::ceil(symbolSide()));
  return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const double side = symbolSide();
  // QRect::center() is in whole pixels and gives 7 in a 15-wide widget; the 0.5 moves it to the
  // true middle, 7.5.
  const QRectF box(rect().center().x() + 0.5 - side / 2, rect().center().y() + 0.5 - side / 2, side, side);
  Symbols::draw(p, name_, box, currentColor(), weight_);
}

}  // namespace vesk
