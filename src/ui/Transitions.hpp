#pragma once
// Views that come and go with an opacity transition: showing one fades it in on the given
// spring (the 0.18 s ease under Reduce Motion); hiding one takes it away at once, so the
// layout closes up without waiting. Main thread only.
//
// Usage:
//   fadeVisible(caution, showCaution);                       // standard spring, machine's Reduce Motion
//   fadeVisible(footer, true, standardSpring(), false, 100); // delayed by 0.1 s, always the spring
#include "ui/Motion.hpp"

class QWidget;

namespace vesk {

void fadeVisible(QWidget* widget, bool visible);
void fadeVisible(QWidget* widget, bool visible, const Spring& spring, bool reduceMotion, int delayMs = 0);

}  // namespace vesk
