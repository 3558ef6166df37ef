/*
 * Turns tap-count bindings into JSON text and back, and answers what a bound action is and whether
 * it can run. Decoding goes from text through parseData to ActionBindings::fromJson, which hands
 * each entry to VeskAction::fromJson; errors raised here are DecodingErrors with a dotted path to
 * the offending value. The bindings map holds no entry of kind none, so an unbound count and a
 * count set to none are the same state. ActionBindings::restored tries the stored forms in turn
 * and ends with the defaults.
 */
#include "emit/VeskAction.hpp"

#include "platform/Numbers.hpp"
#include "platform/Text.hpp"

namespace vesk {

namespace json = platform::json;

namespace {

// Parent "2" and key "kind" give "2.kind"; at the root the key stands alone, without a leading
// dot.
std::string childPath(const std::string& parent, const std::string& key) {
  return parent.empty() ? key : parent + "." + key;
}

std::string typeMismatch(const char* expected, const json::Ordered& found) {
  return std::string("Expected to decode ") + expected + " but found " + found.type_name() + " instead.";
}

// A required string member: missing is keyNotFound, null is valueNotFound, anything else that
// is not a string is a type mismatch.
const std::string& requiredString(const json::Ordered& obj, const std::string& key, const std::string& path) {
  auto it = obj.find(key);
  // A missing key reports the path of the enclosing object, as there is no value to point at; the
  // null and wrong-type errors point at the key itself.
  if (it == obj.end())
    throw DecodingError(DecodingError::Kind::keyNotFound, path, "No value associated with key \"" + key + "\".");
  if (it->is_null())
    throw DecodingError(DecodingError::Kind::valueNotFound, childPath(path, key),
                        "Expected String value but found null instead.");
  if (!it->is_string())
    throw DecodingError(DecodingError::Kind::typeMismatch, childPath(path, key), typeMismatch("String", *it));
  // The reference points into `obj`, so it is valid only while that JSON value lives unchanged.
  return it->get_ref<const std::string&>();
}

// Malformed text and well-formed but unsuitable JSON reach callers as the same exception type; the
// path is empty because no value was reached.
json::Ordered parseData(std::string_view data) {
  try {
    return json::parseOrdered(data);
  } catch (const json::ReadError& e) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, "",
                        std::string("The given data was not valid JSON. ") + e.what());
  }
}

bool blankOnly(const std::string& s) { return platform::text::trimBlanks(s).empty(); }

std::size_t mix(std::size_t seed, std::size_t v) { return seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

}  // namespace

// ---- VeskAction ----

const std::vector<VeskAction::Kind>& VeskAction::allKinds() {
  // Never destroyed, as every table a queue thread may read while the process exits.
  static const auto& kinds = *new const std::vector<Kind>{Kind::hotkey, Kind::shortcut, Kind::none};
  return kinds;
}

// These words are the stored form of "kind", and kindFromRawValue compares against them exactly,
// case included. Changing one makes data stored earlier undecodable.
std::string_view VeskAction::rawValue(Kind kind) {
  switch (kind) {
    case Kind::hotkey: return "hotkey";
    case Kind::shortcut: return "shortcut";
    case Kind::none: return "none";
  }
  return "none";
}

std::optional<VeskAction::Kind> VeskAction::kindFromRawValue(std::string_view raw) {
  for (Kind k : allKinds())
    if (rawValue(k) == raw) return k;
  return std::nullopt;
}

VeskAction VeskAction::hotkey(HotkeySpec combo) {
  VeskAction a;
  a.kind_ = Kind::hotkey;
  a.spec_ = combo;
  return a;
}

VeskAction VeskAction::shortcut(std::string name, bool wasListedWhenBound) {
  VeskAction a;
  a.kind_ = Kind::shortcut;
  a.name_ = std::move(name);
  a.wasListed_ = wasListedWhenBound;
  return a;
}

VeskAction VeskAction::none() { return VeskAction(); }

std::optional<HotkeySpec> VeskAction::hotkeySpec() const {
  if (kind_ == Kind::hotkey) return spec_;
  return std::nullopt;
}

std::optional<std::string> VeskAction::shortcutName() const {
  if (kind_ == Kind::shortcut) return name_;
  return std::nullopt;
}

std::string VeskAction::summary() const {
  switch (kind_) {
    case Kind::hotkey: return spec_.symbolicDescription();
    case Kind::shortcut: return name_.empty() ? "no Shortcut chosen" : name_;
    case Kind::none: return "nothing";
  }
  return "nothing";
}

bool VeskAction::isRunnable() const {
  switch (kind_) {
    case Kind::hotkey: return true;
    // The name is not looked up in the Shortcuts list, so true means only that there is a name to
    // try.
    case Kind::shortcut: return !blankOnly(name_);
    case Kind::none: return false;
  }
  return false;
}

// Only the fields that belong to the kind are compared, and hash() uses the same ones. A field
// hashed but not compared would let equal actions hash differently and break unordered containers.
bool VeskAction::operator==(const VeskAction& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::hotkey: return spec_ == o.spec_;
    case Kind::shortcut: return name_ == o.name_ && wasListed_ == o.wasListed_;
    case Kind::none: return true;
  }
  return true;
}

std::size_t VeskAction::hash() const {
  switch (kind_) {
    case Kind::hotkey: return mix(0, std::hash<HotkeySpec>{}(spec_));
    case Kind::shortcut: return mix(mix(1, std::hash<std::string>{}(name_)), wasListed_ ? 1 : 0);
    case Kind::none: return mix(2, 0);
  }
  return 0;
}

json::Ordered VeskAction::toJson() const {
  json::Ordered obj = json::Ordered::object();
  obj["kind"] = std::string(rawValue(kind_));
  if (kind_ == Kind::hotkey) {
    obj["hotkey"] = spec_.toJson();
  } else if (kind_ == Kind::shortcut) {
    obj["name"] = name_;
    // Written only when true; fromJson takes an absent member as false, so both values survive a
    // round trip.
    if (wasListed_) obj["wasListed"] = true;
  }
  return obj;
}

std::string VeskAction::encoded() const { return json::dump(toJson()); }

VeskAction VeskAction::fromJson(const json::Ordered& value, const std::string& path) {
  if (value.is_string()) {
    try {
      return hotkey(HotkeySpec::parsing(value.get_ref<const std::string&>()));
    } catch (const EmitError& e) {
      // The failure must become a DecodingError, because ActionBindings::fromJson skips a bad
      // entry only for that type; any other exception would abandon the whole set.
      throw DecodingError(DecodingError::Kind::dataCorrupted, path, "not a legacy hotkey action: " + e.description());
    }
  }
  if (!value.is_object())
    throw DecodingError(DecodingError::Kind::typeMismatch, path, typeMismatch("Dictionary<String, Any>", value));
  const std::string& kindText = requiredString(value, "kind", path);
  const auto kind = kindFromRawValue(kindText);
  if (!kind)
    throw DecodingError(DecodingError::Kind::dataCorrupted, childPath(path, "kind"),
                        "Cannot initialize Kind from invalid String value " + kindText);
  switch (*kind) {
    case Kind::hotkey: {
      auto it = value.find("hotkey");
      if (it == value.end())
        throw DecodingError(DecodingError::Kind::keyNotFound, path, "No value associated with key \"hotkey\".");
      if (it->is_null())
        throw DecodingError(DecodingError::Kind::valueNotFound, childPath(path, "hotkey"),
                            "Expected String value but found null instead.");
      return hotkey(HotkeySpec::fromJson(*it, childPath(path, "hotkey")));
    }
    case Kind::shortcut: {
      // Copied out of the JSON, because it is moved into the action below. A blank name is
      // accepted and gives a bound action that isRunnable rejects.
      std::string name = requiredString(value, "name", path);
      bool listed = false;
      // Absent and null both mean false, while any other non-boolean, such as 1 or "true", rejects
      // the whole action.
      if (auto it = value.find("wasListed"); it != value.end() && !it->is_null()) {
        if (!it->is_boolean())
          throw DecodingError(DecodingError::Kind::typeMismatch, childPath(path, "wasListed"), typeMismatch("Bool", *it));
        listed = it->get<bool>();
      }
      return shortcut(std::move(name), listed);
    }
    case Kind::none: return none();
  }
  return none();
}

VeskAction VeskAction::decode(std::string_view data) { return fromJson(parseData(data)); }

// ---- ActionBindings ----

ActionBindings::ActionBindings(const std::map<std::int64_t, VeskAction>& byCount) {
  // Dropping `none` here and erasing it in set() keep the invariant that boundCounts() relies on:
  // a key in the map has a real action.
  for (const auto& [count, action] : byCount)
    if (action.kind() != VeskAction::Kind::none) byCount_.emplace(count, action);
}

ActionBindings ActionBindings::defaults() {
  return ActionBindings({{2, VeskAction::hotkey(HotkeySpec::recommendedDefault())}});
}

const std::vector<std::int64_t>& ActionBindings::wiredCounts() {
  static const auto& counts = *new const std::vector<std::int64_t>{2, 1, 3};
  return counts;
}

const std::vector<std::int64_t>& ActionBindings::representableCounts() {
  static const auto& counts = *new const std::vector<std::int64_t>{1, 2, 3};
  return counts;
}

// Returns a copy and, unlike std::map's operator[], adds nothing for an unknown count.
VeskAction ActionBindings::operator[](std::int64_t count) const {
  if (auto it = byCount_.find(count); it != byCount_.end()) return it->second;
  return VeskAction::none();
}

void ActionBindings::set(std::int64_t count, const VeskAction& action) {
  if (action.kind() == VeskAction::Kind::none)
    byCount_.erase(count);
  else
    byCount_[count] = action;
}

std::vector<std::int64_t> ActionBindings::boundCounts() const {
  std::vector<std::int64_t> out;
  for (const auto& entry : byCount_) out.push_back(entry.first);
  return out;
}

// Stricter than a non-empty map: a Shortcut with a blank name is bound and listed by
// boundCounts(), but has nothing to run, so on its own it gives false.
bool ActionBindings::isAnythingBound() const {
  for (const auto& [count, action] : byCount_) {
    if (action.kind() == VeskAction::Kind::hotkey) return true;
    if (action.kind() == VeskAction::Kind::shortcut && !blankOnly(*action.shortcutName())) return true;
  }
  return false;
}

std::vector<HotkeySpec> ActionBindings::hotkeySpecs() const {
  std::vector<HotkeySpec> out;
  for (const auto& [count, action] : byCount_)
    if (auto combo = action.hotkeySpec()) out.push_back(*combo);
  return out;
}

std::vector<ShortcutBinding> ActionBindings::shortcutBindings() const {
  std::vector<ShortcutBinding> out;
  for (const auto& [count, action] : byCount_)
    if (action.kind() == VeskAction::Kind::shortcut)
      out.push_back({count, *action.shortcutName(), action.shortcutWasListedWhenBound()});
  return out;
}

// The map iterates in ascending count order, so equal bindings mix their entries in the same order
// however they were built.
std::size_t ActionBindings::hash() const {
  std::size_t h = byCount_.size();
  for (const auto& [count, action] : byCount_) h = mix(mix(h, std::hash<std::int64_t>{}(count)), action.hash());
  return h;
}

json::Ordered ActionBindings::toJson() const {
  // std::map iterates in ascending numeric order, which is the order the text is written in.
  json::Ordered obj = json::Ordered::object();
  for (const auto& [count, action] : byCount_) obj[std::to_string(count)] = action.toJson();
  return obj;
}

std::string ActionBindings::encoded() const { return json::dump(toJson()); }

ActionBindings ActionBindings::fromJson(const json::Ordered& value, const std::string& path) {
  if (!value.is_object())
    throw DecodingError(DecodingError::Kind::typeMismatch, path, typeMismatch("Dictionary<String, Any>", value));
  std::map<std::int64_t, VeskAction> stored;
  int failures = 0;
  // Document order: a later key naming the same count ("2", "+2", "02") replaces an earlier one.
  for (auto it = value.begin(); it != value.end(); ++it) {
    const auto count = platform::parseInteger<std::int64_t>(it.key());
    // A key that is no integer is not counted as a failure, so {"x": 5} decodes to no bindings
    // instead of throwing.
    if (!count) continue;
    try {
      // The right side is evaluated before stored[*count], so an entry that throws leaves no empty
      // action behind, and an earlier good one for the same count stays. The check after the loop
      // depends on this.
      stored[*count] = VeskAction::fromJson(it.value(), childPath(path, it.key()));
    } catch (const DecodingError&) {
      ++failures;
    }
  }
  // {"1": 5} throws, as its one entry failed. {"1": 5, "2": {"kind": "none"}} decodes: the `none`
  // entry counts here and is dropped only by the constructor, leaving an empty set.
  if (stored.empty() && failures > 0)
    throw DecodingError(DecodingError::Kind::dataCorrupted, path, "no action binding could be decoded");
  return ActionBindings(stored);
}

ActionBindings ActionBindings::decode(std::string_view data) { return fromJson(parseData(data)); }

ActionBindings ActionBindings::restored(const std::optional<std::string>& bindingsData,
                                        const std::optional<std::string>& actionData,
                                        const std::optional<std::string>& legacyHotkeyText) {
  if (bindingsData) {
    try {
      // The first form that decodes wins, even when it binds nothing: a stored "{}" returns an
      // empty set and ends the search, so a user who unbound every count does not get the default
      // back.
      return decode(*bindingsData);
    } catch (const std::exception&) {
    }
  }
  if (actionData) {
    try {
      ActionBindings b;
      // This data is a single action without a tap count, so it is bound to 2. A stored `none`
      // makes set() erase, which gives an empty set.
      b.set(2, VeskAction::decode(*actionData));
      return b;
    } catch (const std::exception&) {
    }
  }
  if (legacyHotkeyText) {
    try {
      return ActionBindings({{2, VeskAction::hotkey(HotkeySpec::parsing(*legacyHotkeyText))}});
    } catch (const std::exception&) {
    }
  }
  return defaults();
}

}  // namespace vesk
