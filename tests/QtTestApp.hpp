#pragma once
// The one Qt application object of an app test binary, offscreen, with the main queue bound
// to its event loop. It is never destroyed: queues of the process may still hand work to the
// main queue while the binary exits. The test thread pumps its event loop with pumpUntil and
// pumpFor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "engine/QtMainQueue.hpp"

namespace vesk::testing {

class QtTestApp : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "vesk-test";
    static char* argv[] = {name, nullptr};
    vesk::bindMainQueueToQt();
    new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }
};

// Runs the event loop until `done` holds or `timeout` passes; whether it held.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Runs the event loop for `span`.
inline void pumpFor(std::chrono::milliseconds span) {
  pumpUntil([] { return false; }, span);
}

}  // namespace vesk::testing
