#include "format/SessionFiles.hpp"

#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "format/SessionError.hpp"
#include "platform/WriteAll.hpp"

namespace vesk {
namespace json = platform::json;

// ---- line records ----

json::Value InputRecord::toJson() const {
  json::Value j = json::Value::object();
  j["t_ns"] = tNs;
  j["kind"] = std::string(rawValue(kind));
  if (code) j["code"] = *code;
  if (count) j["count"] = *count;
  return j;
}

InputRecord InputRecord::fromJson(const json::Value& j) {
  const auto tNs = json::required<std::int64_t>(j, "t_ns");
  const auto kindText = json::required<std::string>(j, "kind");
  const auto kind = inputEventKindFromRawValue(kindText);
  if (!kind) throw json::ReadError("kind: unknown value \"" + kindText + "\"");
  return InputRecord(tNs, *kind, json::optional<std::int32_t>(j, "code"),
                     json::optional<std::int64_t>(j, "count"));
}

json::Value Mark::toJson() const {
  json::Value j = json::Value::object();
  j["t_ns"] = tNs;
  j["kind"] = kind;
  if (text) j["text"] = *text;
  if (group) j["group"] = *group;
  return j;
}

Mark Mark::fromJson(const json::Value& j) {
  const auto tNs = json::required<std::int64_t>(j, "t_ns");
  auto kind = json::required<std::string>(j, "kind");
  auto text = json::optional<std::string>(j, "text");
  return Mark(tNs, std::move(kind), std::move(text), json::optional<std::int64_t>(j, "group"));
}

json::Value TapLabel::toJson() const {
  json::Value j = json::Value::object();
  j["t_ns"] = tNs;
  j["kind"] = kind;
  j["group"] = group;
  j["index_in_group"] = indexInGroup;
  j["intent"] = intent;
  j["confidence"] = confidence;
  return j;
}

TapLabel TapLabel::fromJson(const json::Value& j) {
  const auto tNs = json::required<std::int64_t>(j, "t_ns");
  auto kind = json::required<std::string>(j, "kind");
  const auto group = json::required<std::int64_t>(j, "group");
  const auto index = json::required<std::int64_t>(j, "index_in_group");
  const auto intent = requiredEnum<TapIntent>(j, "intent");
  const auto confidence = requiredEnum<LabelConfidence>(j, "confidence");
  TapLabel label(tNs, group, index, intent, confidence);
  label.kind = std::move(kind);
  return label;
}

// ---- accel.bin records ----

namespace {

void putLE(std::uint8_t* out, std::uint64_t v, int bytes) noexcept {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t getLE(const std::uint8_t* in, int bytes) noexcept {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  return v;
}

std::uint32_t floatBits(float f) noexcept {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

float bitsFloat(std::uint32_t u) noexcept {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

}  // namespace

void encodeAccelRecord(const AccelSample& s, std::uint8_t* out) noexcept {
  putLE(out + 0, static_cast<std::uint64_t>(s.tNs), 8);
  putLE(out + 8, static_cast<std::uint64_t>(s.arrivalNs), 8);
  putLE(out + 16, floatBits(s.x), 4);
  putLE(out + 20, floatBits(s.y), 4);
  putLE(out + 24, floatBits(s.z), 4);
}

AccelSample decodeAccelRecord(const std::uint8_t* in) noexcept {
  return AccelSample{static_cast<std::int64_t>(getLE(in + 0, 8)),
                     static_cast<std::int64_t>(getLE(in + 8, 8)),
                     bitsFloat(static_cast<std::uint32_t>(getLE(in + 16, 4))),
                     bitsFloat(static_cast<std::uint32_t>(getLE(in + 20, 4))),
                     bitsFloat(static_cast<std::uint32_t>(getLE(in + 24, 4)))};
}

// ---- AccelWriter ----

namespace {
constexpr std::size_t kRecord = AccelSample::byteWidth;

int openForWriting(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fileio::throwFileError("cannot create file", path, errno);
  return fd;
}
}  // namespace

AccelWriter::AccelWriter(const std::filesystem::path& path, std::size_t flushBytes)
    : flushBytes_(flushBytes) {
  // Room for the record that crosses the threshold, so an append never reallocates. A
  // threshold near SIZE_MAX would wrap that size and every append would write past the end.
  if (flushBytes > kMaxFlushBytes) {
    throw std::length_error("accel.bin flush threshold of " + std::to_string(flushBytes) + " bytes is too large");
  }
  buffer_ = std::make_unique<std::uint8_t[]>(flushBytes + kRecord);
  fd_ = openForWriting(path);
}

AccelWriter::~AccelWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void AccelWriter::append(const AccelSample& sample) noexcept {
  if (fd_ < 0) return;
  encodeAccelRecord(sample, buffer_.get() + used_);
  used_ += kRecord;
  if (count_ == 0) firstNs_ = sample.tNs;
  lastNs_ = sample.tNs;
  ++count_;
  if (used_ >= flushBytes_) flush();
}

void AccelWriter::flush() noexcept {
  if (fd_ < 0 || used_ == 0) return;
  if (writeError_ == 0) {
    const int err = platform::writeAll(fd_, buffer_.get(), used_);
    if (err == 0) {
      onDisk_ += static_cast<off_t>(used_);
      written_ = count_;
      writtenLastNs_ = lastNs_;
    } else {
      // A full disk takes part of a write: cut back to the records before it, so the file
      // holds whole records and no record after a gap.
      writeError_ = err;
      (void)::ftruncate(fd_, onDisk_);
    }
  }
  used_ = 0;
}

void AccelWriter::close() noexcept {
  if (fd_ < 0) return;
  flush();
  if (::close(fd_) != 0 && errno != EINTR && writeError_ == 0) writeError_ = errno;
  fd_ = -1;
}

// ---- JSON Lines ----

JSONLFile::JSONLFile(const std::filesystem::path& path) : fd_(openForWriting(path)) {}

JSONLFile::~JSONLFile() {
  if (fd_ >= 0) ::close(fd_);
}

void JSONLFile::appendLine(std::string line) noexcept {
  if (fd_ < 0 || writeError_ != 0) return;
  line += '\n';
  const int err = platform::writeAll(fd_, line.data(), line.size());
  if (err == 0) {
    onDisk_ += static_cast<off_t>(line.size());
    ++written_;
  } else {
    // Half a line would make the whole file unreadable: cut it back to the lines before.
    writeError_ = err;
    (void)::ftruncate(fd_, onDisk_);
  }
}

void JSONLFile::close() noexcept {
  if (fd_ < 0) return;
  if (::close(fd_) != 0 && errno != EINTR && writeError_ == 0) writeError_ = errno;
  fd_ = -1;
}

namespace JSONL {

std::vector<std::string_view> splitLines(std::string_view bytes) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= bytes.size()) {
    const auto nl = bytes.find('\n', start);
    const auto end = nl == std::string_view::npos ? bytes.size() : nl;
    if (end > start) out.push_back(bytes.substr(start, end - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string readOrEmpty(const std::filesystem::path& path, bool* exists) {
  std::error_code ec;
  // Only a path with nothing at all behind it counts as missing; a dangling link or an
  // unreadable file is an error.
  const auto st = std::filesystem::symlink_status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) fileio::throwFileError("cannot read file", path, ec.value());
  if (ec || st.type() == std::filesystem::file_type::not_found) {
    *exists = false;
    return {};
  }
  *exists = true;
  return fileio::readWholeFile(path);
}

void rethrowWithLine(const std::filesystem::path& path, std::size_t line, const std::exception& e) {
  throw json::ReadError(path.string() + " line " + std::to_string(line) + ": " + e.what());
}

}  // namespace JSONL

// ---- reading accel.bin ----

namespace AccelReader {

std::vector<AccelSample> read(const std::filesystem::path& path) {
  const std::string bytes = fileio::readWholeFile(path);
  if (bytes.size() % kRecord != 0)
    throw FormatError::truncatedAccel(path.string(), static_cast<std::int64_t>(bytes.size()));
  std::vector<AccelSample> out;
  out.reserve(bytes.size() / kRecord);
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (std::size_t off = 0; off < bytes.size(); off += kRecord) out.push_back(decodeAccelRecord(p + off));
  return out;
}

}  // namespace AccelReader

}  // namespace vesk
