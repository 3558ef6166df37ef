/*
 * Works out the screen area open to a window and moves the window's frame into it. Sizing and
 * placing start from the same room and the same frame margins. The margins a visible window
 * reports are kept in one process-wide value, so a window not yet framed can borrow them. Size the
 * window before placing it, since the position is computed from its current size.
 */
#include "ui/ScreenFit.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace vesk::ScreenFit {
namespace {

// The margins of the last frame the window system gave a window of this process.
QMargins& lastFramed() {
  static QMargins margins;
  return margins;
}

}  // namespace

std::optional<QRect> room(const QWidget* window) {
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return std::nullopt;
  QScreen* screen = window != nullptr && window->windowHandle() != nullptr ? window->windowHandle()->screen() : nullptr;
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return std::nullopt;
  return screen->availableGeometry();
}

QMargins frameMargins(const QWidget* window) {
  if (window != nullptr && window->isVisible() && window->windowHandle() != nullptr) {
    const QMargins own = window->windowHandle()->frameMargins();
    // All-zero margins count as not framed yet: they neither replace the remembered ones nor are
    // returned ahead of them.
    if (!own.isNull()) {
      lastFramed() = own;
      return own;
    }
  }
  return lastFramed();
}

int tallestContent(const QWidget* window) {
  const auto r = room(window);
  if (!r) return QWIDGETSIZE_MAX;
  const QMargins m = frameMargins(window);
  return std::max(1, r->height() - m.top() - m.bottom());
}

void place(QWidget* window, Placement placement) {
  const auto r = room(window);
  if (!r) {
    if (placement == Placement::centred) {
      if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
      }
    }
    return;
  }
  const QMargins m = frameMargins(window);
  const QSize frame = window->size().grownBy(m);
  QPoint at = placement == Placement::centred ? r->center() - QPoint(frame.width() / 2, frame.height() / 2)
                                              : window->frameGeometry().topLeft();
  // Right and bottom first, so that a frame larger than the room keeps its top left inside.
  at.setX(std::max(r->left(), std::min(at.x(), r->right() + 1 - frame.width())));
  // With a room 1000 high from 0 and a frame 1100 high, the min gives at most -100 and the max
  // brings it back to 0. QRect::bottom() is the last row inside, hence the + 1.
  at.setY(std::max(r->top(), std::min(at.y(), r->bottom() + 1 - frame.height())));
  if (at != window->frameGeometry().topLeft()) window->move(at);
}

}  // namespace vesk::ScreenFit
