#include "ui/ShadowPlacement.hpp"

namespace vesk {

void placeShadow(QPointer<QWidget>& shadow, QWidget& owner, QWidget* backdrop, QWidget* branch, int margin,
                 const std::function<QWidget*(QWidget* backdrop)>& make) {
  if (backdrop == nullptr) {
    delete shadow.data();
    return;
  }
  if (shadow && shadow->parentWidget() != backdrop) delete shadow.data();
  if (!shadow) shadow = make(backdrop);
  // The shadow is that of the part of the owner its ancestors show: one whose room closes over
  // it (a ClipBox) casts no shadow below the edge that cuts it.
  QRect shown(QPoint(0, 0), owner.size());
  for (QWidget* w = owner.parentWidget(); w != nullptr && w != backdrop; w = w->parentWidget()) {
    shown &= QRect(owner.mapFrom(w, QPoint(0, 0)), w->size());
  }
  const QRect rect(owner.mapTo(backdrop, shown.topLeft()), shown.size());
  shadow->setGeometry(rect.adjusted(-margin, -margin, margin, margin));
  shadow->setVisible(owner.isVisibleTo(backdrop) && !shown.isEmpty());
  // Only restacked when it is above, as stackUnder itself sends a ZOrderChange.
  const auto children = backdrop->children();
  if (children.indexOf(shadow.data()) > children.indexOf(branch)) shadow->stackUnder(branch);
}

}  // namespace vesk
