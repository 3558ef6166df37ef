#pragma once
// The system symbols the windows use, looked up by their SF Symbols names and drawn here with
// QPainter on a 24-unit grid, in one colour. An unknown name draws nothing and is reported to
// the system log once per name. Main thread only (the once-per-name record is not locked).
//
// Usage:
//   auto* icon = new SymbolView(QStringLiteral("waveform.path.ecg"), 13, Tone::amber, Theme::medium, parent);
//   icon->setTone(Tone::secondary);                     // follows the window's appearance
//   Symbols::draw(painter, QStringLiteral("checkmark"), QRectF(0, 0, 11, 11), Qt::white, Theme::bold);
#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

#include "ui/Theme.hpp"

class QPainter;

namespace vesk {

namespace Symbols {

// Every name that can be drawn.
QStringList names();
bool known(const QString& name);

// Draws `name` filling the square of side min(width, height) centred in `box`, in `color`.
// `weight` (Theme::regular ... Theme::bold) sets the stroke width. False for an unknown name,
// which draws nothing.
bool draw(QPainter& painter, const QString& name, const QRectF& box, const QColor& color,
          int weight = Theme::regular);

// `name` drawn into a transparent square image of `side` points at `devicePixelRatio`.
QImage render(const QString& name, int side, const QColor& color, int weight = Theme::regular,
              double devicePixelRatio = 1.0);

// How many different unknown names were reported so far (for tests).
int unknownNamesReported();

}  // namespace Symbols

// A symbol in a font size's worth of room: the symbol is drawn in a square of 1.15 x
// `pointSize`, centred in the widget; the widget's size hint is that square. Redraws when its
// name, tone or colour is set and when the appearance changes.
class SymbolView : public QWidget {
  Q_OBJECT

 public:
  SymbolView(const QString& name, int pointSize, Tone tone, int weight = Theme::regular, QWidget* parent = nullptr);

  QString symbol() const { return name_; }
  void setSymbol(const QString& name);
  void setTone(Tone tone);
  // A fixed colour in place of the tone (e.g. white on amber); nullopt returns to the tone.
  void setColor(std::optional<QColor> color);
  QColor currentColor() const;
  double symbolSide() const { return pointSize_ * 1.15; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  int pointSize_;
  Tone tone_;
  int weight_;
  std::optional<QColor> color_;
};

}  // namespace vesk
