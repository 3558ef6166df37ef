#pragma once
// The one Qt application object of an app test binary, offscreen, with the main queue bound
// to its event loop. It is never destroyed: queues of the process may still hand work to the
// main queue while the binary exits.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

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

}  // namespace vesk::testing
