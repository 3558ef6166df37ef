/*
 * Falls back to Qt's "offscreen" platform when no display can be used; it must run before the
 * application object is constructed, which is when Qt reads QT_QPA_PLATFORM.
 */
#include "shell/DisplayPlatform.hpp"

#include <cstdlib>
#include <string>

#include <unistd.h>
#include <xcb/xcb.h>

namespace vesk {
namespace {

bool envSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The same connection attempt Qt's X11 platform makes, without its abort on failure.
bool displayOpens(const char* name) {
  xcb_connection_t* connection = xcb_connect(name, nullptr);
  const bool ok = connection != nullptr && xcb_connection_has_error(connection) == 0;
  // xcb returns an object for a failed attempt too, and it still has to be released.
  if (connection != nullptr) xcb_disconnect(connection);
  return ok;
}

}  // namespace

void chooseDisplayPlatform() {
  // Even an empty value counts as set here, unlike in envSet().
  if (std::getenv("QT_QPA_PLATFORM") != nullptr) return;
  if (envSet("DISPLAY")) {
    if (displayOpens(std::getenv("DISPLAY"))) return;
    const std::string line =
        std::string("vesk: cannot open display ") + std::getenv("DISPLAY") + "; running without a display\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
  } else if (envSet("WAYLAND_DISPLAY")) {
    // Reached only without DISPLAY: a dead DISPLAY gives offscreen even if WAYLAND_DISPLAY is set.
    return;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

}  // namespace vesk
