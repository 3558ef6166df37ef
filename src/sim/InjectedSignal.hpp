#pragma once
// Simulated Mac (src/sim): the accelerometer signal that taps, typing and haptics go into.
//
// One signal for the whole process, so that a knock reaches every service: the control
// commands (InjectedSignal.cpp, declared in HIDEventSystem.hpp) add their transients to it,
// and each reporting service (HIDEventSystem.cpp) samples it at its report times.
//
// Threads: any thread, under the accelerometer's mutex, which is held only while the model is
// read or changed. Never destroyed: a sensor queue may still sample it while the process exits.
#include <mutex>

#include "sim/SignalModel.hpp"

namespace vesk::platform::hid {

struct Accelerometer {
    std::mutex mutex;
    SignalModel model{SignalModelOptions{.seed = 0x5EED}};
};

Accelerometer& accelerometer();

}  // namespace vesk::platform::hid
