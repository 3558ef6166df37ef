#pragma once
// User-defaults suites: small named key-value stores that outlive the process.
//
// Each suite is one JSON file, ${XDG_CONFIG_HOME:-$HOME/.config}/vesk/defaults/<suite>.json,
// holding an object of key -> typed value:
//   {"bool":true}  {"int":3}  {"double":0.5}  {"string":"..."}
//   {"data":"<text>"}        bytes that are valid UTF-8 (the JSON documents we store)
//   {"dataBase64":"..."}     any other bytes
// Every change is written through at once and atomically (temporary file, then rename), so a
// crash leaves either the old or the new file. Entries of a form this build does not know are
// kept as they are when the file is rewritten.
//
// Instances of the same suite file within one process share their state. A change made to the
// file by another process is picked up on the next read or write (the file's identity, size and
// modification time are checked each time), and a write then replaces only the key it changes.
//
// A file that cannot be read or parsed is renamed aside ("<suite>.json.corrupt-<UTC time>"),
// reported to the system log, and the suite starts empty. A failed write keeps the value in
// memory, reports to the system log and returns false. All members are thread-safe.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vesk::platform {

// ${XDG_CONFIG_HOME} when it is set to an absolute path, otherwise $HOME/.config (the password
// database's home when HOME is unset). Read from the environment on every call.
std::filesystem::path configHome();

// Raw bytes, kept apart from text so a suite can tell {"data":…} from {"string":…}.
struct DefaultsData {
  std::string bytes;
  bool operator==(const DefaultsData&) const = default;
};

using DefaultsValue = std::variant<bool, std::int64_t, double, std::string, DefaultsData>;

class Defaults {
 public:
  // The suite with this name, or nullptr when the name cannot name a suite (empty, longer than
  // 200 bytes, not UTF-8, holding "/" or a control character, or starting with ".").
  static std::shared_ptr<Defaults> suite(std::string_view name);
  // The application's own domain, "dev.vesk".
  static std::shared_ptr<Defaults> standard();
  // Deletes the suite's file and empties every open instance of it. Returns false (with one
  // line in `error` when given) when the file exists and cannot be removed.
  static bool removeSuite(std::string_view name, std::string* error = nullptr);
  // Where the suite with this name is stored (no check of the name).
  static std::filesystem::path fileFor(std::string_view name);
  // From now on this process writes no suite: a write under way completes first, later ones
  // keep their value in memory and return false. For a process on its way out that removes
  // its suites and must not see one come back.
  static void endWrites();

  const std::string& name() const { return name_; }
  const std::filesystem::path& file() const { return file_; }

  // Why the suite can neither be read nor written as it stands (its folder is refused, cannot
  // be reached, or is no folder; the file cannot be looked at), or nothing when it can. Reads
  // then give nothing and writes fail: a caller at start says so once.
  std::optional<std::string> unusable() const;

  // Typed reads: a value of another type counts as missing.
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<double> real(std::string_view key) const;
  std::optional<std::string> string(std::string_view key) const;
  std::optional<std::string> data(std::string_view key) const;
  std::optional<DefaultsValue> value(std::string_view key) const;
  bool contains(std::string_view key) const;
  // Every usable entry, for tools and tests.
  std::map<std::string, DefaultsValue> snapshot() const;

  // Writes go to the file at once. They return false when the file could not be written (the
  // value is kept in memory all the same) or, for a non-finite double, when nothing was stored.
  bool setBoolean(std::string_view key, bool value);
  bool setInteger(std::string_view key, std::int64_t value);
  bool setReal(std::string_view key, double value);
  bool setString(std::string_view key, std::string_view value);
  bool setData(std::string_view key, std::string_view bytes);
  bool set(std::string_view key, const DefaultsValue& value);
  bool remove(std::string_view key);

  struct State;  // shared by the instances of one file

  Defaults(std::string name, std::filesystem::path file, std::shared_ptr<State> state);

 private:
  std::string name_;
  std::filesystem::path file_;
  std::shared_ptr<State> state_;
};

}  // namespace vesk::platform
