// The real vesk binary under tight limits: too little address space for its threads, no file
// descriptor left once it runs, an event log it cannot open, a settings folder it cannot use.
// Each is said on standard error; none aborts or loses keys without a word.
#include <gtest/gtest.h>

#include "RealProcess.hpp"
#include "ShellTestSupport.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using namespace vesk::testing;

int postedKeyDowns(const Sandbox& box) {
  int n = 0;
  for (const auto& e : postedEvents(box)) {
    if (e.value("type", "") == "key_down" && e.value("flags", 0L) == kDefaultFlags) ++n;
  }
  return n;
}

// Knocks until events.jsonl holds more than `before` posted combinations, within the bound.
bool knockUntilMoreThan(const Sandbox& box, int before) {
  const auto deadline = std::chrono::steady_clock::now() + kChildTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(box.sim({"tap"}), 0);
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(100ms);
      if (postedKeyDowns(box) > before) return true;
    }
  }
  return false;
}

// Too little address space for every thread's stack: at whichever thread it runs out, Vesk
// ends with one line naming that thread, status 1, never an abort.
TEST(TightLimits, AThreadThatCannotBeHadEndsVeskWithOneLine) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer reserves more address space than these limits";
  for (const int mib : {80, 100, 120, 140, 160}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    Sandbox box;
    Child vesk(box, {"/usr/bin/prlimit", "--as=" + std::to_string(mib * 1024 * 1024), VESK_BINARY}, "vesk");
    ASSERT_TRUE(vesk.started());
    const auto status = vesk.wait();
    ASSERT_TRUE(status.has_value()) << vesk.err();
    EXPECT_EQ(*status, 1) << vesk.err();
    const auto lines = outputLines(vesk.err());
    ASSERT_EQ(lines.size(), 1u) << vesk.err();
    EXPECT_EQ(lines[0].rfind("vesk: cannot go on without a thread for ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].back(), ')') << lines[0];
  }
}

// Once the event log is open, posting needs no descriptor: with none left to the process,
// the keys of the next knock still reach events.jsonl.
TEST(TightLimits, PostedKeysAreRecordedWithNoDescriptorLeft) {
  // UndefinedBehaviorSanitizer checks a pointer's type through a pipe of its own, and with no
  // descriptor left reports every such check as a fault.
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own checks need descriptors";
  Sandbox box;
  Child vesk(box, {VESK_BINARY}, "vesk");
  ASSERT_TRUE(vesk.waitForStderr(kPositionLine)) << vesk.err();
  ASSERT_TRUE(knockUntilMoreThan(box, 0)) << vesk.err();
  // Standard input, output and error and nothing more: the soft limit only, so that it can be
  // given back before the end (a sanitizer's checks at exit need descriptors of their own).
  auto limitTo = [&](int soft) {
    const std::string command =
        "/usr/bin/prlimit --pid " + std::to_string(vesk.pid()) + " --nofile=" + std::to_string(soft) + ":";
    return std::system(command.c_str());
  };
  ASSERT_EQ(limitTo(3), 0);
  const int before = postedKeyDowns(box);
  EXPECT_TRUE(knockUntilMoreThan(box, before)) << "keys posted with no descriptor left were lost: " << vesk.err();
  EXPECT_EQ(vesk.err().find("cannot be recorded"), std::string::npos) << vesk.err();
  ASSERT_EQ(limitTo(1024), 0);
  vesk.signal(SIGTERM);
  EXPECT_EQ(vesk.wait(), std::optional<int>(0)) << vesk.err();
}

// An event log that cannot be opened loses the keys, and says so once, not once per key.
TEST(TightLimits, AnEventLogThatCannotBeOpenedIsSaidOnce) {
  Sandbox box;
  const fs::path log = box.simDir() / "events.jsonl";
  fs::create_directories(log);  // a folder where the file should be
  Child vesk(box, {VESK_BINARY}, "vesk");
  ASSERT_TRUE(vesk.waitForStderr(kPositionLine)) << vesk.err();
  const std::string line = "vesk: posted key events cannot be recorded: cannot open " + log.string() + ": ";
  ASSERT_EQ(box.sim({"tap"}), 0);
  ASSERT_TRUE(vesk.waitForStderr(line)) << vesk.err();
  // Two knocks more post two combinations more; none of them says it again. Nothing marks
  // the end of a post that was not recorded, but the log is opened anew whenever none is open
  // and posts run one after another: once the folder is gone, the combination of the next
  // knock reaches the file, and by then the two before it have been tried and lost.
  ASSERT_EQ(box.sim({"tap"}), 0);
  ASSERT_EQ(box.sim({"tap"}), 0);
  fs::remove(log);
  ASSERT_TRUE(knockUntilMoreThan(box, 0)) << "the log was not opened once it could be: " << vesk.err();
  std::size_t count = 0;
  for (std::size_t at = vesk.err().find(line); at != std::string::npos; at = vesk.err().find(line, at + 1)) ++count;
  EXPECT_EQ(count, 1u) << vesk.err();
  vesk.signal(SIGTERM);
  EXPECT_EQ(vesk.wait(), std::optional<int>(0)) << vesk.err();
}

// A settings folder that cannot be used is said at start, before the status item's line, and
// Vesk runs on the defaults.
TEST(TightLimits, ASettingsFolderThatCannotBeUsedIsSaidAtStart) {
  struct Case {
    const char* name;
    void (*spoil)(const fs::path& defaults);
    std::string problem;  // after "vesk: settings: " and the folder
  };
  const std::vector<Case> cases = {
      {"a file in its place", [](const fs::path& d) { std::ofstream(d) << "in the way"; }, " is not a directory"},
      {"others can write to it",
       [](const fs::path& d) {
         fs::create_directories(d);
         fs::permissions(d, fs::perms::all);
       },
       ": group or others can write to it (chmod go-w it)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    fs::create_directories(box.defaultsDir().parent_path());
    c.spoil(box.defaultsDir());
    Child vesk(box, {VESK_BINARY}, "vesk");
    ASSERT_TRUE(vesk.waitForStderr(kPositionLine)) << vesk.err();
    const std::string err = vesk.err();
    const auto first = err.substr(0, err.find('\n') + 1);
    EXPECT_EQ(first.rfind("vesk: settings: ", 0), 0u) << err;
    EXPECT_NE(first.find(box.defaultsDir().string() + c.problem), std::string::npos) << err;
    EXPECT_NE(first.find("; using the defaults, and changes will not be kept\n"), std::string::npos) << err;
    vesk.signal(SIGTERM);
    EXPECT_EQ(vesk.wait(), std::optional<int>(0)) << vesk.err();
  }
}

}  // namespace
