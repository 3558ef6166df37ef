/*
 * Checks how names listed by an external tool are parsed, cached and looked up, and what happens
 * when the tool fails, hangs or prints too much. The fixture tests put a small shell script in the
 * simulated machine's state and then ask the catalog for a listing; some scripts leave arguments,
 * run marks or pids in files that the test reads back. The catalog's cache, time limit and count
 * of held readings outlive a test, so the fixture resets the first two and the test about held
 * readings waits for the third.
 */
#include "emit/ShortcutsCatalog.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>
#include <string>

#include "emit/ScriptTool.hpp"
#include "sim/SimMachine.hpp"

using namespace std::chrono_literals;
using vesk::ShortcutsListing;
namespace catalog = vesk::ShortcutsCatalog;
using Names = std::vector<std::string>;
using vesk::testing::ScriptDir;

namespace {

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VESK_SIM_DIR", sim.path().c_str(), 1);
    catalog::invalidate();
    catalog::setListTimeout(catalog::defaultListTimeout);
  }
  void TearDown() override {
    catalog::invalidate();
    catalog::setListTimeout(catalog::defaultListTimeout);
    ::unsetenv("VESK_SIM_DIR");
  }

  // Points machine.json at a script with this body.
  void useTool(const std::string& body) {
    // The counter gives every script its own name, tool1 then tool2, so a second call leaves an
    // earlier script as it was. A failed ASSERT returns from this helper only; the test body goes
    // on.
    vesk::platform::MachineState state;
    state.shortcutsTool = tools.script("tool" + std::to_string(++toolCount), body);
    ASSERT_TRUE(vesk::platform::writeMachine(state));
  }
  void useMissingTool() {
    vesk::platform::MachineState state;
    state.shortcutsTool = tools.file("missing");
    ASSERT_TRUE(vesk::platform::writeMachine(state));
  }

  // Scripts reach the tools directory as $D, which is how a file they write there can be read back
  // through tools.
  ScriptDir sim;
  ScriptDir tools;
  int toolCount = 0;
};

TEST(ShortcutsCatalogParse, SplitsTrimsAndDropsEmptyAndRepeatedNames) {
  struct Case {
    std::string text;
    Names names;
  };
  // In the first case the indented A equals the first A once trimmed, so it is dropped and the
  // order of first appearance stays. Trimming also covers the no-break, em and ideographic spaces,
  // and case matters when repeats are sought.
  const Case cases[] = {
      {"A\nB\n\n  A \nC\n", {"A", "B", "C"}},
      {"", {}},
      {"\n\n \t\n", {}},
      {"only", {"only"}},
      {"\u00a0Wide\u2003\nnarrow\u3000\n", {"Wide", "narrow"}},
      {"a\nA\na\n", {"a", "A"}},
      // A CR LF pair is one character and splits nothing; the trailing pair is trimmed.
      {"A\r\nB\r\n", {"A\r\nB"}},
      {"Inner  spaces stay\n", {"Inner  spaces stay"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(catalog::parse(c.text), c.names);
  }
}

TEST(ShortcutsListing, ContainsComparesTheBlankTrimmedNameExactly) {
  const ShortcutsListing listing{catalog::parse("A\nB\n\n  A \nC\n"), true};
  EXPECT_TRUE(listing.contains(" B\t"));
  EXPECT_TRUE(listing.contains("\u2003C"));
  EXPECT_FALSE(listing.contains("b"));
  EXPECT_FALSE(listing.contains("B\n"));  // line breaks are not blanks
  EXPECT_FALSE(listing.contains(""));
  // An unknown listing has no names, just like a tool with nothing to list; only the succeeded
  // flag tells them apart.
  EXPECT_EQ(ShortcutsListing::unknown(), (ShortcutsListing{{}, false}));
}

TEST_F(CatalogTest, ReadsTheToolsListWithTheSingleArgumentList) {
  // Ending every argument with a NUL keeps argument boundaries visible, so a second argument or
  // one with blanks in it would show up in the comparison below.
  useTool("printf '%s\\0' \"$@\" > \"$D/args\"; printf 'A\\nB\\n\\n  A \\nC\\n'");
  EXPECT_TRUE(catalog::isCLIAvailable());
  // Asking whether the tool is available must not fill the cache.
  EXPECT_FALSE(catalog::cachedListing());
  EXPECT_EQ(catalog::refreshListing(), (ShortcutsListing{{"A", "B", "C"}, true}));
  EXPECT_EQ(tools.readArgs("args"), Names{"list"});
  EXPECT_EQ(catalog::cachedListing(), (ShortcutsListing{{"A", "B", "C"}, true}));
  EXPECT_EQ(catalog::available(), (Names{"A", "B", "C"}));
  catalog::invalidate();
  EXPECT_FALSE(catalog::cachedListing());
}

TEST_F(CatalogTest, EmptyOutputIsASuccessfulEmptyList) {
  // Success follows the exit status, not the presence of output.
  useTool("exit 0");
  EXPECT_EQ(catalog::refreshListing(), (ShortcutsListing{{}, true}));
}

TEST_F(CatalogTest, TheCacheKeepsAGoodListOverAFailedOne) {
  useTool("exit 1");
  // With no good list to fall back on, the failure itself is cached: the cache now holds an
  // unknown listing instead of being empty.
  EXPECT_EQ(catalog::refreshListing(), ShortcutsListing::unknown());
  EXPECT_EQ(catalog::cachedListing(), ShortcutsListing::unknown());

  useTool("echo Old");
  EXPECT_EQ(catalog::refresh(), Names{"Old"});

  // The tool prints a name and then fails, so New is thrown away. The refresh returns the kept Old
  // with succeeded still true, which means a caller can't tell from the result that this run
  // failed.
  useTool("echo New; exit 3");
  EXPECT_EQ(catalog::refreshListing(), (ShortcutsListing{{"Old"}, true}));
  useMissingTool();
  EXPECT_EQ(catalog::refreshListing(), (ShortcutsListing{{"Old"}, true}));

  useTool("echo New");
  EXPECT_EQ(catalog::refreshListing(), (ShortcutsListing{{"New"}, true}));
}

TEST_F(CatalogTest, ListingRunsTheToolOnlyWhenNothingIsCached) {
  // Every run appends one line, so the file counts the runs: the four lookups below must leave a
  // single line.
  useTool("echo run >> \"$D/runs\"; echo A");
  EXPECT_EQ(catalog::listing(), (ShortcutsListing{{"A"}, true}));
  EXPECT_EQ(catalog::listing(), (ShortcutsListing{{"A"}, true}));
  vesk::CatalogNameResolver resolver;
  EXPECT_EQ(resolver.cachedListing(), (ShortcutsListing{{"A"}, true}));
  EXPECT_EQ(resolver.listing(), (ShortcutsListing{{"A"}, true}));
  std::ifstream runs(tools.file("runs"));
  std::string all((std::istreambuf_iterator<char>(runs)), {});
  EXPECT_EQ(all, "run\n");
}

TEST_F(CatalogTest, EveryFailedReadingIsUnknown) {
  useMissingTool();
  EXPECT_FALSE(catalog::isCLIAvailable());
  EXPECT_EQ(catalog::refreshListing(), ShortcutsListing::unknown());
  catalog::invalidate();
  // The name arrives before the tool dies by a signal, yet the reading still fails as a whole.
  useTool("echo A; kill -9 $$");
  EXPECT_EQ(catalog::refreshListing(), ShortcutsListing::unknown());
}

TEST_F(CatalogTest, AHungToolGivesUpWithinAboutThreeAndAHalfSeconds) {
  // Ignores the request to terminate, so the reading also spends its half second of grace.
  useTool("trap '' TERM; echo $$ > \"$D/pid\"; echo A; while :; do sleep 0.1; done");
  // The script ignores TERM and loops forever, so the test has to see to its end.
  tools.killAtEnd("pid");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(catalog::refreshListing(), ShortcutsListing::unknown());
  const auto took = std::chrono::steady_clock::now() - t0;
  // The lower bound shows that the whole default limit was waited out before giving up.
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 7s);  // 3.5 s, with room for a loaded machine
}

TEST_F(CatalogTest, AToolThatStopsWhenAskedEndsTheWaitEarly) {
  catalog::setListTimeout(0.2);
  // With exec, sleep takes over the shell's pid, so the pid in the file is that of the process
  // asked to stop.
  useTool("echo $$ > \"$D/pid\"; exec sleep 30");
  tools.killAtEnd("pid");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(catalog::refreshListing(), ShortcutsListing::unknown());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  const auto pid = tools.readPid(tools.file("pid"));
  ASSERT_TRUE(pid);
  // Terminated and reaped: the pid is gone, not a zombie we still own.
  for (int i = 0; i < 500 && ::kill(*pid, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
  // Signal 0 only probes for the process, and a zombie still answers it, so this needs the child
  // to be reaped too. The loop above allows 500 times 10 ms, or 5 s.
  EXPECT_NE(::kill(*pid, 0), 0);
}

// A tool that ignores the request to stop is left running, but only a few such readings are
// held: the next reading starts nothing and is unknown at once, until a held one ends.
TEST_F(CatalogTest, OnlyAFewToolsThatWouldNotStopAreHeld) {
  // The count covers the whole process, so a reading held since an earlier test would use up part
  // of the bound here.
  const auto settled = std::chrono::steady_clock::now() + 60s;
  while (catalog::readingsHeld() != 0 && std::chrono::steady_clock::now() < settled) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(catalog::readingsHeld(), 0);
  catalog::setListTimeout(0.1);
  // Appending leaves one pid per started tool, which makes the number of lines the number of
  // starts.
  useTool("trap '' TERM; echo $$ >> \"$D/pids\"; while :; do sleep 0.05; done");
  const auto pids = [&] {
    std::ifstream in(tools.file("pids"));
    std::vector<pid_t> all;
    for (long pid = 0; in >> pid;) all.push_back(static_cast<pid_t>(pid));
    return all;
  };
  // A destructor also runs when an ASSERT leaves the test early, and it runs before the fixture's
  // directories go away, while the pid file can still be read.
  struct KillAll {
    std::function<std::vector<pid_t>()> pids;
    ~KillAll() {
      for (const pid_t pid : pids()) ::kill(pid, SIGKILL);
    }
  } killAll{pids};

  constexpr int kHeld = catalog::maxReadingsHeld;
  // The last two readings are over the bound. They return the same unknown as the others, so only
  // the pid file can show that they started nothing.
  for (int i = 0; i < kHeld + 2; ++i) EXPECT_EQ(catalog::refreshListing(), ShortcutsListing::unknown());
  EXPECT_EQ(catalog::readingsHeld(), kHeld);
  // On a loaded machine a script may write its pid after its reading has already given up.
  const auto written = std::chrono::steady_clock::now() + 60s;
  while (pids().size() < static_cast<std::size_t>(kHeld) && std::chrono::steady_clock::now() < written)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pids().size(), static_cast<std::size_t>(kHeld)) << "a reading over the bound started the tool";

  // One held tool ends: the next reading runs the tool again.
  ASSERT_FALSE(pids().empty());
  ::kill(pids().front(), SIGKILL);
  const auto freed = std::chrono::steady_clock::now() + 60s;
  while (catalog::readingsHeld() == kHeld && std::chrono::steady_clock::now() < freed) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(catalog::readingsHeld(), kHeld - 1);
  // This reading takes the freed place. Its tool ignores TERM as well, so the result stays unknown
  // and the proof is one more pid in the file.
  EXPECT_EQ(catalog::refreshListing(), ShortcutsListing::unknown());
  const auto again = std::chrono::steady_clock::now() + 60s;
  while (pids().size() <= static_cast<std::size_t>(kHeld) && std::chrono::steady_clock::now() < again)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pids().size(), static_cast<std::size_t>(kHeld + 1));
}

TEST_F(CatalogTest, AGrandchildHoldingTheOutputDoesNotHoldUpTheList) {
  // The background sleep inherits the output and keeps it open after the script exits, so waiting
  // for end of file would take 30 s. The list has to be complete once the tool itself has ended.
  useTool("sleep 30 & echo $! > \"$D/pid\"; echo A; echo B");
  tools.killAtEnd("pid");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(catalog::refreshListing(), (ShortcutsListing{{"A", "B"}, true}));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);  // the grandchild holds it for 30 s
}

TEST_F(CatalogTest, OutputBeyondOneMebibyteIsDropped) {
  // About 2 MB of lines: the tool is never blocked on a full pipe, and only the first MiB
  // counts. The line cut at the cap reads "16566", a repeat, so the last name is 165668.
  useTool("seq 1 300000");
  const auto listing = catalog::refreshListing();
  ASSERT_TRUE(listing.succeeded);
  // The numbers up to 99999 take 588888 bytes with their line breaks, leaving 459688 of 1048576.
  // At 7 bytes a line that is 65669 whole lines, 100000 to 165668, and 5 bytes of the next.
  EXPECT_EQ(listing.names.size(), 165668u);
  EXPECT_EQ(listing.names.back(), "165668");
}

}  // namespace
