#pragma once
// Putting a view's own frame on screen at the frame rate without Qt's repaint. Qt's repaint of
// a strip costs several times the copy of its rows: it works out what lies over and under it,
// makes a paint event and flushes the backing store, which on X11 waits for the server before
// the next paint. Where nothing but the view paints the pixels of a frame, present() copies
// them into the window's backing store (so that Qt's own flushes, an expose or a move back on
// screen, show the newest frame) and sends them to the X server itself (WindowPresenter), or
// flushes the backing store where it cannot; where something else paints there it does
// nothing and says so, and the view asks Qt to repaint.
//
// A widget stacked over the view may be declared its overlay: then nothing in the branch that
// holds it paints but the overlay itself, with the function given, which present() runs over
// the rows it copies, as Qt would after the view's own paint, on the backing store's image:
// a painter set up on the store for every frame costs more than an overlay's pixels. Any other widget over the view,
// a clip on the way up (a scroll area's edge) or a graphics effect on the view or an ancestor
// sends the frame back to Qt.
//
// What lies between the view and its window is found by walking up the widgets once and kept
// until one of them (or the view, or the overlay) moves, resizes, shows, hides, restacks,
// gains or loses a child, is reparented or changes its native window. Effects come and go
// without an event and are looked at on every frame. Main thread only.
//
// Usage (in the view, after drawing the new frame into `frame_`, its pixels at the window's
// ratio and in its backing store's format):
//   if (!presenter_.present(frame_, changedRects)) repaint(region of changedRects);
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRegion>

#include <functional>
#include <span>
#include <vector>

#include "ui/WindowPresenter.hpp"

class QWidget;

namespace vesk {

class ViewPresenter final : public QObject {
 public:
  explicit ViewPresenter(QWidget& view);
  ~ViewPresenter() override;

  // Paints the overlay over `rects` (the overlay's points) of `store`, a backing store's image
  // where the overlay's origin lies at `at` (points).
  using OverlayPaint = std::function<void(QImage& store, QPoint at, std::span<const QRect> rects)>;

  // `overlay` (a widget stacked over the view, or a descendant of one) paints with `paint`;
  // nothing else in its branch paints. Null for none.
  void setOverlay(QWidget* overlay, OverlayPaint paint);

  // Sends `rects` (the view's points) of `frame` (the whole view, at the window's ratio) to
  // the screen; false, with nothing done, where something other than the view and its
  // overlay paints there, or the window's backing store is not an image of the frame's ratio
  // and format.
  bool present(const QImage& frame, std::span<const QRect> rects);

  // The pixels of `frame` under `rects` (view points) into `store`, a backing store's image
  // where the view's origin lies at `offset` (points).
  static void copyInto(QImage& store, const QImage& frame, QPoint offset, std::span<const QRect> rects);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct WayUp {
    bool known = false;
    QWidget* top = nullptr;  // none when the frame cannot go straight to the window
    QRect clip;              // the ancestors' clip, in the view's points
    std::vector<QRect> over; // the widgets over the view, in its points
    QPoint offset;           // the view's place in the window
    std::vector<const QWidget*> ancestors;
    bool overlayShown = false;
    QRect overlayRect;       // in the view's points
  };
  void learnWayUp();
  void forgetWayUp();

  QWidget& view_;
  QPointer<QWidget> overlay_;
  OverlayPaint paintOverlay_;
  WayUp way_;
  std::vector<QPointer<QObject>> watched_;  // what the event filter is installed on
  WindowPresenter presenter_;
  std::vector<QRect> presentRects_;  // a frame's rectangles in pixels, kept
  std::vector<QRect> overlayRects_;  // those under the overlay, in its points, kept
  QRegion paintRegion_;  // what the backing store was last told is painted, in the window
  QRect paintBounds_;    // its bounds, for an opaque window; none for a translucent one
};

}  // namespace vesk
