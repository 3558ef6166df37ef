// The acceptance cue's beep bytes and playback timing, and the abort handling's install and
// sealing, each in a process of its own where it ends the process.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "TestFiles.hpp"
#include "core/Types.hpp"
#include "diagnostics/AcceptanceAbort.hpp"
#include "diagnostics/AcceptanceCue.hpp"
#include "format/AcceptanceRecorder.hpp"
#include "format/Session.hpp"
#include "platform/EndingSignals.hpp"
#include "sim/SimMachine.hpp"

namespace {

using vesk::AcceptanceCue;
using vesk::testing::readFile;
using vesk::testing::TempDir;

// Little-endian, as WAV stores its numbers. The top byte is widened to unsigned first, because
// shifting a byte of 128 or more by 24 would not fit a signed int. The caller must make sure that
// four bytes exist at this offset.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
// Samples are 16-bit and follow a 44-byte header, so sample 3086 starts at byte 6216, the last two
// of 6218.
std::int16_t sample(const std::vector<std::uint8_t>& b, std::size_t i) {
  return static_cast<std::int16_t>(u16(b, 44 + 2 * i));
}
std::string text(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
}

// 70 ms at 44100 Hz make 3087 samples, or 6174 data bytes, and the 44-byte header brings the file
// to 6218. The RIFF length leaves out its own first 8 bytes, which gives 36 + 6174.
TEST(AcceptanceCue, TheBeepIsACanonicalWavOf3087Samples) {
  const auto b = AcceptanceCue::tone(1000, 70, 44100);
  // Stops the test on a wrong size, because the helpers below index without a bounds check.
  ASSERT_EQ(b.size(), 6218u);
  EXPECT_EQ(text(b, 0), "RIFF");
  EXPECT_EQ(u32(b, 4), 36u + 6174u);
  EXPECT_EQ(text(b, 8), "WAVE");
  EXPECT_EQ(text(b, 12), "fmt ");
  EXPECT_EQ(u32(b, 16), 16u);
  EXPECT_EQ(u16(b, 20), 1);
  EXPECT_EQ(u16(b, 22), 1);
  EXPECT_EQ(u32(b, 24), 44100u);
  // Bytes per second: 44100 frames of one channel at 2 bytes. The next field is the 2 bytes of one
  // frame.
  EXPECT_EQ(u32(b, 28), 88200u);
  EXPECT_EQ(u16(b, 32), 2);
  EXPECT_EQ(u16(b, 34), 16);
  EXPECT_EQ(text(b, 36), "data");
  EXPECT_EQ(u32(b, 40), 6174u);

  // Fade in from gain 0; the last sample sits at gain 1/220.5.
  EXPECT_EQ(sample(b, 0), 0);
  // The fade lasts 220.5 samples, 5 ms. Fading in counts from 0, fading out counts the samples
  // left including this one, so the end has gain 1/220.5 and not 0. Here that gives about -19.3,
  // stored as -19 because the conversion cuts toward zero.
  const double last = std::sin(2 * std::numbers::pi * 1000 * 3086 / 44100) * (1 / 220.5) * 30000;
  EXPECT_EQ(sample(b, 3086), static_cast<std::int16_t>(std::trunc(last)));
  // Full gain in the middle.
  const double mid = std::sin(2 * std::numbers::pi * 1000 * 1000 / 44100) * 30000;
  // Sample 1000 lies between the fades, which end at 220.5 and begin again at 2866.5.
  EXPECT_EQ(sample(b, 1000), static_cast<std::int16_t>(std::trunc(mid)));
  int peak = 0;
  for (std::size_t i = 0; i < 3087; ++i) peak = std::max(peak, std::abs(static_cast<int>(sample(b, i))));
  // The lower bound of the peak check rules out a tone that stays too quiet, the upper one
  // anything above the 30000 amplitude.
  EXPECT_LE(peak, 30000);
  EXPECT_GT(peak, 29000);
}

TEST(AcceptanceCue, AToneTooShortForOneSampleStillHasOneSilentSample) {
  const auto b = AcceptanceCue::tone(1000, 0, 44100);
  ASSERT_EQ(b.size(), 46u);
  EXPECT_EQ(u32(b, 40), 2u);
  EXPECT_EQ(sample(b, 0), 0);
  // 1 ms at 999 Hz is 0.999 of a sample and is also raised to one, giving 44 + 2 bytes.
  EXPECT_EQ(AcceptanceCue::tone(440, 1, 999).size(), 46u);
}

// Gives each test a simulated machine in its own temporary directory, found through the
// environment variable. The variable must be set before a cue is constructed or the machine state
// is read.
class CueOnMachine : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("VESK_SIM_DIR", dir.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("VESK_SIM_DIR"); }
  // Reads the state, changes one field and writes it back, so the other settings of the machine
  // survive.
  void setAudio(const std::string& mode) {
    auto s = vesk::platform::readMachine();
    s.audio = mode;
    ASSERT_TRUE(vesk::platform::writeMachine(s));
  }
  TempDir dir;
};

TEST_F(CueOnMachine, PlayTimesTheStartAndMarksASlowOneUnreliable) {
  AcceptanceCue present(0.35f);
  ASSERT_TRUE(present.hasPlayer());
  EXPECT_LT(present.play(), AcceptanceCue::unreliableStartSeconds);
  EXPECT_FALSE(present.unreliable());
  // The simulated player leaves the bytes it was given in last.wav; the size matches the 70 ms
  // beep checked above.
  EXPECT_EQ(readFile(dir / "last.wav").size(), 6218u);

  setAudio("slow");
  // A new cue is built after the change of mode, so that it meets the slow player from its first
  // play.
  AcceptanceCue slow(0.35f);
  const double took = slow.play();
  EXPECT_GE(took, 0.3);
  EXPECT_TRUE(slow.unreliable());
  setAudio("present");
  // The player is quick again, but the same object keeps its mark: one slow start already casts
  // doubt on the cue times of the run.
  slow.play();
  EXPECT_TRUE(slow.unreliable()) << "once unreliable, always";

  setAudio("absent");
  AcceptanceCue none(0.35f);
  EXPECT_FALSE(none.hasPlayer());
  // Without a player nothing is timed; the 0 returned must not be taken for a measured start, so
  // hasPlayer has to be asked separately.
  EXPECT_EQ(none.play(), 0);
  EXPECT_FALSE(none.unreliable());
}

// The count belongs to the whole process and must start at 0 here. The other tests call install
// inside death-test children, which leaves this process untouched. The second install must not add
// handlers again.
TEST(AcceptanceAbort, InstallsAHandlerForEverySignalThatWouldEndTheRunOnce) {
  EXPECT_EQ(vesk::AcceptanceAbort::sourceCount(), 0u);
  vesk::AcceptanceAbort::install();
  vesk::AcceptanceAbort::install();
  EXPECT_EQ(vesk::AcceptanceAbort::sourceCount(), vesk::platform::endingSignals().size());
  for (const int signo : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
    struct sigaction now {};
    // A null new action makes sigaction report the current handler without changing it.
    ASSERT_EQ(::sigaction(signo, nullptr, &now), 0);
    EXPECT_NE(now.sa_handler, SIG_DFL) << ::strsignal(signo);
    EXPECT_NE(now.sa_handler, SIG_IGN) << ::strsignal(signo);
  }
}

// Builds a recorder whose clock counts nanoseconds from its own epoch. The lambda holds epoch by
// value because it lives on in the recorder after this function returns.
std::shared_ptr<vesk::AcceptanceRecorder> recorderIn(const std::filesystem::path& root) {
  vesk::AcceptanceRecorder::Options options{root, vesk::Category::tapDeck, vesk::Surface::desk, vesk::Split::train,
                                            3, "notes", "vesk acceptance 0.1.0 (detector=default)", 1250};
  const std::int64_t epoch = vesk::MachClock::nowNanos();
  return std::make_shared<vesk::AcceptanceRecorder>(options, epoch, 0,
                                                    [epoch] { return vesk::MachClock::nowNanos() - epoch; });
}

// Sealing must leave exactly one session whose last two marks are the operator's note and then the
// aborted end phase, both naming the signal. The size check comes first because marks.size() - 2
// would wrap around on a shorter list.
void expectSealed(const std::filesystem::path& root, const std::string& name) {
  const auto sessions = vesk::Session::discover(root);
  ASSERT_EQ(sessions.size(), 1u);
  const auto marks = sessions[0].marks();
  ASSERT_GE(marks.size(), 2u);
  EXPECT_EQ(marks[marks.size() - 2].kind, "operator_mark");
  EXPECT_EQ(marks[marks.size() - 2].text, "run cut short by " + name);
  EXPECT_EQ(marks.back().kind, "phase");
  EXPECT_EQ(marks.back().text, "end:aborted:" + name);
}

// Each death test runs in a fresh process of this binary, which makes its own temporary
// directory; the parent's is handed to it through the environment.
class AcceptanceAbortDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In this style the child starts the binary again and runs SetUp a second time, so it would
    // make a directory of its own if the variable did not hand it the parent's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* inherited = std::getenv("VESK_ABORT_TEST_DIR")) {
      base = inherited;
    } else {
      own = std::make_unique<TempDir>();
      base = own->path();
      ::setenv("VESK_ABORT_TEST_DIR", base.c_str(), 1);
    }
  }
  void TearDown() override {
    // Only the process that made the directory clears the variable. Left in place, it would point
    // the next test at a directory that is already deleted.
    if (own) ::unsetenv("VESK_ABORT_TEST_DIR");
  }
  std::filesystem::path operator/(const std::string& name) const { return base / name; }
  std::unique_ptr<TempDir> own;
  std::filesystem::path base;
};

// The exit code is 130 for every signal here, not 128 plus its number, and it is a normal exit: a
// process killed by the signal itself would not match ExitedWithCode.
TEST_F(AcceptanceAbortDeathTest, EachSignalSealsTheRegisteredSessionAndEndsWith130) {
  for (const auto& [signo, name] : std::vector<std::pair<int, std::string>>{{SIGINT, "SIGINT"},
                                                                           {SIGTERM, "SIGTERM"},
                                                                           {SIGPIPE, "SIGPIPE"},
                                                                           {SIGHUP, "SIGHUP"},
                                                                           {SIGQUIT, "SIGQUIT"},
                                                                           {SIGUSR1, "SIGUSR1"},
                                                                           {SIGUSR2, "SIGUSR2"},
                                                                           {SIGALRM, "SIGALRM"},
                                                                           {SIGRTMIN + 2, "SIGRTMIN+2"}}) {
    const auto root = *this / name;
    // Each signal gets its own directory, so that discover finds one session. The directory may
    // exist already, because the restarted child goes through this loop from the beginning.
    std::filesystem::create_directories(root);
    // "SIGRTMIN+2" in a regular expression.
    const auto quoted = [](const std::string& text) { return std::regex_replace(text, std::regex("[+]"), "\\+"); };
    // raise may return before the abort handling has finished, so the child then pauses without
    // end and can leave only through that handling. The recorder is stored under the lock because
    // the handling works on the same slot. The pattern expects the message on a new line, with the
    // sample count and the session path.
    EXPECT_EXIT(
        {
          auto recorder = recorderIn(root);
          vesk::AcceptanceAbort::install();
          {
            std::lock_guard guard(vesk::AcceptanceAbort::lock());
            vesk::AcceptanceAbort::recorder() = recorder;
          }
          ::raise(signo);
          for (;;) ::pause();
        },
        ::testing::ExitedWithCode(130),
        "\n" + quoted(name) + ": sealed [0-9]+ samples into " + quoted(root.string()) + "/tap_deck__desk__");
    // Runs in the parent after the child has gone, so it checks what really reached the disk.
    expectSealed(root, name);
  }
}

// No recorder is registered, so there is nothing to seal: the exit code stays 130 and the pattern
// demands an empty standard error.
TEST_F(AcceptanceAbortDeathTest, ASignalBetweenSessionsEndsSilently) {
  EXPECT_EXIT(
      {
        vesk::AcceptanceAbort::install();
        ::raise(SIGTERM);
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(130), "^$");
}

TEST_F(AcceptanceAbortDeathTest, ASignalWhileTheRunFinishesASessionWaitsForTheFiles) {
  const auto root = base;
  // hold comes before the signal and delays the exit until release. The 300 ms wait gives a
  // premature exit time to show itself. "finished" must appear and "released" must not: release
  // has to end the process with 130 before the last print and the exit with 0 are reached.
  EXPECT_EXIT(
      {
        auto recorder = recorderIn(root);
        vesk::AcceptanceAbort::install();
        vesk::AcceptanceAbort::hold();
        ::raise(SIGINT);
        // The handler has nothing to seal and must not end the process under the finish.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        recorder->mark("phase", "stop");
        recorder->finish("phase 1 complete");
        std::fprintf(stderr, "finished\n");
        vesk::AcceptanceAbort::release();
        std::fprintf(stderr, "released\n");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(130), "^finished\n$");
  const auto sessions = vesk::Session::discover(root);
  ASSERT_EQ(sessions.size(), 1u);
  const auto marks = sessions[0].marks();
  ASSERT_FALSE(marks.empty());
  // The last mark is the normal finish and not an aborted end, so the signal did not touch a
  // session that was already being closed.
  EXPECT_EQ(marks.back().text, "end:phase 1 complete");
}

}  // namespace
