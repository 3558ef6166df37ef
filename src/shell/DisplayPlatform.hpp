#pragma once
// Chooses the Qt platform before the application object exists. Qt aborts when it cannot
// connect to its display; a menu-bar helper started from a stale terminal, or a renderer that
// needs no display at all, must run on the offscreen platform instead. Main thread, once.
namespace vesk {

// Sets QT_QPA_PLATFORM to "offscreen" when there is no display, or when DISPLAY names one
// that cannot be opened (then one line says so on standard error). A QT_QPA_PLATFORM set by
// the user is left alone.
void chooseDisplayPlatform();

}  // namespace vesk
