#pragma once
// The card look of the first-run window: the kit's card without title or caption (control
// background, 22 pt continuous corners, three soft shadows) around content laid out with the
// padding each card of the window asks for. Main thread only.
#include <QMargins>

class QWidget;

namespace vesk {

class Card;

namespace OnboardingCard {
// A card whose content stack has `padding` around it and `spacing` between its items.
Card* make(const QMargins& padding, int spacing, QWidget* parent);
}  // namespace OnboardingCard

}  // namespace vesk
