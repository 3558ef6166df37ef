// The acceptance run through the real vesk executable on a throwaway simulated machine, with
// `vesk-sim operator` standing in for the person who taps and types.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "RealProcess.hpp"
#include "format/Session.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using vesk::testing::Child;
using vesk::testing::readFile;
using vesk::testing::Sandbox;
using vesk::testing::StdoutTo;

// An upper bound for a whole run, not its expected length; a run that ends sooner is noticed
// sooner.
constexpr auto kRunTimeout = 120s;

// A sandbox whose speech tool is the simulated one.
class Machine : public Sandbox {
 public:
  // The script passes its arguments on unchanged through "$@", and exec lets the simulated tool
  // take the place of the shell instead of running as its child. The setting is stored before any
  // test body starts vesk.
  Machine() {
    const fs::path say = root() / "say";
    std::ofstream(say) << "#!/bin/sh\nexec '" << VESK_SIM_BINARY << "' say \"$@\"\n";
    fs::permissions(say, fs::perms::owner_all);
    EXPECT_EQ(sim({"set", "sayTool", say.string()}), 0);
  }
};

// The operator, listening before the run starts.
std::unique_ptr<Child> startOperator(const Machine& m, std::vector<std::string> options = {}) {
  // The fixed seed makes the operator's choices repeatable; a test's own options come after it.
  std::vector<std::string> args = {VESK_SIM_BINARY, "operator", "--seed", "1"};
  args.insert(args.end(), options.begin(), options.end());
  auto op = std::make_unique<Child>(m, args, "operator");
  // Returning before this line is printed would let a run give its first prompt with nobody
  // listening.
  EXPECT_TRUE(op->waitForOutput("operator: listening", 20s)) << op->err();
  return op;
}

// Puts the executable's path in front, where the child expects its argv[0].
std::vector<std::string> vesk(std::vector<std::string> args) {
  args.insert(args.begin(), VESK_BINARY);
  return args;
}

// Resumes one character after each hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Keeps the order and the duplicates of the marks, so callers can count them by kind.
std::vector<std::string> markKinds(const vesk::Session& s) {
  std::vector<std::string> kinds;
  for (const auto& m : s.marks()) kinds.push_back(m.kind);
  return kinds;
}

// The full passing run. Fixed report lines are compared as text, while the latency, which differs
// from run to run, is picked out with a pattern and held to its bar.
TEST(Acceptance, PassesWithASteadyOperatorAndNoRecording) {
  Machine m;
  auto op = startOperator(m);
  Child run(m, vesk({"--acceptance", "3", "4"}), "vesk");
  ASSERT_TRUE(run.started());
  const auto status = run.wait(kRunTimeout);
  ASSERT_TRUE(status.has_value()) << run.out();
  const std::string out = run.out();
  EXPECT_EQ(*status, 0) << out << run.err() << op->out();
  // One literal spans the whole phase, so a missing, repeated or reordered prompt fails it, which
  // separate searches would not notice.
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
  // The pattern needs PASS on the same line; the captured number is then checked on its own, so a
  // wrong PASS beside a large value still fails.
  ASSERT_TRUE(std::regex_search(out, p95, std::regex("latency p95 +([0-9.]+) ms   bar 250 ms   PASS"))) << out;
  EXPECT_LT(std::stod(p95[1]), 250.0);
  EXPECT_NE(out.find("  HID delivery lag    p50 "), std::string::npos) << out;
  EXPECT_NE(out.find("\n  VERDICT: PASS\n\n  Measured on the built app against the real sensor."), std::string::npos);
  EXPECT_TRUE(out.ends_with("  covered by --live-emit-probe.\n")) << out;
  // No recording: no cue, no sessions, no follow-up commands.
  EXPECT_EQ(out.find("RECORDING"), std::string::npos);
  EXPECT_EQ(out.find("vesk-capture"), std::string::npos);
  // The file's absence shows that no sound at all was played, beeps included.
  EXPECT_FALSE(fs::exists(m.simDir() / "audio.jsonl"));
  // Counts what reached the speech tool, not what was printed: one spoken "tap" for each of the
  // three prompts.
  EXPECT_EQ(count(readFile(m.simDir() / "speech.jsonl"), "\"text\":\"tap\""), 3u);
  EXPECT_EQ(run.err(), "");
  // Only an ending in time is required here; the operator's exit status is not checked.
  EXPECT_TRUE(op->wait(10s).has_value()) << "the operator stops at \"Done.\"";
}

// One miss in three gives 2/3, or 66.7 %, which is under the 98 % bar and so turns the whole
// verdict to FAIL.
TEST(Acceptance, FailsOnTheHitRateWhenTheOperatorMissesPrompts) {
  Machine m;
  // With the fixed seed this rate has to give exactly one miss in three prompts; the count at the
  // end of the test confirms it, so changing the seed or the tap count may break both
  // expectations.
  auto op = startOperator(m, {"--miss", "0.34"});
  Child run(m, vesk({"--acceptance", "3", "2"}), "vesk");
  const auto status = run.wait(kRunTimeout);
  ASSERT_TRUE(status.has_value());
  const std::string out = run.out();
  // Status 1 is a finished run with a failing verdict, apart from 2 for a refusal and 130 for a
  // run ended by a signal.
  EXPECT_EQ(*status, 1) << out << op->out();
  EXPECT_NE(out.find("  hit rate            66.7 % (2/3)   bar 98 %   FAIL\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n  VERDICT: FAIL\n"), std::string::npos) << out;
  EXPECT_EQ(count(op->out(), "missed on purpose"), 1u) << op->out();
}

// Follows one recorded run from the command line through the files on disk to the report, reading
// the sessions back with the same Session class that other code uses.
TEST(Acceptance, RecordsBothPhasesAsSessionsThatReadBack) {
  Machine m;
  auto op = startOperator(m);
  const fs::path root = m.root() / "corpus" / "holdout";
  // The root is passed with a trailing slash, yet the report is expected to name it without one.
  Child run(m, vesk({"--acceptance", "3", "4", "--record", root.string() + "/", "--surface", "soft", "--tap-category",
                     "tap_palmrest"}),
            "vesk");
  const auto status = run.wait(kRunTimeout);
  ASSERT_TRUE(status.has_value());
  const std::string out = run.out();
  EXPECT_EQ(*status, 0) << out << run.err() << op->out();

  // A holdout root gives the test split; the reader's discovery checks every session's split.
  const auto sessions = vesk::Session::discover(root, vesk::Split::test);
  // Must hold before the references below are taken. The taps session is expected first and typing
  // second.
  ASSERT_EQ(sessions.size(), 2u) << out;
  const vesk::Session& taps = sessions[0];
  const vesk::Session& typing = sessions[1];
  // The category and surface come from the options; the rest is eight digits, six digits and six
  // lowercase hex digits, joined by double underscores.
  const std::regex name("(tap_palmrest|typing)__soft__[0-9]{8}-[0-9]{6}__[0-9a-f]{6}");
  for (const auto& s : sessions) {
    EXPECT_TRUE(std::regex_match(s.directory().filename().string(), name)) << s.directory();
    EXPECT_EQ(s.meta().split, vesk::Split::test);
    EXPECT_EQ(s.meta().surface, vesk::Surface::soft);
    EXPECT_EQ(s.meta().toolVersion, "vesk acceptance 0.1.0 (detector=default)");
    // Only a lower bound, because the number of samples depends on how long the phase took.
    EXPECT_GT(s.samples().size(), 500u);
    // Recording writes no labels; the report names the vesk-label commands as a later step.
    EXPECT_TRUE(s.labels().empty());
    const std::string notes = readFile(s.directory() / "notes.md");
    EXPECT_NE(notes.find("LIVE ACCEPTANCE run of the built app: `Vesk --acceptance 3 4 --record <dir>`."),
              std::string::npos);
    EXPECT_EQ(notes.find("SURFACE WAS NOT STATED"), std::string::npos);
  }
  EXPECT_EQ(taps.meta().category, vesk::Category::tapPalmrest);
  // One expected trigger for each requested tap. The typing session expects 0, as a trigger during
  // typing is a false one.
  EXPECT_EQ(taps.meta().expectedTriggers, 3);
  EXPECT_EQ(typing.meta().category, vesk::Category::typing);
  EXPECT_EQ(typing.meta().expectedTriggers, 0);
  EXPECT_GT(typing.inputs().size(), 10u);

  const auto kinds = markKinds(taps);
  // A multiset gives the count of each kind whatever the order; the positions that matter are
  // checked separately below.
  const std::multiset<std::string> bag(kinds.begin(), kinds.end());
  EXPECT_EQ(bag.count("prompt"), 4u);  // the phase prompt and one per tap
  EXPECT_EQ(bag.count("beep"), 3u);
  // Prompts and beeps are exact because the run issues them itself, but the detector may fire more
  // than once for a tap, so triggers have only a minimum.
  EXPECT_GE(bag.count("live_trigger"), 3u);
  EXPECT_EQ(bag.count("input_tap"), 1u);
  const auto marks = taps.marks();
  // The state of input capture is recorded before the phase opens, so the "start" mark is second,
  // not first.
  EXPECT_EQ(marks.front().kind, "input_tap");
  EXPECT_EQ(marks.front().text, "active");
  EXPECT_EQ(marks[1].kind, "phase");
  EXPECT_EQ(marks[1].text, "start:tap_palmrest");
  EXPECT_EQ(marks.back().text, "end:phase 1 complete");
  for (const auto& mk : marks) {
    // Only beep marks are required to carry a group; the other kinds may leave it out.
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
  // Each session's full path has to appear three times over: when recording starts, in the list of
  // sessions, and in its verify command.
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
  // Label commands are offered for the taps only, as the typing session has no taps to label.
  EXPECT_EQ(out.find("bin/vesk-label check " + typing.directory().string()), std::string::npos);
  EXPECT_NE(out.find("  wrote "), std::string::npos);
  // The closing "wrote" line ends in the bare folder name. The "recording ->" line has the full
  // path after its arrow, so it does not match and the count stays at one.
  EXPECT_EQ(count(out, "-> " + taps.directory().filename().string() + "\n"), 1u) << out;
  // One sound for each tap and none for the typing phase.
  EXPECT_EQ(count(readFile(m.simDir() / "audio.jsonl"), "\"kind\":\"wav\""), 3u);
  EXPECT_EQ(run.err(), "");
}

// Checks that an interrupted recording is closed as a complete session: metadata readable, samples
// kept, the reason noted in both the marks and the notes, and no second phase begun.
TEST(Acceptance, SigintDuringPhaseOneSealsTheSessionAndEndsWith130) {
  Machine m;
  auto op = startOperator(m);
  // A relative root is made absolute before the first session opens.
  const fs::path cwd = m.root() / "work";
  fs::create_directories(cwd);
  Child run(m, vesk({"--acceptance", "3", "4", "--record", "corpus"}), "vesk", {StdoutTo::file, cwd});
  // At the second prompt the first phase is under way but not finished, so the signal lands while
  // a session is open.
  ASSERT_TRUE(run.waitForOutput("  tap 2/3\n", kRunTimeout)) << run.out() << run.err();
  run.signal(SIGINT);
  const auto status = run.wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 130) << run.out() << run.err();

  const fs::path root = cwd / "corpus";
  EXPECT_NE(run.out().find("RECORDING to " + root.string() + "\n"), std::string::npos) << run.out();
  // The same discovery call as for a holdout root, but this root has no such folder in its path,
  // so the sessions belong to the train split.
  const auto sessions = vesk::Session::discover(root, vesk::Split::train);
  ASSERT_EQ(sessions.size(), 1u) << "no phase 2 session";
  const auto& s = sessions[0];
  // No --tap-category was given, so this is the default category.
  EXPECT_EQ(s.meta().category, vesk::Category::tapDeck);
  EXPECT_GT(s.samples().size(), 100u);
  const auto marks = s.marks();
  // Guards the size() - 2 index below, which would wrap around on a shorter list.
  ASSERT_GE(marks.size(), 2u);
  // The explanation comes just before the end mark, so the phase mark stays the last one in the
  // session.
  EXPECT_EQ(marks[marks.size() - 2].kind, "operator_mark");
  EXPECT_EQ(marks[marks.size() - 2].text, "run cut short by SIGINT");
  EXPECT_EQ(marks.back().kind, "phase");
  EXPECT_EQ(marks.back().text, "end:aborted:SIGINT");
  EXPECT_NE(readFile(s.directory() / "notes.md").find("- ended: aborted:SIGINT"), std::string::npos);
  EXPECT_NE(readFile(s.directory() / "notes.md").find("SURFACE WAS NOT STATED and defaults to desk."), std::string::npos);

  const std::regex sealed("^\nSIGINT: sealed ([0-9]+) samples into (.+)\n$");
  std::smatch got;
  const std::string err = run.err();
  // Matches the whole of standard error, so any further message would fail the test too.
  ASSERT_TRUE(std::regex_match(err, got, sealed)) << err;
  EXPECT_EQ(got[2].str(), s.directory().string());
  // The number told to the user has to be the one stored in the metadata.
  EXPECT_EQ(std::stoll(got[1].str()), static_cast<long long>(s.meta().sampleCount));
  EXPECT_EQ(run.out().find("phase 2 of 2"), std::string::npos);
}

// A closing terminal, Control-\ or any other signal that would end the run seals the open
// session as SIGINT does.
TEST(Acceptance, EverySignalThatWouldEndTheRunSealsItsSession) {
  // Each signal gets a machine and an operator of its own, so no session or setting carries over.
  // A failed ASSERT leaves the test and skips the signals after it.
  for (const auto& [signo, name] : std::vector<std::pair<int, std::string>>{
           {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"}, {SIGALRM, "SIGALRM"}}) {
    SCOPED_TRACE(name);
    Machine m;
    auto op = startOperator(m);
    const fs::path root = m.root() / "corpus";
    Child run(m, vesk({"--acceptance", "3", "4", "--record", root.string()}), "vesk");
    ASSERT_TRUE(run.waitForOutput("  tap 2/3\n", kRunTimeout)) << run.out() << run.err();
    run.signal(signo);
    const auto status = run.wait(30s);
    ASSERT_TRUE(status.has_value());
    // The status is 130 whichever signal came, not 128 plus its number: SIGHUP, 1, would otherwise
    // give 129.
    EXPECT_EQ(*status, 130) << run.out() << run.err();
    const auto sessions = vesk::Session::discover(root);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_GT(sessions[0].samples().size(), 100u);
    // The common status does not tell the signals apart; this mark and the line on standard error
    // do.
    EXPECT_EQ(sessions[0].marks().back().text, "end:aborted:" + name);
    EXPECT_NE(run.err().find("\n" + name + ": sealed "), std::string::npos) << run.err();
  }
}

// A run ended while its speech tool is talking ends the tool too: nobody hears it speak after
// the run is gone, and nothing it writes lands after the run's end.
TEST(Acceptance, ARunEndedByASignalEndsItsSpeechTool) {
  struct Case {
    std::vector<std::string> args;
    int signo;
  };
  // Covers both ways out, with and without an open session to seal. REC is replaced by a path
  // below, since the machine's root is not known yet.
  const Case cases[] = {{{"--acceptance", "1", "0"}, SIGTERM},
                        {{"--acceptance", "1", "0"}, SIGHUP},
                        {{"--acceptance", "1", "0", "--record", "REC"}, SIGINT}};
  for (const auto& c : cases) {
    // Three arguments mean a plain run; the case with --record has five.
    SCOPED_TRACE(std::to_string(c.signo) + (c.args.size() > 3 ? " recording" : ""));
    Machine m;
    // The script appends two pids on one line: its own shell and the sleep it started. The shell
    // then waits, so both stay alive until something ends them.
    const fs::path pids = m.root() / "say.pids";
    const fs::path talk = m.root() / "talking-say";
    // Talks far longer than the run waits for it, and starts a helper of its own.
    std::ofstream(talk) << "#!/bin/sh\nsleep 600 &\necho $$ $! >> '" << pids.string() << "'\nwait\n";
    fs::permissions(talk, fs::perms::owner_all);
    ASSERT_EQ(m.sim({"set", "sayTool", talk.string()}), 0);
    std::vector<std::string> args = c.args;
    for (auto& a : args)
      if (a == "REC") a = (m.root() / "corpus").string();
    Child run(m, vesk(args), "vesk");
    // Reads the file afresh on each call and gives an empty list while the script has not written
    // it yet.
    const auto readPids = [&] {
      std::vector<pid_t> all;
      std::ifstream in(pids);
      for (long pid = 0; in >> pid;) all.push_back(static_cast<pid_t>(pid));
      return all;
    };
    // Ends whatever is left of the script when the loop body is left, also through a failed
    // ASSERT. Being declared after the machine, it is destroyed first, while the pid file can
    // still be read.
    struct KillAll {
      std::function<std::vector<pid_t>()> pids;
      ~KillAll() {
        for (const pid_t pid : pids()) ::kill(pid, SIGKILL);
      }
    } killAll{readPids};
    const auto talking = std::chrono::steady_clock::now() + kRunTimeout;
    while (readPids().size() < 2 && std::chrono::steady_clock::now() < talking) std::this_thread::sleep_for(10ms);
    // Two pids prove that the tool is talking and its helper exists; a signal sent earlier would
    // test nothing.
    ASSERT_EQ(readPids().size(), 2u) << run.out() << run.err();
    run.signal(c.signo);
    const auto status = run.wait(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 130) << run.out() << run.err();
    // Both are checked, as ending only the shell would leave its sleeping helper behind.
    for (const pid_t pid : readPids()) {
      const auto gone = std::chrono::steady_clock::now() + 20s;
      // In /proc stat the state letter stands two places after the closing bracket of the command
      // name, as in "12 (sleep) S 1". The last bracket is sought because the name may contain some
      // itself. A missing file means the process is gone, and Z means it has ended and only waits
      // to be reaped.
      const auto running = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return false;
        const auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
      };
      while (running() && std::chrono::steady_clock::now() < gone) std::this_thread::sleep_for(10ms);
      // Asks once more instead of relying on how the loop ended, which may have been the deadline.
      EXPECT_FALSE(running()) << pid << " went on talking after the run";
    }
  }
}

// Needs no operator: the run is ended as soon as its first session is open, so no tap has to be
// answered.
TEST(Acceptance, AReaderThatQuitsSealsTheSessionThroughSigpipe) {
  Machine m;
  const fs::path root = m.root() / "corpus";
  Child run(m, vesk({"--acceptance", "3", "4", "--record", root.string()}), "vesk", {StdoutTo::pipe, std::nullopt});
  ASSERT_TRUE(run.waitForOutput("  recording -> ", kRunTimeout)) << run.out() << run.err();
  // With the reading end closed, the run's next write to standard output raises SIGPIPE, which has
  // to seal the session like the other signals.
  run.closeOutput();
  const auto status = run.wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 130) << run.err();
  EXPECT_NE(run.err().find("\nSIGPIPE: sealed "), std::string::npos) << run.err();
  const auto sessions = vesk::Session::discover(root);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].marks().back().text, "end:aborted:SIGPIPE");
}

// A disk of the test's own, 1 MiB of tmpfs seen by this process and the children it starts
// only. Mounting it needs root; the mount goes with the process.
class SmallDisk {
 public:
  // The three steps depend on their order. A mount namespace of its own comes first, then every
  // mount in it is made private so that nothing spreads back to the system, and only then is the
  // tmpfs mounted. The chain stops at the first failure, so errno still belongs to that step.
  // Children have to be started after this to see the disk.
  explicit SmallDisk(const fs::path& at) : at_(at) {
    fs::create_directories(at);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") != 0) {
      why_ = std::strerror(errno);
      return;
    }
    // Set only after the mount succeeded, so the destructor never unmounts something else at that
    // path.
    mounted_ = true;
  }
  ~SmallDisk() {
    // MNT_DETACH takes the mount away even while a file on it is still open.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same path a second time.
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

  // Takes every free block, as another program filling the disk would.
  void fill() const {
    const int fd = ::open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // ASSERT returns from this function only; the calling test goes on.
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(65536, '\0');
    // Writes 65536 bytes at a time until that fails, then 32768 and so on down to 1, so that the
    // last space, too small for a large write, is taken as well.
    for (std::size_t size = block.size(); size > 0; size /= 2) {
      while (::write(fd, block.data(), size) > 0) {
      }
    }
    ::close(fd);
  }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

// Counts newlines, so a last line without one is not counted.
std::size_t linesIn(const std::string& text) { return count(text, "\n"); }

// "An encoding or write failure leaves no meta.json"; and what the run says it wrote is what the
// disk holds.
TEST(Acceptance, ARecordingOnAFullDiskSaysWhatFailedAndCountsWhatReachedTheDisk) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small disk of the test's own needs root to mount";
  Machine m;
  const fs::path root = m.root() / "corpus";
  // Declared after the machine, so it is unmounted before the machine is destroyed.
  SmallDisk disk(root);
  // Even root may be refused a mount, as in a container; the test is then skipped with the reason.
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small disk here: " << disk.why();
  auto op = startOperator(m);
  Child run(m, vesk({"--acceptance", "3", "4", "--record", root.string()}), "vesk");
  // The first session has to be open before the disk fills; otherwise the failure would come while
  // creating it, which is another case.
  ASSERT_TRUE(run.waitForOutput("  recording -> ", kRunTimeout)) << run.out() << run.err();
  disk.fill();
  const auto status = run.wait(kRunTimeout);
  // Only an ending in time is asked for; the verdict is not what this test is about.
  ASSERT_TRUE(status.has_value()) << run.out();
  const std::string out = run.out();
  const std::string err = run.err();

  // Captures the three counts and the folder name, each of which is compared with the files below.
  const std::regex wrote("  wrote ([0-9]+) samples, ([0-9]+) input events, ([0-9]+) marks -> ([^\n]+)\n");
  int sessions = 0;
  for (std::sregex_iterator it(out.begin(), out.end(), wrote), end; it != end; ++it) {
    ++sessions;
    const fs::path dir = root / (*it)[4].str();
    SCOPED_TRACE(dir);
    ASSERT_TRUE(fs::is_directory(dir));
    const auto accelBytes = fs::file_size(dir / "accel.bin");
    EXPECT_EQ(accelBytes % 28, 0u) << "whole records only";
    // A record takes 28 bytes, so a file of 2800 bytes has to be reported as 100 samples, whatever
    // number was read from the sensor.
    EXPECT_EQ(std::stoull((*it)[1].str()), accelBytes / 28) << out;
    const std::string inputs = readFile(dir / "input.jsonl");
    const std::string marks = readFile(dir / "marks.jsonl");
    EXPECT_TRUE(inputs.empty() || inputs.back() == '\n') << "whole lines only";
    EXPECT_TRUE(marks.empty() || marks.back() == '\n') << "whole lines only";
    EXPECT_EQ(std::stoull((*it)[2].str()), linesIn(inputs)) << out;
    EXPECT_EQ(std::stoull((*it)[3].str()), linesIn(marks)) << out;
    // The missing file is what marks the session as incomplete.
    EXPECT_FALSE(fs::exists(dir / "meta.json")) << "not even an empty one";
    EXPECT_NE(err.find("  could not write " + (dir / "accel.bin").string() + ": No space left on device; "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("  could not write " + (dir / "meta.json").string() +
                       ": No space left on device; the session has no meta.json\n"),
              std::string::npos)
        << err;
  }
  // Without this, a report with no "wrote" line would skip the loop and pass.
  EXPECT_EQ(sessions, 2) << out;
}

// Each case prepares a machine, runs vesk once and expects status 2, the exact messages and no
// recording folder.
TEST(Acceptance, RefusalsBeforeAnythingIsRecorded) {
  struct Case {
    // Commands for vesk-sim, run in order before vesk starts; an empty list leaves the machine as
    // it is.
    std::vector<std::vector<std::string>> machine;
    std::vector<std::string> args;
    std::string out;  // the whole standard output
    std::string err;
  };
  // Written out in full because standard output is compared as a whole, so any extra line before
  // the refusal fails too.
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
  // Two entries are not compared literally: the sensor case leaves its output empty here and is
  // matched by its beginning and end, and "vesk: NOT ARMED" is only the start of what is expected
  // on standard error.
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
    // Holds for the cases without --record as well, where no such folder was ever named.
    EXPECT_FALSE(fs::exists(m.root() / "corpus")) << "nothing is recorded";
  }
}

// Three faults that must not stop a run are put into one, and each has to leave its own trace in
// the output or the marks while the verdict stays a pass.
TEST(Acceptance, SlowAudioMissingSpeechAndLateSecureInputEachOnlyWarn) {
  Machine m;
  ASSERT_EQ(m.sim({"set", "audio", "slow"}), 0);
  // Nothing exists at this path, so the tool cannot even be started, unlike one that starts and
  // hangs.
  ASSERT_EQ(m.sim({"set", "sayTool", (m.root() / "no-such-say").string()}), 0);
  auto op = startOperator(m);
  const fs::path root = m.root() / "corpus";
  Child run(m, vesk({"--acceptance", "2", "1", "--record", root.string()}), "vesk");
  // Secure input that comes on after the start only marks the next session.
  ASSERT_TRUE(run.waitForOutput("  tap 1/2\n", kRunTimeout)) << run.out();
  // Comes after the check made before recording, which would have refused the run, and while the
  // first phase is still open.
  ASSERT_EQ(m.sim({"secure-input", "on"}), 0);
  const auto status = run.wait(kRunTimeout);
  ASSERT_TRUE(status.has_value());
  const std::string out = run.out();
  // A late beep does not change the verdict: the operator still answers every beep.
  EXPECT_EQ(*status, 0) << out << op->out();
  // Accepts a delay from 0.3 up to 0.9 seconds, as the exact figure varies, and requires the
  // warning straight after the prompt it belongs to.
  const std::regex warning(
      "  tap ([12])/2\n  !! the beep took 0\\.[3-9] s to start — audio is not keeping up, and these prompts are not "
      "trustworthy\\. Stop, fix audio, and re-record\\.\n");
  // The distance between the iterators is the number of matches, so both taps have to be warned
  // about.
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
  // Must hold before the first entries are read by index.
  ASSERT_GE(typingMarks.size(), 3u);
  EXPECT_EQ(typingMarks[0].kind, "input_tap");
  // The first session still says "active" because it was opened before secure input came on.
  EXPECT_EQ(typingMarks[0].text, "degraded");
  EXPECT_EQ(typingMarks[1].kind, "operator_mark");
  // The text is optional, so a mark without one compares as an empty string and fails instead of
  // throwing.
  EXPECT_EQ(typingMarks[1].text.value_or("").rfind("secure event input was held by another process", 0), 0u);
  // Exactly once: the typing session alone was opened under secure input.
  EXPECT_EQ(count(out, "  !! SECURE INPUT IS ON. Keystrokes are invisible to every monitor,\n"
                       "     so input.jsonl will be empty and verify will reject this\n"
                       "     session. Close whatever holds it and re-record.\n"),
            1u)
      << out;
}

// A speech tool that starts but never finishes must not hold up the run. It is given up at the
// first prompt, and the later ones are only printed.
TEST(Acceptance, SpeechThatDoesNotFinishIsCutOffAndPromptsArePrintedOnly) {
  Machine m;
  const fs::path hang = m.root() / "hang-say";
  // With exec the sleep takes the shell's place, so there is a single process to cut off.
  std::ofstream(hang) << "#!/bin/sh\nexec sleep 60\n";
  fs::permissions(hang, fs::perms::owner_all);
  ASSERT_EQ(m.sim({"set", "sayTool", hang.string()}), 0);
  // One tap and no typing time keep the run short; no operator is started, so the tap goes
  // unanswered.
  Child run(m, vesk({"--acceptance", "1", "0"}), "vesk");
  const auto status = run.wait(kRunTimeout);
  ASSERT_TRUE(status.has_value());
  const std::string out = run.out();
  EXPECT_EQ(*status, 1) << out;  // nobody heard a prompt
  EXPECT_NE(out.find("Phase one. 1 double taps.\n  (speech stalled; carrying on with printed prompts only)\n"
                     "  tap 1/1\ntap\n"),
            std::string::npos)
      << out;
  // Three more prompts follow the first, yet the notice appears once, which shows that the tool
  // was not tried again for each of them.
  EXPECT_EQ(count(out, "speech stalled"), 1u);
  // Zero seconds is a valid length: the second phase still announces itself and closes.
  EXPECT_NE(out.find("Phase two. Type normally for 0 seconds.\nDone.\n"), std::string::npos) << out;
}

}  // namespace
