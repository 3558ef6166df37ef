#pragma once
// The built-in accelerometer, read through the HID event system: every accelerometer event
// becomes an AccelSample on the caller's clock and goes to one callback on the source's own
// serial queue, "dev.vesk.accel". Delivery statistics run over the whole life of the source
// so a watchdog can tell whether the sensor is alive.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/Types.hpp"
#include "platform/Queue.hpp"
#include "sim/HIDEventSystem.hpp"

namespace vesk {

class AccelSourceError : public std::exception {
public:
    enum class Case { clientCreateFailed, noMatchingService, activationRejected };

    static AccelSourceError clientCreateFailed() { return AccelSourceError(Case::clientCreateFailed); }
    static AccelSourceError noMatchingService() { return AccelSourceError(Case::noMatchingService); }
    static AccelSourceError activationRejected() { return AccelSourceError(Case::activationRejected); }

    Case kind() const noexcept { return case_; }
    const std::string& description() const noexcept;
    const char* what() const noexcept override { return description().c_str(); }

    bool operator==(const AccelSourceError& other) const noexcept { return case_ == other.case_; }

private:
    explicit AccelSourceError(Case c) : case_(c) {}
    Case case_;
};

class AccelSource final {
public:
    struct Stats {
        uint64_t sampleCount = 0;
        uint64_t gapCount = 0;
        int64_t lastSampleNs = 0;
        int64_t maxLagNs = 0;

        bool operator==(const Stats&) const = default;
    };

    using SampleCallback = std::function<void(const AccelSample&)>;

    explicit AccelSource(int64_t reportIntervalUs);
    // A source that is still running is stopped first, so no callback outlives it.
    ~AccelSource();
    AccelSource(const AccelSource&) = delete;
    AccelSource& operator=(const AccelSource&) = delete;

    // Does nothing when already running (the callback stays the one given first).
    // Throws AccelSourceError; a failed start holds no client or service afterwards.
    void start(std::optional<int64_t> epochMachNs, SampleCallback onSample);
    // Returns once no callback can run any more. Not to be called on the source's queue.
    void stop();
    // Stops and starts again with the same epoch and callback.
    void reacquire();

    Stats snapshotStats() const;
    // The matched service's value for `key` as text; nothing without a service or property.
    std::optional<std::string> property(std::string_view key) const;

    int64_t epochMachNs() const { return epochMachNs_.load(std::memory_order_relaxed); }
    int64_t reportIntervalUs() const { return reportIntervalUs_; }
    int64_t nominalIntervalNs() const { return reportIntervalUs_ * 1000; }

    int64_t deliveredIntervalNsForTesting() const;

private:
    static void eventCallback(void* target, void* refcon, platform::hid::ServiceClient* service,
                              const platform::hid::Event* event);
    void handle(const platform::hid::Event& event);
    void stopLocked();
    void clearHandles();

    int64_t deliveredIntervalNs_ = 1'250'000;  // guarded by statsLock_
    // Atomic only so the owner may read it while start runs elsewhere; the handler sees the
    // value start wrote before scheduling the client.
    std::atomic<int64_t> epochMachNs_ = 0;
    const int64_t reportIntervalUs_;
    std::shared_ptr<platform::hid::EventSystemClient> client_;  // guarded by handleLock_
    std::shared_ptr<platform::hid::ServiceClient> service_;     // guarded by handleLock_
    platform::SerialQueue queue_;
    SampleCallback onSample_;
    Stats stats_;
    mutable std::mutex statsLock_;
    bool running_ = false;
    // start, stop and reacquire run one at a time, also when the owner is destroyed meanwhile.
    std::mutex lifecycleLock_;
    // Lets property() read the service while start or stop swap it, without waiting on them.
    mutable std::mutex handleLock_;
};

}  // namespace vesk

template <>
struct std::hash<vesk::AccelSourceError> {
    std::size_t operator()(const vesk::AccelSourceError& e) const noexcept {
        return std::hash<int>{}(static_cast<int>(e.kind()));
    }
};
