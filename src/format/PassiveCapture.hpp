#pragma once
// Short recordings ("snippets") around tap-like onsets during ordinary use. The capture keeps
// the newest few seconds of samples; an onset arms a deadline, and the first sample at or past
// it writes everything held as one session directory.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Types.hpp"
#include "format/SessionFiles.hpp"

namespace vesk {

class PassiveCapture final {
 public:
  struct Config {
    double preRollSeconds = 2.0;
    double postRollSeconds = 2.0;
    std::int64_t maxSnippets = 200;
    std::filesystem::path outputRoot;
  };

  // Throws std::invalid_argument unless sampleRateHz × (pre + post roll) is finite, not
  // negative and small enough to hold in memory.
  PassiveCapture(Config config, double sampleRateHz);
  PassiveCapture(const PassiveCapture&) = delete;
  PassiveCapture& operator=(const PassiveCapture&) = delete;

  // Engine, accelerometer queue, under its detector lock. Allocation-free unless this sample
  // completes a snippet, which is then written before returning.
  void ingest(const AccelSample& sample);
  // Engine, main thread, under its detector lock.
  void ingest(const InputRecord& input);
  // Engine, accelerometer queue, after `ingest(sample)`, once per onset of that sample.
  void noteCandidate(std::int64_t atNs, double strength, bool suppressed);

  std::int64_t snippetsWritten() const;
  bool isFull() const;
  std::size_t ringCapacity() const noexcept { return ringCapacity_; }

 private:
  void flush(std::int64_t triggeredAt);
  std::optional<std::int64_t> oldestHeldNs() const noexcept;  // lock_ held
  void pruneMarks();                                           // lock_ held

  const Config config_;
  const std::size_t ringCapacity_;
  const std::int64_t postRollNs_;

  mutable std::mutex lock_;
  std::vector<AccelSample> ring_;  // fixed storage, ringCapacity_ slots
  std::size_t ringHead_ = 0;       // slot of the oldest sample
  std::size_t ringSize_ = 0;
  std::vector<InputRecord> inputs_;
  std::vector<Mark> marks_;
  std::optional<std::int64_t> pendingUntilNs_;
  std::int64_t written_ = 0;
};

// The process-wide request of the command line's "--collect-taps".
namespace PassiveCollection {

// Records the directory (relative paths against the current directory) and writes the
// collection notice to standard error in one write.
void enable(std::string_view path);
// The requested directory, absolute; absent until enable().
std::optional<std::filesystem::path> requestedRoot();
// A capture into the requested directory at the sensor's nominal rate; null when none was
// requested.
std::shared_ptr<PassiveCapture> makeIfRequested();

}  // namespace PassiveCollection

}  // namespace vesk
