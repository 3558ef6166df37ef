#include "imu/AccelSource.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/MachTime.hpp"
#include "sim/HIDEventSystem.hpp"
#include "sim/SimMachine.hpp"

extern char** environ;

using namespace vesk;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace hid = vesk::platform::hid;

namespace {

template <class F>
bool waitFor(F&& done, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class AccelSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vesk-accel-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ::setenv("VESK_SIM_DIR", dir_.c_str(), 1);
        mode("silent");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void mode(std::string sensor, bool input = true) {
        platform::MachineState s;
        s.sensor = std::move(sensor);
        s.inputMonitoring = input;
        ASSERT_TRUE(platform::writeMachine(s));
    }
    // Feeds accelerometer events with these timestamps (ticks = ns here) to the started
    // "silent" sensor and waits until the source has counted them.
    static void feed(AccelSource& source, const std::vector<int64_t>& ticks) {
        const auto before = source.snapshotStats().sampleCount;
        for (const int64_t t : ticks) {
            hid::Event e(hid::kAccelerometerEventType, static_cast<uint64_t>(t));
            e.setFloatValue(hid::kAccelerometerFieldX, 0.5);
            e.setFloatValue(hid::kAccelerometerFieldY, -0.25);
            e.setFloatValue(hid::kAccelerometerFieldZ, -1.0);
            ASSERT_EQ(hid::injectEventForTesting(e), 1);
        }
        ASSERT_TRUE(waitFor([&] { return source.snapshotStats().sampleCount == before + ticks.size(); }));
    }
    static std::vector<int64_t> regular(int64_t from, int count, int64_t step = 1'250'000) {
        std::vector<int64_t> t;
        for (int i = 0; i < count; ++i) t.push_back(from + i * step);
        return t;
    }

    fs::path dir_;
};

}  // namespace

TEST_F(AccelSourceTest, ErrorsCarryTheirTextsAndLeaveNoService) {
    struct Case {
        const char* sensor;
        bool input;
        AccelSourceError expected;
        const char* text;
    };
    const Case cases[] = {
        {"noclient", true, AccelSourceError::clientCreateFailed(),
         "IOHIDEventSystemClientCreate returned null"},
        {"absent", true, AccelSourceError::noMatchingService(),
         "no accelerometer service matched usage page 0xFF00 / usage 3 \xE2\x80\x94 either this Mac "
         "has no SPU accelerometer or Input Monitoring is not granted"},
        {"normal", false, AccelSourceError::noMatchingService(),
         "no accelerometer service matched usage page 0xFF00 / usage 3 \xE2\x80\x94 either this Mac "
         "has no SPU accelerometer or Input Monitoring is not granted"},
        {"refuse", true, AccelSourceError::activationRejected(),
         "the accelerometer service refused ReportInterval; it will stay idle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sensor);
        mode(c.sensor, c.input);
        AccelSource source(1250);
        try {
            source.start(123, [](const AccelSample&) {});
            FAIL() << "start succeeded";
        } catch (const AccelSourceError& e) {
            EXPECT_EQ(e, c.expected);
            EXPECT_EQ(e.description(), c.text);
            EXPECT_STREQ(e.what(), c.text);
            EXPECT_EQ(std::hash<AccelSourceError>{}(e), std::hash<AccelSourceError>{}(c.expected));
        }
        EXPECT_EQ(source.epochMachNs(), 123);  // recorded even though start failed
        EXPECT_FALSE(source.property("ReportInterval"));
        EXPECT_FALSE(source.property("Product"));
        // A second start tries again from the beginning.
        mode("silent");
        EXPECT_NO_THROW(source.start(0, [](const AccelSample&) {}));
        EXPECT_EQ(source.property("ReportInterval"), "1250");
        source.stop();
    }
    EXPECT_NE(AccelSourceError::clientCreateFailed(), AccelSourceError::activationRejected());
}

TEST_F(AccelSourceTest, PropertiesOnlyWhileStarted) {
    AccelSource source(1250);
    EXPECT_EQ(source.nominalIntervalNs(), 1'250'000);
    EXPECT_FALSE(source.property("ReportInterval"));
    source.start(0, nullptr);
    EXPECT_EQ(source.property("ReportInterval"), "1250");
    EXPECT_EQ(source.property("BatchInterval"), "0");
    EXPECT_EQ(source.property("PrimaryUsagePage"), "65280");
    EXPECT_FALSE(source.property("NoSuchKey"));
    source.stop();
    EXPECT_FALSE(source.property("ReportInterval"));
}

TEST_F(AccelSourceTest, SamplesAreOnTheCallersClockOnTheSourceQueue) {
    AccelSource source(1250);
    std::mutex m;
    std::vector<AccelSample> got;
    std::vector<std::string> labels;
    const int64_t now = static_cast<int64_t>(platform::machAbsoluteTime());
    const int64_t epoch = now - 5'000'000'000;
    source.start(epoch, [&](const AccelSample& s) {
        std::lock_guard l(m);
        got.push_back(s);
        labels.push_back(platform::currentQueueLabel());
    });
    feed(source, {now - 1'000'000});
    source.stop();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(labels[0], "dev.vesk.accel");
    EXPECT_EQ(got[0].tNs, 4'999'000'000);
    EXPECT_GE(got[0].arrivalNs, got[0].tNs);
    EXPECT_EQ(got[0].x, 0.5f);
    EXPECT_EQ(got[0].y, -0.25f);
    EXPECT_EQ(got[0].z, -1.0f);
    EXPECT_EQ(source.snapshotStats().maxLagNs, got[0].arrivalNs - got[0].tNs);
}

TEST_F(AccelSourceTest, GapCountAndIntervalEstimate) {
    AccelSource source(1250);
    source.start(0, nullptr);
    const int64_t t0 = 1'000'000'000;

    // The first sample changes nothing; the next eight seed the estimate with their gap.
    feed(source, {t0});
    EXPECT_EQ(source.deliveredIntervalNsForTesting(), 1'250'000);
    feed(source, {t0 + 2'000'000, t0 + 4'000'000});
    EXPECT_EQ(source.deliveredIntervalNsForTesting(), 2'000'000);
    feed(source, regular(t0 + 5'250'000, 6));  // samples 4 to 9, gaps 1.25 ms
    EXPECT_EQ(source.snapshotStats().sampleCount, 9u);
    EXPECT_EQ(source.deliveredIntervalNsForTesting(), 1'250'000);
    EXPECT_EQ(source.snapshotStats().gapCount, 0u);

    // Regular samples keep the estimate and count no gap.
    int64_t last = source.snapshotStats().lastSampleNs;
    feed(source, regular(last + 1'250'000, 40));
    EXPECT_EQ(source.deliveredIntervalNsForTesting(), 1'250'000);
    EXPECT_EQ(source.snapshotStats().gapCount, 0u);

    // One delivery 3 ms late: one gap, estimate + (3,000,000 - 1,250,000) / 64.
    last = source.snapshotStats().lastSampleNs;
    feed(source, {last + 3'000'000});
    EXPECT_EQ(source.snapshotStats().gapCount, 1u);
    EXPECT_EQ(source.deliveredIntervalNsForTesting(), 1'277'343);

    // A 1 s pause: one gap, the estimate moves by at most 3m/64.
    last = source.snapshotStats().lastSampleNs;
    feed(source, {last + 1'000'000'000});
    EXPECT_EQ(source.snapshotStats().gapCount, 2u);
    EXPECT_EQ(source.deliveredIntervalNsForTesting(), 1'277'343 + (3 * 1'277'343) / 64);

    // Timestamps that repeat or go backwards count no gap and leave the estimate alone.
    const int64_t m = source.deliveredIntervalNsForTesting();
    last = source.snapshotStats().lastSampleNs;
    std::vector<int64_t> back;
    for (int i = 0; i < 800; ++i) back.push_back(last - (i / 2) * 1'000'000);
    feed(source, back);
    EXPECT_EQ(source.deliveredIntervalNsForTesting(), m);
    EXPECT_EQ(source.snapshotStats().gapCount, 2u);
    EXPECT_EQ(source.snapshotStats().sampleCount, 9u + 40 + 1 + 1 + 800);
    source.stop();
}

TEST_F(AccelSourceTest, ArrivalBeforeEventTimeKeepsLagAtZero) {
    AccelSource source(1250);
    source.start(0, nullptr);
    const auto future = static_cast<int64_t>(platform::machAbsoluteTime()) + 60'000'000'000;
    feed(source, {future, future + 1'250'000});
    EXPECT_EQ(source.snapshotStats().maxLagNs, 0);
    source.stop();
}

TEST_F(AccelSourceTest, OtherEventTypesAreIgnored) {
    AccelSource source(1250);
    std::atomic<int> calls = 0;
    source.start(0, [&](const AccelSample&) { ++calls; });
    for (int type : {0, 1, 3, 12, 14, 27}) {
        ASSERT_EQ(hid::injectEventForTesting(hid::Event(type, 5'000'000)), 1);
    }
    feed(source, {9'000'000});  // in order after the others on the same queue
    const auto s = source.snapshotStats();
    EXPECT_EQ(s.sampleCount, 1u);
    EXPECT_EQ(s.lastSampleNs, 9'000'000);
    EXPECT_EQ(calls, 1);
    source.stop();
}

TEST_F(AccelSourceTest, CountsRunAcrossRestarts) {
    AccelSource source(1250);
    std::atomic<int> calls = 0;
    source.start(0, [&](const AccelSample&) { ++calls; });
    feed(source, regular(1'000'000'000, 20));
    source.stop();
    const auto before = source.snapshotStats();
    EXPECT_EQ(before.sampleCount, 20u);
    source.start(0, [&](const AccelSample&) { ++calls; });
    EXPECT_EQ(source.snapshotStats(), before);
    // The first new sample is measured against the last one before the stop.
    feed(source, {before.lastSampleNs + 50'000'000});
    EXPECT_EQ(source.snapshotStats().sampleCount, 21u);
    EXPECT_EQ(source.snapshotStats().gapCount, 1u);
    // reacquire keeps epoch and callback and the statistics.
    source.reacquire();
    EXPECT_EQ(source.epochMachNs(), 0);
    feed(source, {before.lastSampleNs + 51'250'000});
    EXPECT_EQ(source.snapshotStats().sampleCount, 22u);
    EXPECT_EQ(calls, 22);
    source.stop();
}

TEST_F(AccelSourceTest, StartOnARunningSourceChangesNothing) {
    AccelSource source(1250);
    std::atomic<int> first = 0, second = 0;
    source.start(1000, [&](const AccelSample&) { ++first; });
    source.start(2000, [&](const AccelSample&) { ++second; });
    EXPECT_EQ(source.epochMachNs(), 1000);
    feed(source, {5'000'000});
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(source.snapshotStats().lastSampleNs, 5'000'000 - 1000);
    source.stop();
    source.stop();  // stopping twice does nothing
}

TEST_F(AccelSourceTest, StopDrainsAndNoCallbackRunsAfterwards) {
    mode("normal");
    AccelSource source(1250);
    std::atomic<int> calls = 0;
    std::atomic<bool> inside = false;
    std::atomic<bool> stopped = false;
    std::atomic<int> afterStop = 0;
    source.start(std::nullopt, [&](const AccelSample&) {
        inside = true;
        if (stopped) ++afterStop;
        std::this_thread::sleep_for(3ms);  // slower than the sensor: a backlog builds up
        ++calls;
        inside = false;
    });
    ASSERT_TRUE(waitFor([&] { return calls >= 20; }));
    source.stop();
    stopped = true;
    EXPECT_FALSE(inside);
    const int n = calls;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls, n);
    EXPECT_EQ(afterStop, 0);
    EXPECT_FALSE(source.property("ReportInterval"));
}

TEST_F(AccelSourceTest, DestroyingARunningSourceStopsIt) {
    mode("normal");
    std::atomic<int> calls = 0;
    {
        AccelSource source(1250);
        source.start(std::nullopt, [&](const AccelSample&) { ++calls; });
        ASSERT_TRUE(waitFor([&] { return calls >= 5; }));
    }
    const int n = calls;
    EXPECT_EQ(hid::injectEventForTesting(hid::Event(13, 1)), 0);  // no service reports any more
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls, n);
}

// exit() while the accelerometer delivers, as when Qt ends the process: the static destructors
// run under the simulated sensor's thread and the accelerometer queue, which read the service's
// tables and the source's texts. Under ThreadSanitizer anything of theirs destroyed there is a
// reported race, which ends the process with 66.
[[noreturn]] void exitWhileDelivering(const fs::path& dir) {
    auto* source = new AccelSource(1250);  // lives on, as the engine's does
    std::atomic<int>* calls = new std::atomic<int>(0);
    source->start(std::nullopt, [calls](const AccelSample&) { ++*calls; });
    if (!waitFor([&] { return *calls >= 50; }, 60s)) std::_Exit(3);
    // The properties are read on the sensor queue's side while the process exits, too.
    std::thread([source] {
        for (;;) {
            (void)source->property("ReportInterval");
            (void)source->property("Product");
        }
    }).detach();
    std::error_code ec;
    fs::remove_all(dir, ec);
    std::exit(0);
}

TEST_F(AccelSourceTest, ExitWhileDeliveringDestroysNothingItsThreadsRead) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    mode("normal");
    EXPECT_EXIT(exitWhileDelivering(dir_), ::testing::ExitedWithCode(0), "");
}

TEST_F(AccelSourceTest, PropertyDoesNotRaceStartAndStop) {
    AccelSource source(1250);
    std::atomic<bool> done = false;
    std::atomic<int> seen = 0;
    std::thread reader([&] {
        while (!done) {
            if (auto v = source.property("ReportInterval")) {
                // "0" while a stop has reset the interval but not yet let go of the service.
                EXPECT_TRUE(*v == "1250" || *v == "0") << *v;
                ++seen;
            }
        }
    });
    // Two hundred cycles, and on until the reader has seen a running service at least once:
    // a loaded machine may schedule it late.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (int i = 0; i < 200 || (seen == 0 && std::chrono::steady_clock::now() < deadline); ++i) {
        source.start(0, nullptr);
        source.stop();
    }
    done = true;
    reader.join();
    EXPECT_GT(seen, 0) << "no read saw a service";
}

namespace {
int openDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}
}  // namespace

TEST_F(AccelSourceTest, LeakModeKeepsADescriptorPerStart) {
    AccelSource source(1250);
    // Warm up: the first client binds the control socket.
    source.start(0, nullptr);
    source.stop();
    for (const char* sensor : {"normal", "leak"}) {
        SCOPED_TRACE(sensor);
        mode(sensor);
        const int before = openDescriptors();
        for (int i = 0; i < 5; ++i) {
            source.start(0, nullptr);
            source.stop();
        }
        const int grown = openDescriptors() - before;
        if (std::string(sensor) == "leak") {
            EXPECT_EQ(grown, 5);
        } else {
            EXPECT_EQ(grown, 0);
        }
    }
}

namespace {

// The detector's 20 Hz one-pole high-pass on one axis.
std::vector<double> highPassed(const std::vector<AccelSample>& s, float AccelSample::*axis) {
    const double c = std::exp(-2.0 * std::numbers::pi * 20.0 / 796.3);
    std::vector<double> out(s.size(), 0.0);
    for (std::size_t i = 1; i < s.size(); ++i)
        out[i] = c * ((s[i].*axis + out[i - 1]) - s[i - 1].*axis);
    return out;
}

int runSim(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string bin = VESK_SIM_BINARY;
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(AccelSourceTest, EndToEndRateAndATapFromTheCommandLine) {
    mode("normal");
    AccelSource source(1250);
    std::mutex m;
    std::vector<AccelSample> got;
    got.reserve(8000);
    std::atomic<int64_t> tapAt = -1;
    std::thread runner([&] {
        source.start(std::nullopt, [&](const AccelSample& s) {
            std::lock_guard l(m);
            got.push_back(s);
        });
    });
    runner.join();
    // Two quiet seconds of samples, counted by their own times: a loaded machine may deliver
    // them late, never faster than the part reports them.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard l(m);
        return !got.empty() && got.back().tNs - got.front().tNs >= 2'000'000'000;
    }, 60s));
    tapAt = static_cast<int64_t>(platform::machAbsoluteTime()) - source.epochMachNs();
    ASSERT_EQ(runSim({"tap", "count=1", "g=0.12", "axis=x"}), 0);
    const int64_t sentAt = static_cast<int64_t>(platform::machAbsoluteTime()) - source.epochMachNs();
    // Half a second of samples past the command, however late a loaded machine delivers them.
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard l(m);
        return !got.empty() && got.back().tNs >= sentAt + 500'000'000;
    }, 60s));
    source.stop();

    std::lock_guard l(m);
    // About 796 samples a second, by count against their timestamps.
    const double span = static_cast<double>(got.back().tNs - got.front().tNs) * 1e-9;
    EXPECT_NEAR(static_cast<double>(got.size() - 1) / span, 796.3, 8.0);
    EXPECT_LE(source.snapshotStats().gapCount, 1u);

    // The knock: its high-passed peak on x is about the requested 0.12 g, after the command.
    const auto hx = highPassed(got, &AccelSample::x);
    const auto hz = highPassed(got, &AccelSample::z);
    double quietPeak = 0, peak = 0, peakZ = 0;
    int64_t peakAt = 0;
    for (std::size_t i = 10; i < got.size(); ++i) {
        if (got[i].tNs < tapAt) {
            quietPeak = std::max(quietPeak, std::abs(hx[i]));
        } else if (std::abs(hx[i]) > peak) {
            peak = std::abs(hx[i]);
            peakAt = got[i].tNs;
            peakZ = std::max(peakZ, std::abs(hz[i]));
        }
    }
    EXPECT_LT(quietPeak, 0.02);
    EXPECT_NEAR(peak, 0.12, 0.03);
    // The knock starts when the process receives the command, before the tool has exited.
    EXPECT_LT(peakAt, sentAt + 100'000'000);
    EXPECT_LT(peakZ, 0.02);
}
