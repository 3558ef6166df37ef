#pragma once
// The status item's glyph: a dot with two arcs beneath it, like a knock sending ripples down
// through the case. Drawn in black with alpha only, so the menu bar can tint it.
#include <QIcon>
#include <QImage>
#include <QString>

class QPainter;

namespace vesk {

namespace MenuBarGlyph {

enum class State { armed, idle, lost, blocked, actionBroken, firing };

struct Image {
  QIcon icon;  // 18 x 18 points, drawn on demand at any resolution; a mask (template) icon
  QString accessibilityDescription;
  bool isTemplate = true;
};

// A new image for `state` on every call.
Image image(State state);

// The state's spoken description.
QString accessibilityDescription(State state);

// Draws `state` into an 18 x 18 point square at the painter's origin, in the painter's
// current units (scale the painter for pixels).
void drawInto(QPainter& painter, State state);

// The glyph rendered into a transparent image of 18 * scale pixels square.
QImage render(State state, qreal scale);

}  // namespace MenuBarGlyph

}  // namespace vesk
