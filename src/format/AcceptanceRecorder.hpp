#pragma once
// Writes one recording session while a prompted acceptance run is under way: samples, input
// events and marks stream to disk as they arrive, rebased on the recording's start; the
// metadata and the notes are written when the recording finishes.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Types.hpp"
#include "format/SessionFiles.hpp"
#include "format/SessionMeta.hpp"
#include "format/SessionVocabulary.hpp"

namespace vesk {

class AcceptanceRecorder final {
 public:
  struct Options {
    std::filesystem::path root;
    Category category;
    Surface surface;
    Split split;
    std::int64_t expectedTriggers;
    std::string notes;
    std::string toolVersion;
    std::int64_t reportIntervalUs;
  };

  // The counts are what reached the disk. A file that could not be written (a full disk)
  // holds what was written before the failure, whole, and has its line in `writeFailures`
  // ("<path>: <reason>", with what was lost); a meta.json that could not be written is not
  // left behind.
  struct Summary {
    std::filesystem::path dir;
    std::int64_t sampleCount = 0;
    std::int64_t inputCount = 0;
    std::int64_t markCount = 0;
    std::int64_t durationNs = 0;
    double measuredHz = 0;
    std::vector<std::string> writeFailures;
    bool operator==(const Summary&) const = default;
  };

  struct Counts {
    std::int64_t samples = 0;
    std::int64_t inputs = 0;
    std::int64_t marks = 0;
    bool operator==(const Counts&) const = default;
  };

  using Clock = std::function<std::int64_t()>;

  // Creates root/<sessionId> and opens its data files. Throws std::filesystem::filesystem_error
  // when the directory or a file cannot be created; what was created stays on disk.
  AcceptanceRecorder(Options options, std::int64_t callerEpochMachNs, std::int64_t startNs, Clock clock);
  AcceptanceRecorder(const AcceptanceRecorder&) = delete;
  AcceptanceRecorder& operator=(const AcceptanceRecorder&) = delete;
  // An unfinished recorder writes nothing more: buffered samples, meta.json and notes.md are
  // not written.
  ~AcceptanceRecorder();

  // Engine, accelerometer queue, under its detector lock: one lock and a 28-byte copy.
  void ingest(const AccelSample& sample) noexcept;
  // Engine, main thread, under its detector lock.
  void ingest(const InputRecord& input) noexcept;
  // `at` is on the caller's clock; without it the clock is read.
  void mark(const std::string& kind, std::optional<std::string> text = std::nullopt,
            std::optional<std::int64_t> group = std::nullopt, std::optional<std::int64_t> at = std::nullopt);
  void noteLiveTrigger(std::int64_t atNs, std::int64_t lastOnsetNs, std::int64_t tapCount);

  Counts counts() const;

  // Seals the recording. Safe from several threads at once: the first caller does the work,
  // the others wait for it and get the same summary. The operator's note, when given, is the
  // mark just before the end; from the first call on, marks from other threads are refused, so
  // none lands between the two or after them.
  Summary finish(const std::string& reason, const std::optional<std::string>& operatorNote = std::nullopt);

  const std::filesystem::path& dir() const noexcept { return dir_; }
  const std::string& sessionId() const noexcept { return sessionId_; }
  std::int64_t epochMachNs() const noexcept { return epochMachNs_; }

  // The session id's random part: six lower-case hexadecimal digits.
  static std::string sessionSuffix(std::uint32_t value);

 private:
  void appendMark(Mark mark);  // jsonLock_ held

  Options opts_;
  std::int64_t startNs_;
  Clock clock_;
  std::int64_t epochMachNs_;
  std::string sessionId_;
  std::filesystem::path dir_;
  std::string epochWallIso_;

  std::unique_ptr<AccelWriter> accelWriter_;
  std::unique_ptr<JSONLWriter<InputRecord>> inputWriter_;
  std::unique_ptr<JSONLWriter<Mark>> marksWriter_;

  // Lock order: accelLock_ before jsonLock_.
  mutable std::mutex accelLock_;
  mutable std::mutex jsonLock_;
  std::condition_variable summaryReady_;  // with jsonLock_

  std::int64_t inputCount_ = 0;     // jsonLock_
  std::int64_t markCount_ = 0;      // jsonLock_
  std::int64_t droppedEarly_ = 0;   // accelLock_
  bool finished_ = false;           // written under both locks, read under either
  bool finishClaimed_ = false;      // jsonLock_
  std::optional<Summary> summary_;  // jsonLock_
  std::vector<std::string> openFailures_;  // written at creation only
};

}  // namespace vesk
