#pragma once
// The data files of a recording session: "accel.bin" (headerless little-endian 28-byte
// records) and the JSON Lines files "input.jsonl", "marks.jsonl" and "labels.jsonl".
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Types.hpp"
#include "format/SessionIO.hpp"
#include "format/SessionVocabulary.hpp"
#include "platform/Json.hpp"

namespace vesk {

// One keyboard or pointer event; a line of "input.jsonl".
struct InputRecord {
  std::int64_t tNs;
  InputEventKind kind;
  std::optional<std::int32_t> code;
  std::optional<std::int64_t> count;

  InputRecord(std::int64_t tNs, InputEventKind kind, std::optional<std::int32_t> code = std::nullopt,
              std::optional<std::int64_t> count = std::nullopt)
      : tNs(tNs), kind(kind), code(code), count(count) {}

  // The detector's view of the event: no code becomes -1, the count is dropped.
  InputEvent event() const noexcept { return InputEvent{tNs, kind, code.value_or(-1)}; }

  platform::json::Value toJson() const;
  static InputRecord fromJson(const platform::json::Value& j);
  bool operator==(const InputRecord&) const = default;
};

// One time-stamped annotation; a line of "marks.jsonl".
struct Mark {
  std::int64_t tNs;
  std::string kind;
  std::optional<std::string> text;
  std::optional<std::int64_t> group;

  Mark(std::int64_t tNs, std::string kind, std::optional<std::string> text = std::nullopt,
       std::optional<std::int64_t> group = std::nullopt)
      : tNs(tNs), kind(std::move(kind)), text(std::move(text)), group(group) {}

  platform::json::Value toJson() const;
  static Mark fromJson(const platform::json::Value& j);
  bool operator==(const Mark&) const = default;
};

// One labelled tap; a line of "labels.jsonl".
struct TapLabel {
  std::int64_t tNs;
  std::string kind;
  std::int64_t group;
  std::int64_t indexInGroup;
  TapIntent intent;
  LabelConfidence confidence;

  TapLabel(std::int64_t tNs, std::int64_t group, std::int64_t indexInGroup, TapIntent intent,
           LabelConfidence confidence)
      : tNs(tNs), kind("tap_onset"), group(group), indexInGroup(indexInGroup), intent(intent),
        confidence(confidence) {}

  platform::json::Value toJson() const;
  static TapLabel fromJson(const platform::json::Value& j);
  bool operator==(const TapLabel&) const = default;
};

// The 28-byte little-endian record of one sample.
void encodeAccelRecord(const AccelSample& s, std::uint8_t* out) noexcept;
AccelSample decodeAccelRecord(const std::uint8_t* in) noexcept;

// Buffered writer of one "accel.bin". Appending copies 28 bytes into memory reserved up
// front; the disk is touched once the buffer holds `flushBytes` bytes.
class AccelWriter {
 public:
  // The largest threshold whose buffer is reserved; a larger one is refused.
  static constexpr std::size_t kMaxFlushBytes = std::size_t{1} << 30;

  // Creates (or truncates) the file. Throws std::filesystem::filesystem_error, or
  // std::length_error for a threshold above kMaxFlushBytes (nothing is created then).
  AccelWriter(const std::filesystem::path& path, std::size_t flushBytes);
  // An unclosed writer closes its file without writing what is still buffered.
  ~AccelWriter();
  AccelWriter(const AccelWriter&) = delete;
  AccelWriter& operator=(const AccelWriter&) = delete;

  void append(const AccelSample& sample) noexcept;
  void flush() noexcept;
  void close() noexcept;

  // Every record appended, and the times of the first and the last of them.
  std::int64_t count() const noexcept { return count_; }
  std::int64_t firstNs() const noexcept { return firstNs_; }
  std::int64_t lastNs() const noexcept { return lastNs_; }
  // The records that reached the file, which are the first written() appended, and the time
  // of the last of them (firstNs() is the first's when there is one).
  std::int64_t written() const noexcept { return written_; }
  std::int64_t writtenLastNs() const noexcept { return writtenLastNs_; }

  // The errno of the first failed disk write (or of closing), 0 when none failed. From the
  // first failure nothing more is written and the file is cut back to the records before it,
  // so it holds whole records with no gap; the buffer never grows past its reserved size.
  int writeError() const noexcept { return writeError_; }

 private:
  int fd_ = -1;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t used_ = 0;
  std::size_t flushBytes_;
  std::int64_t count_ = 0;
  std::int64_t firstNs_ = 0;
  std::int64_t lastNs_ = 0;
  std::int64_t written_ = 0;
  std::int64_t writtenLastNs_ = 0;
  off_t onDisk_ = 0;  // bytes of whole records in the file
  int writeError_ = 0;
};

// The shared line encoding: compact, sorted keys, "/" escaped, raw UTF-8, no line feed.
namespace JSONL {

template <class T>
std::string encode(const T& record) {
  return platform::json::canonical(record.toJson());
}

template <class T>
T decode(std::string_view line) {
  return T::fromJson(platform::json::parse(line));
}

// Splits at every line feed and drops empty pieces.
std::vector<std::string_view> splitLines(std::string_view bytes);

// Every record of the file in order; a missing file gives none. The first line that does not
// decode fails the read with a platform::json::ReadError naming the file and line.
template <class T>
std::vector<T> read(const std::filesystem::path& path);

// Encodes every record (nothing is touched when one fails to encode) and writes them, each
// followed by a line feed, as the whole file.
template <class T>
void write(const std::vector<T>& records, const std::filesystem::path& path) {
  std::string buffer;
  for (const T& r : records) {
    buffer += encode(r);
    buffer += '\n';
  }
  fileio::writeWholeFile(path, buffer);
}

// Non-template halves.
std::string readOrEmpty(const std::filesystem::path& path, bool* exists);
[[noreturn]] void rethrowWithLine(const std::filesystem::path& path, std::size_t line,
                                  const std::exception& e);

template <class T>
std::vector<T> read(const std::filesystem::path& path) {
  bool exists = false;
  const std::string bytes = readOrEmpty(path, &exists);
  std::vector<T> out;
  if (!exists) return out;
  const auto lines = splitLines(bytes);
  out.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    try {
      out.push_back(decode<T>(lines[i]));
    } catch (const platform::json::ReadError& e) {
      rethrowWithLine(path, i + 1, e);
    }
  }
  return out;
}

}  // namespace JSONL

// Unbuffered writer of one JSON Lines file: every line is on disk when `append` returns.
class JSONLFile {
 public:
  // Creates (or truncates) the file. Throws std::filesystem::filesystem_error.
  explicit JSONLFile(const std::filesystem::path& path);
  ~JSONLFile();
  JSONLFile(const JSONLFile&) = delete;
  JSONLFile& operator=(const JSONLFile&) = delete;

  // Writes the line and a line feed in one write. From the first failed write nothing more
  // is written and the file is cut back to the lines before it, so it holds whole lines.
  void appendLine(std::string line) noexcept;
  void close() noexcept;
  // The errno of the first failed write (or of closing), 0 when none failed.
  int writeError() const noexcept { return writeError_; }
  // The lines that reached the file.
  std::int64_t written() const noexcept { return written_; }

 private:
  int fd_ = -1;
  int writeError_ = 0;
  std::int64_t written_ = 0;
  off_t onDisk_ = 0;
};

template <class T>
class JSONLWriter {
 public:
  explicit JSONLWriter(const std::filesystem::path& path) : file_(path) {}

  // Throws platform::json::WriteError, writing nothing, when the record cannot be encoded.
  void append(const T& record) { file_.appendLine(JSONL::encode(record)); }
  void close() noexcept { file_.close(); }
  int writeError() const noexcept { return file_.writeError(); }
  std::int64_t written() const noexcept { return file_.written(); }

 private:
  JSONLFile file_;
};

namespace AccelReader {
// The records of an "accel.bin" in file order. Throws std::filesystem::filesystem_error (a
// missing file included) or FormatError when the size is not a multiple of 28.
std::vector<AccelSample> read(const std::filesystem::path& path);
}  // namespace AccelReader

}  // namespace vesk
