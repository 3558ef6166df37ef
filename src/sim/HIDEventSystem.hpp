#pragma once
// Simulated Mac (src/sim): stands in for the HID event system and the built-in accelerometer.
//
// The HID event system of the simulated machine: clients that match services by primary
// usage page and usage, services with properties, and events handed to a callback on the
// serial queue a client is scheduled on.
//
// One service exists: the simulated accelerometer (usage page 0xFF00, usage 3), matched only
// while Input Monitoring is granted in machine.json. Once its "ReportInterval" is set above 0
// it reports type-13 events as a timer of the queue its client is scheduled on, as the real
// system wakes only that queue: one wake-up per report, and none while unscheduled; setting
// the interval back to 0 stops the reports. What it reports, and how it misbehaves, follows the `sensor` mode of
// machine.json, read when a client is created, when services are copied and when the report
// interval is set.
//
// The control socket (simDir()/control.sock, unlinking whatever was there, so the newest
// process wins) serves the commands of SimCommands.hpp: taps, typing, haptics, sleep and
// wake. The application binds it at start and keeps it for its life; any other process binds
// it when it creates its first client. A normal exit removes the socket file unless a newer
// process has taken it over. A process whose socket was taken over looks a few times a second
// whether the path still names a live socket, and binds it anew when it names none (the
// newer process ended and took its file along, or was killed and left a dead one), so the
// machine is heard again within a second; a live process's socket is never taken.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Queue.hpp"
#include "sim/SimCommands.hpp"

namespace vesk::platform::hid {

inline constexpr int32_t kAccelerometerUsagePage = 0xFF00;
inline constexpr int32_t kAccelerometerUsage = 3;
inline constexpr int kAccelerometerEventType = 13;
inline constexpr uint32_t kAccelerometerFieldX = 0xD0000;
inline constexpr uint32_t kAccelerometerFieldY = 0xD0001;
inline constexpr uint32_t kAccelerometerFieldZ = 0xD0002;

using PropertyValue = std::variant<int64_t, double, std::string>;
// The text a property shows: numbers in decimal ("1250", "0.5"), text as it is.
std::string describe(const PropertyValue& value);

// A fixed-size event: a type, a timestamp in machine ticks and a few float fields.
class Event {
public:
    static constexpr std::size_t kMaxFields = 4;

    Event() = default;
    Event(int type, uint64_t timestampTicks) : type_(type), timestamp_(timestampTicks) {}

    int type() const { return type_; }
    uint64_t timestamp() const { return timestamp_; }
    // Sets or replaces a field; false when the event has no room for another one.
    bool setFloatValue(uint32_t field, double value);
    // 0 for a field the event does not carry, as the system answers.
    double floatValue(uint32_t field) const;

private:
    int type_ = 0;
    uint64_t timestamp_ = 0;
    std::array<uint32_t, kMaxFields> fields_{};
    std::array<double, kMaxFields> values_{};
    std::size_t fieldCount_ = 0;
};

class EventSystemClient;

// One matched service, as one client sees it. Dropping the last reference stops its reports.
class ServiceClient {
public:
    ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    // False when the service refuses: an unknown or read-only key, a value of the wrong type
    // or out of range, or a sensor mode that refuses the report interval.
    bool setProperty(std::string_view key, const PropertyValue& value);
    std::optional<PropertyValue> copyProperty(std::string_view key) const;

    struct Impl;
    explicit ServiceClient(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

using ServiceRef = std::shared_ptr<ServiceClient>;
using EventCallback = void (*)(void* target, void* refcon, ServiceClient* service,
                               const Event* event);

class EventSystemClient {
public:
    // A new client, or null when the machine refuses clients (sensor mode "noclient").
    static std::shared_ptr<EventSystemClient> create();
    ~EventSystemClient();
    EventSystemClient(const EventSystemClient&) = delete;
    EventSystemClient& operator=(const EventSystemClient&) = delete;

    // Keys "PrimaryUsagePage" and "PrimaryUsage"; a service matches when it has every key given.
    void setMatching(const std::map<std::string, int32_t>& matching);
    // The services matching now; an empty list when none (no list at all never happens here,
    // but callers treat both alike).
    std::optional<std::vector<ServiceRef>> copyServices();

    // One callback per client; registering replaces the previous one.
    void registerEventCallback(EventCallback callback, void* target, void* refcon);
    void unregisterEventCallback(EventCallback callback, void* target, void* refcon);
    // Events reach the callback on `queue` while scheduled. Unscheduling stops new deliveries
    // at once; callbacks already running or queued on `queue` are dropped or finish there, so
    // a caller that then drains `queue` knows none runs any more.
    void scheduleWithDispatchQueue(SerialQueue& queue);
    void unscheduleFromDispatchQueue(SerialQueue& queue);

    struct Delivery;

private:
    EventSystemClient();
    std::shared_ptr<Delivery> delivery_;
    std::map<std::string, int32_t> matching_;
};

// ----------------------------------------------------------------- the simulated machine

// Adds a knock / keystroke transient / haptic buzz to the accelerometer signal `atTicks` on
// the machine clock (machAbsoluteTime), for every service of the process.
void injectKnock(uint64_t atTicks, double g, char axis = 'z');
void injectKeystroke(uint64_t keyDownTicks);
void injectHaptic(double g = 0.01);

// Carries out one control command in this process, as if it had come in on the socket. A
// `type` replaces the script still being typed, if any: one script runs at a time.
void performSimCommand(const SimCommand& command);

// The longest datagram the control socket takes; a longer one is refused whole.
inline constexpr std::size_t kMaxControlDatagram = 2048;

// Carries out one datagram of the control socket: `text` is what was received, `size` the
// datagram's own length (more than text.size() when it was cut short). A datagram cut short
// or holding no command is refused; refusals reach the system log at most once a second.
void handleControlDatagram(std::string_view text, std::size_t size);

// Hands `event` to every accelerometer service that is reporting (report interval above 0),
// as if the device had sent it. Tests use it with the "silent" mode to feed chosen events.
// Returns how many services took it.
int injectEventForTesting(const Event& event);

// The control socket this process has bound, if any; binds it now when it is not bound yet
// (or simDir() moved since). False when binding failed (reported to the system log); throws
// platform::ThreadUnavailable when no thread can be had to serve it.
bool ensureControlSocket();
std::optional<std::filesystem::path> boundControlSocket();
// On the way out: removes the socket file this process bound, unless a newer process has
// taken it over. A normal exit does it by itself; a probe that ends with _exit() calls it.
void removeControlSocketFile();

}  // namespace vesk::platform::hid
