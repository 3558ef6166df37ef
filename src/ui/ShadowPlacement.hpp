#pragma once
// Where a widget's soft shadow goes. The shadow reaches past the widget's edges, where the
// widget cannot paint, so a widget of its own paints it: a child of a backdrop that the widget
// lies in, under the branch of the backdrop that holds the widget, so that it falls on the
// backdrop and on no sibling drawn under the widget's own branch. Cards and the app mark place
// theirs the same way. Main thread only.
#include <QPointer>
#include <QWidget>

#include <functional>

namespace vesk {

// Makes `shadow` cover the part of `owner` its ancestors show, in `backdrop`, grown by `margin`
// on every side, shown
// while `owner` would show within `backdrop`, and stacked under `branch` (the child of
// `backdrop` that is `owner` or holds it). The shadow is made by `make` with `backdrop` as its
// parent, made anew when the backdrop changes, and deleted when there is none (`backdrop`
// null).
void placeShadow(QPointer<QWidget>& shadow, QWidget& owner, QWidget* backdrop, QWidget* branch, int margin,
                 const std::function<QWidget*(QWidget* backdrop)>& make);

}  // namespace vesk
