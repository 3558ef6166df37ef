#pragma once
// Drawing a view's frame as one task of Qt's global thread pool. Qt's raster engine cuts every
// fill of more than a few rows into slices for that pool and waits for them, unless it already
// runs on one of the pool's threads. For the dozen fills of one frame those hand-offs cost
// several times the drawing itself, so a view that redraws at frame rate draws into its image
// as a single task of the pool, or right where it is when the pool has no thread free.
// The caller (the main thread, in paintEvent) waits, so nothing it owns changes meanwhile.
//
// That slicing is the raster engine's own, not something Qt promises, and it was measured on
// Qt 6.4 (6.4.2, the Qt this build is made with) only. With any other Qt the frame is drawn
// right where it is: on a Qt that slices differently, or not at all, the hand-off to the pool
// would be a cost with nothing to save. drawsAsOnePoolTask says which way this build went.
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QSemaphore>
#include <QSize>
#include <QThreadPool>
#include <QtGlobal>

#include <cmath>

namespace vesk {

// Makes `frame` fit the device a view of `size` really paints on (the window's backing store,
// or an image of its own ratio when the view is rendered): its pixel size, its ratio,
// and an opaque backing store's own format, so that copying an opaque frame there is a plain
// copy rather than a conversion of every pixel. True when the image had to be made anew.
inline bool fitFrameToDevice(QImage& frame, const QPaintDevice* device, QSize size) {
  const qreal dpr = device->devicePixelRatio();
  const QSize pixels(static_cast<int>(std::ceil(size.width() * dpr)), static_cast<int>(std::ceil(size.height() * dpr)));
  QImage::Format format = QImage::Format_ARGB32_Premultiplied;
  if (device->devType() == QInternal::Image && static_cast<const QImage*>(device)->format() == QImage::Format_RGB32) {
    format = QImage::Format_RGB32;
  }
  if (frame.size() == pixels && frame.devicePixelRatio() == dpr && frame.format() == format) return false;
  frame = QImage(pixels, format);
  frame.setDevicePixelRatio(dpr);
  return true;
}

// The same for the device under painter `p`.
inline bool fitFrameToDevice(QImage& frame, QPainter& p, QSize size) {
  return fitFrameToDevice(frame, p.paintEngine()->paintDevice(), size);
}

inline constexpr bool drawsAsOnePoolTask =
    QT_VERSION >= QT_VERSION_CHECK(6, 4, 0) && QT_VERSION < QT_VERSION_CHECK(6, 5, 0);

template <class Work>
void runAsOnePoolTask(Work&& work) {
  if constexpr (!drawsAsOnePoolTask) {
    work();
    return;
  }
  QSemaphore done;
  if (QThreadPool::globalInstance()->tryStart([&] {
        work();
        done.release();
      })) {
    done.acquire();
  } else {
    work();
  }
}

}  // namespace vesk
