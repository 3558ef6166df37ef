#include "ui/WindowPresenter.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/SystemLog.hpp"
#include "ui/PixelRows.hpp"

namespace vesk {
namespace {

// Qt's own connection to the X server, or none on another platform.
xcb_connection_t* qtConnection() {
  auto* app = qGuiApp;
  if (app == nullptr) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

const xcb_visualtype_t* visualOf(const xcb_setup_t* setup, xcb_visualid_t id) {
  for (auto screen = xcb_setup_roots_iterator(setup); screen.rem != 0; xcb_screen_next(&screen)) {
    for (auto depth = xcb_screen_allowed_depths_iterator(screen.data); depth.rem != 0; xcb_depth_next(&depth)) {
      for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem != 0; xcb_visualtype_next(&visual)) {
        if (visual.data->visual_id == id) return visual.data;
      }
    }
  }
  return nullptr;
}

// The PutImage request's own fields, ahead of its pixels.
constexpr std::size_t putImageHeaderBytes = 24;

}  // namespace

WindowPresenter::~WindowPresenter() { release(); }

void WindowPresenter::release() {
  // With its application gone, Qt's connection is gone with everything made on it.
  if (gc_ != 0 && app_ != nullptr && connection_ != nullptr) xcb_free_gc(connection_, gc_);
  gc_ = 0;
  window_ = 0;
  fits_ = false;
  checked_ = false;
}

bool WindowPresenter::learn(std::uint32_t id, QImage::Format format) {
  release();
  window_ = id;
  format_ = format;
  xcb_connection_t* const connection = connection_;
  const auto geometryCookie = xcb_get_geometry(connection, id);
  const auto attributesCookie = xcb_get_window_attributes(connection, id);
  const Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, geometryCookie, nullptr));
  const Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(connection, attributesCookie, nullptr));
  if (!geometry || !attributes) return false;
  const xcb_setup_t* setup = xcb_get_setup(connection);
  // The image's pixels as they lie in memory: 32 bits each, least significant byte first,
  // red, green and blue in the bytes from the third down, rows unpadded.
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  bool wholeWords = false;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem != 0; xcb_format_next(&f)) {
    if (f.data->depth == geometry->depth) wholeWords = f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
  }
  const xcb_visualtype_t* visual = visualOf(setup, attributes->visual);
  const bool rgb = visual != nullptr && visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR && visual->red_mask == 0xff0000 &&
                   visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
  // The server reads the fourth byte as alpha at depth 32 and ignores it at 24; Qt keeps the
  // backing store of an opaque window premultiplied too, with that byte at 255, and flushes
  // those bytes as they are.
  const bool depthFits = (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied) &&
                         (geometry->depth == 24 || geometry->depth == 32);
  if (!wholeWords || !rgb || !depthFits) return false;
  gc_ = xcb_generate_id(connection);
  const std::uint32_t noExposures = 0;
  xcb_create_gc(connection, gc_, id, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
  depth_ = geometry->depth;
  maxRequestBytes_ = static_cast<std::size_t>(xcb_get_maximum_request_length(connection)) * 4;
  fits_ = true;
  return true;
}

bool WindowPresenter::send(const QImage& image, const QRect& wanted, QPoint at) {
  const QRect r = wanted & image.rect();
  if (r.isEmpty()) return true;
  const auto rowBytes = static_cast<std::size_t>(r.width()) * 4;
  const bool whole = r.width() == image.width() && static_cast<std::size_t>(image.bytesPerLine()) == rowBytes;
  const int rowsPerRequest = static_cast<int>((maxRequestBytes_ - putImageHeaderBytes) / rowBytes);
  for (int y = r.top(); y <= r.bottom(); y += rowsPerRequest) {
    const int rows = std::min(rowsPerRequest, r.bottom() + 1 - y);
    const std::size_t bytes = rowBytes * static_cast<std::size_t>(rows);
    const std::uint8_t* data = image.constScanLine(y) + static_cast<std::ptrdiff_t>(r.left()) * 4;
    if (!whole) {
      // A rectangle narrower than the image: its rows side by side, in a buffer kept for the
      // next frame.
      if (packed_.size() < bytes) packed_.resize(bytes);
      copyPixelRows(packed_.data(), static_cast<std::ptrdiff_t>(rowBytes), data, image.bytesPerLine(), r.width(), rows);
      data = packed_.data();
    }
    const auto width = static_cast<std::uint16_t>(r.width());
    const auto height = static_cast<std::uint16_t>(rows);
    const auto x = static_cast<std::int16_t>(r.left() + at.x());
    const auto top = static_cast<std::int16_t>(y + at.y());
    const auto length = static_cast<std::uint32_t>(bytes);
    if (!checked_) {
      // What learn() read is the server's word on what the window takes, but only a put shows
      // that the server takes it: the first one waits for the server's answer, once a window.
      const Reply<xcb_generic_error_t> error(xcb_request_check(
          connection_, xcb_put_image_checked(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, width, height, x,
                                             top, 0, depth_, length, data)));
      if (error) {
        platform::systemLog("window presenter: the X server refused a put to window " + std::to_string(window_) +
                            " (error " + std::to_string(error->error_code) +
                            "); that window's frames go through Qt's flush");
        fits_ = false;
        return false;
      }
      checked_ = true;
      continue;
    }
    // xcb copies the request into its queue, or writes it out with what is queued when it
    // does not fit there, before it returns: the pixels may change as soon as it has.
    xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, width, height, x, top, 0, depth_, length, data);
  }
  return true;
}

bool WindowPresenter::put(QWindow& window, const QImage& image, std::span<const QRect> rects, QPoint at) {
  // The connection is the application's for its whole life: looked up again only for another.
  if (app_ == nullptr || app_ != QCoreApplication::instance()) {
    release();
    app_ = QCoreApplication::instance();
    connection_ = qtConnection();
  }
  if (connection_ == nullptr || window.handle() == nullptr || image.isNull()) return false;
  const auto id = static_cast<std::uint32_t>(window.winId());
  if ((id != window_ || image.format() != format_) && !learn(id, image.format())) return false;
  if (!fits_) return false;
  // Every row must fit in one request; a window that wide does not exist, but nothing is sent
  // rather than half of it.
  std::size_t largest = 0;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    if (static_cast<std::size_t>(rects[i].width()) * 4 + putImageHeaderBytes > maxRequestBytes_) return false;
    if (static_cast<qint64>(rects[i].width()) * rects[i].height() >
        static_cast<qint64>(rects[largest].width()) * rects[largest].height()) {
      largest = i;
    }
  }
  // The largest last: the smaller ones wait in xcb's queue and go out with it in one write.
  // A refused first put sends nothing more: the caller flushes this frame, and the window's
  // next ones, through Qt.
  for (std::size_t i = 0; i < rects.size(); ++i) {
    if (i != largest && !send(image, rects[i], at)) return false;
  }
  if (!rects.empty() && !send(image, rects[largest], at)) return false;
  xcb_flush(connection_);
  return true;
}

}  // namespace vesk
