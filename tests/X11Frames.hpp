#pragma once
// Frames as the X server shows them, for the tests that watch a transition frame by frame:
// the screen read back from the root window (XGetImage) once everything the application has
// drawn has reached the server. Links X11. Main thread only.
//
// Usage:
//   const QImage frame = testing::liveFrame(widget);          // what the server shows of it
//   const int d = testing::rowDifference(frame, 10, other, 12); // pixels that differ in a row
#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace vesk::testing {

// What the server shows in `area` of the screen, in its pixels.
inline QImage screenPixels(const QRect& area) {
  static Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {};
  XImage* x = XGetImage(display, DefaultRootWindow(display), area.x(), area.y(), static_cast<unsigned>(area.width()),
                        static_cast<unsigned>(area.height()), AllPlanes, ZPixmap);
  if (x == nullptr) return {};
  QImage out(area.size(), QImage::Format_RGB32);
  for (int y = 0; y < area.height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
    if (x->bits_per_pixel == 32) {
      std::memcpy(row, x->data + static_cast<std::ptrdiff_t>(y) * x->bytes_per_line, static_cast<std::size_t>(area.width()) * 4);
      for (int c = 0; c < area.width(); ++c) row[c] |= 0xFF000000u;
    } else {
      for (int c = 0; c < area.width(); ++c) row[c] = 0xFF000000u | (XGetPixel(x, c, y) & 0xFFFFFFu);
    }
  }
  XDestroyImage(x);
  return out;
}

// The frame the server shows of `w` now, in logical pixels of `w` (the server's pixels scaled
// down when the application runs at a scale factor), after the pending paints were flushed.
inline QImage liveFrame(QWidget* w, QRect area = {}) {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  QApplication::sync();
  if (area.isNull()) area = w->rect();
  const double scale = w->devicePixelRatioF();
  const QPoint at = w->mapToGlobal(area.topLeft());
  const QRect pixels(int(at.x() * scale), int(at.y() * scale), int(area.width() * scale), int(area.height() * scale));
  QImage image = screenPixels(pixels);
  if (scale != 1 && !image.isNull()) image = image.scaled(area.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
  return image;
}

// How many pixels of row `ra` of `a` and row `rb` of `b` differ by more than `tolerance` in
// some channel (rows outside either image differ wholly).
inline int rowDifference(const QImage& a, int ra, const QImage& b, int rb, int tolerance = 24) {
  const int width = std::min(a.width(), b.width());
  if (ra < 0 || rb < 0 || ra >= a.height() || rb >= b.height()) return width;
  const auto* pa = reinterpret_cast<const std::uint32_t*>(a.constScanLine(ra));
  const auto* pb = reinterpret_cast<const std::uint32_t*>(b.constScanLine(rb));
  int count = 0;
  for (int x = 0; x < width; ++x) {
    const std::uint32_t u = pa[x], v = pb[x];
    const int dr = std::abs(int((u >> 16) & 0xFF) - int((v >> 16) & 0xFF));
    const int dg = std::abs(int((u >> 8) & 0xFF) - int((v >> 8) & 0xFF));
    const int db = std::abs(int(u & 0xFF) - int(v & 0xFF));
    if (std::max({dr, dg, db}) > tolerance) ++count;
  }
  return count;
}

// The largest difference from `colour` in any channel over the rows [top, bottom) of `image`.
inline int inkAgainst(const QImage& image, int top, int bottom, QColor colour) {
  int most = 0;
  for (int y = std::max(0, top); y < std::min(bottom, image.height()); ++y) {
    const auto* p = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      most = std::max({most, std::abs(int((p[x] >> 16) & 0xFF) - colour.red()),
                       std::abs(int((p[x] >> 8) & 0xFF) - colour.green()), std::abs(int(p[x] & 0xFF) - colour.blue())});
    }
  }
  return most;
}

// Keeps `image` as NAME.png in $VESK_RENDER_DIR, when it is set, for a person to look at.
inline void keep(const QImage& image, const std::string& name) {
  if (const char* dir = std::getenv("VESK_RENDER_DIR")) {
    std::filesystem::create_directories(dir);
    image.save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
  }
}

}  // namespace vesk::testing

// Xlib's macros are names in Qt's headers too (QUrl's `None`, `Bool`, `Status`, event types):
// a file that includes a Qt header after this one would read them as these numbers.
#undef Always
#undef Bool
#undef CursorShape
#undef Expose
#undef FocusIn
#undef FocusOut
#undef FontChange
#undef GrayScale
#undef KeyPress
#undef KeyRelease
#undef None
#undef Status
#undef Success
#undef Unsorted
