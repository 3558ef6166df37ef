// The acceptance run through the real vesk executable on a throwaway simulated machine, with
// `vesk-sim operator` standing in for the person who taps and types.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "format/Session.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kRunTimeout = 120s;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class Machine {
 public:
  Machine() {
    char tmpl[] = "/tmp/vesk-acceptance-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(simDir());
    fs::create_directories(root_ / "config");
    // The speech tool of this machine is the simulated one.
    const fs::path say = root_ / "say";
    std::ofstream(say) << "#!/bin/sh\nexec '" << VESK_SIM_BINARY << "' say \"$@\"\n";
    fs::permissions(say, fs::perms::owner_all);
    EXPECT_EQ(sim({"set", "sayTool", say.string()}), 0);
  }
  ~Machine() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  fs::path simDir() const { return root_ / "sim"; }

  std::vector<std::string> env() const {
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
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
  }

  int sim(std::vector<std::string> args) const;

 private:
  fs::path root_;
};

struct Setup {
  bool pipeOutput;
  std::optional<fs::path> cwd;
};

// A child process with standard error in a file and standard output in a file or a pipe.
class Child {
 public:

  Child(const Machine& m, std::vector<std::string> args, const std::string& name, Setup setup = {false, std::nullopt}) {
    out_ = m.root() / (name + ".out");
    err_ = m.root() / (name + ".err");
    std::vector<std::string> envText = m.env();
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (setup.pipeOutput && ::pipe2(fds, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
      pipeRead_ = fds[0];
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (setup.cwd) posix_spawn_file_actions_addchdir_np(&actions, setup.cwd->c_str());
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (fds[1] >= 0) ::close(fds[1]);
    if (rc != 0) pid_ = -1;
  }
  ~Child() {
    if (pipeRead_ >= 0) ::close(pipeRead_);
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  std::string out() const { return pipeRead_ >= 0 || piped_ ? piped_text_ : slurp(out_); }
  std::string err() const { return slurp(err_); }
  void signal(int signo) const { ::kill(pid_, signo); }

  bool ended() {
    if (status_) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_.has_value();
  }

  std::optional<int> wait(std::chrono::milliseconds timeout = kRunTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return status_;
  }

  // Waits until standard output holds `text` (or the child ended).
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = kRunTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      readPipe();
      if (out().find(text) != std::string::npos) return true;
      if (ended()) {
        readPipe();
        return out().find(text) != std::string::npos;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The reader of a piped standard output goes away.
  void closeOutput() {
    readPipe();
    if (pipeRead_ >= 0) ::close(pipeRead_);
    pipeRead_ = -1;
    piped_ = true;
  }

 private:
  void readPipe() {
    if (pipeRead_ < 0) return;
    piped_ = true;
    pollfd p{pipeRead_, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      char buf[4096];
      const ssize_t n = ::read(pipeRead_, buf, sizeof buf);
      if (n <= 0) break;
      piped_text_.append(buf, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
  fs::path out_, err_;
  int pipeRead_ = -1;
  bool piped_ = false;
  std::string piped_text_;
};

int Machine::sim(std::vector<std::string> args) const {
  args.insert(args.begin(), VESK_SIM_BINARY);
  Child c(*this, args, "sim");
  return c.wait(20s).value_or(-1);
}

// The operator, listening before the run starts.
std::unique_ptr<Child> startOperator(const Machine& m, std::vector<std::string> options = {}) {
  std::vector<std::string> args = {VESK_SIM_BINARY, "operator", "--seed", "1"};
  args.insert(args.end(), options.begin(), options.end());
  auto op = std::make_unique<Child>(m, args, "operator");
  EXPECT_TRUE(op->waitForOutput("operator: listening", 20s)) << op->err();
  return op;
}

std::vector<std::string> vesk(std::vector<std::string> args) {
  args.insert(args.begin(), VESK_BINARY);
  return args;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<std::string> markKinds(const vesk::Session& s) {
  std::vector<std::string> kinds;
  for (const auto& m : s.marks()) kinds.push_back(m.kind);
  return kinds;
}

TEST(Acceptance, PassesWithASteadyOperatorAndNoRecording) {
  Machine m;
  auto op = startOperator(m);
  Child run(m, vesk({"--acceptance", "3", "4"}), "vesk");
  ASSERT_TRUE(run.started());
  const auto status = run.wait();
  ASSERT_TRUE(status.has_value()) << run.out();
  const std::string out = run.out();
  EXPECT_EQ(*status, 0) << out << run.err() << op->out();
  EXPECT_NE(out.find("\nLIVE ACCEPTANCE — phase 1 of 2: 3 deliberate double-taps\n"
                     "  Wait for each prompt, then double-tap the chassis. Hands off between.\n"
                     "Phase one. 3 double taps.\n"
                     "  tap 1/3\ntap\n  tap 2/3\ntap\n  tap 3/3\ntap\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nLIVE ACCEPTANCE — phase 2 of 2: type for 4 s\n"
                     "  Real prose, normal speed and force. No deliberate taps.\n"
                     "Phase two. Type normally for 4 seconds.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  0 s left, false triggers so far: 0\nDone.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  hit rate            100.0 % (3/3)   bar 98 %   PASS\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  false triggers      0 in 4 s of typing   bar 0   PASS\n"), std::string::npos) << out;
  std::smatch p95;
  ASSERT_TRUE(std::regex_search(out, p95, std::regex("latency p95 +([0-9.]+) ms   bar 250 ms   PASS"))) << out;
  EXPECT_LT(std::stod(p95[1]), 250.0);
  EXPECT_NE(out.find("  HID delivery lag    p50 "), std::string::npos) << out;
  EXPECT_NE(out.find("\n  VERDICT: PASS\n\n  Measured on the built app against the real sensor."), std::string::npos);
  EXPECT_TRUE(out.ends_with("  covered by --live-emit-probe.\n")) << out;
  // No recording: no cue, no sessions, no follow-up commands.
  EXPECT_EQ(out.find("RECORDING"), std::string::npos);
  EXPECT_EQ(out.find("vesk-capture"), std::string::npos);
  EXPECT_FALSE(fs::exists(m.simDir() / "audio.jsonl"));
  EXPECT_EQ(count(slurp(m.simDir() / "speech.jsonl"), "\"text\":\"tap\""), 3u);
  EXPECT_EQ(run.err(), "");
  EXPECT_TRUE(op->wait(10s).has_value()) << "the operator stops at \"Done.\"";
}

TEST(Acceptance, FailsOnTheHitRateWhenTheOperatorMissesPrompts) {
  Machine m;
  auto op = startOperator(m, {"--miss", "0.34"});
  Child run(m, vesk({"--acceptance", "3", "2"}), "vesk");
  const auto status = run.wait();
  ASSERT_TRUE(status.has_value());
  const std::string out = run.out();
  EXPECT_EQ(*status, 1) << out << op->out();
  EXPECT_NE(out.find("  hit rate            66.7 % (2/3)   bar 98 %   FAIL\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n  VERDICT: FAIL\n"), std::string::npos) << out;
  EXPECT_EQ(count(op->out(), "missed on purpose"), 1u) << op->out();
}

TEST(Acceptance, RecordsBothPhasesAsSessionsThatReadBack) {
  Machine m;
  auto op = startOperator(m);
  const fs::path root = m.root() / "corpus" / "holdout";
  Child run(m, vesk({"--acceptance", "3", "4", "--record", root.string() + "/", "--surface", "soft", "--tap-category",
                     "tap_palmrest"}),
            "vesk");
  const auto status = run.wait();
  ASSERT_TRUE(status.has_value());
  const std::string out = run.out();
  EXPECT_EQ(*status, 0) << out << run.err() << op->out();

  // A holdout root gives the test split; the reader's discovery checks every session's split.
  const auto sessions = vesk::Session::discover(root, vesk::Split::test);
  ASSERT_EQ(sessions.size(), 2u) << out;
  const vesk::Session& taps = sessions[0];
  const vesk::Session& typing = sessions[1];
  const std::regex name("(tap_palmrest|typing)__soft__[0-9]{8}-[0-9]{6}__[0-9a-f]{6}");
  for (const auto& s : sessions) {
    EXPECT_TRUE(std::regex_match(s.directory().filename().string(), name)) << s.directory();
    EXPECT_EQ(s.meta().split, vesk::Split::test);
    EXPECT_EQ(s.meta().surface, vesk::Surface::soft);
    EXPECT_EQ(s.meta().toolVersion, "vesk acceptance 0.1.0 (detector=default)");
    EXPECT_GT(s.samples().size(), 500u);
    EXPECT_TRUE(s.labels().empty());
    const std::string notes = slurp(s.directory() / "notes.md");
    EXPECT_NE(notes.find("LIVE ACCEPTANCE run of the built app: `Vesk --acceptance 3 4 --record <dir>`."),
              std::string::npos);
    EXPECT_EQ(notes.find("SURFACE WAS NOT STATED"), std::string::npos);
  }
  EXPECT_EQ(taps.meta().category, vesk::Category::tapPalmrest);
  EXPECT_EQ(taps.meta().expectedTriggers, 3);
  EXPECT_EQ(typing.meta().category, vesk::Category::typing);
  EXPECT_EQ(typing.meta().expectedTriggers, 0);
  EXPECT_GT(typing.inputs().size(), 10u);

  const auto kinds = markKinds(taps);
  const std::multiset<std::string> bag(kinds.begin(), kinds.end());
  EXPECT_EQ(bag.count("prompt"), 4u);  // the phase prompt and one per tap
  EXPECT_EQ(bag.count("beep"), 3u);
  EXPECT_GE(bag.count("live_trigger"), 3u);
  EXPECT_EQ(bag.count("input_tap"), 1u);
  const auto marks = taps.marks();
  EXPECT_EQ(marks.front().kind, "input_tap");
  EXPECT_EQ(marks.front().text, "active");
  EXPECT_EQ(marks[1].kind, "phase");
  EXPECT_EQ(marks[1].text, "start:tap_palmrest");
  EXPECT_EQ(marks.back().text, "end:phase 1 complete");
  for (const auto& mk : marks) {
    if (mk.kind == "beep") {
      EXPECT_TRUE(mk.group.has_value());
    }
  }
  const auto typingMarks = typing.marks();
  EXPECT_EQ(typingMarks[1].text, "start:typing");
  EXPECT_EQ(typingMarks.back().text, "end:phase 2 complete");

  // The report names both sessions and how to re-grade them.
  EXPECT_NE(out.find("\nRECORDING to " + root.string() + "\n  category tap_palmrest for the taps, typing for phase 2,\n"
                     "  surface soft\n  WEAR HEADPHONES"),
            std::string::npos)
      << out;
  for (const auto& s : sessions) {
    const std::string dir = s.directory().string();
    EXPECT_NE(out.find("  recording -> " + dir + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n    " + dir + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    bin/vesk-capture verify " + dir + "\n"), std::string::npos) << out;
  }
  EXPECT_NE(out.find("    bin/vesk-label check " + taps.directory().string() + "\n    bin/vesk-label run   " +
                     taps.directory().string() + "\n    bin/vesk-score run --data "),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("bin/vesk-label check " + typing.directory().string()), std::string::npos);
  EXPECT_NE(out.find("  wrote "), std::string::npos);
  EXPECT_EQ(count(out, "-> " + taps.directory().filename().string() + "\n"), 1u) << out;
  EXPECT_EQ(count(slurp(m.simDir() / "audio.jsonl"), "\"kind\":\"wav\""), 3u);
  EXPECT_EQ(run.err(), "");
}

TEST(Acceptance, SigintDuringPhaseOneSealsTheSessionAndEndsWith130) {
  Machine m;
  auto op = startOperator(m);
  // A relative root is made absolute before the first session opens.
  const fs::path cwd = m.root() / "work";
  fs::create_directories(cwd);
  Child run(m, vesk({"--acceptance", "3", "4", "--record", "corpus"}), "vesk", {false, cwd});
  ASSERT_TRUE(run.waitForOutput("  tap 2/3\n")) << run.out() << run.err();
  run.signal(SIGINT);
  const auto status = run.wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 130) << run.out() << run.err();

  const fs::path root = cwd / "corpus";
  EXPECT_NE(run.out().find("RECORDING to " + root.string() + "\n"), std::string::npos) << run.out();
  const auto sessions = vesk::Session::discover(root, vesk::Split::train);
  ASSERT_EQ(sessions.size(), 1u) << "no phase 2 session";
  const auto& s = sessions[0];
  EXPECT_EQ(s.meta().category, vesk::Category::tapDeck);
  EXPECT_GT(s.samples().size(), 100u);
  const auto marks = s.marks();
  ASSERT_GE(marks.size(), 2u);
  EXPECT_EQ(marks[marks.size() - 2].kind, "operator_mark");
  EXPECT_EQ(marks[marks.size() - 2].text, "run cut short by SIGINT");
  EXPECT_EQ(marks.back().kind, "phase");
  EXPECT_EQ(marks.back().text, "end:aborted:SIGINT");
  EXPECT_NE(slurp(s.directory() / "notes.md").find("- ended: aborted:SIGINT"), std::string::npos);
  EXPECT_NE(slurp(s.directory() / "notes.md").find("SURFACE WAS NOT STATED and defaults to desk."), std::string::npos);

  const std::regex sealed("^\nSIGINT: sealed ([0-9]+) samples into (.+)\n$");
  std::smatch got;
  const std::string err = run.err();
  ASSERT_TRUE(std::regex_match(err, got, sealed)) << err;
  EXPECT_EQ(got[2].str(), s.directory().string());
  EXPECT_EQ(std::stoll(got[1].str()), static_cast<long long>(s.meta().sampleCount));
  EXPECT_EQ(run.out().find("phase 2 of 2"), std::string::npos);
}

TEST(Acceptance, AReaderThatQuitsSealsTheSessionThroughSigpipe) {
  Machine m;
  const fs::path root = m.root() / "corpus";
  Child run(m, vesk({"--acceptance", "3", "4", "--record", root.string()}), "vesk", {true, std::nullopt});
  ASSERT_TRUE(run.waitForOutput("  recording -> ")) << run.out() << run.err();
  run.closeOutput();
  const auto status = run.wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 130) << run.err();
  EXPECT_NE(run.err().find("\nSIGPIPE: sealed "), std::string::npos) << run.err();
  const auto sessions = vesk::Session::discover(root);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].marks().back().text, "end:aborted:SIGPIPE");
}

TEST(Acceptance, RefusalsBeforeAnythingIsRecorded) {
  struct Case {
    std::vector<std::vector<std::string>> machine;
    std::vector<std::string> args;
    std::string out;  // the whole standard output
    std::string err;
  };
  const std::string secure =
      "\n!! SECURE INPUT IS ON, so no keyboard event reaches any monitor.\n"
      "   input.jsonl would come out empty and verify would reject the\n"
      "   typing session as unusable for false-positive scoring — after\n"
      "   you had already typed for the full phase. Refusing to record.\n"
      "   Unlock the screen and quit whatever holds it (a focused password\n"
      "   field is the usual cause), then re-run. Drop --record to run\n"
      "   the test without keeping a recording.\n";
  const std::string noAudio =
      "\n!! NO USABLE AUDIO OUTPUT, so the beep cue cannot sound.\n"
      "   Ground truth in a recording is anchored to those beeps, so this\n"
      "   run would write labels against cues nobody heard. Refusing to\n"
      "   record. Fix audio output, or drop --record to run without one.\n";
  const std::vector<Case> cases = {
      {{{"secure-input", "on"}}, {"--acceptance", "3", "4", "--record", "REC"}, secure, ""},
      {{{"set", "audio", "absent"}}, {"--acceptance", "3", "4", "--record", "REC"}, noAudio, ""},
      {{{"revoke", "input"}},
       {"--acceptance", "3", "4", "--record", "REC"},
       "not armed: needsPermission. Grant Input Monitoring to this binary.\n",
       "vesk: NOT ARMED"},
      {{{"sensor", "absent"}}, {"--acceptance", "3", "4"}, "", ""},
      {{}, {"--acceptance", "0", "4"}, "", "--acceptance needs a tap count of at least 1\n"},
      {{}, {"--acceptance", "3", "-2"}, "", "--acceptance needs typing seconds from 0 to 9223372036854774784\n"},
  };
  for (const auto& c : cases) {
    Machine m;
    for (const auto& command : c.machine) ASSERT_EQ(m.sim(command), 0);
    std::vector<std::string> args = c.args;
    for (auto& a : args)
      if (a == "REC") a = (m.root() / "corpus").string();
    Child run(m, vesk(args), "vesk");
    const auto status = run.wait(60s);
    ASSERT_TRUE(status.has_value()) << c.args[1];
    EXPECT_EQ(*status, 2) << run.out() << run.err();
    if (c.machine.size() == 1 && c.machine[0][0] == "sensor") {
      // The sensor's own reason follows the case name.
      EXPECT_EQ(run.out().rfind("not armed: sensorLost(\"", 0), 0u) << run.out();
      EXPECT_TRUE(run.out().ends_with("\"). Grant Input Monitoring to this binary.\n")) << run.out();
    } else {
      EXPECT_EQ(run.out(), c.out);
    }
    // The engine's own report of a missing permission goes to standard error.
    if (c.err == "vesk: NOT ARMED") {
      EXPECT_EQ(run.err().rfind(c.err, 0), 0u) << run.err();
    } else {
      EXPECT_EQ(run.err(), c.err);
    }
    EXPECT_FALSE(fs::exists(m.root() / "corpus")) << "nothing is recorded";
  }
}

TEST(Acceptance, SlowAudioMissingSpeechAndLateSecureInputEachOnlyWarn) {
  Machine m;
  ASSERT_EQ(m.sim({"set", "audio", "slow"}), 0);
  ASSERT_EQ(m.sim({"set", "sayTool", (m.root() / "no-such-say").string()}), 0);
  auto op = startOperator(m);
  const fs::path root = m.root() / "corpus";
  Child run(m, vesk({"--acceptance", "2", "1", "--record", root.string()}), "vesk");
  // Secure input that comes on after the start only marks the next session.
  ASSERT_TRUE(run.waitForOutput("  tap 1/2\n")) << run.out();
  ASSERT_EQ(m.sim({"secure-input", "on"}), 0);
  const auto status = run.wait();
  ASSERT_TRUE(status.has_value());
  const std::string out = run.out();
  // A late beep does not change the verdict: the operator still answers every beep.
  EXPECT_EQ(*status, 0) << out << op->out();
  const std::regex warning(
      "  tap ([12])/2\n  !! the beep took 0\\.[3-9] s to start — audio is not keeping up, and these prompts are not "
      "trustworthy\\. Stop, fix audio, and re-record\\.\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), warning), std::sregex_iterator()), 2) << out;
  // The prompts are printed; nothing says speech stalled, since it never started.
  EXPECT_NE(out.find("Phase one. 2 double taps.\n"), std::string::npos);
  EXPECT_NE(out.find("Phase two. Type normally for 1 seconds.\n"), std::string::npos);
  EXPECT_NE(out.find("Done.\n"), std::string::npos);
  EXPECT_EQ(out.find("speech stalled"), std::string::npos);
  // Nobody was told to type: the typing session has no input, and the run says so.
  EXPECT_NE(out.find(" 0 input events, "), std::string::npos) << out;
  EXPECT_NE(out.find("  NOTE: no keyboard or trackpad events landed in that session, so\n"
                     "        `vesk-capture verify` will fail it: the gate cannot be replayed.\n"),
            std::string::npos)
      << out;
  EXPECT_FALSE(fs::exists(m.simDir() / "speech.jsonl"));
  const auto sessions = vesk::Session::discover(root);
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].marks().front().text, "active");
  const auto typingMarks = sessions[1].marks();
  ASSERT_GE(typingMarks.size(), 3u);
  EXPECT_EQ(typingMarks[0].kind, "input_tap");
  EXPECT_EQ(typingMarks[0].text, "degraded");
  EXPECT_EQ(typingMarks[1].kind, "operator_mark");
  EXPECT_EQ(typingMarks[1].text.value_or("").rfind("secure event input was held by another process", 0), 0u);
  EXPECT_EQ(count(out, "  !! SECURE INPUT IS ON. Keystrokes are invisible to every monitor,\n"
                       "     so input.jsonl will be empty and verify will reject this\n"
                       "     session. Close whatever holds it and re-record.\n"),
            1u)
      << out;
}

TEST(Acceptance, SpeechThatDoesNotFinishIsCutOffAndPromptsArePrintedOnly) {
  Machine m;
  const fs::path hang = m.root() / "hang-say";
  std::ofstream(hang) << "#!/bin/sh\nexec sleep 60\n";
  fs::permissions(hang, fs::perms::owner_all);
  ASSERT_EQ(m.sim({"set", "sayTool", hang.string()}), 0);
  Child run(m, vesk({"--acceptance", "1", "0"}), "vesk");
  const auto status = run.wait();
  ASSERT_TRUE(status.has_value());
  const std::string out = run.out();
  EXPECT_EQ(*status, 1) << out;  // nobody heard a prompt
  EXPECT_NE(out.find("Phase one. 1 double taps.\n  (speech stalled; carrying on with printed prompts only)\n"
                     "  tap 1/1\ntap\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(count(out, "speech stalled"), 1u);
  EXPECT_NE(out.find("Phase two. Type normally for 0 seconds.\nDone.\n"), std::string::npos) << out;
}

}  // namespace
