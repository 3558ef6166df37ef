// accel.bin of a recording the simulated accelerometer replays may hold any bytes: every file
// must load into exactly its whole records, or be refused whole for times spread wider than a
// day, and every report of a run over what loaded must be due at a time on the clock, never
// before the start, with the recording's own spacing and then the period.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "ScratchFolder.hpp"
#include "platform/SystemLog.hpp"
#include "sim/SensorReplay.hpp"

namespace fs = std::filesystem;
using namespace vesk::platform;
using namespace vesk::platform::hid;

namespace {

int64_t le64(const std::uint8_t* at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | at[i];
  return static_cast<int64_t>(v);
}

std::vector<std::string>& logged() {
  static auto* lines = new std::vector<std::string>;  // the hook may outlive static destructors
  return *lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path dir = [] {
    setSystemLogHook([](std::string_view line) { logged().emplace_back(line); });
    return vesk::fuzzing::scratchFolder("vesk-replay-fuzz");
  }();
  std::ofstream(dir / "accel.bin", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  logged().clear();
  const std::vector<ReplayRecord> records = loadReplay(dir);

  // What the file holds, as the reader should see it.
  const std::size_t whole = std::min(size / kReplayRecordBytes, kMaxReplayRecords);
  int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
  for (std::size_t i = 0; i < whole; ++i) {
    const int64_t t = le64(data + i * kReplayRecordBytes);
    lo = std::min(lo, t);
    hi = std::max(hi, t);
  }
  const bool tooWide =
      whole > 0 && static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) > static_cast<uint64_t>(kMaxReplaySpreadNs);
  if (tooWide) {
    if (!records.empty() || logged().size() != 1) std::abort();  // refused whole, in one line
  } else {
    if (records.size() != whole) std::abort();
    for (std::size_t i = 0; i < whole; ++i) {
      const std::uint8_t* rec = data + i * kReplayRecordBytes;
      const ReplayRecord& r = records[i];
      if (r.tNs != le64(rec) || std::memcmp(&r.x, rec + 16, 4) != 0 || std::memcmp(&r.y, rec + 20, 4) != 0 ||
          std::memcmp(&r.z, rec + 24, 4) != 0)
        std::abort();
    }
    if (logged().size() != (size % kReplayRecordBytes != 0 ? 1u : 0u)) std::abort();  // a torn tail says so
  }

  // Runs over the loaded records: the part's own period, the fastest rate a sensor mode allows,
  // a period past the clock and the endless one of a rate next to nothing; from a start near 0,
  // one of a machine up for days and one near the clock's end.
  constexpr int64_t kEnd = std::numeric_limits<int64_t>::max();
  const double periods[] = {1'250'000.0 * 800.0 / 796.3, 1e5, 1e19, std::numeric_limits<double>::infinity()};
  const int64_t starts[] = {0, 5'942'204'732'816, kEnd - 1'000'000};
  const auto n = static_cast<int64_t>(records.size());
  const int64_t reports = std::min<int64_t>(n + 3, 10'000);
  for (const double period : periods) {
    for (const int64_t start : starts) {
      const ReportSchedule s(records, start, period);
      int64_t previous = start;
      for (int64_t k = 0; k < reports; ++k) {
        const int64_t due = s.deadline(k);
        if (due < start) std::abort();
        if (k >= n && due < previous) std::abort();  // after the recording, time only goes on
        if (k < n && due != kEnd) {
          // Within the clock, a record is due at its own distance from the first, bounded by the spread.
          const int64_t first = s.deadline(0);
          if (due - first > kMaxReplaySpreadNs) std::abort();
          const int64_t t = records[static_cast<std::size_t>(k)].tNs, t0 = records[0].tNs;
          if (t > t0 && due - first != t - t0) std::abort();
          if (t <= t0 && due != first) std::abort();
        }
        previous = due;
      }
    }
  }
  return 0;
}
