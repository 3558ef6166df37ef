/*
 * Drives PassiveCapture with made-up timestamps and reads the snippets it leaves on disk back
 * through Session. Time is nothing but the stamp in each sample: noteCandidate arms a write for
 * two seconds after the onset, and the first sample to reach that deadline triggers it. The
 * snippet takes what the ring still holds, along with the marks and input records gathered so far.
 * The order of ingest and noteCandidate calls therefore decides what is written and when.
 */
#include <gtest/gtest.h>

#include <limits>
#include <mutex>

#include "FormatTestSupport.hpp"
#include "format/PassiveCapture.hpp"
#include "format/Session.hpp"
#include "platform/SystemLog.hpp"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::int64_t kStep = 1'255'808;  // one sample at 796.3 Hz
// Gap from an onset to its deadline. The tests place their boundary samples with it, so it has to
// agree with the delay PassiveCapture itself uses.
constexpr std::int64_t kPostRoll = 2'000'000'000;

class PassiveCaptureTest : public ::testing::Test {
 protected:
  PassiveCapture::Config config() const {
    PassiveCapture::Config c;
    c.outputRoot = root_ / "snippets";
    return c;
  }
  // Feeds samples from `from` (inclusive) to `to` (exclusive), one step apart.
  static void feed(PassiveCapture& cap, std::int64_t from, std::int64_t to) {
    // The second field is t + 100, so a snippet that mixed up the two times would not compare
    // equal.
    for (std::int64_t t = from; t < to; t += kStep) cap.ingest(AccelSample{t, t + 100, 0.01f, 0.02f, -1.0f});
  }
  // The output root appears only with the first snippet, so a root that is not there counts as no
  // snippets.
  std::vector<Session> snippets() const {
    if (!fs::exists(root_ / "snippets")) return {};
    return Session::discover(root_ / "snippets");
  }
  // The reference points into all_, which the next call overwrites, so use one result before
  // asking for another. It throws on an empty list because ASSERT macros cannot leave a function
  // that returns a value.
  const Session& onlySnippet() {
    all_ = snippets();
    EXPECT_EQ(all_.size(), 1u);
    if (all_.empty()) throw std::runtime_error("no snippet");
    return all_[0];
  }

  TempDir root_;
  std::vector<Session> all_;
};

TEST_F(PassiveCaptureTest, RingHoldsFourSecondsPlusSlack) {
  PassiveCapture cap(config(), 796.3);
  // Four seconds at 796.3 Hz are 3185.2 samples; 64 more give 3249.2, cut to 3249.
  EXPECT_EQ(cap.ringCapacity(), 3249u);
  feed(cap, 0, 3249 * kStep);  // samples 0 .. 3248
  // An onset whose deadline is the next sample's time, so the 3,250th sample writes a snippet.
  cap.noteCandidate(3249 * kStep - kPostRoll, 0.05, false);
  feed(cap, 3249 * kStep, 3250 * kStep);
  const auto samples = onlySnippet().samples();
  ASSERT_EQ(samples.size(), 3249u);
  EXPECT_EQ(samples.front().tNs, kStep);  // sample 0 has left the ring
  EXPECT_EQ(samples.back().tNs, 3249 * kStep);
}

TEST_F(PassiveCaptureTest, SnippetOnTheFirstSampleAtOrPastTheDeadline) {
  PassiveCapture cap(config(), 796.3);
  const std::int64_t t0 = 50'000'000'000;  // engine time, far from 0
  feed(cap, t0, t0 + 3'000'000'000);
  // The last fed sample is 2388 steps after t0, at 2,998,869,504 ns, so an onset 7 ns short of 3 s
  // still comes after it and time keeps rising.
  const std::int64_t onset = t0 + 3'000'000'000 - 7;
  cap.ingest(AccelSample{onset, onset, 0.2f, 0, -1});
  cap.noteCandidate(onset, 0.0234, false);
  // One nanosecond before the deadline must not write yet.
  cap.ingest(AccelSample{onset + kPostRoll - 1, 0, 0, 0, -1});
  EXPECT_TRUE(snippets().empty());
  EXPECT_EQ(cap.snippetsWritten(), 0);
  cap.ingest(AccelSample{onset + kPostRoll, onset + kPostRoll + 9, 0.5f, 0, -1});  // exactly at the deadline
  EXPECT_EQ(cap.snippetsWritten(), 1);

  const Session& s = onlySnippet();
  const std::string name = s.directory().filename().string();
  EXPECT_TRUE(testing::matchesShape(name, "idle__desk__passive-9999-99-99T999999Z-1")) << name;
  const auto samples = s.samples();
  ASSERT_FALSE(samples.empty());
  EXPECT_EQ(samples.back(), (AccelSample{onset + kPostRoll, onset + kPostRoll + 9, 0.5f, 0, -1}));
  // Engine times, not rebased: the first record is the oldest ring sample.
  EXPECT_EQ(samples.front(), (AccelSample{t0, t0 + 100, 0.01f, 0.02f, -1.0f}));
  // Rounded-up division counts the samples feed made: 3 s over kStep is 2388.9, so 2389. The
  // onset, the one just before the deadline and the one on it make 2392, which fits in the ring,
  // so none has dropped out.
  const std::size_t fed = static_cast<std::size_t>((3'000'000'000 + kStep - 1) / kStep) + 3;
  EXPECT_EQ(samples.size(), fed);
  EXPECT_EQ(s.marks(), (std::vector<Mark>{Mark(onset, "onset", "0.0234 g")}));
  EXPECT_TRUE(s.inputs().empty());
  EXPECT_TRUE(s.labels().empty());
  EXPECT_TRUE(fs::exists(s.labelsURL()));
  EXPECT_FALSE(fs::exists(s.directory() / "notes.md"));

  const SessionMeta& m = s.meta();
  EXPECT_EQ(m.schema, 1);
  EXPECT_EQ(m.sessionId, name);
  EXPECT_EQ(m.category, Category::idle);
  EXPECT_EQ(m.surface, Surface::desk);
  EXPECT_EQ(m.epochMachNs, 0);
  EXPECT_TRUE(testing::matchesShape(m.epochWallIso, "9999-99-99T99:99:99Z")) << m.epochWallIso;
  EXPECT_EQ(m.reportIntervalUs, 1250);
  EXPECT_EQ(m.nominalRateHz, 796.3);
  // One sample lasts 1255.808 microseconds, which agrees with 1256 once rounded to a whole
  // microsecond.
  EXPECT_EQ(m.nominalIntervalNs, 1256000);
  EXPECT_EQ(m.durationNs, samples.back().tNs - samples.front().tNs);
  EXPECT_EQ(m.sampleCount, static_cast<std::int64_t>(fed));
  EXPECT_EQ(m.split, Split::train);
  EXPECT_EQ(m.expectedTriggers, 0);
  EXPECT_EQ(m.operatorNotes,
            "PASSIVE capture: written automatically around a detector onset during ordinary use. Surface is a "
            "guess \xE2\x80\x94 correct it before using this for anything surface-specific. Usable for tap PROFILE "
            "(amplitude, rise, decay, interval), NOT for detection rate.");
  EXPECT_EQ(m.toolVersion, "vesk passive 0.1.0");

  // Back to idle: more samples write nothing.
  feed(cap, onset + kPostRoll + kStep, onset + 2 * kPostRoll);
  EXPECT_EQ(cap.snippetsWritten(), 1);
}

TEST_F(PassiveCaptureTest, DeadlineFollowsTheLatestOnset) {
  PassiveCapture cap(config(), 796.3);
  feed(cap, 0, 1'000'000'000);
  const std::int64_t t = 1'000'000'000;
  cap.ingest(AccelSample{t, t, 0, 0, 0});
  cap.noteCandidate(t, 0.05, false);
  feed(cap, t + kStep, t + 1'000'000'000);
  cap.ingest(AccelSample{t + 1'000'000'000, 0, 0, 0, 0});
  cap.noteCandidate(t + 1'000'000'000, 0.01, true);   // moves the deadline to t + 3 s
  cap.noteCandidate(t + 500'000'000, 0.02, false);    // its own deadline is earlier: no change
  // Just past the first onset's deadline of 3 s, yet nothing is written, because the suppressed
  // onset at 2 s moved it to 4 s.
  cap.ingest(AccelSample{t + kPostRoll + 10, 0, 0, 0, 0});
  EXPECT_EQ(cap.snippetsWritten(), 0);
  cap.ingest(AccelSample{t + 1'000'000'000 + kPostRoll, 0, 0, 0, 0});
  EXPECT_EQ(cap.snippetsWritten(), 1);
  const auto marks = onlySnippet().marks();
  // Marks keep the order in which they were noted, so the one at 1.5 s follows the one at 2 s.
  EXPECT_EQ(marks, (std::vector<Mark>{Mark(t, "onset", "0.0500 g"), Mark(t + 1'000'000'000, "onset_suppressed", "0.0100 g"),
                                      Mark(t + 500'000'000, "onset", "0.0200 g")}));
}

TEST_F(PassiveCaptureTest, InputRecordsStayUntilPrunedByLaterInput) {
  PassiveCapture cap(config(), 796.3);
  std::int64_t t = 0;
  // Shares t across calls, so the samples run on evenly from one stage of the test to the next.
  auto feedTo = [&](std::int64_t until) {
    for (; t <= until; t += kStep) cap.ingest(AccelSample{t, t, 0, 0, 0});
  };
  feedTo(1'000'000'000);
  cap.ingest(InputRecord(900'000'000, InputEventKind::keyDown, 12));
  cap.noteCandidate(990'000'000, 0.05, false);
  feedTo(3'000'000'000);
  ASSERT_EQ(cap.snippetsWritten(), 1);
  // This snippet is written at about 5.1 s, when the 4.08 s ring reaches back only to about 1.02
  // s. The key press at 0.9 s is older than that and is still included, since no later input has
  // come to prune it.
  cap.noteCandidate(3'100'000'000, 0.05, false);
  feedTo(5'200'000'000);
  ASSERT_EQ(cap.snippetsWritten(), 2);
  const auto both = snippets();
  ASSERT_EQ(both.size(), 2u);
  for (const auto& s : both)
    EXPECT_EQ(s.inputs(), (std::vector<InputRecord>{InputRecord(900'000'000, InputEventKind::keyDown, 12)}));

  // A later input prunes the records older than the oldest held sample (now past 0.9 s).
  cap.ingest(InputRecord(5'300'000'000, InputEventKind::keyUp, 12));
  cap.noteCandidate(5'300'000'000, 0.05, false);
  feedTo(7'400'000'000);
  ASSERT_EQ(cap.snippetsWritten(), 3);
  bool sawThird = false;
  for (const auto& s : snippets()) {
    // Picks the third snippet by its number, so the test does not depend on the order in which
    // discover returns them.
    if (s.meta().sessionId.ends_with("-3")) {
      sawThird = true;
      EXPECT_EQ(s.inputs(), (std::vector<InputRecord>{InputRecord(5'300'000'000, InputEventKind::keyUp, 12)}));
    }
  }
  EXPECT_TRUE(sawThird);
}

TEST_F(PassiveCaptureTest, AtMostMaxSnippetsFailedOnesIncluded) {
  std::mutex logMutex;
  std::vector<std::string> logged;
  // The hook holds references to the two locals above, so it must be cleared before they go out of
  // scope.
  platform::setSystemLogHook([&](std::string_view m) {
    std::lock_guard lock(logMutex);
    logged.emplace_back(m);
  });
  PassiveCapture::Config c = config();
  c.maxSnippets = 5;
  PassiveCapture cap(c, 10.0);  // a small ring keeps the snippets small
  const fs::path out = root_ / "snippets";
  std::int64_t t = 0;
  // Samples are 0.1 s apart, so the 21st reaches the deadline and the other nine arrive while
  // idle. Each call moves t on by 3 s.
  auto oneSnippet = [&] {
    cap.noteCandidate(t, 0.05, false);
    for (int i = 0; i < 30; ++i, t += 100'000'000) cap.ingest(AccelSample{t, t, 0, 0, 0});
  };
  oneSnippet();
  oneSnippet();
  EXPECT_EQ(cap.snippetsWritten(), 2);
  // The third snippet cannot create its directory.
  fs::rename(out, root_ / "moved");
  // A plain file where the root should be makes creating the snippet directory fail. The attempt
  // still counts towards maxSnippets and uses up number 3.
  testing::spit(out, "in the way");
  oneSnippet();
  EXPECT_EQ(cap.snippetsWritten(), 3);
  // The file has to go first, since a directory cannot be renamed onto it.
  fs::remove(out);
  fs::rename(root_ / "moved", out);
  oneSnippet();
  oneSnippet();
  EXPECT_TRUE(cap.isFull());
  oneSnippet();  // ignored
  EXPECT_EQ(cap.snippetsWritten(), 5);
  platform::setSystemLogHook({});

  std::vector<std::string> suffixes;
  for (const auto& e : fs::directory_iterator(out)) {
    const std::string n = e.path().filename().string();
    suffixes.push_back(n.substr(n.rfind('-')));
  }
  std::sort(suffixes.begin(), suffixes.end());
  // Number 3 is missing because of the failure, and there is no 6 because the limit of five was
  // reached.
  EXPECT_EQ(suffixes, (std::vector<std::string>{"-1", "-2", "-4", "-5"}));
  std::lock_guard lock(logMutex);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("passive capture failed: ")) << logged[0];
}

TEST_F(PassiveCaptureTest, ChainedOnsetsKeepOnlyMarksInsideTheRing) {
  PassiveCapture cap(config(), 796.3);
  // A minute of onsets 1 s apart keeps moving the deadline, so no snippet is written.
  std::int64_t t = 0;
  for (int second = 0; second < 60; ++second) {
    cap.noteCandidate(t, 0.05, false);
    feed(cap, t, t + 1'000'000'000);
    t += 1'000'000'000;
  }
  EXPECT_EQ(cap.snippetsWritten(), 0);
  // The last onset is at 59 s, so the sample that reaches 61 s writes the snippet.
  feed(cap, t, t + kPostRoll + kStep);
  ASSERT_EQ(cap.snippetsWritten(), 1);
  const Session& s = onlySnippet();
  const auto samples = s.samples();
  const auto marks = s.marks();
  // The ring then starts near 56.9 s, so the onsets at 57, 58 and 59 s lie inside it; five is a
  // loose upper bound.
  EXPECT_LE(marks.size(), 5u);
  EXPECT_FALSE(marks.empty());
  for (const auto& m : marks) EXPECT_GE(m.tNs, samples.front().tNs);
  EXPECT_EQ(marks.back().tNs, 59'000'000'000);
}

TEST(PassiveCaptureConfig, RejectsImpossibleRings) {
  PassiveCapture::Config c;
  c.outputRoot = "/nonexistent";
  EXPECT_THROW(PassiveCapture(c, std::numeric_limits<double>::infinity()), std::invalid_argument);
  EXPECT_THROW(PassiveCapture(c, -5.0), std::invalid_argument);
  EXPECT_THROW(PassiveCapture(c, 1e30), std::invalid_argument);
  // A rate of zero is accepted and leaves just the 64 slack samples.
  EXPECT_EQ(PassiveCapture(c, 0.0).ringCapacity(), 64u);
}

}  // namespace
}  // namespace vesk
