#pragma once
// The recording format's own check failures. File-system and JSON errors pass through as
// std::filesystem::filesystem_error and platform::json::ReadError.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "format/SessionVocabulary.hpp"

namespace vesk {

class FormatError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { truncatedAccel, missingFile, splitMismatch, nonMonotonic };

  static FormatError truncatedAccel(std::string path, std::int64_t size);
  static FormatError missingFile(std::string path);
  static FormatError splitMismatch(std::string sessionId, Split declared, Split directory);
  static FormatError nonMonotonic(std::string path, std::int64_t atIndex);

  Kind kind() const noexcept { return kind_; }
  // The error's text (also what()).
  std::string description() const { return what(); }

  // Payloads; each is meaningful for the kinds that carry it.
  const std::string& path() const noexcept { return path_; }
  std::int64_t size() const noexcept { return number_; }
  std::int64_t atIndex() const noexcept { return number_; }
  const std::string& sessionId() const noexcept { return sessionId_; }
  Split declared() const noexcept { return declared_; }
  Split directory() const noexcept { return directory_; }

 private:
  FormatError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}

  Kind kind_;
  std::string path_;
  std::int64_t number_ = 0;
  std::string sessionId_;
  Split declared_ = Split::train;
  Split directory_ = Split::train;
};

}  // namespace vesk
