/*
 * Runs the accelerometer's event client and passes each reading to a callback as an AccelSample
 * with times relative to an epoch. start() finds and activates the service and then schedules
 * eventCallback on queue_, where handle() updates the statistics and calls onSample_.
 * lifecycleLock_ serialises starting and stopping, handleLock_ covers the client and service
 * pointers, and statsLock_ covers the counters. stopLocked() undoes the scheduling and drains the
 * queue before it lets go of the handles.
 */
#include "imu/AccelSource.hpp"

#include <algorithm>

namespace vesk {

namespace hid = platform::hid;

const std::string& AccelSourceError::description() const noexcept {
    // Never destroyed: the sensor queue may still describe an error while the process exits.
    static const auto& clientText = *new const std::string("IOHIDEventSystemClientCreate returned null");
    static const auto& matchText = *new const std::string(
        "no accelerometer service matched usage page 0xFF00 / usage 3 \u2014 either this Mac has no "
        "SPU accelerometer or Input Monitoring is not granted");
    static const auto& activationText =
        *new const std::string("the accelerometer service refused ReportInterval; it will stay idle");
    switch (case_) {
        case Case::clientCreateFailed: return clientText;
        case Case::noMatchingService: return matchText;
        case Case::activationRejected: return activationText;
    }
    // Reached only if case_ holds none of the listed values; a reference must be returned even
    // then.
    return clientText;
}

AccelSource::AccelSource(int64_t reportIntervalUs)
    : reportIntervalUs_(reportIntervalUs),
      queue_("dev.vesk.accel", platform::QoS::userInteractive) {}

AccelSource::~AccelSource() {
    std::lock_guard lock(lifecycleLock_);
    stopLocked();
}

void AccelSource::clearHandles() {
    std::lock_guard lock(handleLock_);
    client_.reset();
    service_.reset();
}

void AccelSource::start(std::optional<int64_t> epochMachNs, SampleCallback onSample) {
    std::lock_guard lock(lifecycleLock_);
    // A start while already running changes nothing: the earlier epoch and callback stay in use.
    if (running_) return;
    // Written before the client is scheduled; the handler reads them only afterwards.
    epochMachNs_ = epochMachNs ? *epochMachNs : MachClock::nowNanos();
    onSample_ = std::move(onSample);

    auto client = hid::EventSystemClient::create();
    if (!client) {
        // running_ is still false on the failure paths, so stopLocked() would return early and
        // leave the handles set; they are cleared here instead.
        clearHandles();
        throw AccelSourceError::clientCreateFailed();
    }
    {
        std::lock_guard h(handleLock_);
        client_ = client;
    }
    // The matching has to be set before copyServices(), which then lists the matching services;
    // the first one is used.
    client->setMatching({{"PrimaryUsagePage", hid::kAccelerometerUsagePage},
                         {"PrimaryUsage", hid::kAccelerometerUsage}});
    const auto services = client->copyServices();
    if (!services || services->empty()) {
        clearHandles();
        throw AccelSourceError::noMatchingService();
    }
    const auto service = services->front();
    {
        std::lock_guard h(handleLock_);
        service_ = service;
    }
    if (!service->setProperty("ReportInterval", int64_t{reportIntervalUs_})) {
        clearHandles();
        throw AccelSourceError::activationRejected();
    }
    service->setProperty("BatchInterval", int64_t{0});  // a refusal only means batched reports
    client->registerEventCallback(&AccelSource::eventCallback, this, nullptr);
    client->scheduleWithDispatchQueue(queue_);
    // Set last, so a start that threw can simply be tried again.
    running_ = true;
}

void AccelSource::stop() {
    std::lock_guard lock(lifecycleLock_);
    stopLocked();
}

// The caller must hold lifecycleLock_. Calling it when not running does nothing, so the destructor
// may follow an explicit stop().
void AccelSource::stopLocked() {
    if (!running_) return;
    std::shared_ptr<hid::EventSystemClient> client;
    std::shared_ptr<hid::ServiceClient> service;
    {
        std::lock_guard h(handleLock_);
        client = client_;
        service = service_;
    }
    if (client) {
        client->unscheduleFromDispatchQueue(queue_);
        // The function and context arguments repeat those given at registration, which identify
        // the callback to remove.
        client->unregisterEventCallback(&AccelSource::eventCallback, this, nullptr);
    }
    if (service) service->setProperty("ReportInterval", int64_t{0});
    // Every callback queued before the unschedule finishes here. On the queue itself (the
    // owner let go of the source from inside its callback) there is nothing left to wait for.
    if (!queue_.isCurrent()) queue_.sync([] {});
    clearHandles();
    running_ = false;
}

// Restarts with the same callback and epoch, so sample times continue on the same axis. The lock
// is released before start(), which takes it itself. stop() keeps onSample_, so a stopped source
// is started again too; without a callback it only stops. Errors from start() reach the caller.
void AccelSource::reacquire() {
    SampleCallback callback;
    int64_t epoch = 0;
    {
        std::lock_guard lock(lifecycleLock_);
        callback = onSample_;
        epoch = epochMachNs_.load();
        stopLocked();
    }
    if (callback) start(epoch, std::move(callback));
}

AccelSource::Stats AccelSource::snapshotStats() const {
    std::lock_guard lock(statsLock_);
    return stats_;
}

int64_t AccelSource::deliveredIntervalNsForTesting() const {
    std::lock_guard lock(statsLock_);
    return deliveredIntervalNs_;
}

std::optional<std::string> AccelSource::property(std::string_view key) const {
    // Copying the pointer under the lock keeps the service alive for the query below, even if
    // stop() clears the handle meanwhile, and the lock is not held during the query.
    std::shared_ptr<hid::ServiceClient> service;
    {
        std::lock_guard h(handleLock_);
        service = service_;
    }
    if (!service) return std::nullopt;
    const auto value = service->copyProperty(key);
    if (!value) return std::nullopt;
    return hid::describe(*value);
}

void AccelSource::eventCallback(void* target, void*, hid::ServiceClient*, const hid::Event* event) {
    // The source outlives every call: stop() drains the queue before anything is released.
    if (target == nullptr || event == nullptr) return;
    static_cast<AccelSource*>(target)->handle(*event);
}

void AccelSource::handle(const hid::Event& event) {
    if (event.type() != hid::kAccelerometerEventType) return;
    const int64_t epoch = epochMachNs_.load(std::memory_order_relaxed);
    const int64_t arrivalNs = MachClock::nowNanos() - epoch;
    // The event's own timestamp, on the same epoch as arrivalNs; the difference between the two is
    // the delivery lag. An event stamped before the epoch gets a negative time.
    const int64_t tNs = MachClock::toNanos(event.timestamp()) - epoch;
    const auto x = static_cast<float>(event.floatValue(hid::kAccelerometerFieldX));
    const auto y = static_cast<float>(event.floatValue(hid::kAccelerometerFieldY));
    const auto z = static_cast<float>(event.floatValue(hid::kAccelerometerFieldZ));
    {
        std::lock_guard lock(statsLock_);
        const uint64_t n = stats_.sampleCount;
        const int64_t gap = tNs - stats_.lastSampleNs;
        const int64_t m = deliveredIntervalNs_;
        // From the tenth sample on, the interval is a running average that moves 1/64 of the way
        // to each new gap. With m = 10,000,000, a gap of 30,000,000 exceeds 15,000,000 and counts
        // once, and the estimate becomes 10,312,500. A gap of 100,000,000 is capped at 40,000,000,
        // giving 10,468,750, so one long pause cannot distort the estimate much.
        if (n >= 9) {
            // A timestamp that does not move forward says nothing about the interval; taking
            // it in would drive the estimate negative within a second.
            if (gap > 0) {
                if (gap > (3 * m) / 2) stats_.gapCount += 1;
                deliveredIntervalNs_ = m + (std::min(gap, 4 * m) - m) / 64;
            }
        } else if (n >= 1) {
            // Samples two to nine each replace the estimate with their own gap. The floor of 1
            // keeps it positive for the averaging that follows.
            deliveredIntervalNs_ = std::max<int64_t>(gap, 1);
        }
        stats_.sampleCount += 1;
        stats_.lastSampleNs = tNs;
        stats_.maxLagNs = std::max(stats_.maxLagNs, arrivalNs - tNs);
    }
    // Called after statsLock_ is released, so the callback may itself call snapshotStats().
    if (onSample_) onSample_(AccelSample{tNs, arrivalNs, x, y, z});
}

}  // namespace vesk
