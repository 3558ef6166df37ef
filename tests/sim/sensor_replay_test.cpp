#include "sim/SensorReplay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TestFiles.hpp"
#include "platform/SystemLog.hpp"

using namespace vesk::platform::hid;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

std::vector<ReplayRecord> at(std::vector<int64_t> times) {
    std::vector<ReplayRecord> out;
    for (const int64_t t : times) out.push_back({t, 0.0f, 0.0f, -1.0f});
    return out;
}

std::string record(int64_t t, float x, float y, float z) {
    std::string r(kReplayRecordBytes, '\0');
    std::memcpy(r.data(), &t, 8);
    std::memcpy(r.data() + 8, &t, 8);  // arrival: the reader has no use for it
    std::memcpy(r.data() + 16, &x, 4);
    std::memcpy(r.data() + 20, &y, 4);
    std::memcpy(r.data() + 24, &z, 4);
    return r;
}

}  // namespace

// The file's records come back in order with their times and values; what cannot be played
// is said in one line, and a recording spread wider than a day is refused whole.
TEST(LoadReplay, ReadsTheRecordsAndRefusesWhatCannotBePlayed) {
    std::vector<std::string> logged;
    vesk::platform::setSystemLogHook([&](std::string_view line) { logged.emplace_back(line); });
    struct Unhook {
        ~Unhook() { vesk::platform::setSystemLogHook({}); }
    } unhook;

    const std::string sane = record(-5, 0.5f, -0.25f, 2.0f) + record(1'250'000, 1.5f, 1e30f, -1.0f);
    const std::string aDay = record(0, 0, 0, 0) + record(86'400'000'000'000, 0, 0, 0);
    const std::string pastADay = record(86'400'000'000'001, 0, 0, 0) + record(0, 0, 0, 0);
    const std::string extremes = record(kMin, 0, 0, 0) + record(0, 0, 0, 0) + record(kMax, 0, 0, 0);
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // none: no file at all
        std::size_t records;
        std::string_view log;  // the one line expected, or empty for none
    };
    const Case cases[] = {
        {"missing", std::nullopt, 0, "cannot read"},
        {"empty", "", 0, ""},
        {"sane", sane, 2, ""},
        {"torn", sane + "x", 2, "ends in a partial record; ignored"},
        {"a-day", aDay, 2, ""},
        {"past-a-day", pastADay, 0, "has sample times more than a day apart; playing noise"},
        {"extremes", extremes, 0, "has sample times more than a day apart; playing noise"},
        // Refused whole: the torn tail is not worth a line of its own.
        {"extremes-torn", extremes + "torn", 0, "has sample times more than a day apart; playing noise"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vesk::testing::TempDir dir;
        if (c.bytes)
            std::ofstream(dir.path() / "accel.bin", std::ios::binary)
                .write(c.bytes->data(), static_cast<std::streamsize>(c.bytes->size()));
        logged.clear();
        EXPECT_EQ(loadReplay(dir.path()).size(), c.records);
        if (c.log.empty()) {
            EXPECT_TRUE(logged.empty()) << logged.front();
        } else {
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_NE(logged[0].find(c.log), std::string::npos) << logged[0];
            EXPECT_NE(logged[0].find((dir.path() / "accel.bin").string()), std::string::npos) << logged[0];
        }
    }

    vesk::testing::TempDir dir;
    std::ofstream(dir.path() / "accel.bin", std::ios::binary).write(sane.data(), static_cast<std::streamsize>(sane.size()));
    const auto records = loadReplay(dir.path());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].tNs, -5);
    EXPECT_EQ(records[0].x, 0.5f);
    EXPECT_EQ(records[0].y, -0.25f);
    EXPECT_EQ(records[0].z, 2.0f);
    EXPECT_EQ(records[1].tNs, 1'250'000);
    EXPECT_EQ(records[1].y, 1e30f);
}

// A sane recording keeps its own spacing from one period after the start, then goes on at the
// period; a record earlier than the first is due with it.
TEST(ReportSchedule, PlaysTheRecordingsSpacingThenThePeriod) {
    const double period = 1250.0 * 1000.0 * 800.0 / 796.3;
    const int64_t start = 5'942'204'732'816;
    const int64_t ticks = static_cast<int64_t>(period);
    const ReportSchedule s(at({1'000'000'000, 1'002'000'000, 1'004'000'000, 999'000'000, 1'010'000'000}), start,
                           period);
    EXPECT_EQ(s.periodTicks(), ticks);
    EXPECT_EQ(s.deadline(0), start + ticks);
    EXPECT_EQ(s.deadline(1), start + ticks + 2'000'000);
    EXPECT_EQ(s.deadline(2), start + ticks + 4'000'000);
    EXPECT_EQ(s.deadline(3), start + ticks);
    EXPECT_EQ(s.deadline(4), start + ticks + 10'000'000);
    for (int64_t after = 0; after < 1000; ++after)
        EXPECT_EQ(s.deadline(5 + after), start + ticks + 10'000'000 +
                                             static_cast<int64_t>(std::llround(static_cast<double>(after + 1) * period)));

    const ReportSchedule noise({}, start, period);
    EXPECT_EQ(noise.deadline(0), start + std::llround(period));
    EXPECT_EQ(noise.deadline(999), start + std::llround(1000 * period));
}

// Whatever the records, start and period, every deadline is a time on the clock: sums that
// would pass its end stop there, and none comes before the start.
TEST(ReportSchedule, EverySumStopsAtTheEndOfTheClock) {
    struct Case {
        const char* name;
        std::vector<int64_t> times;
        int64_t start;
        double period;
        std::vector<int64_t> expected;  // deadlines 0, 1, 2, ...
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"ends-of-the-clock", {kMin, 0, kMax}, 1000, 1e6, {1000 + 1'000'000, kMax, kMax, kMax}},
        {"from-the-top", {kMax, 0, kMin}, 1000, 1e6, {1'001'000, 1'001'000, 1'001'000, 2'001'000}},
        {"start-near-the-end", {0, 5}, kMax - 10, 1e6, {kMax, kMax, kMax}},
        {"endless-period", {}, 1000, inf, {kMax, kMax}},
        {"period-not-a-number", {}, 1000, nan, {kMax, kMax}},
        {"period-past-the-clock", {0, 1}, 1000, 1e19, {kMax, kMax, kMax}},
        {"tail-past-the-clock", {}, 0, 4e18, {4'000'000'000'000'000'000, 8'000'000'000'000'000'000, kMax}},
        {"far-apart", {-3'737'792'401'211'362'910, 5'727'724'414'545'744'893}, 5'942'204'732'816, 1e6,
         {5'942'205'732'816, kMax, kMax}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReportSchedule s(at(c.times), c.start, c.period);
        for (std::size_t k = 0; k < c.expected.size(); ++k)
            EXPECT_EQ(s.deadline(static_cast<int64_t>(k)), c.expected[k]) << "k = " << k;
    }
}
