#include "ui/Theme.hpp"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QPalette>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <array>

#include "platform/SystemLog.hpp"
#include "sim/SimMachine.hpp"

namespace vesk::Theme {
namespace {

constexpr const char* kAppearanceProperty = "veskAppearance";

QColor gray(int v, double alpha) {
  QColor c(v, v, v);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

Palette makeLight() {
  Palette p;
  p.label = gray(0, 0.85);
  p.secondary = gray(0, 0.50);
  p.tertiary = gray(0, 0.26);
  p.windowBackground = QColor(0xEC, 0xEC, 0xEC);
  p.controlBackground = QColor(0xFF, 0xFF, 0xFF);
  p.green = QColor(0x28, 0xCD, 0x41);
  p.orange = QColor(0xFF, 0x95, 0x00);
  p.red = QColor(0xFF, 0x3B, 0x30);
  p.primaryBase = QColor(0, 0, 0);
  return p;
}

Palette makeDark() {
  Palette p;
  p.label = gray(255, 0.85);
  p.secondary = gray(255, 0.55);
  p.tertiary = gray(255, 0.25);
  p.windowBackground = QColor(0x32, 0x32, 0x32);
  p.controlBackground = QColor(0x1E, 0x1E, 0x1E);
  p.green = QColor(0x32, 0xD7, 0x4B);
  p.orange = QColor(0xFF, 0x9F, 0x0A);
  p.red = QColor(0xFF, 0x45, 0x3A);
  p.primaryBase = QColor(255, 255, 255);
  return p;
}

// Colours over the window background, flattened, for the roles of QPalette that Qt's own
// widgets paint with and that cannot carry transparency well.
QColor over(const QColor& top, const QColor& bottom) {
  const double a = top.alphaF();
  return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                          static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                          static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
}

QPalette qtPalette(Appearance appearance) {
  const Palette& p = palette(appearance);
  QPalette q;
  const QColor text = over(p.label, p.windowBackground);
  const QColor base = p.controlBackground;
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    q.setColor(group, QPalette::Window, p.windowBackground);
    q.setColor(group, QPalette::WindowText, text);
    q.setColor(group, QPalette::Base, base);
    q.setColor(group, QPalette::AlternateBase, over(primary(appearance, 0.04), base));
    q.setColor(group, QPalette::Text, text);
    q.setColor(group, QPalette::Button, over(primary(appearance, 0.07), p.controlBackground));
    q.setColor(group, QPalette::ButtonText, text);
    q.setColor(group, QPalette::PlaceholderText, over(p.tertiary, base));
    q.setColor(group, QPalette::Highlight, veskAmber());
    // Amber is light in either appearance: white on it reads at 2:1, the light label colour
    // at better than 8:1.
    q.setColor(group, QPalette::HighlightedText, over(palette(Appearance::light).label, veskAmber()));
    q.setColor(group, QPalette::ToolTipBase, p.controlBackground);
    q.setColor(group, QPalette::ToolTipText, text);
    q.setColor(group, QPalette::Link, veskAmber());
    q.setColor(group, QPalette::BrightText, Qt::white);
    q.setColor(group, QPalette::Light, over(primary(appearance, 0.02), p.controlBackground));
    q.setColor(group, QPalette::Midlight, over(primary(appearance, 0.10), p.windowBackground));
    q.setColor(group, QPalette::Mid, over(primary(appearance, 0.25), p.windowBackground));
    q.setColor(group, QPalette::Dark, over(primary(appearance, 0.40), p.windowBackground));
    q.setColor(group, QPalette::Shadow, over(primary(appearance, 0.55), p.windowBackground));
  }
  const QColor disabled = over(p.tertiary, p.windowBackground);
  q.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
  q.setColor(QPalette::Disabled, QPalette::Text, disabled);
  q.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
  return q;
}

class RefuseWheel final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    // Handled here but not accepted: Qt then offers the wheel to the parents, so the page
    // behind scrolls and the setting stays as it was.
    event->ignore();
    return true;
  }
};

// Whether the keyboard has been used since the last click or the last window that opened, for
// the whole application: key presses turn it on, clicks and a window opening turn it off. Key
// presses that another filter takes first (the key-combination recorder's) never reach it.
class KeyboardUse final : public QObject {
 public:
  static KeyboardUse& instance() {
    static KeyboardUse* const use = new KeyboardUse();  // lives for the process
    if (!use->watching_ && qApp != nullptr) {
      qApp->installEventFilter(use);
      use->watching_ = true;
    }
    return *use;
  }

  bool inUse() const { return inUse_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
        set(true);
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        set(false);
        break;
      case QEvent::Show:
        if (auto* w = qobject_cast<QWidget*>(watched);
            w != nullptr && w->isWindow() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip) {
          set(false);
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void set(bool on) {
    if (on == inUse_) return;
    inUse_ = on;
    if (QWidget* focused = QApplication::focusWidget()) focused->update();
  }

  bool watching_ = false;
  bool inUse_ = false;
};

// One corner of a continuous rectangle. `corner` is the corner point of the rectangle, `a`
// the unit direction along the edge that arrives at it and `b` the unit direction of the edge
// that leaves it; the curve runs from 1.528 r before the corner to 1.528 r after it.
void addCorner(QPainterPath& path, QPointF corner, QPointF a, QPointF b, double r) {
  // Points in the corner's own frame: u back along the arriving edge, v along the leaving one.
  auto at = [&](double u, double v) { return corner - a * u + b * v; };
  path.lineTo(at(1.52866483 * r, 0));
  path.cubicTo(at(1.08849323 * r, 0), at(0.86840689 * r, 0), at(0.63149399 * r, 0.07491100 * r));
  path.cubicTo(at(0.37282392 * r, 0.16905899 * r), at(0.16905899 * r, 0.37282392 * r),
               at(0.07491100 * r, 0.63149399 * r));
  path.cubicTo(at(0, 0.86840689 * r), at(0, 1.08849323 * r), at(0, 1.52866483 * r));
}

}  // namespace

const QColor& veskAmber() {
  static const QColor amber = QColor::fromRgbF(0.96f, 0.65f, 0.16f, 1.0f);
  return amber;
}

const Palette& palette(Appearance appearance) {
  static const Palette light = makeLight();
  static const Palette dark = makeDark();
  return appearance == Appearance::dark ? dark : light;
}

QColor color(Tone tone, Appearance appearance) {
  const Palette& p = palette(appearance);
  switch (tone) {
    case Tone::primary: return p.label;
    case Tone::secondary: return p.secondary;
    case Tone::tertiary: return p.tertiary;
    case Tone::amber: return veskAmber();
    case Tone::orange: return p.orange;
    case Tone::green: return p.green;
    case Tone::red: return p.red;
    case Tone::white: return QColor(Qt::white);
  }
  return p.label;
}

QColor primary(Appearance appearance, double opacity) {
  return withOpacity(palette(appearance).primaryBase, opacity);
}

QColor withOpacity(QColor c, double opacity) {
  c.setAlphaF(static_cast<float>(std::clamp(c.alphaF() * opacity, 0.0, 1.0)));
  return c;
}

QColor mix(const QColor& from, const QColor& to, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * t),
                          static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * t),
                          static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * t),
                          static_cast<float>(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}

Appearance appearanceOf(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    const QVariant v = w->property(kAppearanceProperty);
    if (v.isValid()) return v.toInt() == static_cast<int>(Appearance::dark) ? Appearance::dark : Appearance::light;
  }
  return Appearance::light;
}

void apply(QWidget* window, Appearance appearance) {
  if (window == nullptr) return;
  KeyboardUse::instance();
  window->setProperty(kAppearanceProperty, static_cast<int>(appearance));
  window->setPalette(qtPalette(appearance));
  window->setFont(font(13));
  window->update();
}

Appearance machineAppearance() {
  return platform::readMachine().appearance == "dark" ? Appearance::dark : Appearance::light;
}

bool machineReduceMotion() { return platform::readMachine().reduceMotion; }

QString fontFamily() {
  static const QString family = [] {
    const QString wanted = QStringLiteral("Inter");
    if (QFontDatabase::hasFamily(wanted)) return wanted;
    platform::systemLog("the UI font Inter is not installed (fonts-inter); using the default sans-serif");
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  }();
  return family;
}

QFont font(int pixelSize, int weight, bool monospacedDigits) {
  // DejaVu Sans draws every figure at one advance width; Inter's default figures are
  // proportional, so live numbers would jitter as they change.
  static const QString digitsFamily = [] {
    const QString wanted = QStringLiteral("DejaVu Sans");
    return QFontDatabase::hasFamily(wanted) ? wanted : fontFamily();
  }();
  QFont f(monospacedDigits ? digitsFamily : fontFamily());
  f.setPixelSize(std::max(1, pixelSize));
  f.setWeight(static_cast<QFont::Weight>(weight));
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

QPainterPath continuousRect(const QRectF& rect, double radius) {
  QPainterPath path;
  const QRectF r = rect.normalized();
  if (r.isEmpty()) return path;
  // The corner curve spans 1.528 r along each edge; it must fit in half the shorter side.
  const double rr = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2 / 1.52866483);
  if (rr <= 0) {
    path.addRect(r);
    return path;
  }
  const QPointF right(1, 0), down(0, 1), left(-1, 0), upward(0, -1);
  path.moveTo(r.left() + 1.52866483 * rr, r.top());
  addCorner(path, r.topRight(), right, down, rr);
  addCorner(path, r.bottomRight(), down, left, rr);
  addCorner(path, r.bottomLeft(), left, upward, rr);
  addCorner(path, r.topLeft(), upward, right, rr);
  path.closeSubpath();
  return path;
}

QPainterPath capsule(const QRectF& rect) {
  QPainterPath path;
  const QRectF r = rect.normalized();
  const double radius = std::min(r.width(), r.height()) / 2;
  path.addRoundedRect(r, radius, radius);
  return path;
}

bool showsFocusRing(const QWidget* widget) {
  return widget != nullptr && widget->hasFocus() && KeyboardUse::instance().inUse();
}

void neverTakeWheel(QWidget* control) {
  if (control == nullptr) return;
  control->setFocusPolicy(Qt::StrongFocus);
  static RefuseWheel* const filter = new RefuseWheel();  // lives for the process
  control->installEventFilter(filter);
}

}  // namespace vesk::Theme
