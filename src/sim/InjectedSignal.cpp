// The simulated machine's injected signal: knocks, keystroke transients and haptic buzzes added
// to the accelerometer signal, the typist that plays `type` scripts, and the control commands
// that drive them. Declared in HIDEventSystem.hpp, beside the services that report the signal.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/MachTime.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/SystemLog.hpp"
#include "sim/GlobalInput.hpp"
#include "sim/HIDEventSystem.hpp"
#include "sim/InjectedSignal.hpp"
#include "sim/SignalModel.hpp"
#include "sim/SimCommands.hpp"

namespace vesk::platform::hid {

Accelerometer& accelerometer() {
    static auto* a = new Accelerometer;  // lives for the process
    return *a;
}

namespace {

SignalAxis axisOf(char c) {
    return c == 'x' ? SignalAxis::x : c == 'y' ? SignalAxis::y : SignalAxis::z;
}

// Letters of the home row, so a typing burst looks like text.
constexpr int kTypingKeyCodes[] = {0, 1, 2, 3, 5, 4, 38, 40, 37};

// Types one script at a time on a thread of its own. A new script replaces what the last one
// has not typed yet (a key it holds down comes up first), so the pending work is one script
// whatever arrives, and a flood of long scripts neither takes memory nor types for hours.
class Typist {
public:
    void start(int keys, std::chrono::nanoseconds interval) {
        {
            std::lock_guard lock(mutex_);
            pending_ = Script{keys, interval, std::min<std::chrono::nanoseconds>(std::chrono::milliseconds(80), interval / 2),
                              std::chrono::steady_clock::now(), 0};
            if (!threadStarted_) {
                try {
                    std::thread([this] { run(); }).detach();
                    threadStarted_ = true;
                } catch (const std::exception& e) {
                    pending_.reset();
                    systemLog(std::string("simulated typing: cannot start its thread (") + e.what() + "); script dropped");
                    return;
                }
            }
        }
        cv_.notify_one();
    }

private:
    struct Script {
        int keys;
        std::chrono::nanoseconds interval;
        std::chrono::nanoseconds hold;
        std::chrono::steady_clock::time_point start;
        int next;  // event index: 2k is the k-th key going down, 2k+1 it coming up
        std::chrono::steady_clock::time_point due() const {
            const int key = next / 2;
            return start + interval * key + (next % 2 == 1 ? hold : std::chrono::nanoseconds(0));
        }
        int code() const { return kTypingKeyCodes[static_cast<std::size_t>(next / 2) % std::size(kTypingKeyCodes)]; }
    };

    void run() {
        pthread_setname_np(pthread_self(), "vesk.sim.type");
        std::unique_lock lock(mutex_);
        for (;;) {
            if (pending_) {
                if (script_ && script_->next % 2 == 1) {
                    const int code = script_->code();
                    lock.unlock();
                    postGlobalInputEvent({SimInputEvent::keyUp, code, machAbsoluteTime()});
                    lock.lock();
                }
                script_ = pending_;
                pending_.reset();
                continue;
            }
            if (!script_ || script_->next >= 2 * script_->keys) {
                script_.reset();
                cv_.wait(lock, [&] { return pending_.has_value(); });
                continue;
            }
            const auto due = script_->due();
            if (std::chrono::steady_clock::now() < due) {
                cv_.wait_until(lock, due, [&] { return pending_.has_value(); });
                continue;
            }
            const bool down = script_->next % 2 == 0;
            const int code = script_->code();
            ++script_->next;
            lock.unlock();
            if (down) {
                const uint64_t t = machAbsoluteTime();
                injectKeystroke(t);
                postGlobalInputEvent({SimInputEvent::keyDown, code, t});
            } else {
                postGlobalInputEvent({SimInputEvent::keyUp, code, machAbsoluteTime()});
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<Script> pending_;
    std::optional<Script> script_;  // typing thread only
    bool threadStarted_ = false;
};

Typist& typist() {
    static auto* t = new Typist;  // lives for the process, as its thread does
    return *t;
}

}  // namespace

// A knock the model has no room for is reported at most once a second, with how many more went
// meanwhile, so that a flood of taps cannot flood the log.
void reportDroppedKnock() {
    static auto* drops = new ThrottledLog("dropped");  // outlives every static destructor
    drops->log("simulated accelerometer: too many transients at once; knock dropped");
}

void injectKnock(uint64_t atTicks, double g, char axis) {
    auto& a = accelerometer();
    bool added;
    {
        std::lock_guard lock(a.mutex);
        added = a.model.addKnock(static_cast<int64_t>(atTicks), g, axisOf(axis));
    }
    if (!added) reportDroppedKnock();
}

void injectKeystroke(uint64_t keyDownTicks) {
    auto& a = accelerometer();
    std::lock_guard lock(a.mutex);
    a.model.addKeystroke(static_cast<int64_t>(keyDownTicks));
}

void injectHaptic(double g) {
    const auto now = static_cast<int64_t>(machAbsoluteTime());
    auto& a = accelerometer();
    std::lock_guard lock(a.mutex);
    a.model.addHaptic(now, g);
}

void performSimCommand(const SimCommand& c) {
    switch (c.kind) {
        case SimCommandKind::tap: {
            const uint64_t now = machAbsoluteTime();
            for (int i = 0; i < c.count; ++i)
                injectKnock(now + static_cast<uint64_t>(std::llround(i * c.gapMs * 1e6)), c.g, c.axis);
            break;
        }
        case SimCommandKind::type:
            typist().start(c.keys, std::chrono::nanoseconds(std::llround(c.intervalMs * 1e6)));
            break;
        case SimCommandKind::haptic: injectHaptic(c.g); break;
        case SimCommandKind::sleep: post(SystemNotification::willSleep); break;
        case SimCommandKind::wake: post(SystemNotification::didWake); break;
    }
}

}  // namespace vesk::platform::hid
