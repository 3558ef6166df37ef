// Test on an action card, without the card: whether it may run, and the result text that
// running a binding once leaves, through a real engine over the simulated machine.
#include "engine/EngineTestSupport.hpp"

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "emit/EmitError.hpp"
#include "emit/ShortcutsCatalog.hpp"
#include "settings/actions/ActionTesting.hpp"
#include "settings/actions/ActionTexts.hpp"

namespace vesk {
namespace {

// Registered during static initialisation, so it is in place before the tests run; GoogleTest owns
// and deletes the environment.
const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new testing::QtEnvironment);

class ActionTest : public testing::EngineTest {
 protected:
  // The list of Shortcuts is cached for the process; each test starts from none read.
  void SetUp() override {
    EngineTest::SetUp();
    ShortcutsCatalog::invalidate();
  }

  // An engine that posts through the simulated machine's keyboard event tap.
  Engine& makeRealEngine() {
    settings_ = std::make_unique<AppSettings>("dev.vesk.settings");
    Engine::Options options;
    options.watchdogTimer = false;
    engine_ = Engine::create(*settings_, options);
    return *engine_;
  }

  // Bindings are handed over as a whole set, so the current ones are read, one count is changed
  // and all are stored again. Counts that a test does not touch keep their binding.
  void bind(std::int64_t n, const VeskAction& a) {
    ActionBindings b = settings_->bindings();
    b.set(n, a);
    settings_->setBindings(b);
  }

  std::string run(std::int64_t n) {
    runTest(*engine_, *settings_, n, results_);
    return results_.result(n).value_or("<none>");
  }


  // The NUL-separated arguments the tool wrote to $D/args.
  std::vector<std::string> toolArgs() {
    // Each NUL closes one argument, so spaces, line breaks and empty arguments survive:
    // "run\0--\0Lights\0" gives three entries. Bytes after the last NUL are dropped.
    const std::string all = testing::readFile(dir_ / "args");
    std::vector<std::string> args;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i] != '\0') continue;
      args.push_back(all.substr(begin, i - begin));
      begin = i + 1;
    }
    return args;
  }

  ActionTestResults results_;
};

TEST(ActionTesting, CanTestNeedsARunnableBindingAndAccessibilityForKeys) {
  struct Row {
    VeskAction action;
    bool accessibility;
    bool expected;
  };
  // Accessibility matters only for key combinations, so the "Lights" row passes without it. A
  // shortcut name that is empty or only blanks cannot be run, whatever the permissions.
  const Row rows[] = {
      {VeskAction::hotkey(HotkeySpec::recommendedDefault()), true, true},
      {VeskAction::hotkey(HotkeySpec::recommendedDefault()), false, false},
      {VeskAction::shortcut("Lights", false), false, true},
      {VeskAction::shortcut(" \t ", true), true, false},
      {VeskAction::shortcut("", false), true, false},
      {VeskAction::none(), true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.action.summary());
    EXPECT_EQ(canTest(r.action, PermissionState{r.accessibility, true}), r.expected);
  }
}

TEST(ActionTesting, ResultsSignalOnlyRealChanges) {
  ActionTestResults results;
  int signals = 0;
  QObject::connect(&results, &ActionTestResults::changed, [&](std::int64_t n) {
    EXPECT_EQ(n, 3);
    ++signals;
  });
  results.set(3, "a");
  results.set(3, "a");
  results.set(3, "b");
  results.remove(3);
  results.remove(3);
  // Five calls, three signals: the first "a", the change to "b" and the first remove. Setting the
  // same text again and removing what is already gone stay silent.
  EXPECT_EQ(signals, 3);
  EXPECT_FALSE(results.result(3));
}

// No binding is set here, so count 2 runs with its default. The event file the simulated machine
// leaves is then read line by line: the main key must go down and up once, and each event must
// have been delivered.
TEST_F(ActionTest, DefaultCombinationIsSentBalancedToTheFrontmostApp) {
  makeRealEngine();
  EXPECT_EQ(run(2), "Sent Ctrl+Opt+Cmd+; to the frontmost app.");

  std::ifstream in(dir_ / "sim" / "events.jsonl");
  std::string line, last;
  int downs = 0, ups = 0;
  while (std::getline(in, line)) {
    if (line.find("\"key_down\"") != std::string::npos && line.find("\"key_code\":41") != std::string::npos) ++downs;
    if (line.find("\"key_up\"") != std::string::npos && line.find("\"key_code\":41") != std::string::npos) ++ups;
    EXPECT_NE(line.find("\"delivered\":true"), std::string::npos) << line;
    last = line;
  }
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(ups, 1);
  // The last event must carry no modifier flags; otherwise Ctrl, Opt or Cmd would still be held
  // for whatever the user types next.
  EXPECT_NE(last.find("\"flags\":0,"), std::string::npos) << "modifiers left down: " << last;
  EXPECT_EQ(engine_->actionStats().emit.keyDownsPosted, 1);
}

TEST_F(ActionTest, SecureInputAndMissingAccessibilityGiveTheEmittersText) {
  makeRealEngine();
  ASSERT_EQ(sim({"secure-input", "on"}), 0);
  EXPECT_EQ(run(2), EmitError::secureInputActive().description());
  ASSERT_EQ(sim({"secure-input", "off"}), 0);
  // A send that works between the two refusals shows that the first one leaves no lasting state,
  // so the last refusal comes from the revoked permission.
  EXPECT_EQ(run(2), "Sent Ctrl+Opt+Cmd+; to the frontmost app.");
  ASSERT_EQ(sim({"revoke", "accessibility"}), 0);
  EXPECT_EQ(run(2), EmitError::accessibilityNotTrusted().description());
}

TEST_F(ActionTest, AShortcutIsStartedWithItsNameAfterTheSeparatorAndQuotedInTheResult) {
  // The fake tool answers "list" with two names and records the arguments of any other call. It
  // writes them to a second file and renames it, so the test never reads half a list.
  shortcutsTool(
      "if [ \"$1\" = list ]; then printf '%s\\n' '<b>Notes</b>' Lights; exit 0; fi\n"
      "printf '%s\\0' \"$@\" > \"$D/args.tmp\" && mv \"$D/args.tmp\" \"$D/args\"");
  makeEngine();
  ASSERT_TRUE(testing::pumpUntil([&] { return engine_->shortcutsReadable(); }));
  // The draft is stored before the kind changes, because switching count 3 to a shortcut takes the
  // name from the draft.
  settings_->setShortcutDraft("<b>Notes</b>", 3, true);
  settings_->setActionKind(VeskAction::Kind::shortcut, 3);
  ASSERT_TRUE(testing::pumpUntil([&] { return !engine_->shortcutNames().empty(); }));

  EXPECT_EQ(run(3), "Started \"<b>Notes</b>\". Vesk does not wait for it to finish.");
  // The result text comes back when the tool is started, so its file has to be waited for.
  ASSERT_TRUE(testing::pumpUntil([&] { return std::filesystem::exists(dir_ / "args"); }));
  // "--" ends the options, so a name that starts with a dash is still taken as a name. The markup
  // in the name arrives unchanged.
  EXPECT_EQ(toolArgs(), (std::vector<std::string>{"run", "--", "<b>Notes</b>"}));
}

TEST_F(ActionTest, AShortcutThatIsNotRunShowsTheRunnersReason) {
  shortcutsTool("printf 'Lights\\n'");
  makeEngine();
  ASSERT_TRUE(testing::pumpUntil([&] { return engine_->shortcutsReadable(); }));

  bind(3, VeskAction::shortcut("Gone", true));
  // "Gone" is not in the tool's list; wait until the engine has noticed before running it, so the
  // reason is the missing shortcut.
  ASSERT_TRUE(testing::pumpUntil([&] { return engine_->actionStats().brokenBinding.has_value(); }));
  const EmitError missing = EmitError::shortcutMissing("Gone", true);
  EXPECT_EQ(run(3), missing.description() + " " + missing.recoverySuggestion());

  bind(1, VeskAction::shortcut("", false));
  const EmitError none = EmitError::noShortcutChosen();
  EXPECT_EQ(run(1), none.description() + " " + none.recoverySuggestion());
}

TEST_F(ActionTest, AnUnboundCountLeavesNoResult) {
  makeEngine();
  // An older text is put in first, so the test shows that running an unbound count removes it and
  // does not merely add nothing.
  results_.set(3, "Sent Cmd+K to the frontmost app.");
  runTest(*engine_, *settings_, 3, results_);
  EXPECT_FALSE(results_.result(3));
  EXPECT_EQ(results_.result(2), std::nullopt);
}

}  // namespace
}  // namespace vesk
