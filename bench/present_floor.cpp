// What presenting at the frame rate costs on this platform before any drawing of ours: a
// window of the settings window's size whose one child, of the tap monitor's size, has a band
// of its rows copied into the window's backing store and flushed at the monitor's pull rate,
// as the monitor presents a frame of noise, with nothing drawn but a solid strip. With
// --direct the band goes to the X server as the monitor sends it (WindowPresenter) rather than
// through Qt's flush; with --timer-only the timer runs and nothing is presented. Not a
// benchmark of our code: the baseline that scripts/monitor-cpu.sh --floor measures beside the
// application.
//
//   present_floor [--direct | --timer-only]
//
// Main thread only; runs until killed.
#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "ui/WindowPresenter.hpp"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool timerOnly = mode == "--timer-only";
  const bool direct = mode == "--direct";
  vesk::WindowPresenter presenter;
  QWidget window;
  window.resize(640, 690);
  auto* strip = new QWidget(&window);
  strip->setAttribute(Qt::WA_OpaquePaintEvent);
  strip->setGeometry(172, 250, 412, 92);
  window.show();

  // The rows a frame of noise presents: from the envelope's highest row to the bottom.
  const QRect band(0, 59, 412, 33);
  QImage frame(band.size() * window.devicePixelRatio(), QImage::Format_RGB32);
  int n = 0;
  // As the monitor's store: a timer in whole milliseconds just under the period, its extra
  // firings skipped, so that the presents average 60 a second.
  constexpr int rate = 60;
  const auto since = std::chrono::steady_clock::now();
  std::int64_t presents = 0;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setInterval(1000 / rate);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const auto due = static_cast<std::int64_t>(
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count() * rate) + 1;
    if (presents >= due) return;
    presents = due;
    if (timerOnly) return;
    QBackingStore* store = window.backingStore();
    QWindow* handle = window.windowHandle();
    if (store == nullptr || handle == nullptr || !handle->isExposed()) return;
    frame.fill(qRgb(200 + (++n & 15), 200, 200));
    const QRect inWindow(strip->mapTo(&window, band.topLeft()), band.size());
    store->beginPaint(inWindow);
    auto* image = static_cast<QImage*>(store->paintDevice());
    const int scale = static_cast<int>(image->devicePixelRatio());
    const QRect to = QRect(inWindow.topLeft() * scale, inWindow.size() * scale) & image->rect();
    for (int y = 0; y < to.height(); ++y) {
      std::memcpy(image->scanLine(to.top() + y) + to.left() * 4, frame.constScanLine(y),
                  static_cast<std::size_t>(to.width()) * 4);
    }
    store->endPaint();
    const QRect rows[] = {QRect(QPoint(0, 0), to.size())};
    if (!direct || !presenter.put(*handle, frame, rows, to.topLeft())) store->flush(inWindow, handle);
  });
  timer.start();
  return QApplication::exec();
}
