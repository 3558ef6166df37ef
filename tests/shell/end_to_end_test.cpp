// The real vesk binary as a child process against a simulated machine of its own: it starts
// headless, reports its status item, posts the default combination for a double tap, and
// quits cleanly on SIGTERM with no modifier left down.
#include <gtest/gtest.h>

#include "RealProcess.hpp"
#include "ShellTestSupport.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using namespace vesk::testing;


// A key down and key up of key 41 carrying the default modifiers, in that order.
bool hasBalancedDefaultCombination(const std::vector<nlohmann::json>& events) {
  bool down = false;
  for (const auto& e : events) {
    if (e.value("key_code", -1) != 41) continue;
    if (e.value("type", "") == "key_down" && e.value("flags", 0L) == kDefaultFlags) down = true;
    if (down && e.value("type", "") == "key_up") return true;
  }
  return false;
}


TEST(EndToEnd, DoubleTapPostsTheDefaultCombinationAndSigtermQuitsCleanly) {
  Sandbox box;
  Child vesk(box, {VESK_BINARY}, "vesk");
  ASSERT_TRUE(vesk.started());
  ASSERT_TRUE(vesk.waitForStderr(kPositionLine)) << vesk.err();

  // The sensor may still be settling when the first knocks arrive; knock again until a
  // combination comes out, within the bound.
  const auto deadline = std::chrono::steady_clock::now() + kChildTimeout;
  bool posted = false;
  while (!posted && std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(box.sim({"tap"}), 0);
    for (int i = 0; i < 20 && !posted; ++i) {
      std::this_thread::sleep_for(100ms);
      posted = hasBalancedDefaultCombination(postedEvents(box));
    }
  }
  ASSERT_TRUE(posted) << readFile(box.simDir() / "events.jsonl") << vesk.err();

  vesk.signal(SIGTERM);
  const auto status = vesk.wait();
  ASSERT_TRUE(status.has_value()) << "vesk did not quit on SIGTERM";
  EXPECT_EQ(*status, 0) << vesk.err();

  const auto events = postedEvents(box);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().value("flags", -1L) & kModifierMask, 0) << "a modifier was left down";
  // Standard error carries the application's own lines only.
  EXPECT_EQ(vesk.err().rfind("vesk: ", 0), 0u) << vesk.err();
  EXPECT_EQ(vesk.out(), "");
}

TEST(EndToEnd, WithoutInputMonitoringTheNotArmedBlockIsWrittenAndNothingIsPosted) {
  Sandbox box;
  ASSERT_EQ(box.sim({"revoke", "input"}), 0);
  Child vesk(box, {VESK_BINARY}, "vesk");
  ASSERT_TRUE(vesk.started());
  ASSERT_TRUE(vesk.waitForStderr(kPositionLine)) << vesk.err();
  const std::string err = vesk.err();
  EXPECT_NE(err.find("vesk: NOT ARMED \u2014 missing permission\n"
                     "  input monitoring: MISSING\n"
                     "  accessibility:    granted\n"),
            std::string::npos)
      << err;
  // Setup was never completed: the first-run window opens at its first step.
  EXPECT_TRUE(vesk.waitForStderr("vesk: onboarding window at ")) << vesk.err();
  EXPECT_NE(vesk.err().find(", step 1, permissions -/ax\n"), std::string::npos) << vesk.err();

  vesk.signal(SIGINT);
  const auto status = vesk.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(postedEvents(box).empty());
}

// The control socket belongs to the simulated machine, not to the accelerometer client: with
// detection off, or a permission missing, the commands still reach the running process.
TEST(EndToEnd, TheControlSocketListensWhileNoSensorRuns) {
  for (const bool detectionOff : {true, false}) {
    SCOPED_TRACE(detectionOff ? "detection off" : "input monitoring revoked");
    Sandbox box;
    if (detectionOff) {
      fs::create_directories(box.root() / "config" / "vesk" / "defaults");
      std::ofstream(box.root() / "config" / "vesk" / "defaults" / "dev.vesk.settings.json")
          << R"({"enabled":{"bool":false}})";
    } else {
      ASSERT_EQ(box.sim({"revoke", "input"}), 0);
    }
    Child vesk(box, {VESK_BINARY}, "vesk");
    ASSERT_TRUE(vesk.started());
    ASSERT_TRUE(vesk.waitForStderr("vesk: menubar item at ")) << vesk.err();
    for (const char* command : {"tap", "type", "sleep", "wake", "haptic"}) {
      EXPECT_EQ(box.sim({command}), 0) << command;
    }
    vesk.signal(SIGTERM);
    ASSERT_TRUE(vesk.wait().has_value());
  }
}


// A second vesk takes the socket over; the first one's exit leaves the second one's socket in
// place, and the last one's exit takes it away, so vesk-sim finds nobody rather than a dead file.
TEST(EndToEnd, ANormalExitRemovesTheControlSocketOnlyWhileItIsStillItsOwn) {
  Sandbox box;
  const fs::path sock = box.simDir() / "control.sock";
  Child first(box, {VESK_BINARY}, "first");
  ASSERT_TRUE(first.waitForStderr(kPositionLine)) << first.err();
  const auto firstInode = socketFile(sock);
  ASSERT_TRUE(firstInode.has_value());

  Child second(box, {VESK_BINARY}, "second");
  ASSERT_TRUE(second.waitForStderr(kPositionLine)) << second.err();
  const auto secondInode = socketFile(sock);
  ASSERT_TRUE(secondInode.has_value());
  ASSERT_NE(*secondInode, *firstInode) << "the second vesk did not take the socket over";

  first.signal(SIGTERM);
  ASSERT_EQ(first.wait(), std::optional<int>(0)) << first.err();
  EXPECT_EQ(socketFile(sock), secondInode) << "the first vesk removed the second one's socket";
  EXPECT_EQ(box.sim({"tap"}), 0) << "the second vesk no longer listens";

  second.signal(SIGINT);
  ASSERT_EQ(second.wait(), std::optional<int>(0)) << second.err();
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock))) << "a normal exit left control.sock behind";
  EXPECT_EQ(box.sim({"tap"}), 1);
}

// A probe ends with _exit(), past the exit handlers, yet takes the socket its sensor bound with
// it. A plain file in its place beforehand shows that the probe did bind one: only a bind
// replaces that file.
TEST(EndToEnd, AProbeThatBoundTheControlSocketRemovesItWhenItEnds) {
  Sandbox box;
  const fs::path sock = box.simDir() / "control.sock";
  std::ofstream(sock) << "in the way";
  const auto r = runProbe(box, {"--sensor-props"});
  ASSERT_EQ(r.status, std::optional<int>(0)) << r.out << r.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock))) << r.err;
}

TEST(EndToEnd, CollectTapsWritesItsNoticeAndLaunchesTheApplication) {
  Sandbox box;
  const fs::path dir = box.root() / "snippets";
  Child vesk(box, {VESK_BINARY, "--collect-taps", dir.string()}, "vesk");
  ASSERT_TRUE(vesk.started());
  ASSERT_TRUE(vesk.waitForStderr(kPositionLine)) << vesk.err();
  EXPECT_EQ(vesk.err().rfind("collecting tap samples into " + dir.string() + "\n", 0), 0u) << vesk.err();
  vesk.signal(SIGTERM);
  const auto status = vesk.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

// SIGTERM at any point around a trigger: whatever was posted is a whole combination, and the
// process ends with every modifier released.
TEST(EndToEnd, QuitRightAfterAKnockLeavesNoCombinationHalfPosted) {
  struct Case {
    int signo;
    int delayMs;
  };
  // SIGHUP is what a closing terminal sends; SIGINT is Control-C.
  const Case cases[] = {{SIGTERM, 150}, {SIGTERM, 200}, {SIGTERM, 230}, {SIGTERM, 260}, {SIGTERM, 300},
                        {SIGTERM, 450}, {SIGHUP, 200},  {SIGHUP, 260},  {SIGINT, 230}};
  for (const auto [signo, delayMs] : cases) {
    SCOPED_TRACE(std::to_string(signo) + " after " + std::to_string(delayMs) + " ms");
    Sandbox box;
    Child vesk(box, {VESK_BINARY}, "vesk");
    ASSERT_TRUE(vesk.started());
    ASSERT_TRUE(vesk.waitForStderr(kPositionLine)) << vesk.err();
    std::this_thread::sleep_for(300ms);  // let the sensor deliver for a moment
    EXPECT_EQ(box.sim({"tap"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    vesk.signal(signo);
    const auto status = vesk.wait();
    ASSERT_TRUE(status.has_value()) << "vesk did not quit on the signal";
    EXPECT_EQ(*status, 0) << vesk.err();

    int downs = 0, ups = 0;
    const auto events = postedEvents(box);
    for (const auto& e : events) {
      if (e.value("type", "") == "key_down") ++downs;
      if (e.value("type", "") == "key_up") ++ups;
    }
    EXPECT_EQ(downs, ups);
    if (!events.empty()) {
      EXPECT_EQ(events.back().value("flags", -1L) & kModifierMask, 0);
    }
  }
}

// Every signal that would end the process by default goes through the same quit as SIGTERM:
// one that lands while a combination is being posted waits for it to be whole, and no key or
// modifier is left down. (`vesk 2>&1 | head -1` ends Vesk by SIGPIPE at its next line.)
TEST(EndToEnd, EverySignalThatWouldEndVeskQuitsWithNothingLeftDown) {
  for (const int signo : {SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGHUP, SIGINT, SIGTERM}) {
    SCOPED_TRACE(::strsignal(signo));
    Sandbox box;
    Child vesk(box, {VESK_BINARY}, "vesk");
    ASSERT_TRUE(vesk.started());
    ASSERT_TRUE(vesk.waitForStderr(kPositionLine)) << vesk.err();
    // Knock until the first key of a combination is down, then signal at once.
    const auto deadline = std::chrono::steady_clock::now() + kChildTimeout;
    bool down = false;
    while (!down && std::chrono::steady_clock::now() < deadline) {
      EXPECT_EQ(box.sim({"tap"}), 0);
      const auto knocked = std::chrono::steady_clock::now();
      while (!down && std::chrono::steady_clock::now() - knocked < 2s) {
        for (const auto& e : postedEvents(box)) down = down || e.value("type", "") == "key_down";
        if (!down) std::this_thread::sleep_for(1ms);
      }
    }
    ASSERT_TRUE(down) << vesk.err();
    vesk.signal(signo);
    const auto status = vesk.wait();
    ASSERT_TRUE(status.has_value()) << "vesk did not quit on the signal";
    EXPECT_EQ(*status, 0) << vesk.err();

    int downs = 0, ups = 0;
    const auto events = postedEvents(box);
    for (const auto& e : events) {
      if (e.value("type", "") == "key_down") ++downs;
      if (e.value("type", "") == "key_up") ++ups;
    }
    EXPECT_EQ(downs, ups) << readFile(box.simDir() / "events.jsonl");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().value("flags", -1L) & kModifierMask, 0) << readFile(box.simDir() / "events.jsonl");
  }
}

TEST(EndToEnd, DumpGlyphsWritesTenPlatesAndExitsZero) {
  Sandbox box;
  const fs::path dir = box.root() / "glyphs";
  Child vesk(box, {VESK_BINARY, "--dump-glyphs", dir.string(), "--sensor-cycles"}, "vesk");
  ASSERT_TRUE(vesk.started());
  const auto status = vesk.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << vesk.err();
  EXPECT_EQ(vesk.err(), "");
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    ++files;
    EXPECT_NE(vesk.out().find("wrote " + entry.path().string() + "\n"), std::string::npos) << vesk.out();
  }
  EXPECT_EQ(files, 10);
}

// Qt's own options never reach Qt (they are named as ignored, like any argument nobody
// reads), and a display that cannot be opened is said once and replaced by the offscreen
// platform: none of these may abort.
TEST(EndToEnd, QtOptionsAndAnUnopenableDisplayDoNotAbort) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> display;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-platform", "bogus"}, std::nullopt, "vesk: ignoring unknown arguments \"-platform\", \"bogus\"\n"},
      {{"--platform", "bogus"}, std::nullopt, "vesk: ignoring unknown arguments \"--platform\", \"bogus\"\n"},
      {{"-display", ":4711"}, std::nullopt, "vesk: ignoring unknown arguments \"-display\", \":4711\"\n"},
      {{}, ":4711", "vesk: cannot open display :4711; running without a display\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? *c.display : c.args[0]);
    Sandbox box;
    box.overrides["QT_QPA_PLATFORM"] = std::nullopt;
    box.overrides["DISPLAY"] = c.display;
    const fs::path dir = box.root() / "glyphs";
    std::vector<std::string> args = {VESK_BINARY, "--dump-glyphs", dir.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child vesk(box, args, "vesk");
    ASSERT_TRUE(vesk.started());
    const auto status = vesk.wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << vesk.err();
    EXPECT_EQ(vesk.err(), c.err);
    EXPECT_TRUE(fs::exists(dir) && !fs::is_empty(dir));
  }
  // The application itself comes up on the offscreen platform too.
  Sandbox box;
  box.overrides["QT_QPA_PLATFORM"] = std::nullopt;
  box.overrides["DISPLAY"] = ":4711";
  Child vesk(box, {VESK_BINARY, "-platform", "bogus"}, "vesk");
  ASSERT_TRUE(vesk.waitForStderr(kPositionLine)) << vesk.err();
  vesk.signal(SIGTERM);
  const auto status = vesk.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << vesk.err();
}

// Options that end the process before the application starts: exact line, status 2.
TEST(EndToEnd, UsageErrorsEndWithOneLineAndStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--acceptance", "--record"}, "--record needs a value\n"},
      {{"--acceptance", "--record", ""}, "--record needs a directory name, not an empty one\n"},
      {{"--acceptance", "--surface", "lap"}, "--surface and --tap-category only mean something with --record\n"},
      {{"--acceptance", "--record", "r", "--surface", "sofa"}, "--surface must be one of desk, soft, lap\n"},
  };
  for (const auto& c : cases) {
    Sandbox box;
    std::vector<std::string> args = {VESK_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child vesk(box, args, "vesk");
    ASSERT_TRUE(vesk.started());
    const auto status = vesk.wait();
    ASSERT_TRUE(status.has_value()) << c.args[0];
    EXPECT_EQ(*status, 2) << c.args[0];
    EXPECT_EQ(vesk.err(), c.err);
    EXPECT_EQ(vesk.out(), "");
  }
}

}  // namespace
