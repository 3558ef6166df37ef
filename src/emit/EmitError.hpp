#pragma once
// The one error type of action emission: parsing a key combination, building or posting key
// events, the checks before posting and Shortcut runs. Each value carries the two texts the
// user reads, a description and a recovery suggestion.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace vesk {

class EmitError : public std::exception {
 public:
  // Declaration order is part of the contract (it is the order of the error table).
  enum class Case {
    eventCreationFailed,
    postFailed,
    invalidHotkey,
    shortcutsCLIMissing,
    shortcutFailed,
    shortcutTimedOut,
    shortcutMissing,
    shortcutsUnreadable,
    accessibilityNotTrusted,
    secureInputActive,
    noShortcutChosen,
  };

  static EmitError eventCreationFailed(std::uint16_t keyCode);
  static EmitError postFailed(std::string detail);
  static EmitError invalidHotkey(std::string text, std::string reason);
  static EmitError shortcutsCLIMissing(std::string path);
  static EmitError shortcutFailed(std::string name, std::int32_t exitCode, std::string detail);
  static EmitError shortcutTimedOut(std::string name, double seconds);
  static EmitError shortcutMissing(std::string name, bool wasListedWhenBound);
  static EmitError shortcutsUnreadable(std::string name);
  static EmitError accessibilityNotTrusted();
  static EmitError secureInputActive();
  static EmitError noShortcutChosen();

  Case kind() const noexcept { return case_; }

  // Payloads; each is meaningful only for the cases that carry it and empty/zero otherwise.
  std::uint16_t keyCode() const noexcept { return keyCode_; }        // eventCreationFailed
  const std::string& detail() const noexcept { return detail_; }     // postFailed, shortcutFailed
  const std::string& text() const noexcept { return text_; }         // invalidHotkey
  const std::string& reason() const noexcept { return reason_; }     // invalidHotkey
  const std::string& path() const noexcept { return path_; }         // shortcutsCLIMissing
  const std::string& name() const noexcept { return name_; }         // shortcut cases
  std::int32_t exitCode() const noexcept { return exitCode_; }       // shortcutFailed
  double seconds() const noexcept { return seconds_; }               // shortcutTimedOut
  bool wasListedWhenBound() const noexcept { return wasListed_; }    // shortcutMissing

  // What went wrong. Never empty.
  const std::string& description() const noexcept { return description_; }
  const std::string& errorDescription() const noexcept { return description_; }
  const std::string& failureReason() const noexcept { return description_; }
  // What to do about it. Never empty.
  const std::string& recoverySuggestion() const noexcept { return suggestion_; }
  std::optional<std::string> helpAnchor() const { return std::nullopt; }

  const char* what() const noexcept override { return description_.c_str(); }

  // Same case and equal payloads (seconds by numeric equality).
  bool operator==(const EmitError& other) const noexcept;

 private:
  explicit EmitError(Case c) : case_(c) {}
  EmitError& finish();

  Case case_;
  std::uint16_t keyCode_ = 0;
  std::string detail_;
  std::string text_;
  std::string reason_;
  std::string path_;
  std::string name_;
  std::int32_t exitCode_ = 0;
  double seconds_ = 0;
  bool wasListed_ = false;
  std::string description_;
  std::string suggestion_;
};

// The single-text form of a failure stored by the emitter and the runner: the description,
// one space, the recovery suggestion.
std::string errorLine(const EmitError& error);
// Any other error is written as its own text (what()); an EmitError as above.
std::string errorLine(const std::exception& error);
// The error held by `error`, which must not be null; a thrown value that is no std::exception
// reads as "unknown error".
std::string errorLine(const std::exception_ptr& error);

}  // namespace vesk
