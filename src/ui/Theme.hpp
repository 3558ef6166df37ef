#pragma once
// The shared look of the settings and first-run windows: the amber accent, one palette per
// appearance, the UI font and the continuous rounded rectangle every surface is cut from.
// Main thread only, like every widget.
//
// Usage:
//   Theme::apply(window, Theme::machineAppearance());    // once per window, and on a change
//   QColor c = Theme::color(Tone::secondary, Theme::appearanceOf(widget));
//   QColor wash = Theme::primary(Theme::appearanceOf(widget), 0.07);   // black or white at 7 %
//   label->setFont(Theme::font(12, Theme::semibold));
//   painter.fillPath(Theme::continuousRect(rect, 8), Theme::veskAmber());
//   Theme::neverTakeWheel(comboBox);                      // sliders and pop-ups in a scroll page
//
// A widget finds its appearance on the nearest ancestor (itself included) that Theme::apply was
// called on; without one it is light. Theme::apply also sets the window's QPalette, so plain Qt
// widgets follow, and every descendant gets a PaletteChange, on which kit widgets repaint.
#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QString>

class QWidget;

namespace vesk {

enum class Appearance { light, dark };

// The semantic colours of the pages.
enum class Tone { primary, secondary, tertiary, amber, orange, green, red, white };

namespace Theme {

// sRGB 0.96, 0.65, 0.16, opaque; built once.
const QColor& veskAmber();

struct Palette {
  QColor label;              // black / white at 0.85
  QColor secondary;          // 0.50 / 0.55
  QColor tertiary;           // 0.26 / 0.25
  QColor windowBackground;   // #ECECEC / #323232
  QColor controlBackground;  // #FFFFFF / #1E1E1E
  QColor green;
  QColor orange;
  QColor red;
  QColor primaryBase;        // black / white, opaque: "the primary colour at opacity x"
};

const Palette& palette(Appearance appearance);
QColor color(Tone tone, Appearance appearance);
// The primary colour (black in light, white in dark) at `opacity`.
QColor primary(Appearance appearance, double opacity);
// `c` with its alpha multiplied by `opacity`.
QColor withOpacity(QColor c, double opacity);
// The colour `t` of the way from `from` to `to`, channel by channel, alpha included; `t` is
// held to 0...1, so a spring's overshoot never leaves the two colours' range.
QColor mix(const QColor& from, const QColor& to, double t);

// The appearance of the window `widget` lives in (see above); light for a null widget.
Appearance appearanceOf(const QWidget* widget);
// Marks `window` (any widget) with the appearance and gives it the matching QPalette.
void apply(QWidget* window, Appearance appearance);

// The simulated machine's "appearance" and "reduceMotion" (machine.json, re-read cheaply).
Appearance machineAppearance();
bool machineReduceMotion();

// ---- font: one family, chosen once (Inter from fonts-inter), sizes in pixels = points.
inline constexpr int regular = QFont::Normal;    // 400
inline constexpr int medium = QFont::Medium;     // 500
inline constexpr int semibold = QFont::DemiBold; // 600
inline constexpr int bold = QFont::Bold;         // 700

QString fontFamily();
// `monospacedDigits` picks a family whose figures share one advance width (the UI family's
// default figures are proportional and Qt 6.4 cannot switch on tabular figures).
QFont font(int pixelSize, int weight = regular, bool monospacedDigits = false);

// A rounded rectangle with continuous (curvature-smooth) corners of `radius`, the way the
// cards, buttons and tiles are cut. The radius shrinks to fit a small rectangle.
QPainterPath continuousRect(const QRectF& rect, double radius);
// A capsule: a rounded rectangle whose ends are half circles.
QPainterPath capsule(const QRectF& rect);

// Whether `widget` draws its focus ring: it has the keyboard focus and the keyboard has been
// used since the last click and since the last window opened. Rings show where the keyboard
// will act once it is used, never after a click alone nor on a window that just opened. The
// focused widget is repainted when that changes.
bool showsFocusRing(const QWidget* widget);

// Keeps `control` from ever taking the wheel, focused or not: every wheel turn over it goes on
// to the scrolling page behind it, so scrolling never changes a setting. A slider still moves
// by drag, click and the arrow keys, a pop-up by a click and the keyboard. Also gives it
// Qt::StrongFocus, so a wheel turn never focuses it.
void neverTakeWheel(QWidget* control);

}  // namespace Theme
}  // namespace vesk
