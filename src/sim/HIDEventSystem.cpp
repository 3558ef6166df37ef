#include "sim/HIDEventSystem.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/MachTime.hpp"
#include "platform/Numbers.hpp"
#include "platform/SystemLog.hpp"
#include "sim/InjectedSignal.hpp"
#include "sim/SensorReplay.hpp"
#include "sim/SignalModel.hpp"
#include "sim/SimMachine.hpp"

namespace vesk::platform::hid {

namespace {

// The part's own clock runs a little slow: asked for 1250 us it reports at 796.3 Hz.
constexpr double kClockStretch = 800.0 / 796.3;
// A reporting thread that woke late delivers the reports it owes, with their own times, as
// the part's FIFO would. Behind by more than this (the process was stopped), it skips ahead
// rather than deliver a burst of stale reports.
constexpr int64_t kMaxCatchUpNs = 1'000'000'000;
constexpr std::size_t kDeliveryCapacity = 1024;
constexpr int64_t kMaxReportIntervalUs = 10'000'000;

SensorMode currentSensorMode() {
    const std::string text = readMachine().sensor;
    std::string error;
    if (auto mode = parseSensorMode(text, &error)) return *mode;
    systemLog("simulated accelerometer: " + error + "; running as \"normal\"");
    return SensorMode{};
}

const std::map<std::string, PropertyValue, std::less<>>& deviceKeys() {
    // Never destroyed: the sensor queue may still read it while the process exits.
    static const auto& keys = *new const std::map<std::string, PropertyValue, std::less<>>{
        {"PrimaryUsagePage", int64_t{kAccelerometerUsagePage}},
        {"PrimaryUsage", int64_t{kAccelerometerUsage}},
        {"DeviceUsagePage", int64_t{kAccelerometerUsagePage}},
        {"DeviceUsage", int64_t{kAccelerometerUsage}},
        {"Product", std::string("Simulated Accelerometer")},
        {"Manufacturer", std::string("Vesk")},
        {"Transport", std::string("SPU")},
    };
    return keys;
}

std::optional<int64_t> wholeNumber(const PropertyValue& v) {
    if (auto* i = std::get_if<int64_t>(&v)) return *i;
    if (auto* d = std::get_if<double>(&v)) {
        if (std::isfinite(*d) && std::trunc(*d) == *d && std::abs(*d) < 9e15)
            return static_cast<int64_t>(*d);
    }
    return std::nullopt;
}

}  // namespace

std::string describe(const PropertyValue& value) {
    if (auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&value)) return formatDouble(*d);
    return std::get<std::string>(value);
}

// ------------------------------------------------------------------------------ events

bool Event::setFloatValue(uint32_t field, double value) {
    for (std::size_t i = 0; i < fieldCount_; ++i) {
        if (fields_[i] == field) {
            values_[i] = value;
            return true;
        }
    }
    if (fieldCount_ == kMaxFields) return false;
    fields_[fieldCount_] = field;
    values_[fieldCount_] = value;
    ++fieldCount_;
    return true;
}

double Event::floatValue(uint32_t field) const {
    for (std::size_t i = 0; i < fieldCount_; ++i)
        if (fields_[i] == field) return values_[i];
    return 0;
}

// ---------------------------------------------------------------------------- delivery

// A service's stream of reports. It runs as a timer of the queue its client is scheduled
// on, so a report wakes that queue's thread and nothing else; it moves with the client from
// queue to queue and pauses while the client is unscheduled.
struct ReportStream {
    virtual ~ReportStream() = default;
    // On the client's queue; the time of the next firing, nothing to end the stream.
    virtual std::optional<SerialQueue::TimePoint> fire(SerialQueue::TimePoint now) = 0;
    virtual SerialQueue::TimePoint nextDue() const = 0;
    std::atomic<bool> cancelled{false};
};

// How reports reach a client's callback. A stream's reports are handed over on the client's
// queue itself (deliverNow). Events injected from other threads are copied into the ring, and
// one drain at a time is posted to the queue to empty it there; neither path allocates per
// event, and the callback only ever runs on the client's queue.
struct EventSystemClient::Delivery : std::enable_shared_from_this<Delivery> {
    struct Slot {
        ServiceClient* service;
        Event event;
    };

    std::mutex postMutex;  // before `mutex`
    std::mutex mutex;
    SerialQueue* queue = nullptr;
    EventCallback callback = nullptr;
    void* target = nullptr;
    void* refcon = nullptr;
    std::array<Slot, kDeliveryCapacity> ring{};
    std::size_t head = 0;
    std::size_t size = 0;
    uint64_t generation = 0;  // bumped whenever the queue changes; stale drains do nothing
    bool drainPosted = false;
    int drainsInFlight = 0;
    std::shared_ptr<Delivery> keepAlive;  // held while a drain is queued
    uint64_t dropped = 0;
    struct Stream {
        std::shared_ptr<ReportStream> stream;
        SerialQueue::TimerId timer = 0;  // on `queue`, 0 while unscheduled
    };
    std::vector<Stream> streams;  // under postMutex and mutex

    void startTimer(Stream& st) {
        st.timer = 0;
        if (queue == nullptr) return;
        std::shared_ptr<ReportStream> stream = st.stream;
        st.timer = queue->addTimer(stream->nextDue(), [stream](SerialQueue::TimePoint now) {
            return stream->cancelled ? std::nullopt : stream->fire(now);
        });
    }

    void addStream(std::shared_ptr<ReportStream> stream) {
        std::lock_guard posting(postMutex);
        std::lock_guard lock(mutex);
        streams.push_back(Stream{std::move(stream)});
        startTimer(streams.back());
    }

    // No report of the stream starts once this returns; one being handed over finishes.
    void removeStream(const std::shared_ptr<ReportStream>& stream) {
        stream->cancelled = true;
        std::lock_guard posting(postMutex);
        std::lock_guard lock(mutex);
        for (auto it = streams.begin(); it != streams.end(); ++it) {
            if (it->stream != stream) continue;
            if (it->timer != 0 && queue != nullptr) queue->cancelTimer(it->timer);
            streams.erase(it);
            return;
        }
    }

    // On the client's queue, from a stream's timer.
    void deliverNow(ServiceClient* service, const Event& event) {
        std::unique_lock lock(mutex);
        if (queue == nullptr || callback == nullptr || !queue->isCurrent()) return;
        const EventCallback cb = callback;
        void* const t = target;
        void* const r = refcon;
        lock.unlock();
        Event copy = event;
        cb(t, r, service, &copy);
    }

    void push(ServiceClient* service, const Event& event) {
        // Held across the post but never by the drain, so the queue's thread does not wake
        // into a lock the reporting thread still holds; resetQueue takes it too, so once the
        // queue is unscheduled no post to it is under way.
        std::lock_guard posting(postMutex);
        SerialQueue* target = nullptr;
        uint64_t gen = 0;
        {
            std::lock_guard lock(mutex);
            if (queue == nullptr || callback == nullptr) return;
            if (size == ring.size()) {
                // The queue is stuck; as the real system does, the newest reports are lost.
                if (dropped++ % 1000 == 0) systemLog("HID event system: client queue full, events dropped");
                return;
            }
            ring[(head + size) % ring.size()] = Slot{service, event};
            ++size;
            if (drainPosted) return;
            drainPosted = true;
            if (drainsInFlight++ == 0) keepAlive = shared_from_this();
            target = queue;
            gen = generation;
        }
        target->async([self = this, gen] { self->drain(gen); });
    }

    void drain(uint64_t gen) {
        std::shared_ptr<Delivery> release;
        std::unique_lock lock(mutex);
        while (gen == generation && size > 0) {
            Slot slot = ring[head];
            head = (head + 1) % ring.size();
            --size;
            if (callback == nullptr) continue;
            const EventCallback cb = callback;
            void* const t = target;
            void* const r = refcon;
            lock.unlock();
            cb(t, r, slot.service, &slot.event);
            lock.lock();
        }
        if (gen == generation) drainPosted = false;
        if (--drainsInFlight == 0) release = std::move(keepAlive);
        lock.unlock();
    }

    // Undelivered events belong to the old queue and are dropped with it.
    void resetQueue(SerialQueue* q, SerialQueue* onlyIf = nullptr) {
        std::lock_guard posting(postMutex);
        std::lock_guard lock(mutex);
        if (onlyIf != nullptr && queue != onlyIf) return;
        for (auto& st : streams) {
            if (st.timer != 0 && queue != nullptr) queue->cancelTimer(st.timer);
            st.timer = 0;
        }
        queue = q;
        ++generation;
        drainPosted = false;
        size = 0;
        head = 0;
        for (auto& st : streams) startTimer(st);
    }

    void forget(ServiceClient* service) {
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < size; ++i) {
            Slot& s = ring[(head + i) % ring.size()];
            if (s.service == service) s.service = nullptr;
        }
    }
};

// ------------------------------------------------------------------ report streams

namespace {

// The accelerometer's report clock. It fires on the client's queue at each report time and
// delivers the reports that are due, with their own times, as the part's FIFO would after a
// late wake-up.
class Reporter final : public ReportStream {
public:
    Reporter(std::shared_ptr<EventSystemClient::Delivery> delivery, ServiceClient* service, double periodNs,
             std::vector<ReplayRecord> replay)
        : delivery_(std::move(delivery)),
          service_(service),
          schedule_(std::move(replay), static_cast<int64_t>(machAbsoluteTime()), periodNs) {
        next_ = schedule_.deadline(0);
    }

    SerialQueue::TimePoint nextDue() const override { return at(next_.load()); }

    std::optional<SerialQueue::TimePoint> fire(SerialQueue::TimePoint) override {
        const auto now = static_cast<int64_t>(machAbsoluteTime());
        int64_t next = next_;
        if (now - next > kMaxCatchUpNs) {
            // Skip the reports that are long overdue; the stream shows a gap.
            while (schedule_.deadline(k_) < now - schedule_.periodTicks()) {
                if (k_ < static_cast<int64_t>(schedule_.replay().size())) ++replayIndex_;
                ++k_;
            }
            next = schedule_.deadline(k_);
        }
        while (next <= now && !cancelled) {
            report(next);
            next = schedule_.deadline(++k_);
        }
        next_ = next;
        return at(next);
    }

private:
    static SerialQueue::TimePoint at(int64_t ticks) {
        // The machine clock and steady_clock are both CLOCK_MONOTONIC in nanoseconds.
        return SerialQueue::TimePoint{std::chrono::nanoseconds(ticks)};
    }

    void report(int64_t ticks) {
        SignalVector v;
        {
            auto& a = accelerometer();
            std::lock_guard lock(a.mutex);
            if (replayIndex_ < schedule_.replay().size()) {
                const ReplayRecord& r = schedule_.replay()[replayIndex_++];
                const SignalVector extra = a.model.transients(ticks);
                v = {r.x + extra.x, r.y + extra.y, r.z + extra.z};
            } else {
                v = a.model.sample(ticks);
            }
        }
        Event e(kAccelerometerEventType, static_cast<uint64_t>(ticks));
        e.setFloatValue(kAccelerometerFieldX, static_cast<float>(v.x));
        e.setFloatValue(kAccelerometerFieldY, static_cast<float>(v.y));
        e.setFloatValue(kAccelerometerFieldZ, static_cast<float>(v.z));
        delivery_->deliverNow(service_, e);
    }

    std::shared_ptr<EventSystemClient::Delivery> delivery_;
    ServiceClient* service_;
    const ReportSchedule schedule_;
    // Touched only by fire(), on the client's queue (one queue at a time).
    std::size_t replayIndex_ = 0;
    int64_t k_ = 0;
    std::atomic<int64_t> next_{0};  // read when the stream moves to another queue
};

}  // namespace

// ---------------------------------------------------------------------------- services

struct ServiceClient::Impl {
    std::shared_ptr<EventSystemClient::Delivery> delivery;
    ServiceClient* self = nullptr;
    mutable std::mutex mutex;  // properties and the report stream
    int64_t reportIntervalUs = 0;
    int64_t batchIntervalUs = 0;
    std::shared_ptr<Reporter> reporter;
    bool reporting = false;  // registered with the active list

    void startReports(int64_t intervalUs);
    void stopReports();
};

namespace {

std::mutex activeMutex;

// Never destroyed: an engine that goes just before the process exits stops its client on its
// sensor queue, which may still run while static destructors do.
std::vector<ServiceClient::Impl*>& activeServices() {
    static auto* services = new std::vector<ServiceClient::Impl*>();
    return *services;
}

void setActive(ServiceClient::Impl* s, bool on) {
    std::lock_guard lock(activeMutex);
    std::erase(activeServices(), s);
    if (on) activeServices().push_back(s);
}

}  // namespace

void ServiceClient::Impl::stopReports() {
    if (reporter) delivery->removeStream(reporter);
    reporter.reset();
    if (reporting) setActive(this, false);
    reporting = false;
}

void ServiceClient::Impl::startReports(int64_t intervalUs) {
    const SensorMode mode = currentSensorMode();
    if (mode.kind == SensorKind::leak) {
        // Deliberately never closed: the leak probe counts descriptors across restarts.
        [[maybe_unused]] const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    reporting = true;
    setActive(this, true);
    if (mode.kind == SensorKind::silent) return;
    double periodNs = static_cast<double>(intervalUs) * 1000.0 * kClockStretch;
    if (mode.kind == SensorKind::rate) periodNs = 1e9 / mode.rateHz;
    std::vector<ReplayRecord> replay;
    if (mode.kind == SensorKind::replay) replay = loadReplay(mode.replayDir);
    reporter = std::make_shared<Reporter>(delivery, self, periodNs, std::move(replay));
    delivery->addStream(reporter);
}

ServiceClient::ServiceClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }

ServiceClient::~ServiceClient() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopReports();
    }
    impl_->delivery->forget(this);
}

bool ServiceClient::setProperty(std::string_view key, const PropertyValue& value) {
    if (key == "ReportInterval") {
        const auto us = wholeNumber(value);
        if (!us || *us < 0 || *us > kMaxReportIntervalUs) return false;
        const SensorMode mode = currentSensorMode();
        if (mode.kind == SensorKind::refuse) return false;
        if (mode.kind == SensorKind::hang)
            std::this_thread::sleep_for(std::chrono::duration<double>(mode.hangSeconds));
        std::lock_guard lock(impl_->mutex);
        impl_->stopReports();
        impl_->reportIntervalUs = *us;
        if (*us > 0) impl_->startReports(*us);
        return true;
    }
    if (key == "BatchInterval") {
        const auto us = wholeNumber(value);
        if (!us || *us < 0 || *us > kMaxReportIntervalUs) return false;
        std::lock_guard lock(impl_->mutex);
        impl_->batchIntervalUs = *us;  // every report is delivered on its own anyway
        return true;
    }
    return false;  // device keys are read-only; others do not exist
}

std::optional<PropertyValue> ServiceClient::copyProperty(std::string_view key) const {
    if (key == "ReportInterval" || key == "BatchInterval") {
        std::lock_guard lock(impl_->mutex);
        return key == "ReportInterval" ? impl_->reportIntervalUs : impl_->batchIntervalUs;
    }
    const auto& keys = deviceKeys();
    if (auto it = keys.find(key); it != keys.end()) return it->second;
    return std::nullopt;
}

int injectEventForTesting(const Event& event) {
    std::lock_guard lock(activeMutex);
    for (auto* s : activeServices()) s->delivery->push(s->self, event);
    return static_cast<int>(activeServices().size());
}

// ----------------------------------------------------------------------------- clients

EventSystemClient::EventSystemClient() : delivery_(std::make_shared<Delivery>()) {}

EventSystemClient::~EventSystemClient() {
    {
        std::lock_guard lock(delivery_->mutex);
        delivery_->callback = nullptr;
    }
    delivery_->resetQueue(nullptr);
}

std::shared_ptr<EventSystemClient> EventSystemClient::create() {
    // The socket serves typing, sleep and wake too, so it comes up even when clients are refused.
    ensureControlSocket();
    if (currentSensorMode().kind == SensorKind::noclient) return nullptr;
    return std::shared_ptr<EventSystemClient>(new EventSystemClient());
}

void EventSystemClient::setMatching(const std::map<std::string, int32_t>& matching) {
    matching_ = matching;
}

std::optional<std::vector<ServiceRef>> EventSystemClient::copyServices() {
    std::vector<ServiceRef> out;
    const MachineState machine = readMachine();
    if (!machine.inputMonitoring || currentSensorMode().kind == SensorKind::absent) return out;
    const auto& keys = deviceKeys();
    for (const auto& [key, wanted] : matching_) {
        auto it = keys.find(key);
        if (it == keys.end()) return out;
        const auto* have = std::get_if<int64_t>(&it->second);
        if (have == nullptr || *have != wanted) return out;
    }
    auto impl = std::make_unique<ServiceClient::Impl>();
    impl->delivery = delivery_;
    out.push_back(std::make_shared<ServiceClient>(std::move(impl)));
    return out;
}

void EventSystemClient::registerEventCallback(EventCallback callback, void* target, void* refcon) {
    std::lock_guard lock(delivery_->mutex);
    delivery_->callback = callback;
    delivery_->target = target;
    delivery_->refcon = refcon;
}

void EventSystemClient::unregisterEventCallback(EventCallback callback, void* target, void* refcon) {
    std::lock_guard lock(delivery_->mutex);
    if (delivery_->callback == callback && delivery_->target == target && delivery_->refcon == refcon)
        delivery_->callback = nullptr;
}

void EventSystemClient::scheduleWithDispatchQueue(SerialQueue& queue) { delivery_->resetQueue(&queue); }

void EventSystemClient::unscheduleFromDispatchQueue(SerialQueue& queue) {
    delivery_->resetQueue(nullptr, &queue);
}

}  // namespace vesk::platform::hid
