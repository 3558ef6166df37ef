#pragma once
// Presenting a view's own pixels in its window at the frame rate, straight to the X server.
// Qt's flush of a backing store on X11 writes the pixels through shared memory and, before the
// next paint over the same rows, waits for a reply that the server has read them: two requests,
// a round trip and a hand-off between Qt's event thread and the main thread on every frame,
// several times what drawing a strip of noise costs. put() sends the rows themselves, one
// request a rectangle and no reply: xcb has queued or written them by the time it returns, so
// nothing waits and the image may be drawn over at once.
//
// The caller keeps the window's backing store holding the same pixels (Qt flushes from there
// when the window is exposed again) and makes sure nothing else paints over those pixels.
// Elsewhere than on an X server whose pixels are laid out as the image's (the offscreen
// platform, another visual) put() sends nothing and says so, and the caller flushes through Qt.
// The first put to a window waits for the server's answer; a window whose first put the server
// refuses is left to Qt's flush from then on, with one line in the system log.
//
// Main thread only, like the windows it presents in. What it learns of a window (its depth and
// visual, a graphics context on the server) is kept until the window's id changes, and Qt's
// connection until the application does.
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class QWindow;
struct xcb_connection_t;

namespace vesk {

class WindowPresenter {
 public:
  WindowPresenter() = default;
  WindowPresenter(const WindowPresenter&) = delete;
  WindowPresenter& operator=(const WindowPresenter&) = delete;
  ~WindowPresenter();

  // Sends the pixels of `image` in `rects` (in the image's pixels) to `window`, each landing
  // `at` (in the window's pixels) from where it lies in the image. False, with nothing sent,
  // where the window cannot take the image's pixels as they are.
  bool put(QWindow& window, const QImage& image, std::span<const QRect> rects, QPoint at);

 private:
  // Whether the X window `id` takes pixels of `format` as they lie in memory; learns its
  // depth and visual once, with two round trips, and makes its graphics context.
  bool learn(std::uint32_t id, QImage::Format format);
  // One rectangle, in as many requests as the server's limit asks; false, with nothing more
  // sent, when the window's first put is refused.
  bool send(const QImage& image, const QRect& rect, QPoint at);
  void release();

  QPointer<QObject> app_;  // the application whose connection this is
  xcb_connection_t* connection_ = nullptr;
  std::uint32_t window_ = 0;  // the window learned, 0 before the first
  QImage::Format format_ = QImage::Format_Invalid;
  bool fits_ = false;
  bool checked_ = false;  // the server has taken a put to the window learned
  std::uint32_t gc_ = 0;
  std::uint8_t depth_ = 0;
  std::size_t maxRequestBytes_ = 0;
  std::vector<std::uint8_t> packed_;  // the rows of a rectangle narrower than the image
};

}  // namespace vesk
