#include "ui/ViewPresenter.hpp"

#include <QBackingStore>
#include <QEvent>
#include <QGraphicsEffect>
#include <QWidget>
#include <QWindow>

#include <cmath>

#include "ui/PixelRows.hpp"

namespace vesk {

ViewPresenter::ViewPresenter(QWidget& view) : view_(view) {}

ViewPresenter::~ViewPresenter() { forgetWayUp(); }

void ViewPresenter::setOverlay(QWidget* overlay, OverlayPaint paint) {
  overlay_ = overlay;
  paintOverlay_ = std::move(paint);
  forgetWayUp();
}

bool ViewPresenter::present(const QImage& frame, std::span<const QRect> rects) {
  if (!view_.updatesEnabled() || rects.empty()) return false;
  // The walk up touches a dozen widgets the frame has no other use for, which a frame's
  // budget does not afford every time.
  if (!way_.known) learnWayUp();
  QWidget* const top = way_.top;
  QBackingStore* const store = top != nullptr ? top->backingStore() : nullptr;
  QWindow* const handle = top != nullptr ? top->windowHandle() : nullptr;
  if (store == nullptr || handle == nullptr || !handle->isExposed() || store->paintDevice() == nullptr ||
      store->paintDevice()->devType() != QInternal::Image) {
    return false;
  }
  const auto& image = *static_cast<const QImage*>(store->paintDevice());
  const qreal dpr = image.devicePixelRatio();
  if (dpr != std::floor(dpr) || dpr != frame.devicePixelRatio() || image.format() != frame.format()) return false;
  // Clipped by nothing on the way up, under no effect, and under no widget, opaque or not,
  // but the overlay: a child of its own, or one stacked above it or above an ancestor.
  const QRect storeRect(QPoint(0, 0), store->size());
  bool underOverlay = false;
  for (const QRect& r : rects) {
    if (!way_.clip.contains(r) || !storeRect.contains(r.translated(way_.offset))) return false;
    for (const QRect& o : way_.over) {
      if (r.intersects(o)) return false;
    }
    underOverlay = underOverlay || (way_.overlayShown && r.intersects(way_.overlayRect));
  }
  for (const QWidget* w : way_.ancestors) {
    if (w->graphicsEffect() != nullptr && w->graphicsEffect()->isEnabled()) return false;
  }
  // A window with an alpha channel has the region cleared first, so it is told the exact
  // one; an opaque window only keeps it as what is painted but not yet flushed, and the
  // rectangles' bounds say as much without the cost of a region of them every frame.
  if (top->testAttribute(Qt::WA_TranslucentBackground)) {
    paintRegion_ = QRegion();
    paintBounds_ = QRect();
    for (const QRect& r : rects) paintRegion_ += r.translated(way_.offset);
  } else {
    QRect bounds;
    for (const QRect& r : rects) bounds |= r;
    bounds.translate(way_.offset);
    // The band of a noise frame often spans the rows of the last: its region is kept.
    if (bounds != paintBounds_) {
      paintBounds_ = bounds;
      paintRegion_ = QRegion(bounds);
    }
  }
  const QRegion& inWindow = paintRegion_;
  store->beginPaint(inWindow);
  auto& target = *static_cast<QImage*>(store->paintDevice());
  copyInto(target, frame, way_.offset, rects);
  if (underOverlay) {
    // Painted over the rows just copied and nowhere else, as Qt paints it over the view.
    overlayRects_.clear();
    for (const QRect& r : rects) {
      const QRect o = r & way_.overlayRect;
      if (!o.isEmpty()) overlayRects_.push_back(o.translated(-way_.overlayRect.topLeft()));
    }
    paintOverlay_(target, way_.offset + way_.overlayRect.topLeft(), overlayRects_);
  }
  store->endPaint();
  // The backing store keeps the frame for Qt's own flushes; the screen gets it from the frame
  // itself (or, under the overlay, from the backing store), without the wait Qt's flush makes
  // before the next frame's paint.
  const auto scale = static_cast<int>(dpr);
  presentRects_.clear();
  const QPoint shift = underOverlay ? way_.offset : QPoint(0, 0);
  for (const QRect& r : rects) presentRects_.push_back(QRect((r.topLeft() + shift) * scale, r.size() * scale));
  const bool sent = underOverlay ? presenter_.put(*handle, target, presentRects_, QPoint(0, 0))
                                 : presenter_.put(*handle, frame, presentRects_, way_.offset * scale);
  if (!sent) store->flush(inWindow, handle);
  return true;
}

void ViewPresenter::learnWayUp() {
  forgetWayUp();
  const auto watch = [this](QObject* o) {
    o->installEventFilter(this);
    watched_.emplace_back(o);
  };
  QWidget* const view = &view_;
  watch(view);
  way_.known = true;
  way_.clip = view->rect();
  for (QObject* child : view->children()) {
    if (!child->isWidgetType()) continue;
    auto* w = static_cast<QWidget*>(child);
    watch(w);
    if (w->isVisible()) way_.over.push_back(w->geometry());
  }
  // The rectangles stay in the view's coordinates; what they are checked against is brought
  // into them, and `offset` ends as the view's place in the window.
  QWidget* w = view;
  QWidget* overlayBranch = nullptr;  // the sibling of the view or of an ancestor that holds the overlay
  for (; !w->isWindow() && w->parentWidget() != nullptr; w = w->parentWidget()) {
    way_.ancestors.push_back(w);
    way_.offset += w->pos();
    QWidget* const parent = w->parentWidget();
    watch(parent);
    way_.clip &= parent->rect().translated(-way_.offset);
    // All of the siblings are watched, those under the view too: one of them may be raised.
    bool stackedAbove = false;
    for (QObject* sibling : parent->children()) {
      if (sibling == w) stackedAbove = true;
      if (sibling == w || !sibling->isWidgetType()) continue;
      auto* other = static_cast<QWidget*>(sibling);
      watch(other);
      if (!stackedAbove || !other->isVisible() || other->isWindow()) continue;
      if (overlay_ && overlayBranch == nullptr && (other == overlay_ || other->isAncestorOf(overlay_))) {
        overlayBranch = other;
        continue;
      }
      way_.over.push_back(other->geometry().translated(-way_.offset));
    }
  }
  way_.ancestors.push_back(w);
  // Drawn into a native child's own window, the frame would land at the wrong place.
  way_.top = view->nativeParentWidget() == w ? w : nullptr;
  if (overlayBranch != nullptr) {
    // The overlay and the widgets between it and its branch move it when they move.
    for (QWidget* o = overlay_; o != overlayBranch; o = o->parentWidget()) watch(o);
    way_.overlayShown = overlay_->isVisible();
    way_.overlayRect = QRect(overlay_->mapTo(w, QPoint(0, 0)) - way_.offset, overlay_->size());
  }
}

void ViewPresenter::forgetWayUp() {
  for (const QPointer<QObject>& o : watched_) {
    if (o) o->removeEventFilter(this);
  }
  watched_.clear();
  way_ = WayUp{};
}

bool ViewPresenter::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::ZOrderChange:
    case QEvent::ChildAdded:
    case QEvent::ChildRemoved:
    case QEvent::ParentChange:
    case QEvent::WinIdChange:
      // Left to the next frame to walk again: many of these come at once.
      if (way_.known) forgetWayUp();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void ViewPresenter::copyInto(QImage& store, const QImage& frame, QPoint offset, std::span<const QRect> rects) {
  const auto scale = static_cast<int>(store.devicePixelRatio());
  const QRect frameRect = frame.rect(), storeRect = store.rect();
  for (const QRect& r : rects) {
    // In pixels: the part of the frame, and where it lands in the store.
    const QRect from = QRect(r.topLeft() * scale, r.size() * scale) & frameRect;
    const QPoint shift = offset * scale;
    const QRect to = from.translated(shift) & storeRect;
    if (to.isEmpty()) continue;
    const QRect src = to.translated(-shift);
    // From the images' bits once: scanLine() asks on every row whether the store must be
    // detached, which for a strip a few pixels wide costs more than the row's copy.
    copyPixelRows(store.bits() + to.top() * store.bytesPerLine() + to.left() * 4, store.bytesPerLine(),
                  frame.constBits() + src.top() * frame.bytesPerLine() + src.left() * 4, frame.bytesPerLine(), src.width(),
                  src.height());
  }
}

}  // namespace vesk
