#include "sim/SensorReplay.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "platform/SystemLog.hpp"

namespace vesk::platform::hid {

namespace {

constexpr int64_t kEndOfClock = std::numeric_limits<int64_t>::max();

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kEndOfClock : std::numeric_limits<int64_t>::min();
    return sum;
}

int64_t le64(const unsigned char* at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | at[i];
    return static_cast<int64_t>(v);
}

float leFloat(const unsigned char* at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | at[i];
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

// Latest minus earliest sample time, exact: the difference of two signed 64-bit times always
// fits an unsigned one once the smaller is taken from the larger.
uint64_t spreadOf(const std::vector<ReplayRecord>& records) {
    if (records.empty()) return 0;
    const auto [lo, hi] = std::minmax_element(records.begin(), records.end(),
                                              [](const ReplayRecord& a, const ReplayRecord& b) { return a.tNs < b.tNs; });
    return static_cast<uint64_t>(hi->tNs) - static_cast<uint64_t>(lo->tNs);
}

}  // namespace

std::vector<ReplayRecord> loadReplay(const std::filesystem::path& dir) {
    std::vector<ReplayRecord> out;
    const auto path = dir / "accel.bin";
    // Non-blocking, so that a FIFO under that name cannot hold the open; only a regular file is
    // read, so that a device or pipe cannot feed us without end.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        systemLog("simulated accelerometer: cannot read " + path.string() + "; playing noise");
        return out;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        systemLog("simulated accelerometer: " + path.string() + " is not a regular file; playing noise");
        return out;
    }
    const auto records = static_cast<std::size_t>(st.st_size) / kReplayRecordBytes;
    out.reserve(std::min(records, kMaxReplayRecords));

    // Records are decoded a chunk at a time; a record split across two reads is carried over.
    std::vector<unsigned char> buf(kReplayRecordBytes * 4096);
    std::size_t held = 0;
    while (out.size() < kMaxReplayRecords) {
        const ssize_t n = ::read(fd, buf.data() + held, buf.size() - held);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        held += static_cast<std::size_t>(n);
        std::size_t at = 0;
        for (; held - at >= kReplayRecordBytes && out.size() < kMaxReplayRecords; at += kReplayRecordBytes) {
            const unsigned char* rec = buf.data() + at;
            out.push_back({le64(rec), leFloat(rec + 16), leFloat(rec + 20), leFloat(rec + 24)});
        }
        std::memmove(buf.data(), buf.data() + at, held - at);
        held -= at;
    }
    ::close(fd);
    if (spreadOf(out) > static_cast<uint64_t>(kMaxReplaySpreadNs)) {
        systemLog("simulated accelerometer: " + path.string() +
                  " has sample times more than a day apart; playing noise");
        out.clear();
        out.shrink_to_fit();
        return out;
    }
    if (out.size() == kMaxReplayRecords &&
        static_cast<std::size_t>(st.st_size) > kMaxReplayRecords * kReplayRecordBytes)
        systemLog("simulated accelerometer: " + path.string() + " holds more than " +
                  std::to_string(kMaxReplayRecords) + " records; playing the first of them");
    else if (held != 0)
        systemLog("simulated accelerometer: " + path.string() + " ends in a partial record; ignored");
    return out;
}

ReportSchedule::ReportSchedule(std::vector<ReplayRecord> replay, int64_t startNs, double periodNs)
    : replay_(std::move(replay)),
      // A period that is not a number is endless; none is below zero.
      periodNs_(std::isnan(periodNs) ? HUGE_VAL : std::max(0.0, periodNs)),
      // 2^63 is the first double past the clock.
      periodTicks_(periodNs_ < 0x1p63 ? static_cast<int64_t>(periodNs_) : kEndOfClock),
      base_(saturatingAdd(startNs, periodTicks_)),
      tailBase_(replay_.empty() ? startNs : saturatingAdd(base_, offset(replay_.size() - 1))) {}

int64_t ReportSchedule::offset(std::size_t k) const {
    const int64_t t = replay_[k].tNs, t0 = replay_[0].tNs;
    if (t <= t0) return 0;
    const uint64_t d = static_cast<uint64_t>(t) - static_cast<uint64_t>(t0);
    return d > static_cast<uint64_t>(kEndOfClock) ? kEndOfClock : static_cast<int64_t>(d);
}

int64_t ReportSchedule::deadline(int64_t k) const {
    const auto n = static_cast<int64_t>(replay_.size());
    if (k < n) return saturatingAdd(base_, offset(static_cast<std::size_t>(k)));
    const double step = (static_cast<double>(k - n) + 1.0) * periodNs_;
    if (!(step < 0x1p63)) return kEndOfClock;
    return saturatingAdd(tailBase_, static_cast<int64_t>(std::llround(step)));
}

}  // namespace vesk::platform::hid
