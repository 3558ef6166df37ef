#pragma once
// Keeps a top-level window's whole frame, title bar included, inside the available area of the
// screen it opens on: a window taller than that room is made as tall as the room (its content
// scrolls), and one placed partly outside is moved in. Main thread only.
//
// Usage:
//   window->resize(640, std::min(680, ScreenFit::tallestContent(window)));
//   ScreenFit::place(window, ScreenFit::Placement::centred);   // opening
//   ScreenFit::place(window, ScreenFit::Placement::keptInside); // after it grew or was framed
//
// The frame's margins are the window system's: known once it has framed the window, and until
// then taken from the last window it framed in this process. Without a screen anyone looks at
// (the offscreen platform's stand-in) there is no room to keep to.
#include <QMargins>
#include <QRect>

#include <optional>

class QWidget;

namespace vesk::ScreenFit {

// The available geometry of the screen the window opens on, or nothing off screen.
std::optional<QRect> room(const QWidget* window);
// The margins of the window's frame around its content.
QMargins frameMargins(const QWidget* window);
// The tallest content the window may have with its frame inside the room (a very large number
// when there is no room to keep to).
int tallestContent(const QWidget* window);

enum class Placement { centred, keptInside };
// Moves the window so that its frame lies inside the room: centred in it, or moved as little
// as it takes. A frame taller than the room keeps its title bar at the room's top.
void place(QWidget* window, Placement placement);

}  // namespace vesk::ScreenFit
