#pragma once
// Drawing a view's frame as one task of Qt's global thread pool. Qt's raster engine cuts every
// fill of more than a few rows into slices for that pool and waits for them, unless it already
// runs on one of the pool's threads. For the dozen fills of one frame those hand-offs cost
// several times the drawing itself, so a view that redraws at frame rate draws into its image
// as a single task of the pool, or right where it is when the pool has no thread free.
// The caller (the main thread, in paintEvent) waits, so nothing it owns changes meanwhile.
#include <QSemaphore>
#include <QThreadPool>

namespace vesk {

template <class Work>
void runAsOnePoolTask(Work&& work) {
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
