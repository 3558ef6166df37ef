// The real vesk binary as a child process against a simulated machine of its own: it starts
// headless, reports its status item, posts the default combination for a double tap, and
// quits cleanly on SIGTERM with no modifier left down.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kTimeout = 20s;
constexpr unsigned kModifierMask = 0x00FF0000;  // shift, control, option, command, fn
constexpr long kDefaultFlags = 0x1c0029;          // control + option + command, on key 41

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class Sandbox {
 public:
  Sandbox() {
    char tmpl[] = "/tmp/vesk-e2e-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ / "sim");
    fs::create_directories(root_ / "config");
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  fs::path simDir() const { return root_ / "sim"; }

  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv(*e);
      const auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars["VESK_SIM_DIR"] = simDir().string();
    vars["XDG_CONFIG_HOME"] = (root_ / "config").string();
    vars["XDG_STATE_HOME"] = (root_ / "state").string();
    vars["QT_QPA_PLATFORM"] = "offscreen";
    vars.erase("DISPLAY");
    vars.erase("WAYLAND_DISPLAY");
    return vars;
  }

 private:
  fs::path root_;
};

// A child process with standard output and standard error in files.
class Child {
 public:
  Child(const Sandbox& box, std::vector<std::string> args, const std::string& name) {
    out_ = box.root() / (name + ".out");
    err_ = box.root() / (name + ".err");
    std::vector<std::string> envText;
    for (const auto& [k, v] : box.env()) envText.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  std::string out() const { return slurp(out_); }
  std::string err() const { return slurp(err_); }

  // The exit status, or nothing when it did not end in time (it is then killed).
  std::optional<int> wait(std::chrono::milliseconds timeout = kTimeout) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int st = 0;
      const pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  void signal(int signo) { ::kill(pid_, signo); }

  bool waitForStderr(const std::string& text, std::chrono::milliseconds timeout = kTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (err().find(text) != std::string::npos) return true;
      int st = 0;
      if (!status_ && ::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      if (status_) return err().find(text) != std::string::npos;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  fs::path out_, err_;
};

int runSim(const Sandbox& box, std::vector<std::string> args) {
  args.insert(args.begin(), VESK_SIM_BINARY);
  Child sim(box, args, "sim");
  const auto st = sim.wait();
  return st.value_or(-1);
}

std::vector<nlohmann::json> postedEvents(const Sandbox& box) {
  std::vector<nlohmann::json> events;
  std::istringstream lines(slurp(box.simDir() / "events.jsonl"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) events.push_back(j);
  }
  return events;
}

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

const std::string kPositionLine = "vesk: menubar item at 0,0 size 0x0, detection on\n";

TEST(EndToEnd, DoubleTapPostsTheDefaultCombinationAndSigtermQuitsCleanly) {
  Sandbox box;
  Child vesk(box, {VESK_BINARY}, "vesk");
  ASSERT_TRUE(vesk.started());
  ASSERT_TRUE(vesk.waitForStderr(kPositionLine)) << vesk.err();

  // The sensor may still be settling when the first knocks arrive; knock again until a
  // combination comes out, within the bound.
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  bool posted = false;
  while (!posted && std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(runSim(box, {"tap"}), 0);
    for (int i = 0; i < 20 && !posted; ++i) {
      std::this_thread::sleep_for(100ms);
      posted = hasBalancedDefaultCombination(postedEvents(box));
    }
  }
  ASSERT_TRUE(posted) << slurp(box.simDir() / "events.jsonl") << vesk.err();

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
  ASSERT_EQ(runSim(box, {"revoke", "input"}), 0);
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
  for (const int delayMs : {150, 200, 230, 260, 300, 450}) {
    SCOPED_TRACE(delayMs);
    Sandbox box;
    Child vesk(box, {VESK_BINARY}, "vesk");
    ASSERT_TRUE(vesk.started());
    ASSERT_TRUE(vesk.waitForStderr(kPositionLine)) << vesk.err();
    std::this_thread::sleep_for(300ms);  // let the sensor deliver for a moment
    EXPECT_EQ(runSim(box, {"tap"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    vesk.signal(SIGTERM);
    const auto status = vesk.wait();
    ASSERT_TRUE(status.has_value()) << "vesk did not quit on SIGTERM";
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

// Options that end the process before the application starts: exact line, status 2.
TEST(EndToEnd, UsageErrorsEndWithOneLineAndStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--acceptance", "--record"}, "--record needs a value\n"},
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
