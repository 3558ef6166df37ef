#include "sim/HIDEventSystem.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.hpp"
#include "platform/MachTime.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/SystemLog.hpp"
#include "sim/GlobalInput.hpp"
#include "sim/KeyboardEvents.hpp"
#include "sim/SimMachine.hpp"

using namespace vesk::platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

template <class F>
bool waitFor(F&& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

struct Received {
    std::mutex mutex;
    std::vector<hid::Event> events;
    std::vector<std::string> labels;

    std::size_t size() {
        std::lock_guard l(mutex);
        return events.size();
    }
    std::vector<hid::Event> copy() {
        std::lock_guard l(mutex);
        return events;
    }
};

void onEvent(void* target, void*, hid::ServiceClient*, const hid::Event* e) {
    auto* r = static_cast<Received*>(target);
    std::lock_guard l(r->mutex);
    r->events.push_back(*e);
    r->labels.push_back(currentQueueLabel());
}

class HIDTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vesk-hid-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ::setenv("VESK_SIM_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void machine(std::string sensor, bool input = true) {
        MachineState s;
        s.sensor = std::move(sensor);
        s.inputMonitoring = input;
        ASSERT_TRUE(writeMachine(s));
    }
    // A client matching the accelerometer, scheduled on `queue`, and its service.
    hid::ServiceRef open(SerialQueue& queue, Received& received) {
        client_ = hid::EventSystemClient::create();
        if (!client_) return nullptr;
        client_->setMatching({{"PrimaryUsagePage", 0xFF00}, {"PrimaryUsage", 3}});
        auto services = client_->copyServices();
        if (!services || services->empty()) return nullptr;
        client_->registerEventCallback(&onEvent, &received, nullptr);
        client_->scheduleWithDispatchQueue(queue);
        return services->front();
    }
    // At least the first `count` reports of a run at 1250 us under `sensor`, once it stopped.
    std::vector<hid::Event> firstReports(const std::string& sensor, std::size_t count) {
        machine(sensor);
        SerialQueue q("test.hid");
        Received r;
        auto s = open(q, r);
        EXPECT_TRUE(s);
        if (!s) return {};
        EXPECT_TRUE(s->setProperty("ReportInterval", int64_t{1250}));
        EXPECT_TRUE(waitFor([&] { return r.size() >= count; }));
        s->setProperty("ReportInterval", int64_t{0});
        q.sync([] {});
        auto events = r.copy();
        if (events.size() < count) ADD_FAILURE() << "only " << events.size() << " reports";
        return events;
    }

    fs::path dir_;
    std::shared_ptr<hid::EventSystemClient> client_;
};

}  // namespace

TEST_F(HIDTest, MatchingNeedsTheUsagesInputMonitoringAndAPresentSensor) {
    machine("normal");
    auto c = hid::EventSystemClient::create();
    ASSERT_TRUE(c);
    c->setMatching({{"PrimaryUsagePage", 0xFF00}, {"PrimaryUsage", 3}});
    EXPECT_EQ(c->copyServices()->size(), 1u);
    c->setMatching({{"PrimaryUsagePage", 0xFF00}, {"PrimaryUsage", 5}});
    EXPECT_TRUE(c->copyServices()->empty());
    c->setMatching({{"PrimaryUsagePage", 1}, {"PrimaryUsage", 3}});
    EXPECT_TRUE(c->copyServices()->empty());
    c->setMatching({{"PrimaryUsagePage", 0xFF00}, {"PrimaryUsage", 3}});

    machine("normal", /*input=*/false);
    EXPECT_TRUE(c->copyServices()->empty());
    machine("absent");
    EXPECT_TRUE(c->copyServices()->empty());
    machine("noclient");
    EXPECT_FALSE(hid::EventSystemClient::create());
}

TEST_F(HIDTest, PropertiesReadAndRefuse) {
    machine("silent");
    SerialQueue q("test.hid");
    Received r;
    auto s = open(q, r);
    ASSERT_TRUE(s);
    EXPECT_EQ(hid::describe(*s->copyProperty("PrimaryUsagePage")), "65280");
    EXPECT_EQ(hid::describe(*s->copyProperty("PrimaryUsage")), "3");
    EXPECT_TRUE(s->copyProperty("Product").has_value());
    EXPECT_FALSE(s->copyProperty("NoSuchKey").has_value());
    EXPECT_EQ(hid::describe(*s->copyProperty("ReportInterval")), "0");

    EXPECT_FALSE(s->setProperty("PrimaryUsage", int64_t{4}));
    EXPECT_FALSE(s->setProperty("NoSuchKey", int64_t{4}));
    EXPECT_FALSE(s->setProperty("ReportInterval", int64_t{-1}));
    EXPECT_FALSE(s->setProperty("ReportInterval", 1.5));
    EXPECT_FALSE(s->setProperty("ReportInterval", std::string("1250")));
    EXPECT_TRUE(s->setProperty("ReportInterval", int64_t{1250}));
    EXPECT_EQ(hid::describe(*s->copyProperty("ReportInterval")), "1250");
    EXPECT_TRUE(s->setProperty("BatchInterval", int64_t{0}));
    EXPECT_TRUE(s->setProperty("ReportInterval", int64_t{0}));

    machine("refuse");
    EXPECT_FALSE(s->setProperty("ReportInterval", int64_t{1250}));
}

TEST_F(HIDTest, ReportsOnTheScheduledQueueAtTheIntervalAndStopsAtZero) {
    machine("normal");
    SerialQueue q("test.hid.queue");
    Received r;
    auto s = open(q, r);
    ASSERT_TRUE(s);
    EXPECT_EQ(r.size(), 0u);
    // The reports come from the client's queue itself: no thread of their own, so a report
    // wakes one thread only.
    const auto threads = [] {
        return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{});
    };
    const auto before = threads();
    ASSERT_TRUE(s->setProperty("ReportInterval", int64_t{1250}));
    ASSERT_TRUE(waitFor([&] { return r.size() >= 100; }));
    EXPECT_EQ(threads(), before);
    ASSERT_TRUE(s->setProperty("ReportInterval", int64_t{0}));
    q.sync([] {});
    const auto events = r.copy();
    {
        std::lock_guard l(r.mutex);
        for (const auto& label : r.labels) EXPECT_EQ(label, "test.hid.queue");
    }
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        EXPECT_EQ(e.type(), hid::kAccelerometerEventType);
        EXPECT_NEAR(e.floatValue(hid::kAccelerometerFieldZ), -1.0, 0.02);
        EXPECT_NEAR(e.floatValue(hid::kAccelerometerFieldX), 0.0, 0.05);
        if (i > 0) {
            // Timestamps are the report deadlines, so they are regular even under load.
            const auto d = static_cast<int64_t>(e.timestamp() - events[i - 1].timestamp());
            EXPECT_NEAR(static_cast<double>(d), 1e9 / 796.3, 2.0);
        }
    }
    std::this_thread::sleep_for(50ms);
    q.sync([] {});
    EXPECT_EQ(r.size(), events.size());
}

TEST_F(HIDTest, RateModeSilentModeAndHangMode) {
    SerialQueue q("test.hid");
    {
        machine("rate:200");
        Received r;
        auto s = open(q, r);
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->setProperty("ReportInterval", int64_t{1250}));
        ASSERT_TRUE(waitFor([&] { return r.size() >= 5; }));
        s->setProperty("ReportInterval", int64_t{0});
        q.sync([] {});
        const auto e = r.copy();
        EXPECT_NEAR(static_cast<double>(e[1].timestamp() - e[0].timestamp()), 5e6, 2.0);
    }
    {
        machine("silent");
        Received r;
        auto s = open(q, r);
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->setProperty("ReportInterval", int64_t{1250}));
        std::this_thread::sleep_for(100ms);
        q.sync([] {});
        EXPECT_EQ(r.size(), 0u);
        // Injected events still reach a silent, started sensor's client.
        hid::Event e(13, 42);
        e.setFloatValue(hid::kAccelerometerFieldX, 0.25);
        EXPECT_EQ(hid::injectEventForTesting(e), 1);
        ASSERT_TRUE(waitFor([&] { return r.size() == 1; }));
        EXPECT_EQ(r.copy()[0].floatValue(hid::kAccelerometerFieldX), 0.25);
        EXPECT_EQ(r.copy()[0].floatValue(hid::kAccelerometerFieldY), 0.0);
        s->setProperty("ReportInterval", int64_t{0});
        EXPECT_EQ(hid::injectEventForTesting(e), 0);
    }
    {
        machine("hang:0.3");
        Received r;
        auto s = open(q, r);
        ASSERT_TRUE(s);
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(s->setProperty("ReportInterval", int64_t{1250}));
        ASSERT_TRUE(s->setProperty("ReportInterval", int64_t{0}));
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 600ms);
    }
}

TEST_F(HIDTest, ReplayPlaysTheRecordingThenGoesOnWithNoise) {
    const fs::path rec = dir_ / "session";
    fs::create_directories(rec);
    {
        std::ofstream out(rec / "accel.bin", std::ios::binary);
        for (int i = 0; i < 50; ++i) {
            const int64_t t = 1'000'000'000 + i * 2'000'000;  // 500 Hz
            const int64_t arrival = t + 1000;
            const float x = 0.5f + static_cast<float>(i), y = -0.25f, z = 2.0f;
            out.write(reinterpret_cast<const char*>(&t), 8);
            out.write(reinterpret_cast<const char*>(&arrival), 8);
            out.write(reinterpret_cast<const char*>(&x), 4);
            out.write(reinterpret_cast<const char*>(&y), 4);
            out.write(reinterpret_cast<const char*>(&z), 4);
        }
        out.write("abc", 3);  // a torn last record is ignored
    }
    const auto e = firstReports("replay:" + rec.string(), 60);
    ASSERT_GE(e.size(), 60u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(e[i].floatValue(hid::kAccelerometerFieldX), 0.5 + i);
        EXPECT_EQ(e[i].floatValue(hid::kAccelerometerFieldY), -0.25);
        EXPECT_EQ(e[i].floatValue(hid::kAccelerometerFieldZ), 2.0);
        if (i > 0) {
            EXPECT_EQ(e[i].timestamp() - e[i - 1].timestamp(), 2'000'000u);
        }
    }
    for (std::size_t i = 50; i < e.size(); ++i)
        EXPECT_NEAR(e[i].floatValue(hid::kAccelerometerFieldZ), -1.0, 0.02);
}

// What is under the name accel.bin is outside input: a device or a pipe must not be read
// without end (or block the start), and a file too long to hold is played only in part.
TEST_F(HIDTest, ReplayReadsOnlyARegularFileAndOnlyAsMuchAsItCanHold) {
    vesk::testing::LogCapture logs;

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* log;
    };
    const Case cases[] = {
        {"zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, "is not a regular file; playing noise"},
        {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         "is not a regular file; playing noise"},
        {"folder", [](const fs::path& f) { fs::create_directory(f); }, "is not a regular file; playing noise"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path rec = dir_ / c.name;
        fs::create_directories(rec);
        c.make(rec / "accel.bin");
        const auto e = firstReports("replay:" + rec.string(), 20);
        ASSERT_FALSE(e.empty());
        EXPECT_NEAR(e[0].floatValue(hid::kAccelerometerFieldZ), -1.0, 0.02);
        EXPECT_TRUE(logs.contains(c.log));
    }

    // Over the bound: 2,400,000 records are played, the rest is never read.
    const fs::path rec = dir_ / "long";
    fs::create_directories(rec);
    {
        constexpr int kRecords = 2'400'000 + 1000;
        std::vector<char> bytes(static_cast<std::size_t>(kRecords) * 28);
        for (int i = 0; i < kRecords; ++i) {
            const int64_t t = 1'000'000'000 + int64_t{i} * 1'256'000;
            const float x = static_cast<float>(i), y = 0.0f, z = -1.0f;
            char* at = bytes.data() + static_cast<std::size_t>(i) * 28;
            std::memcpy(at, &t, 8);
            std::memcpy(at + 8, &t, 8);
            std::memcpy(at + 16, &x, 4);
            std::memcpy(at + 20, &y, 4);
            std::memcpy(at + 24, &z, 4);
        }
        std::ofstream out(rec / "accel.bin", std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const auto e = firstReports("replay:" + rec.string(), 20);
    ASSERT_GE(e.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(e[i].floatValue(hid::kAccelerometerFieldX), static_cast<double>(i));
    EXPECT_TRUE(logs.contains("holds more than 2400000 records; playing the first of them"));
}

// Sample times come from the file: times at the ends of the clock, or further apart than any
// recording of the part, are refused with one line and the stream plays noise; a sane recording
// still plays as recorded afterwards.
TEST_F(HIDTest, ARecordingWithExtremeTimesIsRefusedAndTheStreamGoesOn) {
    vesk::testing::LogCapture logs;
    auto write = [](const fs::path& rec, const std::vector<int64_t>& times) {
        fs::create_directories(rec);
        std::ofstream out(rec / "accel.bin", std::ios::binary);
        float x = 0.5f;
        for (const int64_t t : times) {
            const float y = 0.0f, z = 3.0f;
            out.write(reinterpret_cast<const char*>(&t), 8);
            out.write(reinterpret_cast<const char*>(&t), 8);
            out.write(reinterpret_cast<const char*>(&x), 4);
            out.write(reinterpret_cast<const char*>(&y), 4);
            out.write(reinterpret_cast<const char*>(&z), 4);
            x += 1.0f;
        }
    };
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kDay = 86'400'000'000'000;
    struct Case {
        const char* name;
        std::vector<int64_t> times;
    };
    const Case cases[] = {
        {"ends-of-the-clock", {kMin, 0, kMax}},
        {"from-the-top", {kMax, 0, kMin}},
        {"last-at-the-top", {0, 1'250'000, 2'500'000, kMax}},
        {"first-at-the-bottom", {kMin, 1'250'000, 2'500'000}},
        {"far-apart", {-3'737'792'401'211'362'910, 5'942'204'732'816, 5'727'724'414'545'744'893}},
        {"a-day-and-a-tick", {1'000, 2'000, 1'000 + kDay + 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path rec = dir_ / c.name;
        write(rec, c.times);
        logs.clear();
        const auto e = firstReports("replay:" + rec.string(), 20);
        ASSERT_GE(e.size(), 20u);
        for (std::size_t i = 0; i < 20; ++i) EXPECT_NEAR(e[i].floatValue(hid::kAccelerometerFieldZ), -1.0, 0.02);
        EXPECT_EQ(logs.count((rec / "accel.bin").string()), 1u);
        EXPECT_TRUE(logs.contains("has sample times more than a day apart; playing noise"));
    }

    // A day apart is still a recording: its first samples play with their own spacing.
    const fs::path rec = dir_ / "a-day";
    write(rec, {1'000, 2'001'000, 4'001'000, 1'000 + kDay});
    const auto e = firstReports("replay:" + rec.string(), 3);
    ASSERT_GE(e.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(e[i].floatValue(hid::kAccelerometerFieldX), 0.5 + static_cast<double>(i));
        EXPECT_EQ(e[i].floatValue(hid::kAccelerometerFieldZ), 3.0);
    }
    EXPECT_EQ(e[1].timestamp() - e[0].timestamp(), 2'000'000u);
    EXPECT_EQ(e[2].timestamp() - e[1].timestamp(), 2'000'000u);
}

TEST_F(HIDTest, ControlSocketServesTypingSleepAndWake) {
    machine("normal");
    auto c = hid::EventSystemClient::create();
    ASSERT_TRUE(c);
    const fs::path sock = dir_ / "control.sock";
    ASSERT_EQ(hid::boundControlSocket(), sock);
    struct stat st{};
    ASSERT_EQ(::stat(sock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    std::mutex m;
    std::vector<SimInputEvent> input;
    const int token = addGlobalInputObserver([&](const SimInputEvent& e) {
        std::lock_guard l(m);
        input.push_back(e);
    });
    std::atomic<int> sleeps = 0, wakes = 0;
    const int t1 = addObserver(SystemNotification::willSleep, [&] { ++sleeps; });
    const int t2 = addObserver(SystemNotification::didWake, [&] { ++wakes; });

    auto send = [&](std::string_view text) {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, sock.c_str());
        const auto n = ::sendto(fd, text.data(), text.size(), 0,
                                reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        ::close(fd);
        return n == static_cast<ssize_t>(text.size());
    };
    ASSERT_TRUE(send("bogus command"));  // refused, logged, server carries on
    ASSERT_TRUE(send("type keys=3 interval_ms=20"));
    ASSERT_TRUE(send("sleep"));
    ASSERT_TRUE(send("wake"));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard l(m);
        return input.size() >= 6 && sleeps == 1 && wakes == 1;
    }));
    removeGlobalInputObserver(token);
    removeObserver(t1);
    removeObserver(t2);
    std::lock_guard l(m);
    int downs = 0, ups = 0;
    uint64_t last = 0;
    for (const auto& e : input) {
        downs += e.kind == SimInputEvent::keyDown;
        ups += e.kind == SimInputEvent::keyUp;
        EXPECT_GE(e.ticks, last);
        last = e.ticks;
    }
    EXPECT_EQ(downs, 3);
    EXPECT_EQ(ups, 3);
}

TEST_F(HIDTest, NewSimulationDirectoryRebindsTheSocketOverAStaleFile) {
    machine("normal");
    ASSERT_TRUE(hid::EventSystemClient::create());
    char tmpl[] = "/tmp/vesk-hid2-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path other = tmpl;
    std::ofstream(other / "control.sock") << "stale";
    ::setenv("VESK_SIM_DIR", other.c_str(), 1);
    ASSERT_TRUE(hid::EventSystemClient::create());
    EXPECT_EQ(hid::boundControlSocket(), other / "control.sock");
    struct stat st{};
    ASSERT_EQ(::stat((other / "control.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    fs::remove_all(other);
}

// A lost socket file is bound again (a copy that had taken it over ended); one given up on the
// way out is not, so that the folder can then be removed.
TEST_F(HIDTest, TheSocketComesBackWhenItsFileGoesUnlessItWasGivenUp) {
    machine("normal");
    ASSERT_TRUE(hid::EventSystemClient::create());
    const fs::path sock = dir_ / "control.sock";
    ASSERT_TRUE(fs::exists(sock));
    fs::remove(sock);
    EXPECT_TRUE(waitFor([&] { return fs::exists(sock); })) << "the lost socket was not bound again";

    hid::removeControlSocketFile();
    EXPECT_FALSE(fs::exists(sock));
    // Three of the serving thread's looks at its file.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1300);
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_FALSE(fs::exists(sock)) << "a socket given up was bound again";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fs::remove_all(dir_);  // throws if the folder is not empty
    EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(HIDTest, UnscheduledClientDeliversNothingMore) {
    machine("normal");
    SerialQueue q("test.hid");
    Received r;
    auto s = open(q, r);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->setProperty("ReportInterval", int64_t{1250}));
    ASSERT_TRUE(waitFor([&] { return r.size() >= 10; }));
    client_->unscheduleFromDispatchQueue(q);
    q.sync([] {});
    const auto n = r.size();
    std::this_thread::sleep_for(50ms);
    q.sync([] {});
    EXPECT_EQ(r.size(), n);
    s.reset();  // the last reference stops the reports
    EXPECT_EQ(hid::injectEventForTesting(hid::Event(13, 1)), 0);
}

// Scheduled on another queue, the reports follow it at once; the old queue gets no more.
TEST_F(HIDTest, RescheduledClientReportsOnItsNewQueue) {
    machine("normal");
    SerialQueue first("test.hid.first");
    SerialQueue second("test.hid.second");
    Received r;
    auto s = open(first, r);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->setProperty("ReportInterval", int64_t{1250}));
    ASSERT_TRUE(waitFor([&] { return r.size() >= 10; }));
    client_->unscheduleFromDispatchQueue(first);
    first.sync([] {});
    std::size_t onFirst;
    {
        std::lock_guard l(r.mutex);
        onFirst = r.labels.size();
    }
    client_->scheduleWithDispatchQueue(second);
    ASSERT_TRUE(waitFor([&] { return r.size() >= onFirst + 10; }));
    ASSERT_TRUE(s->setProperty("ReportInterval", int64_t{0}));
    second.sync([] {});
    std::lock_guard l(r.mutex);
    for (std::size_t i = 0; i < r.labels.size(); ++i) {
        EXPECT_EQ(r.labels[i], i < onFirst ? "test.hid.first" : "test.hid.second") << i;
    }
}

TEST(GlobalInput, ObserversInOrderAndRemovalIsFinal) {
    std::vector<int> calls;
    int selfToken = 0;
    const int a = addGlobalInputObserver([&](const SimInputEvent& e) { calls.push_back(1000 + e.code); });
    selfToken = addGlobalInputObserver([&](const SimInputEvent& e) {
        calls.push_back(2000 + e.code);
        removeGlobalInputObserver(selfToken);  // from inside its own call: no deadlock
    });
    EXPECT_NE(a, 0);
    postGlobalInputEvent({SimInputEvent::keyDown, 7, 1});
    postGlobalInputEvent({SimInputEvent::keyUp, 8, 2});
    removeGlobalInputObserver(a);
    removeGlobalInputObserver(12345);  // unknown: ignored
    postGlobalInputEvent({SimInputEvent::keyDown, 9, 3});
    EXPECT_EQ(calls, (std::vector<int>{1007, 2007, 1008}));
}

// Whoever can write to the control socket can type as the user: the folder, the socket and
// the event log are the user's alone under any umask.
TEST_F(HIDTest, TheControlSocketAndTheEventLogArePrivateUnderAnyUmask) {
    const fs::path fresh = dir_ / "fresh";
    ::setenv("VESK_SIM_DIR", fresh.c_str(), 1);
    const mode_t old = ::umask(0);
    const bool bound = hid::ensureControlSocket();
    auto src = CGEventSourceCreate(kCGEventSourceStatePrivate);
    auto e = CGEventCreateKeyboardEvent(src.get(), 41, true);
    if (e) CGEventPost(kCGHIDEventTap, *e);
    ::umask(old);
    ASSERT_TRUE(bound);
    ASSERT_TRUE(e);
    struct stat st{};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    for (const char* name : {"control.sock", "events.jsonl"}) {
        ASSERT_EQ(::stat((fresh / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    }
    ::setenv("VESK_SIM_DIR", dir_.c_str(), 1);
}

namespace {

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

// One typing script runs at a time: a new one replaces what the last one has not typed yet,
// so a flood of long scripts takes no memory and no hours of typing.
TEST_F(HIDTest, ANewTypingScriptReplacesThePendingOne) {
    std::mutex m;
    int downs = 0, ups = 0;
    const int token = addGlobalInputObserver([&](const SimInputEvent& e) {
        std::lock_guard l(m);
        downs += e.kind == SimInputEvent::keyDown;
        ups += e.kind == SimInputEvent::keyUp;
    });
    const std::size_t before = residentBytes();
    SimCommand flood;
    flood.kind = SimCommandKind::type;
    flood.keys = 10000;
    flood.intervalMs = 1000;
    for (int i = 0; i < 100; ++i) hid::performSimCommand(flood);
    const std::size_t grown = residentBytes() - std::min(before, residentBytes());
    EXPECT_LT(grown, std::size_t{20} << 20) << "100 scripts took " << (grown >> 20) << " MB";

    SimCommand shortOne;
    shortOne.kind = SimCommandKind::type;
    shortOne.keys = 2;
    shortOne.intervalMs = 30;
    hid::performSimCommand(shortOne);
    // Each flood script's first key is due at once, so the typing thread may type it before
    // the next script replaces it: at most one key each. The short script types its two, and
    // every key that went down comes up.
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard l(m);
        return downs >= 2 && ups == downs;
    }));
    // No flood script is left to type its next key, a second after its first: past that, the
    // count stays as it is.
    const auto quiet = std::chrono::milliseconds(1500);
    std::this_thread::sleep_for(quiet);
    int settled;
    {
        std::lock_guard l(m);
        settled = downs;
        EXPECT_LE(downs, 100 + 2);
        EXPECT_EQ(ups, downs);
    }
    std::this_thread::sleep_for(quiet);
    {
        std::lock_guard l(m);
        EXPECT_EQ(downs, settled) << "a replaced script went on typing";
    }
    removeGlobalInputObserver(token);
}

// A datagram longer than the receiver's buffer is refused whole, never run as its prefix,
// and a flood of refused datagrams gives a few log lines, not one each.
TEST_F(HIDTest, CutOrRefusedDatagramsAreRefusedAndLoggedSparingly) {
    machine("normal");
    ASSERT_TRUE(hid::EventSystemClient::create());
    const fs::path sock = dir_ / "control.sock";
    std::atomic<int> sleeps = 0, wakes = 0;
    const int t1 = addObserver(SystemNotification::willSleep, [&] { ++sleeps; });
    const int t2 = addObserver(SystemNotification::didWake, [&] { ++wakes; });
    std::mutex m;
    int refusals = 0;
    setSystemLogHook([&](std::string_view line) {
        if (line.find("control socket") == std::string_view::npos) return;
        std::lock_guard l(m);
        ++refusals;
    });
    auto send = [&](const std::string& text) {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, sock.c_str());
        const auto n = ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        ::close(fd);
        return n == static_cast<ssize_t>(text.size());
    };
    // Its first 2048 bytes are a valid "wake".
    ASSERT_TRUE(send("wake" + std::string(3000, ' ') + "x"));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(send("bogus " + std::to_string(i)));
    ASSERT_TRUE(send("sleep"));
    EXPECT_TRUE(waitFor([&] { return sleeps == 1; }));
    setSystemLogHook({});
    removeObserver(t1);
    removeObserver(t2);
    EXPECT_EQ(wakes, 0);
    // The limit is per process: an earlier refusal may already have used this second's line.
    std::lock_guard l(m);
    EXPECT_LE(refusals, 3);
}

// A thousand "tap count=100" datagrams ask for far more knocks than the model holds at once:
// the knocks it drops are logged a line a second, the later line counting those left out.
TEST_F(HIDTest, AFloodOfKnocksIsLoggedALineASecondWithACount) {
    machine("normal");
    vesk::testing::LogCapture logs;
    const std::string_view dropped = "too many transients at once; knock dropped";
    const std::string flood = "tap count=100";
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) hid::handleControlDatagram(flood, flood.size());
    const auto took = std::chrono::steady_clock::now() - start;
    const std::size_t duringFlood = logs.count(dropped);
    ASSERT_GE(duringFlood, 1u) << "the flood dropped nothing";
    // One line for each second begun, and one an earlier test of this process may have used.
    EXPECT_LE(duringFlood, static_cast<std::size_t>(std::chrono::ceil<std::chrono::seconds>(took).count()) + 1);

    // Once a second has gone, the next drop is reported with the count of those left out.
    const bool reported = waitFor([&] {
        hid::handleControlDatagram(flood, flood.size());
        return logs.count(dropped) > duringFlood;
    });
    ASSERT_TRUE(reported);
    const std::string last = logs.with(dropped).back();
    const auto open = last.find(" (");
    ASSERT_NE(open, std::string::npos) << last;
    EXPECT_TRUE(last.ends_with(" more dropped since the last report)")) << last;
    EXPECT_GT(std::stoull(last.substr(open + 2)), 1000u) << last;
}
