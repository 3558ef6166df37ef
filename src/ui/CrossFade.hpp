#pragma once
// One view taking another's place with an opacity transition both ways at once: the one going
// fades out where it stood while the one coming fades in where the layout puts it, so every
// frame on the way shows one, the other or both, never neither. The one going leaves the
// layout at once, so what follows it moves to its new place without waiting; what it still
// shows while it fades is a picture of it taken as it went. Off screen (the window not shown)
// the change is immediate. Main thread only.
//
// Usage:
//   crossFade(hotkeySection, shortcutSection);                        // standard spring, machine's Reduce Motion
//   crossFade(hotkeySection, shortcutSection, standardSpring(), true); // the 0.18 s ease
//
// The picture is the child of the going view's parent named `crossFadeGhost`; it takes no
// input and is gone once transparent.
#include "ui/Motion.hpp"

class QWidget;

namespace vesk {

void crossFade(QWidget* going, QWidget* coming);
void crossFade(QWidget* going, QWidget* coming, const Spring& spring, bool reduceMotion);

}  // namespace vesk
