/*
 * Exercises a settings store against a real suite file in a temporary directory, so each
 * expectation covers both the value in memory and the entry on disk. A typical test seeds the
 * file, builds a store over it, then compares its getters, the file's entries and the recorded
 * hooks and signals with a table row. Environment variables lead the store to the directory, so
 * they must be set before a store is built, and seeding must come before the store that is to load
 * it. Writes are detected by comparing snapshots of the file taken before and after a step. Log
 * lines are gathered through a process-wide hook that lives as long as one test.
 */
#include "TestFiles.hpp"
#include "QtTestApp.hpp"
#include "engine/AppSettings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Json.hpp"
#include "platform/LoginItem.hpp"
#include "platform/SystemLog.hpp"

namespace fs = std::filesystem;
namespace json = vesk::platform::json;
using namespace vesk;

namespace {

// Registered during static initialisation, so the Qt application is set up before the first test
// runs. GoogleTest takes ownership of the environment, which is why nothing here deletes it.
const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new vesk::testing::QtTestApp);

// Also the stem of the suite's file name, so tests that look for the file or for its name in a log
// line build on this constant.
constexpr const char* kSuite = "dev.vesk.settings";

using vesk::testing::readFile;

// Typed entries as they appear in a suite file.
json::Value boolean(bool b) { return json::Value{{"bool", b}}; }
json::Value text(const std::string& s) { return json::Value{{"string", s}}; }
// The payload is JSON held as a string inside the suite's own JSON, so it is encoded twice:
// data("{}") is the object {"data":"{}"}, not a nested empty object. Reading it back therefore
// takes two steps, first the string and then its decoding.
json::Value data(const std::string& s) { return json::Value{{"data", s}}; }
// Entries built here are compared for equality with entries the file holds, which relies on the
// encoder giving the same text for the same configuration.
json::Value configEntry(const DetectorConfig& c) { return data(c.encodeJson()); }

std::string bindingsJson(const ActionBindings& b) { return b.encoded(); }

HotkeySpec parse(const char* t) { return HotkeySpec::parsing(t); }

// One version of the suite file: a write replaces it by rename, so a new inode shows a write.
struct FileVersion {
  // A missing file is represented by these initial values, so two snapshots taken while no file
  // exists compare equal, and a first write shows as a change. The content takes part in the
  // comparison as well, so a change of text shows even where the inode stays the same.
  bool exists = false;
  ino_t ino = 0;
  std::string content;
  bool operator==(const FileVersion&) const = default;
};

// Gives each test its own root directory and its own log. Stores are created as locals inside the
// tests, so they are gone before the fixture members that the recording lambdas write to.
class AppSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vesk-settings-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Neither directory is created here. That lets a test take the mere existence of the config
    // folder as proof that something was written.
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("VESK_SIM_DIR", (root_ / "sim").c_str(), 1);
    // The hook captures the fixture, so it must not outlast it; TearDown replaces it with an empty
    // one. The lock pairs with the one in logLines, so lines can be appended and copied from
    // different threads.
    platform::setSystemLogHook([this](std::string_view m) {
      std::lock_guard lock(logMutex_);
      log_.emplace_back(m);
    });
  }
  void TearDown() override {
    // Comes first, so that nothing logged from here on reaches the log of a fixture about to be
    // destroyed.
    platform::setSystemLogHook({});
    // With an error code, remove_all reports a failure instead of throwing, so a leftover
    // directory does not fail the test.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // For the usual suite this is config/vesk/defaults/dev.vesk.settings.json under the test's root.
  fs::path suiteFile() const { return root_ / "config" / "vesk" / "defaults" / (std::string(kSuite) + ".json"); }

  // Replaces the whole suite, so entries of an earlier table row do not leak into the next. The
  // temporary stream is closed at the end of the statement, which puts the text in the file before
  // a store is built.
  void seed(const json::Value& entries) {
    fs::create_directories(suiteFile().parent_path());
    std::ofstream(suiteFile(), std::ios::trunc) << entries.dump();
  }
  // No file reads as an empty object, so a comparison against a suite that has not been written
  // yet lists each entry as new.
  json::Value stored() const {
    if (!fs::exists(suiteFile())) return json::Value::object();
    return json::parse(readFile(suiteFile()));
  }
  FileVersion version() const {
    FileVersion v;
    struct stat st {};
    if (::stat(suiteFile().c_str(), &st) != 0) return v;
    v.exists = true;
    v.ino = st.st_ino;
    v.content = readFile(suiteFile());
    return v;
  }
  // The keys whose stored entries differ between two snapshots of the file.
  static std::set<std::string> changedKeys(const json::Value& before, const json::Value& after) {
    // Two passes are needed: the first finds added and altered entries, the second those that were
    // removed. From {a:1, b:2} to {b:3, c:4} the first pass yields b and c and the second adds a.
    std::set<std::string> keys;
    for (auto it = after.begin(); it != after.end(); ++it) {
      if (!before.contains(it.key()) || before[it.key()] != it.value()) keys.insert(it.key());
    }
    for (auto it = before.begin(); it != before.end(); ++it) {
      if (!after.contains(it.key())) keys.insert(it.key());
    }
    return keys;
  }
  // Decodes from the file and not from a store, so a test can tell a value that was saved from one
  // that is merely held in memory. The entry must already be there.
  DetectorConfig storedConfig() const {
    return DetectorConfig::decodeJson(json::as<std::string>(stored()["detectorConfig"]["data"], "data"));
  }
  ActionBindings storedBindings() const {
    return ActionBindings::decode(json::as<std::string>(stored()["actionBindings"]["data"], "data"));
  }

  // Every hook and every change signal, in the order they came.
  std::vector<std::string> events_;
  // Hooks are logged under bare names and Qt signals under a "signal:" prefix, so one list keeps
  // their relative order and hooksOnly can still separate them. It has to be called on a finished
  // store, so nothing that happens during loading is recorded. The connections have no context
  // object and last until the store is destroyed.
  void record(AppSettings& s) {
    s.onConfigChange = [this](const DetectorConfig& c) {
      events_.push_back("config");
      // Keeps the argument itself, because the configuration given to the hook may differ from the
      // stored one that config() returns.
      lastHookConfig_ = c;
    };
    s.onEnabledChange = [this](bool on) { events_.push_back(on ? "enabled:true" : "enabled:false"); };
    s.onBindingsChange = [this](const ActionBindings&) { events_.push_back("bindings"); };
    s.onTuningChange = [this](const DSPTuning& t) {
      events_.push_back("tuning");
      lastHookTuning_ = t;
    };
    QObject::connect(&s, &AppSettings::configChanged, [this] { events_.push_back("signal:config"); });
    QObject::connect(&s, &AppSettings::bindingsChanged, [this] { events_.push_back("signal:bindings"); });
    QObject::connect(&s, &AppSettings::enabledChanged, [this](bool) { events_.push_back("signal:enabled"); });
    QObject::connect(&s, &AppSettings::experimentalLapPairingChanged,
                     [this](bool) { events_.push_back("signal:lapPairing"); });
    QObject::connect(&s, &AppSettings::experimentalResonatorChanged,
                     [this](bool) { events_.push_back("signal:resonator"); });
    QObject::connect(&s, &AppSettings::onboardingCompletedChanged,
                     [this](bool) { events_.push_back("signal:onboarding"); });
    QObject::connect(&s, &AppSettings::launchAtLoginErrorChanged,
                     [this] { events_.push_back("signal:launchAtLoginError"); });
    QObject::connect(&s, &AppSettings::draftsChanged, [this] { events_.push_back("signal:drafts"); });
  }
  std::vector<std::string> hooksOnly() const {
    std::vector<std::string> out;
    for (const auto& e : events_) {
      // Searching backwards from position 0 can match only at the very start, which makes this a
      // prefix test.
      if (e.rfind("signal:", 0) != 0) out.push_back(e);
    }
    return out;
  }
  // Returns a copy taken under the lock, so callers can go through the lines without holding it.
  std::vector<std::string> logLines() {
    std::lock_guard lock(logMutex_);
    return log_;
  }

  fs::path root_;
  // Empty until the matching hook has run once, so tests check that it has a value before reading
  // it.
  std::optional<DetectorConfig> lastHookConfig_;
  std::optional<DSPTuning> lastHookTuning_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

// ---- Load sequence --------------------------------------------------------------------------

TEST_F(AppSettingsTest, AFirstStartOnAnEmptySuiteLoadsTheDefaultsAndWritesNothing) {
  AppSettings s(kSuite);
  EXPECT_EQ(s.config(), DetectorConfig::defaults());
  EXPECT_EQ(s.bindings(), ActionBindings::defaults());
  EXPECT_EQ(s.bindings()[2], VeskAction::hotkey(parse("Ctrl+Opt+Cmd+;")));
  EXPECT_TRUE(s.enabled());
  EXPECT_FALSE(s.experimentalLapPairing());
  EXPECT_FALSE(s.experimentalResonator());
  EXPECT_FALSE(s.onboardingCompleted());
  EXPECT_FALSE(s.launchAtLoginError());
  EXPECT_TRUE(s.migrationNotes().empty());
  for (std::int64_t n : {1, 2, 3}) {
    EXPECT_EQ(s.hotkeyDraft(n), HotkeySpec::recommendedDefault()) << n;
    EXPECT_EQ(s.shortcutDraft(n), "") << n;
  }
  EXPECT_EQ(s.effectiveConfig(), s.config());
  EXPECT_EQ(s.tuning(), DSPTuning::defaults());
  // Loading must not create even the folders; had a default been saved, the config directory would
  // exist by now.
  EXPECT_FALSE(fs::exists(root_ / "config"));
}

// Each row gives the stored entry, the configuration expected from it, the number of repair notes
// and whether the file is replaced. The first row holds a gate window of 100 ms, which is raised
// to the floor of 180 ms. Data that cannot be decoded gives the defaults but stays in the file,
// because falling back is not a repair.
TEST_F(AppSettingsTest, AStoredConfigurationIsRepairedAndStoredBackOnlyWhenItNeededIt) {
  DetectorConfig shortGate;
  shortGate.gateWindowNs = 100'000'000;
  DetectorConfig tuned;  // coherent, just not the default
  tuned.sensitivity = 1.5;
  tuned.calibratedThreshold = 0.05;

  struct Case {
    const char* what;
    json::Value entry;
    DetectorConfig expected;
    std::size_t notes;
    bool rewritten;
  };
  DetectorConfig repaired = shortGate;
  repaired.gateWindowNs = 180'000'000;
  const std::vector<Case> cases = {
      {"gate below the floor", configEntry(shortGate), repaired, 1, true},
      {"clean and custom", configEntry(tuned), tuned, 0, false},
      {"clean default", configEntry(DetectorConfig::defaults()), DetectorConfig::defaults(), 0, false},
      {"undecodable", data(R"({"sensitivity":"high"})"), DetectorConfig::defaults(), 0, false},
      {"not JSON", data("{{{"), DetectorConfig::defaults(), 0, false},
      {"stored as text", text(DetectorConfig::defaults().encodeJson()), DetectorConfig::defaults(), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seed(json::Value{{"detectorConfig", c.entry}});
    const FileVersion before = version();
    // The log runs on through all rows of the table, so what counts is whether it grows during
    // this one.
    const auto logged = logLines().size();
    {
      AppSettings s(kSuite);
      EXPECT_EQ(s.config(), c.expected);
      EXPECT_EQ(s.migrationNotes().size(), c.notes);
    }
    // Unreadable data falls back to the defaults, but not silently.
    const bool unreadable = c.entry != configEntry(c.expected) && !c.rewritten;
    const auto lines = logLines();
    // The flag holds when the entry is not the encoding of the expected result and no repair
    // explains the difference. "clean and custom" equals its encoding, so silence is expected;
    // "{{{" does not, so a line must appear; the short gate differs too, but it is repaired and
    // must not be logged as unreadable.
    EXPECT_EQ(lines.size() > logged, unreadable);
    if (unreadable && lines.size() > logged) {
      EXPECT_NE(lines.back().find("stored detector configuration cannot be read"), std::string::npos) << lines.back();
    }
    const FileVersion after = version();
    // Because the inode is part of the snapshot, a needless rewrite with identical text would show
    // here too.
    EXPECT_EQ(after != before, c.rewritten);
    if (c.rewritten) {
      EXPECT_EQ(changedKeys(json::parse(before.content), stored()), std::set<std::string>{"detectorConfig"});
      EXPECT_EQ(storedConfig(), c.expected);
      // The next start finds nothing to repair and writes nothing.
      AppSettings again(kSuite);
      EXPECT_TRUE(again.migrationNotes().empty());
      EXPECT_EQ(again.config(), c.expected);
      EXPECT_EQ(version(), after);
    } else {
      EXPECT_EQ(stored()["detectorConfig"], c.entry);  // left as it was, even when unusable
    }
  }
}

TEST_F(AppSettingsTest, RepairNotesArePublishedAsTheMigrationSaysAndCanBeCleared) {
  DetectorConfig shortGate;
  shortGate.gateWindowNs = 100'000'000;
  seed(json::Value{{"detectorConfig", configEntry(shortGate)}});
  AppSettings s(kSuite);
  ASSERT_EQ(s.migrationNotes().size(), 1u);
  // Compared with what the migration itself returns, so the wording of a note can change without
  // touching this test.
  EXPECT_EQ(s.migrationNotes()[0], SettingsMigration::migrate(shortGate, DetectorConfig::defaults()).notes[0]);
  int notified = 0;
  QObject::connect(&s, &AppSettings::migrationNotesChanged, [&] { ++notified; });
  const FileVersion before = version();
  s.setMigrationNotes({});
  EXPECT_TRUE(s.migrationNotes().empty());
  // Clearing the list announces itself once; the notes live in memory, so there is no file change
  // to go with it.
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(version(), before);  // never stored
}

// The sources are tried in order, and one that cannot be decoded passes the choice on to the next.
// An empty object can be decoded, so it means that nothing is bound and keeps both the legacy
// hotkey and the default out. Legacy keys know a single action, which is given to tap count 2,
// with its listed flag off when it is a shortcut.
TEST_F(AppSettingsTest, BindingsComeFromTheirKeyThenTheLegacyKeysThenTheDefault) {
  const HotkeySpec legacy = parse("Ctrl+Opt+Shift+Cmd+'");
  ActionBindings onlyTriple;
  onlyTriple.set(3, VeskAction::shortcut("Lights", true));
  struct Case {
    const char* what;
    json::Value entries;
    ActionBindings expected;
  };
  const std::vector<Case> cases = {
      {"the key", json::Value{{"actionBindings", data(bindingsJson(onlyTriple))}, {"hotkey", text("Cmd+K")}},
       onlyTriple},
      {"an empty object still wins", json::Value{{"actionBindings", data("{}")}, {"hotkey", text("Cmd+K")}},
       ActionBindings()},
      {"legacy action", json::Value{{"action", data(R"({"kind":"shortcut","name":"Focus"})")}},
       ActionBindings({{2, VeskAction::shortcut("Focus", false)}})},
      {"legacy bare-string action", json::Value{{"action", data(R"("Cmd+K")")}},
       ActionBindings({{2, VeskAction::hotkey(parse("Cmd+K"))}})},
      {"corrupt bindings, legacy hotkey",
       json::Value{{"actionBindings", data(R"({"2":5})")}, {"hotkey", text("Ctrl+Opt+Shift+Cmd+'")}},
       ActionBindings({{2, VeskAction::hotkey(legacy)}})},
      {"unparseable legacy hotkey", json::Value{{"hotkey", text("Ctrl+")}}, ActionBindings::defaults()},
      {"nothing", json::Value::object(), ActionBindings::defaults()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seed(c.entries);
    const auto logged = logLines().size();
    AppSettings s(kSuite);
    EXPECT_EQ(s.bindings(), c.expected);
    // A log line is expected just for the corrupt bindings entry. An unparseable legacy hotkey
    // falls back to the default without one.
    EXPECT_EQ(logLines().size() > logged, c.entries.contains("actionBindings") && c.entries["actionBindings"] == data(R"({"2":5})"));
    // Legacy keys are read, never written or removed.
    for (const char* key : {"action", "hotkey"}) {
      EXPECT_EQ(stored().contains(key), c.entries.contains(key)) << key;
      if (c.entries.contains(key)) {
        EXPECT_EQ(stored()[key], c.entries[key]) << key;
      }
    }
  }
}

// The configuration is saved at load only if arming changes it. The default set is {2}: bindings
// on 1 and 3 give {1, 3}, which differs and is stored, while bindings on 2 and 4 lose the 4 and
// end at {2}, so nothing is written.
TEST_F(AppSettingsTest, TheArmedTapCountsFollowTheBindingsAtLoad) {
  struct Case {
    const char* what;
    ActionBindings bindings;
    TapCountSet armed;
    bool configStored;
  };
  const std::vector<Case> cases = {
      {"default binding", ActionBindings::defaults(), {2}, false},
      {"single and triple",
       ActionBindings({{1, VeskAction::hotkey(parse("Cmd+K"))}, {3, VeskAction::shortcut("X", false)}}),
       {1, 3},
       true},
      {"nothing bound", ActionBindings(), {}, true},
      {"counts beyond three are not armed",
       ActionBindings({{2, VeskAction::hotkey(parse("Cmd+K"))}, {4, VeskAction::hotkey(parse("Cmd+J"))}}),
       {2},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seed(json::Value{{"actionBindings", data(bindingsJson(c.bindings))}});
    AppSettings s(kSuite);
    EXPECT_EQ(s.config().armedTapCounts, c.armed);
    EXPECT_EQ(stored().contains("detectorConfig"), c.configStored);
    if (c.configStored) {
      EXPECT_EQ(storedConfig().armedTapCounts, c.armed);
    }
  }
}

// For each count a bound action is asked first, then the count's own key, then for count 2 the
// legacy key, and last the recommended combination or an empty name. The two kinds of draft differ
// in what counts as missing: a combination that does not parse falls through to the next source,
// but an empty name is a value and stops the search.
TEST_F(AppSettingsTest, DraftsComeFromTheBindingThePerCountKeysOrTheLegacyKeysOfCountTwo) {
  const HotkeySpec recommended = HotkeySpec::recommendedDefault();
  struct Case {
    const char* what;
    json::Value entries;
    std::vector<HotkeySpec> hotkeys;  // counts 1, 2, 3
    std::vector<std::string> names;
  };
  // Storing explicitly empty bindings keeps the default binding of count 2 away. Without it that
  // binding would supply the draft, and the draft keys under test would not be consulted for that
  // count.
  const std::string none = ActionBindings().encoded();
  const std::vector<Case> cases = {
      {"per-count keys",
       json::Value{{"actionBindings", data(none)},
                   {"hotkeyDraft.1", text("Cmd+1")},
                   {"hotkeyDraft.2", text("Cmd+2")},
                   {"hotkeyDraft.3", text("Cmd+3")},
                   {"shortcutDraft.1", text("One")},
                   {"shortcutDraft.3", text("Three")},
                   {"hotkeyDraft", text("Cmd+L")},
                   {"shortcutDraft", text("Legacy")}},
       {parse("Cmd+1"), parse("Cmd+2"), parse("Cmd+3")},
       {"One", "Legacy", "Three"}},
      {"legacy keys fill count 2 only",
       json::Value{{"actionBindings", data(none)}, {"hotkeyDraft", text("Cmd+L")}, {"shortcutDraft", text("Legacy")}},
       {recommended, parse("Cmd+L"), recommended},
       {"", "Legacy", ""}},
      {"an unparseable per-count combination falls back to the legacy one",
       json::Value{{"actionBindings", data(none)},
                   {"hotkeyDraft.2", text("Cmd+")},
                   {"hotkeyDraft.1", text("nonsense")},
                   {"hotkeyDraft", text("Cmd+L")}},
       {recommended, parse("Cmd+L"), recommended},
       {"", "", ""}},
      {"an empty per-count name still wins over the legacy one",
       json::Value{{"actionBindings", data(none)}, {"shortcutDraft.2", text("")}, {"shortcutDraft", text("Legacy")}},
       {recommended, recommended, recommended},
       {"", "", ""}},
      {"unparseable everywhere",
       json::Value{{"actionBindings", data(none)}, {"hotkeyDraft.2", text("Cmd+")}, {"hotkeyDraft", text("Shift+Nope")}},
       {recommended, recommended, recommended},
       {"", "", ""}},
      {"a bound action wins over the drafts",
       json::Value{{"actionBindings", data(ActionBindings({{1, VeskAction::shortcut("Bound", true)},
                                                           {2, VeskAction::hotkey(parse("Cmd+B"))}})
                                               .encoded())},
                   {"hotkeyDraft.2", text("Cmd+2")},
                   {"shortcutDraft.1", text("Draft")},
                   {"shortcutDraftListed.1", boolean(false)}},
       {recommended, parse("Cmd+B"), recommended},
       {"Bound", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seed(c.entries);
    const FileVersion before = version();
    AppSettings s(kSuite);
    for (std::int64_t n = 1; n <= 3; ++n) {
      // Counts start at 1 and the expected vectors at 0, hence the shift.
      EXPECT_EQ(s.hotkeyDraft(n), c.hotkeys[n - 1]) << n;
      EXPECT_EQ(s.shortcutDraft(n), c.names[n - 1]) << n;
    }
    // Loading drafts writes nothing (arming may store the configuration; nothing else).
    for (const auto& key : changedKeys(json::parse(before.content), stored())) EXPECT_EQ(key, "detectorConfig");
  }
}

TEST_F(AppSettingsTest, TheListedFlagComesFromTheBindingOrItsPerCountKey) {
  seed(json::Value{{"actionBindings", data(ActionBindings({{1, VeskAction::shortcut("Bound", true)}}).encoded())},
                   {"shortcutDraft.2", text("Typed")},
                   {"shortcutDraftListed.2", boolean(true)},
                   {"shortcutDraft.3", text("Other")},
                   {"shortcutDraftListed.3", text("yes")}});  // no boolean: counts as missing
  AppSettings s(kSuite);
  // The flag is observed here through a binding: switching a count to a shortcut builds the action
  // from its remembered name and flag, and the flag can then be read from the action.
  s.setActionKind(VeskAction::Kind::shortcut, 2);
  s.setActionKind(VeskAction::Kind::shortcut, 3);
  EXPECT_EQ(s.bindings()[1], VeskAction::shortcut("Bound", true));
  EXPECT_EQ(s.bindings()[2], VeskAction::shortcut("Typed", true));
  EXPECT_EQ(s.bindings()[3], VeskAction::shortcut("Other", false));
}

// Conversion between types is not attempted, so an integer 1 or the text "true" leaves a switch at
// its default. The last check needs a switch that is on by default: with "enabled" stored as the
// text "false", a store that read the text would turn it off.
TEST_F(AppSettingsTest, SwitchesLoadTheirBooleansAndAnythingElseCountsAsMissing) {
  seed(json::Value{{"enabled", boolean(false)},
                   {"experimentalLapPairing", boolean(true)},
                   {"experimentalResonator", json::Value{{"int", 1}}},
                   {"onboardingCompleted", text("true")}});
  AppSettings s(kSuite);
  EXPECT_FALSE(s.enabled());
  EXPECT_TRUE(s.experimentalLapPairing());
  EXPECT_FALSE(s.experimentalResonator());
  EXPECT_FALSE(s.onboardingCompleted());
  seed(json::Value{{"enabled", text("false")}});
  EXPECT_TRUE(AppSettings(kSuite).enabled());
}

// ---- Change rules ---------------------------------------------------------------------------

TEST_F(AppSettingsTest, EachChangeRuleWritesItsKeysAndRunsItsHooksInOrder) {
  DetectorConfig sensitive;
  sensitive.sensitivity = 1.7;
  struct Case {
    const char* what;
    std::function<void(AppSettings&)> change;
    std::set<std::string> written;
    std::vector<std::string> events;  // hooks first, then the change signals
  };
  // The order of events is part of the expectation. Binding count 1 turns the armed set from {2}
  // into {1, 2}, so the configuration is announced before the bindings; rebinding count 2 leaves
  // the set alone and the configuration is not touched. The resonator switch runs the
  // configuration hook because the effective thresholds move, yet neither the stored configuration
  // nor its signal changes.
  const std::vector<Case> cases = {
      {"config", [&](AppSettings& s) { s.setConfig(sensitive); }, {"detectorConfig"}, {"config", "signal:config"}},
      {"bind tap count 1",
       [](AppSettings& s) {
         ActionBindings b = s.bindings();
         b.set(1, VeskAction::hotkey(parse("Cmd+K")));
         s.setBindings(b);
       },
       {"actionBindings", "detectorConfig"},
       {"config", "signal:config", "bindings", "signal:bindings"}},
      {"rebind tap count 2 (armed counts stay)",
       [](AppSettings& s) {
         ActionBindings b = s.bindings();
         b.set(2, VeskAction::hotkey(parse("Cmd+K")));
         s.setBindings(b);
       },
       {"actionBindings"},
       {"bindings", "signal:bindings"}},
      {"enabled", [](AppSettings& s) { s.setEnabled(false); }, {"enabled"}, {"enabled:false", "signal:enabled"}},
      {"lap pairing", [](AppSettings& s) { s.setExperimentalLapPairing(true); }, {"experimentalLapPairing"},
       {"tuning", "signal:lapPairing"}},
      {"resonator", [](AppSettings& s) { s.setExperimentalResonator(true); }, {"experimentalResonator"},
       {"tuning", "config", "signal:resonator"}},
      {"onboarding", [](AppSettings& s) { s.setOnboardingCompleted(true); }, {"onboardingCompleted"},
       {"signal:onboarding"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from an empty suite, so the keys found afterwards are those its own change
    // has written.
    fs::remove_all(root_ / "config");
    AppSettings s(kSuite);
    record(s);
    events_.clear();
    // Taken after the store is built and before the change, which keeps anything written during
    // loading out of the result.
    const json::Value before = stored();
    c.change(s);
    EXPECT_EQ(changedKeys(before, stored()), c.written);
    EXPECT_EQ(events_, c.events);

    // The same change again: the value is equal now, so nothing is written and nothing runs.
    events_.clear();
    const FileVersion settled = version();
    c.change(s);
    EXPECT_EQ(version(), settled);
    EXPECT_TRUE(events_.empty());

    // What was written is what the next start loads.
    AppSettings reloaded(kSuite);
    // A second store over the same file has only the file to go by, so agreement shows that the
    // saved entries are complete.
    EXPECT_EQ(reloaded.config(), s.config());
    EXPECT_EQ(reloaded.bindings(), s.bindings());
    EXPECT_EQ(reloaded.enabled(), s.enabled());
    EXPECT_EQ(reloaded.experimentalLapPairing(), s.experimentalLapPairing());
    EXPECT_EQ(reloaded.experimentalResonator(), s.experimentalResonator());
    EXPECT_EQ(reloaded.onboardingCompleted(), s.onboardingCompleted());
  }
}

TEST_F(AppSettingsTest, AssigningTheValueInForceWritesNothingAndCallsNoHook) {
  AppSettings s(kSuite);
  record(s);
  s.setConfig(DetectorConfig::defaults());
  s.setBindings(ActionBindings::defaults());
  s.setEnabled(true);
  s.setExperimentalLapPairing(false);
  s.setExperimentalResonator(false);
  s.setOnboardingCompleted(false);
  s.setLaunchAtLoginError(std::nullopt);
  s.setMigrationNotes({});
  s.setHotkeyDraft(HotkeySpec::recommendedDefault(), 1);
  // The flag differs from the remembered one, but the name is the same, and an unchanged name ends
  // the call before the flag matters.
  s.setShortcutDraft("", 3, true);
  s.setActionKind(VeskAction::Kind::hotkey, 2);  // binds what is already bound
  s.setActionKind(VeskAction::Kind::none, 1);
  // With nothing calibrated and the default counts armed, a reset arrives at the configuration
  // already in force.
  s.resetDetectionToDefaults();
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(fs::exists(root_ / "config"));
}

TEST_F(AppSettingsTest, TheConfigurationHookIsGivenTheEffectiveConfiguration) {
  AppSettings s(kSuite);
  record(s);
  s.setExperimentalResonator(true);
  ASSERT_TRUE(lastHookConfig_);
  EXPECT_EQ(*lastHookConfig_, s.effectiveConfig());
  EXPECT_EQ(lastHookConfig_->defaultThreshold, 0.011);
  ASSERT_TRUE(lastHookTuning_);
  EXPECT_EQ(*lastHookTuning_, s.tuning());

  // Starts from the stored configuration, not from the effective one. Otherwise the resonator's
  // thresholds would be saved as if they had been set by the user.
  DetectorConfig c = s.config();
  c.sensitivity = 2.0;
  s.setConfig(c);
  EXPECT_EQ(lastHookConfig_->sensitivity, 2.0);
  // The replacement is applied afresh for each call of the hook, so a later change of another
  // field still carries the resonator's threshold.
  EXPECT_EQ(lastHookConfig_->defaultThreshold, 0.011);
}

TEST_F(AppSettingsTest, TheArmedTapCountsFollowEveryBindingsChange) {
  AppSettings s(kSuite);
  struct Step {
    std::int64_t count;
    VeskAction::Kind kind;
    TapCountSet armed;
  };
  // The steps build on each other, starting from the default {2}: adding 1 and 3 gives {1, 2, 3},
  // removing 2, 1 and 3 empties it, and the last step restores {2}. Count 3 is armed although its
  // shortcut name is still empty, so it is the kind that decides. Returning to the default set has
  // to be saved like any other change, since the file still holds the empty one.
  const std::vector<Step> steps = {
      {1, VeskAction::Kind::hotkey, {1, 2}},   {3, VeskAction::Kind::shortcut, {1, 2, 3}},
      {2, VeskAction::Kind::none, {1, 3}},     {1, VeskAction::Kind::none, {3}},
      {3, VeskAction::Kind::none, {}},         {2, VeskAction::Kind::hotkey, {2}},
  };
  for (const auto& step : steps) {
    s.setActionKind(step.kind, step.count);
    EXPECT_EQ(s.config().armedTapCounts, step.armed) << step.count;
    EXPECT_EQ(storedConfig().armedTapCounts, step.armed) << step.count;
  }
}

// ---- Drafts and action kinds ----------------------------------------------------------------

TEST_F(AppSettingsTest, AHotkeyDraftRebindsOnlyACountBoundToAHotkey) {
  AppSettings s(kSuite);
  // Done before recording starts, so the events below belong to the draft alone.
  s.setActionKind(VeskAction::Kind::shortcut, 1);
  record(s);
  const json::Value before = stored();
  s.setHotkeyDraft(parse("Cmd+J"), 1);
  EXPECT_EQ(changedKeys(before, stored()), std::set<std::string>{"hotkeyDraft.1"});
  EXPECT_EQ(stored()["hotkeyDraft.1"], text("Cmd+J"));
  EXPECT_EQ(s.bindings()[1].kind(), VeskAction::Kind::shortcut);
  EXPECT_EQ(events_, std::vector<std::string>{"signal:drafts"});

  s.setActionKind(VeskAction::Kind::hotkey, 1);
  EXPECT_EQ(s.bindings()[1], VeskAction::hotkey(parse("Cmd+J")));

  // Bound to a combination now: a new draft rebinds it at once.
  events_.clear();
  s.setHotkeyDraft(parse("Cmd+U"), 1);
  EXPECT_EQ(s.bindings()[1], VeskAction::hotkey(parse("Cmd+U")));
  EXPECT_EQ(storedBindings()[1], VeskAction::hotkey(parse("Cmd+U")));
  // No "config" entry appears, because count 1 was armed before and stays armed when its
  // combination changes.
  EXPECT_EQ(hooksOnly(), std::vector<std::string>{"bindings"});

  // Unbound counts keep their drafts and stay unbound.
  s.setHotkeyDraft(parse("Cmd+T"), 3);
  EXPECT_EQ(s.bindings()[3].kind(), VeskAction::Kind::none);
  EXPECT_EQ(s.hotkeyDraft(3), parse("Cmd+T"));
  EXPECT_EQ(AppSettings(kSuite).hotkeyDraft(3), parse("Cmd+T"));
}

TEST_F(AppSettingsTest, AShortcutDraftStoresNameAndFlagAndRebindsOnlyAShortcut) {
  AppSettings s(kSuite);
  s.setShortcutDraft("Lights", 2, true);  // count 2 holds a combination: left alone
  EXPECT_EQ(s.bindings()[2].kind(), VeskAction::Kind::hotkey);
  EXPECT_EQ(stored()["shortcutDraft.2"], text("Lights"));
  EXPECT_EQ(stored()["shortcutDraftListed.2"], boolean(true));

  // Changing the kind takes up the name and flag that were stored while count 2 still held a
  // combination.
  s.setActionKind(VeskAction::Kind::shortcut, 2);
  EXPECT_EQ(s.bindings()[2], VeskAction::shortcut("Lights", true));

  // The remembered name with another flag changes nothing at all.
  record(s);
  const FileVersion before = version();
  s.setShortcutDraft("Lights", 2, false);
  EXPECT_EQ(version(), before);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(s.bindings()[2], VeskAction::shortcut("Lights", true));

  s.setShortcutDraft("Typed name", 2, false);
  EXPECT_EQ(s.bindings()[2], VeskAction::shortcut("Typed name", false));
  EXPECT_EQ(stored()["shortcutDraftListed.2"], boolean(false));
  EXPECT_EQ(hooksOnly(), std::vector<std::string>{"bindings"});

  // Back to the combination: the draft survived the detour.
  s.setActionKind(VeskAction::Kind::hotkey, 2);
  // No combination was ever drafted for count 2 here; what comes back is the one from its default
  // binding.
  EXPECT_EQ(s.bindings()[2], VeskAction::hotkey(HotkeySpec::recommendedDefault()));
  EXPECT_EQ(s.shortcutDraft(2), "Typed name");
}

// Drafts are not limited to the counts that can be armed. Count 7 gets the same fallbacks as the
// others and its own numbered key in the file.
TEST_F(AppSettingsTest, DraftsOfCountsBeyondThreeAreKeptToo) {
  AppSettings s(kSuite);
  EXPECT_EQ(s.hotkeyDraft(7), HotkeySpec::recommendedDefault());
  EXPECT_EQ(s.shortcutDraft(7), "");
  s.setHotkeyDraft(parse("Cmd+7"), 7);
  s.setShortcutDraft("Seven", 7, false);
  EXPECT_EQ(s.hotkeyDraft(7), parse("Cmd+7"));
  EXPECT_EQ(s.shortcutDraft(7), "Seven");
  EXPECT_EQ(stored()["hotkeyDraft.7"], text("Cmd+7"));
}

// ---- Derived values -------------------------------------------------------------------------

TEST_F(AppSettingsTest, TheResonatorSwitchReplacesThresholdsOnlyInTheEffectiveConfiguration) {
  struct Case {
    const char* what;
    std::optional<double> calibrated;
    std::optional<double> effectiveCalibrated;
  };
  // The second row shows that the switch replaces a calibrated threshold but does not invent one:
  // where none was stored, the effective configuration has none either, and just the default
  // threshold moves.
  const Case cases[] = {
      {"calibrated", 0.03, 0.011},
      {"not calibrated", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ / "config");
    AppSettings s(kSuite);
    DetectorConfig config = s.config();
    config.sensitivity = 1.2;
    config.calibratedThreshold = c.calibrated;
    s.setConfig(config);
    EXPECT_EQ(s.effectiveConfig(), s.config());

    s.setExperimentalResonator(true);
    const DetectorConfig effective = s.effectiveConfig();
    EXPECT_EQ(effective.calibratedThreshold, c.effectiveCalibrated);
    EXPECT_EQ(effective.defaultThreshold, 0.011);
    // Putting the two thresholds back makes one whole-object comparison enough to show that no
    // other field was altered, including fields added to the configuration later.
    DetectorConfig rest = effective;
    rest.calibratedThreshold = config.calibratedThreshold;
    rest.defaultThreshold = config.defaultThreshold;
    EXPECT_EQ(rest, config);  // every other field is the stored one
    EXPECT_EQ(s.config(), config);
    EXPECT_EQ(storedConfig(), config);
  }
}

TEST_F(AppSettingsTest, TheTuningFollowsBothSwitches) {
  // With both switches on, the lap pairing tuning is the base and three fields are taken over from
  // the resonator's. The expected value is assembled in the same way, so it follows if either
  // preset changes.
  DSPTuning both = DSPTuning::lapPairingExperiment();
  both.minThresholdG = DSPTuning::resonatorFrontEnd().minThresholdG;
  both.resonatorHz = DSPTuning::resonatorFrontEnd().resonatorHz;
  both.resonatorQ = DSPTuning::resonatorFrontEnd().resonatorQ;
  struct Case {
    bool lap;
    bool resonator;
    DSPTuning expected;
  };
  const Case cases[] = {
      {false, false, DSPTuning::defaults()},
      {true, false, DSPTuning::lapPairingExperiment()},
      {false, true, DSPTuning::resonatorFrontEnd()},
      {true, true, both},
  };
  AppSettings s(kSuite);
  // One store goes through all combinations, so switching off is covered as well: the third row
  // has to undo the lap pairing of the second.
  for (const auto& c : cases) {
    s.setExperimentalLapPairing(c.lap);
    s.setExperimentalResonator(c.resonator);
    EXPECT_EQ(s.tuning(), c.expected) << c.lap << c.resonator;
  }
  EXPECT_TRUE(both.pairRescueEnabled);
  EXPECT_EQ(both.resonatorHz, 40.0);
  EXPECT_EQ(both.minThresholdG, 0.002);
}

TEST_F(AppSettingsTest, ResetKeepsWhatCalibrationLearnedAndTheArmedCounts) {
  AppSettings s(kSuite);
  // Arms count 3 next to the default 2, so the reset has a non-default set to preserve.
  s.setActionKind(VeskAction::Kind::hotkey, 3);
  DetectorConfig c = s.config();
  c.sensitivity = 1.8;
  c.calibratedThreshold = 0.045;
  c.calibratedInterTapNs = 380'000'000;
  c.gateWindowNs = 300'000'000;
  c.minInterTapNs = 120'000'000;
  c.maxInterTapNs = 400'000'000;
  c.confirmWindowNs = 410'000'000;
  c.onsetCeilingG = std::nullopt;
  s.setConfig(c);
  record(s);

  s.resetDetectionToDefaults();
  DetectorConfig expected = DetectorConfig::defaults();
  expected.calibratedThreshold = 0.045;
  expected.calibratedInterTapNs = 380'000'000;
  expected.armedTapCounts = {2, 3};
  // The calibrated interval also governs the timing: both windows return to 380 ms, not to the 400
  // and 410 ms set above and not to the plain defaults. The remaining fields of the expectation
  // come from the defaults.
  expected.maxInterTapNs = 380'000'000;
  expected.confirmWindowNs = 380'000'000;
  EXPECT_EQ(s.config(), expected);
  EXPECT_EQ(storedConfig(), expected);
  // The reset arrives as one change, so a listener does not see a half-reset configuration.
  EXPECT_EQ(hooksOnly(), std::vector<std::string>{"config"});

  // Without a calibrated window the timing is the default one.
  c = s.config();
  c.calibratedInterTapNs = std::nullopt;
  // Moves the window away from the calibrated 380 ms, so the reset must fetch the default and
  // cannot pass by leaving the old value in place.
  c.maxInterTapNs = 300'000'000;
  s.setConfig(c);
  s.resetDetectionToDefaults();
  EXPECT_EQ(s.config().maxInterTapNs, DetectorConfig::defaults().maxInterTapNs);
  EXPECT_EQ(s.config().confirmWindowNs, DetectorConfig::defaults().confirmWindowNs);
  EXPECT_EQ(s.config().calibratedThreshold, 0.045);
}

// ---- Launch at login ------------------------------------------------------------------------

TEST_F(AppSettingsTest, LaunchAtLoginAddsAndRemovesTheLoginItem) {
  AppSettings s(kSuite);
  int changes = 0;
  QObject::connect(&s, &AppSettings::changed, [&] { ++changes; });
  const fs::path entry = root_ / "config" / "autostart" / "vesk.desktop";

  EXPECT_TRUE(s.setLaunchAtLogin(true));
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_EQ(platform::loginItemStatus(), platform::LoginItemStatus::enabled);
  EXPECT_FALSE(s.launchAtLoginError());
  EXPECT_EQ(changes, 1);

  EXPECT_TRUE(s.setLaunchAtLogin(false));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(platform::loginItemStatus(), platform::LoginItemStatus::notRegistered);
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(fs::exists(suiteFile()));  // the store does not remember the login state
}

TEST_F(AppSettingsTest, ARefusedLoginItemLeavesItsErrorTextUntilASuccess) {
  AppSettings s(kSuite);
  const fs::path autostart = root_ / "config" / "autostart";
  fs::create_directories(autostart.parent_path());
  // A regular file at this path makes creating the autostart folder fail, which forces the refusal
  // without depending on permissions.
  std::ofstream(autostart) << "a file where the folder belongs";

  EXPECT_FALSE(s.setLaunchAtLogin(true));
  ASSERT_TRUE(s.launchAtLoginError());
  const std::string prefix = "Launch at login needs Vesk to run from a real app bundle (the autostart folder " +
                             autostart.string() + " cannot be created: ";
  // The text after the prefix is the reason for the failure and is left open, so just the fixed
  // beginning and the closing parenthesis are checked.
  EXPECT_EQ(s.launchAtLoginError()->rfind(prefix, 0), 0u) << *s.launchAtLoginError();
  EXPECT_EQ(s.launchAtLoginError()->back(), ')');
  EXPECT_EQ(platform::loginItemStatus(), platform::LoginItemStatus::notRegistered);

  // Clearing the obstacle and trying again on the same store shows that the error does not stick
  // once a registration succeeds.
  fs::remove(autostart);
  EXPECT_TRUE(s.setLaunchAtLogin(true));
  EXPECT_FALSE(s.launchAtLoginError());
  EXPECT_EQ(platform::loginItemStatus(), platform::LoginItemStatus::enabled);
}

// ---- Suite failures -------------------------------------------------------------------------

TEST_F(AppSettingsTest, AnUnreadableSuiteIsKeptAsideAndTheStoreStartsFromTheDefaults) {
  fs::create_directories(suiteFile().parent_path());
  // The text stops after a key, so the document as a whole does not parse. The complete "enabled"
  // entry before it must not be salvaged, which is why the store is expected to be enabled.
  std::ofstream(suiteFile()) << R"({"enabled": {"bool": false}, "detectorConfig": )";
  AppSettings s(kSuite);
  EXPECT_TRUE(s.enabled());
  EXPECT_EQ(s.config(), DetectorConfig::defaults());
  bool kept = false;
  for (const auto& e : fs::directory_iterator(suiteFile().parent_path())) {
    // The name is matched by prefix because what follows "corrupt-" is not fixed by this test.
    kept = kept || e.path().filename().string().rfind(std::string(kSuite) + ".json.corrupt-", 0) == 0;
  }
  EXPECT_TRUE(kept);
  const auto lines = logLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find(kSuite), std::string::npos);
}

TEST_F(AppSettingsTest, AFailedWriteKeepsTheNewValueRunsTheHooksAndLogs) {
  fs::create_directories(root_ / "config");
  // A file stands where the folder above the suite file should be, so saving fails while the
  // config directory itself exists.
  std::ofstream(root_ / "config" / "vesk") << "in the way";
  AppSettings s(kSuite);
  record(s);
  s.setEnabled(false);
  // The value in memory is kept and the hook runs although nothing could be saved, so the running
  // program follows the user's choice; it is the log that tells of the failure.
  EXPECT_FALSE(s.enabled());
  EXPECT_EQ(hooksOnly(), std::vector<std::string>{"enabled:false"});
  EXPECT_FALSE(logLines().empty());
}

TEST_F(AppSettingsTest, ANameThatCannotNameASuiteUsesTheApplicationDomain) {
  AppSettings s("../elsewhere");
  EXPECT_EQ(s.defaults().name(), "dev.vesk");
  // A load alone writes nothing, so one real change is needed to see which file the store uses.
  s.setOnboardingCompleted(true);
  EXPECT_TRUE(fs::exists(root_ / "config" / "vesk" / "defaults" / "dev.vesk.json"));
  // Used as a plain path, "../elsewhere" would climb out of the defaults folder and end at this
  // file.
  EXPECT_FALSE(fs::exists(root_ / "config" / "vesk" / "elsewhere.json"));
}

}  // namespace
