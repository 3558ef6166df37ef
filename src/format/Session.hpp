#pragma once
// The reading half of the recording format: one session directory, its files, its label
// groups, and the sessions of a corpus directory.
#include <filesystem>
#include <optional>
#include <vector>

#include "core/Types.hpp"
#include "format/SessionError.hpp"
#include "format/SessionFiles.hpp"
#include "format/SessionMeta.hpp"
#include "format/SessionVocabulary.hpp"

namespace vesk {

class Session {
 public:
  // Opens the directory by its "meta.json". Throws FormatError::missingFile when there is no
  // such file, std::filesystem::filesystem_error when it cannot be read, and
  // platform::json::ReadError when it does not decode. No other file is looked at.
  explicit Session(std::filesystem::path directory);

  const std::filesystem::path& directory() const noexcept { return directory_; }
  const SessionMeta& meta() const noexcept { return meta_; }

  std::filesystem::path accelURL() const { return directory_ / "accel.bin"; }
  std::filesystem::path inputURL() const { return directory_ / "input.jsonl"; }
  std::filesystem::path labelsURL() const { return directory_ / "labels.jsonl"; }
  std::filesystem::path marksURL() const { return directory_ / "marks.jsonl"; }

  // Each load reads its file again.
  std::vector<AccelSample> samples() const;
  std::vector<InputRecord> inputs() const;
  std::vector<TapLabel> labels() const;
  std::vector<Mark> marks() const;
  // Labels grouped by group number (ascending), each group ordered by index (stable).
  std::vector<std::vector<TapLabel>> labelGroups() const;

  double durationSeconds() const noexcept { return static_cast<double>(meta_.durationNs) / 1e9; }

  // The sessions directly inside `root`, ordered by name (code points of the composed form).
  // Entries without a "meta.json" are skipped; the first session that fails to open, or
  // whose split differs from `expecting`, ends the discovery with its error.
  static std::vector<Session> discover(const std::filesystem::path& root,
                                       std::optional<Split> expecting = std::nullopt);

 private:
  std::filesystem::path directory_;
  SessionMeta meta_;
};

}  // namespace vesk
