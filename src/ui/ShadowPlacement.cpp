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
  const QRect rect(owner.mapTo(backdrop, QPoint(0, 0)), owner.size());
  shadow->setGeometry(rect.adjusted(-margin, -margin, margin, margin));
  shadow->setVisible(owner.isVisibleTo(backdrop));
  // Only restacked when it is above, as stackUnder itself sends a ZOrderChange.
  const auto children = backdrop->children();
  if (children.indexOf(shadow.data()) > children.indexOf(branch)) shadow->stackUnder(branch);
}

}  // namespace vesk
