#pragma once
// What a tap count does (post a key combination, run a named Shortcut, or nothing), the set of
// bindings per tap count, their stored JSON and the restore cascade from stored settings.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emit/HotkeyCombination.hpp"
#include "platform/Json.hpp"

namespace vesk {

class VeskAction {
 public:
  // The order is that of the action-kind picker.
  enum class Kind { hotkey, shortcut, none };
  static const std::vector<Kind>& allKinds();
  static std::string_view rawValue(Kind kind);
  static std::optional<Kind> kindFromRawValue(std::string_view raw);

  static VeskAction hotkey(HotkeySpec combo);
  static VeskAction shortcut(std::string name, bool wasListedWhenBound);
  static VeskAction none();

  VeskAction() = default;  // none

  Kind kind() const { return kind_; }
  std::optional<HotkeySpec> hotkeySpec() const;
  std::optional<std::string> shortcutName() const;
  bool shortcutWasListedWhenBound() const { return kind_ == Kind::shortcut && wasListed_; }
  // "⌃⌥⌘;", the Shortcut's name as stored, "no Shortcut chosen" or "nothing".
  std::string summary() const;
  bool isRunnable() const;

  bool operator==(const VeskAction& other) const;
  std::size_t hash() const;

  // {"kind": ..., then "hotkey" or "name" and, when true, "wasListed"}.
  platform::json::Ordered toJson() const;
  std::string encoded() const;
  // Accepts the object form and the legacy form (a bare key-combination string). Throws
  // DecodingError.
  static VeskAction fromJson(const platform::json::Ordered& value, const std::string& codingPath = "");
  // Parses `data` as JSON first; malformed JSON is a data-corrupted DecodingError.
  static VeskAction decode(std::string_view data);

 private:
  Kind kind_ = Kind::none;
  HotkeySpec spec_;
  std::string name_;
  bool wasListed_ = false;
};

struct ShortcutBinding {
  std::int64_t count;
  std::string name;
  bool wasListedWhenBound;
  bool operator==(const ShortcutBinding&) const = default;
};

class ActionBindings {
 public:
  ActionBindings() = default;
  // Drops every `none` entry.
  explicit ActionBindings(const std::map<std::int64_t, VeskAction>& byCount);

  // Count 2 bound to the recommended default combination.
  static ActionBindings defaults();
  // The settings window lists tap counts in this order (double tap first).
  static const std::vector<std::int64_t>& wiredCounts();
  // The counts for which the settings remember a combination and a Shortcut name of their own.
  static const std::vector<std::int64_t>& representableCounts();

  const std::map<std::int64_t, VeskAction>& byCount() const { return byCount_; }

  // The bound action, or `none` for an unbound count.
  VeskAction operator[](std::int64_t count) const;
  VeskAction get(std::int64_t count) const { return (*this)[count]; }
  // `none` unbinds the count; anything else binds or replaces.
  void set(std::int64_t count, const VeskAction& action);

  std::vector<std::int64_t> boundCounts() const;
  bool isAnythingBound() const;
  std::vector<HotkeySpec> hotkeySpecs() const;
  std::vector<ShortcutBinding> shortcutBindings() const;

  bool operator==(const ActionBindings&) const = default;
  std::size_t hash() const;

  // An object keyed by decimal tap counts, in ascending numeric order.
  platform::json::Ordered toJson() const;
  std::string encoded() const;
  // Throws DecodingError (see the implementation for the leniency rules).
  static ActionBindings fromJson(const platform::json::Ordered& value, const std::string& codingPath = "");
  static ActionBindings decode(std::string_view data);

  // The bindings to start with, from the data under "actionBindings", the data under "action"
  // and the legacy "hotkey" text (each absent when the key is missing). Never fails.
  static ActionBindings restored(const std::optional<std::string>& bindingsData,
                                 const std::optional<std::string>& actionData,
                                 const std::optional<std::string>& legacyHotkeyText);

 private:
  std::map<std::int64_t, VeskAction> byCount_;
};

}  // namespace vesk

template <>
struct std::hash<vesk::VeskAction> {
  std::size_t operator()(const vesk::VeskAction& a) const noexcept { return a.hash(); }
};
template <>
struct std::hash<vesk::ActionBindings> {
  std::size_t operator()(const vesk::ActionBindings& b) const noexcept { return b.hash(); }
};
