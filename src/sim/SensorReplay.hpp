#pragma once
// Simulated Mac (src/sim): the recordings the simulated accelerometer plays in its "replay:DIR"
// sensor mode, and the clock that says when each of its reports is due.
//
// A recording is outside input: its accel.bin may hold any bytes, any times and any number of
// records. Reading one starts no thread and touches only the file and the system log; a
// ReportSchedule is a plain value, used by one thread at a time (the reporting client's queue).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vesk::platform::hid {

struct ReplayRecord {
    int64_t tNs;
    float x, y, z;
};

// Bytes of one record of accel.bin: tNs, arrivalNs (8 bytes each), x, y, z (4 bytes each),
// little-endian.
inline constexpr std::size_t kReplayRecordBytes = 28;
// A replay is held in memory while it plays, so it is read up to this many records (about 50
// minutes of samples at the part's rate, 56 MB in memory) and the rest is left unread.
inline constexpr std::size_t kMaxReplayRecords = 2'400'000;
// The widest spread of sample times (latest minus earliest) a recording may have. What fits in
// memory covers well under an hour at the part's rate; a recording whose times lie further
// apart than a day is not one of this sensor, and would leave the stream silent for as long.
inline constexpr int64_t kMaxReplaySpreadNs = 86'400'000'000'000;

// The records of dir/accel.bin in file order, at most kMaxReplayRecords of them. Empty, after
// one line to the system log, when there is nothing to play: no readable regular file, or
// sample times spread wider than kMaxReplaySpreadNs. A torn last record is left out, and a file
// longer than the bound is played only in part; each says so in one line.
std::vector<ReplayRecord> loadReplay(const std::filesystem::path& dir);

// When the k-th report of a run is due, in machine ticks: the replay's own spacing, measured
// from its first record (a record earlier than the first is due with it) and starting one
// period after `startNs`, then one report every period after the last record. Every sum
// saturates at the clock's end, whatever the records, start and period.
class ReportSchedule {
public:
    ReportSchedule(std::vector<ReplayRecord> replay, int64_t startNs, double periodNs);

    // k counts the reports of the run from 0.
    int64_t deadline(int64_t k) const;
    // The period in whole ticks, saturated.
    int64_t periodTicks() const { return periodTicks_; }
    const std::vector<ReplayRecord>& replay() const { return replay_; }

private:
    int64_t offset(std::size_t k) const;

    std::vector<ReplayRecord> replay_;
    double periodNs_;
    int64_t periodTicks_;
    int64_t base_;
    int64_t tailBase_;
};

}  // namespace vesk::platform::hid
