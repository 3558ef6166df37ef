/*
 * Drives an AcceptanceRecorder through whole recordings and reads the resulting folder back with
 * Session. A test builds a recorder with a start time and a clock, feeds it samples, inputs and
 * marks, and calls finish(), which adds the closing mark, writes the metadata and notes and
 * returns a summary. Times go in as absolute nanoseconds and are stored relative to the start.
 * Further tests cover rate measurement, several threads sealing at once, a recorder dropped
 * without finish(), and writes that fail.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "FormatTestSupport.hpp"
#include "format/AcceptanceRecorder.hpp"
#include "format/Session.hpp"

namespace vesk {
namespace {
namespace fs = std::filesystem;
using testing::slurp;
using testing::TempDir;

// A clock that moves only when a test sets it. The returned function points back at this object,
// so the clock is declared before the recorder and outlives it.
struct FakeClock {
  std::atomic<std::int64_t> now{0};
  AcceptanceRecorder::Clock fn() {
    return [this] { return now.load(); };
  }
};

// The values are positional. The 10 is read back as expectedTriggers and the 1250 as
// reportIntervalUs.
AcceptanceRecorder::Options options(const fs::path& root, Category c = Category::tapPalmrest, std::string notes = "") {
  return AcceptanceRecorder::Options{root, c, Surface::soft, Split::test, 10, std::move(notes), "vesk acceptance 0.1.0", 1250};
}

std::size_t countPhaseEnds(const std::vector<Mark>& marks) {
  std::size_t n = 0;
  // Adds one for a true condition. The text is optional, so it is tested before it is
  // dereferenced, and "start:" phases are not counted.
  for (const auto& m : marks) n += m.kind == "phase" && m.text && m.text->starts_with("end:");
  return n;
}

TEST(AcceptanceRecorder, RecordedSessionReadsBack) {
  TempDir root;
  FakeClock clock;
  const std::int64_t start = 1'000'000;
  clock.now = start;
  AcceptanceRecorder rec(options(root / "corpus" / "holdout"), 7'000'000'000, start, clock.fn());
  // The epoch is the second constructor argument plus the start: 7,000,000,000 + 1,000,000.
  EXPECT_EQ(rec.epochMachNs(), 7'001'000'000);
  // In the pattern only 9 and h are wildcards, and the literal words before the date contain
  // neither.
  EXPECT_TRUE(testing::matchesShape(rec.sessionId(), "tap_palmrest__soft__99999999-999999__hhhhhh"))
      << rec.sessionId();
  EXPECT_EQ(rec.dir(), root / "corpus" / "holdout" / rec.sessionId());
  EXPECT_TRUE(fs::exists(rec.dir() / "labels.jsonl"));

  rec.mark("phase", "start:tap_palmrest");
  rec.ingest(AccelSample{start - 1, start + 5, 1, 2, 3});        // early: dropped
  rec.ingest(AccelSample{start, start + 300, 0.5f, -0.5f, -1});  // t 0
  // Nine more samples at a spacing of 1,255,808 ns make ten in all, the last at 11,302,272.
  for (std::int64_t i = 1; i < 10; ++i) rec.ingest(AccelSample{start + i * 1255808, start + i * 1255808 + 200, 0, 0, -1});
  rec.ingest(InputRecord(start - 10, InputEventKind::keyDown, 4));  // early: no line, no count
  rec.ingest(InputRecord(start + 50, InputEventKind::keyDown, 4));
  rec.ingest(InputRecord(start + 60, InputEventKind::mouseMoved));
  // An explicit time replaces the clock reading and is stored relative to the start, here as
  // 2,000,000.
  rec.mark("beep", std::nullopt, 0, start + 2'000'000);
  // An early mark is kept and moved to 0, whereas early samples and inputs are dropped.
  rec.mark("prompt", "tap / now", 1, start - 500);  // clamped to 0
  // The mark sits at the first time, and the latency is the difference of the two: 300,000,000 -
  // 156,400,000 ns is 143.6 ms.
  rec.noteLiveTrigger(start + 300'000'000, start + 156'400'000, 2);
  // Ten samples, two inputs, and four marks: phase, beep, prompt and live trigger.
  EXPECT_EQ(rec.counts(), (AcceptanceRecorder::Counts{10, 2, 4}));

  clock.now = start + 3'000'000'000;
  const auto summary = rec.finish("done");
  EXPECT_EQ(summary.dir, rec.dir());
  EXPECT_EQ(summary.sampleCount, 10);
  EXPECT_EQ(summary.inputCount, 2);
  EXPECT_EQ(summary.markCount, 5);  // the closing mark included
  EXPECT_EQ(summary.durationNs, 3'000'000'000);
  // The rate comes from nine gaps between ten samples, not from the three-second duration, which
  // runs on well past the last sample.
  EXPECT_NEAR(summary.measuredHz, 1e9 / 1'255'808, 1e-6);

  const Session s(rec.dir());
  EXPECT_EQ(s.meta().sessionId, rec.sessionId());
  EXPECT_EQ(s.meta().schema, 1);
  EXPECT_EQ(s.meta().category, Category::tapPalmrest);
  EXPECT_EQ(s.meta().surface, Surface::soft);
  EXPECT_EQ(s.meta().split, Split::test);
  EXPECT_EQ(s.meta().epochMachNs, 7'001'000'000);
  EXPECT_TRUE(testing::matchesShape(s.meta().epochWallIso, "9999-99-99T99:99:99.999Z"))
      << s.meta().epochWallIso;
  EXPECT_EQ(s.meta().reportIntervalUs, 1250);
  EXPECT_EQ(s.meta().nominalRateHz, 796.3);
  EXPECT_EQ(s.meta().nominalIntervalNs, 1255808);
  EXPECT_EQ(s.meta().durationNs, 3'000'000'000);
  EXPECT_EQ(s.meta().sampleCount, 10);
  EXPECT_EQ(s.meta().expectedTriggers, 10);
  EXPECT_EQ(s.meta().toolVersion, "vesk acceptance 0.1.0");
  EXPECT_EQ(s.meta().machine.os, MachineInfo::current().os);

  const auto samples = s.samples();
  ASSERT_EQ(samples.size(), 10u);
  EXPECT_EQ(samples[0], (AccelSample{0, 300, 0.5f, -0.5f, -1}));
  EXPECT_EQ(samples[9].tNs, 9 * 1'255'808);
  EXPECT_EQ(s.inputs(), (std::vector<InputRecord>{InputRecord(50, InputEventKind::keyDown, 4),
                                                  InputRecord(60, InputEventKind::mouseMoved)}));
  const auto marks = s.marks();
  ASSERT_EQ(marks.size(), 5u);
  EXPECT_EQ(marks[0], Mark(0, "phase", "start:tap_palmrest"));
  EXPECT_EQ(marks[1], Mark(2'000'000, "beep", std::nullopt, 0));
  // Marks keep the order in which they were made, so this one at 0 follows the beep at 2,000,000.
  EXPECT_EQ(marks[2], Mark(0, "prompt", "tap / now", 1));
  EXPECT_EQ(marks[3], Mark(300'000'000, "live_trigger", "taps=2 latency_ms=143.6"));
  EXPECT_EQ(marks[4], Mark(3'000'000'000, "phase", "end:done"));
  EXPECT_TRUE(s.labels().empty());

  // Sealed: nothing more is taken.
  rec.ingest(AccelSample{start + 4'000'000'000, 0, 0, 0, 0});
  rec.ingest(InputRecord(start + 4'000'000'000, InputEventKind::keyUp));
  rec.mark("operator_mark", "late");
  EXPECT_EQ(rec.counts(), (AcceptanceRecorder::Counts{10, 2, 5}));
  EXPECT_EQ(s.marks().size(), 5u);
}

// Builds the part of notes.md that the tests share. The optional blocks come after it, so a caller
// appends them to the result.
std::string fixedNotes(const AcceptanceRecorder& rec, const std::string& category, const std::string& ended,
                       const std::string& rate) {
  const std::string dir = rec.dir().string();
  return "# " + rec.sessionId() + "\n" +
         "\n"
         "- category: " + category + "\n" +
         "- surface: soft (soft surface (bed or cushion))\n"
         "- expected_triggers: 10\n"
         "- ended: " + ended + "\n" +
         "- measured rate: " + rate + " Hz\n" +
         "\n"
         "## Ground truth is NOT in this directory yet\n"
         "\n"
         "labels.jsonl is empty on purpose. This recording carries the prompt\n"
         "track only: a `beep` mark at the instant the cue was audible, which\n"
         "is when the operator was asked to tap, not when they tapped. Turn\n"
         "that into onsets the same way every other session in the corpus gets\n"
         "them:\n"
         "\n"
         "    bin/vesk-label check " + dir + "\n" +
         "    bin/vesk-label run   " + dir + "\n" +
         "\n"
         "`live_trigger` marks, if present, record what the LIVE detector fired\n"
         "during the run. They are evidence to compare a replay against, never\n"
         "ground truth: no labeller reads them, and labelling from them would\n"
         "grade the detector against itself.\n";
}

TEST(AcceptanceRecorder, NotesWithWarningDroppedLineAndOperatorNotes) {
  TempDir root;
  FakeClock clock;
  clock.now = 100;
  AcceptanceRecorder rec(options(root.path(), Category::idle, "run: vesk --acceptance\nsecond line"), 0, 100, clock.fn());
  // Two samples lie before the start at 100 and are dropped, but the notes must report how many.
  // The third, exactly at the start, is kept.
  rec.ingest(AccelSample{99, 99, 0, 0, 0});
  rec.ingest(AccelSample{98, 99, 0, 0, 0});
  rec.ingest(AccelSample{100, 100, 0, 0, 0});
  clock.now = 200;
  const auto summary = rec.finish("signal 2");
  // A single sample spans no time, so the measured rate is 0 and the metadata falls back to the
  // nominal 796.3 Hz.
  EXPECT_EQ(summary.measuredHz, 0.0);
  // The extra blocks have a fixed order: empty input, dropped samples, then the operator's notes
  // with a line end added.
  const std::string expected = fixedNotes(rec, "idle (machine untouched)", "signal 2", "0.0") +
                               "\n"
                               "## WARNING: input.jsonl is empty\n"
                               "\n"
                               "`vesk-capture verify` fails a non-idle session with no input\n"
                               "events, because the suppression gate cannot be replayed without\n"
                               "them. Nothing touched the keyboard or trackpad while this ran.\n"
                               "\n"
                               "- 2 samples predating the session start were dropped, not written negative.\n"
                               "\n"
                               "run: vesk --acceptance\nsecond line\n";
  EXPECT_EQ(slurp(rec.dir() / "notes.md"), expected);
  const Session s(rec.dir());
  EXPECT_EQ(s.meta().nominalRateHz, 796.3);
  EXPECT_EQ(s.meta().nominalIntervalNs, 1255808);
  EXPECT_EQ(s.meta().operatorNotes, "run: vesk --acceptance\nsecond line");
  EXPECT_EQ(s.meta().sampleCount, 1);
}

TEST(AcceptanceRecorder, NotesWithoutOptionalBlocks) {
  TempDir root;
  FakeClock clock;
  AcceptanceRecorder rec(options(root.path()), 0, 0, clock.fn());
  // 1,000 samples over 1.2546 s measure 796.27 Hz.
  for (int i = 0; i < 1000; ++i) rec.ingest(AccelSample{static_cast<std::int64_t>(i) * 1'254'600'000 / 999, 0, 0, 0, -1});
  // One input event is enough to keep the empty-input warning out of the notes.
  rec.ingest(InputRecord(5, InputEventKind::keyDown, 1));
  clock.now = 1'300'000'000;
  const auto summary = rec.finish("complete");
  EXPECT_NEAR(summary.measuredHz, 796.27, 0.005);
  EXPECT_EQ(slurp(rec.dir() / "notes.md"),
            fixedNotes(rec, "tap_palmrest (double-taps on the palm rest)", "complete", "796.3"));
  const Session s(rec.dir());
  EXPECT_EQ(s.meta().nominalRateHz, 796.3);
  // The interval follows from the rounded rate: 1e9 / 796.3 gives 1,255,808, while the unrounded
  // 796.27 would give about 1,255,855.
  EXPECT_EQ(s.meta().nominalIntervalNs, 1255808);
}

TEST(AcceptanceRecorder, RateThatRoundsToZeroFallsBackToNominal) {
  TempDir root;
  FakeClock clock;
  AcceptanceRecorder rec(options(root.path()), 0, 0, clock.fn());
  rec.ingest(AccelSample{0, 0, 0, 0, 0});
  // One gap of 100 s is 0.01 Hz, which is 0.0 at one decimal and would leave no usable interval.
  // The summary still carries the unrounded value.
  rec.ingest(AccelSample{100'000'000'000, 0, 0, 0, 0});  // 0.01 Hz
  const auto summary = rec.finish("slow");
  EXPECT_NEAR(summary.measuredHz, 0.01, 1e-12);
  const Session s(rec.dir());
  EXPECT_EQ(s.meta().nominalRateHz, 796.3);
  EXPECT_EQ(s.meta().nominalIntervalNs, 1255808);
  EXPECT_NE(slurp(rec.dir() / "notes.md").find("- measured rate: 0.0 Hz\n"), std::string::npos);
}

TEST(AcceptanceRecorder, MeasuredRateFromFirstAndLastRecord) {
  // Each row gives the sample times and the rate expected in the summary, the metadata and the
  // notes.
  struct Case {
    const char* what;
    std::vector<std::int64_t> times;  // recording-relative sample times
    double measuredHz;
    double nominalHz;
    std::int64_t intervalNs;
    const char* notesRate;
  } cases[] = {
      // All samples at one instant: no span to measure over.
      {"one instant", {5, 5, 5}, 0.0, 796.3, 1255808, "0.0"},
      // The span is the exact difference of the two times, even far from the recording's start,
      // where neighbouring times are no longer distinct as doubles.
      {"far from start", {std::int64_t{1} << 60, (std::int64_t{1} << 60) + 1000}, 1.0 / (1000 / 1e9), 1000000.0,
       1000, "1000000.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    FakeClock clock;
    AcceptanceRecorder rec(options(root.path()), 0, 0, clock.fn());
    for (const auto t : c.times) rec.ingest(AccelSample{t, t, 0, 0, -1});
    const auto summary = rec.finish("done");
    // Compared exactly. Near 2^60 doubles are 256 apart, so converting before subtracting would
    // turn the span of 1,000 ns into 1,024 and the rate into 976,562.5 Hz.
    EXPECT_EQ(summary.measuredHz, c.measuredHz);
    const Session s(rec.dir());
    EXPECT_EQ(s.meta().nominalRateHz, c.nominalHz);
    EXPECT_EQ(s.meta().nominalIntervalNs, c.intervalNs);
    EXPECT_NE(slurp(rec.dir() / "notes.md").find(std::string("- measured rate: ") + c.notesRate + " Hz\n"),
              std::string::npos);
  }
}

TEST(AcceptanceRecorder, FinishTwiceGivesOneClosingMark) {
  TempDir root;
  FakeClock clock;
  AcceptanceRecorder rec(options(root.path()), 0, 0, clock.fn());
  rec.ingest(AccelSample{0, 0, 0, 0, 0});
  clock.now = 10;
  const auto first = rec.finish("first");
  clock.now = 20;
  const auto second = rec.finish("second");
  // The second call returns the stored result of the first, although the clock has moved from 10
  // to 20 and the reason differs.
  EXPECT_EQ(first, second);
  const auto marks = Session(rec.dir()).marks();
  EXPECT_EQ(countPhaseEnds(marks), 1u);
  EXPECT_EQ(marks.back().text, "end:first");
}

TEST(AcceptanceRecorder, FinishFromManyThreadsAtOnce) {
  TempDir root;
  std::atomic<std::int64_t> now{0};
  // A slow clock widens the window in which the callers overlap.
  AcceptanceRecorder rec(options(root.path()), 0, 0, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Each reading returns a different time, so a second sealing would show up as a different
    // summary.
    return now.fetch_add(1000);
  });
  for (std::int64_t i = 0; i < 5000; ++i) rec.ingest(AccelSample{i * 1255808, 0, 0, 0, -1});
  std::atomic<int> ready{0};
  std::vector<AcceptanceRecorder::Summary> results(6);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    // The index is captured by value because the loop changes it. Each thread writes its own slot,
    // and the slots are read after the joins, so no lock is needed.
    threads.emplace_back([&, t] {
      // Each thread reports in and then spins until all six are there, so the finish() calls start
      // close together.
      ready.fetch_add(1);
      while (ready.load() < static_cast<int>(results.size())) std::this_thread::yield();
      results[t] = rec.finish(t == 0 ? "main" : "signal");
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& r : results) EXPECT_EQ(r, results[0]);
  EXPECT_EQ(results[0].sampleCount, 5000);
  const Session s(rec.dir());
  EXPECT_EQ(countPhaseEnds(s.marks()), 1u);
  // No other marks were made, so the single closing mark is the whole list, however many threads
  // called finish().
  EXPECT_EQ(s.marks().size(), 1u);
  EXPECT_EQ(s.samples().size(), 5000u);
  EXPECT_EQ(s.meta().sampleCount, 5000);
}

// A run cut short by a signal is sealed while its own thread is still marking prompts: the
// operator's note and the end are the last two marks, whatever the other thread does.
TEST(AcceptanceRecorder, AnOperatorNoteIsTheMarkBeforeTheEndAndNothingFollows) {
  TempDir root;
  std::atomic<std::int64_t> now{0};
  // A slow clock: a mark reads it before it takes the lock, so a finish can begin meanwhile.
  AcceptanceRecorder rec(options(root.path()), 0, 0, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return now.fetch_add(1000);
  });
  rec.ingest(AccelSample{0, 0, 0, 0, -1});
  std::atomic<bool> sealed{false};
  std::atomic<int> marked{0};
  // Marks without pause until told to stop, so that finish() has to seal the recording against a
  // thread that is still writing.
  std::thread prompts([&] {
    while (!sealed.load()) {
      rec.mark("beep", std::nullopt, 0);
      marked.fetch_add(1);
    }
  });
  while (marked.load() < 3) std::this_thread::yield();
  const auto summary = rec.finish("aborted:SIGINT", "run cut short by SIGINT");
  // Set after finish() has returned, so the thread may still try to mark a sealed recording. Those
  // calls must leave no trace.
  sealed = true;
  prompts.join();
  rec.mark("beep");  // after the seal: refused
  const auto marks = Session(rec.dir()).marks();
  // At least three beeps were made before finish() was called; the note and the end bring that to
  // five.
  ASSERT_GE(marks.size(), 5u);
  // The count in the summary must match the file, so no beep may slip in after the count is taken.
  EXPECT_EQ(static_cast<std::size_t>(summary.markCount), marks.size());
  EXPECT_EQ(marks[marks.size() - 2].kind, "operator_mark");
  EXPECT_EQ(marks[marks.size() - 2].text, "run cut short by SIGINT");
  EXPECT_EQ(marks.back().kind, "phase");
  EXPECT_EQ(marks.back().text, "end:aborted:SIGINT");
  EXPECT_EQ(countPhaseEnds(marks), 1u);
  // The times must not run backwards, so neither the note nor the end may be stamped earlier than
  // the last accepted beep.
  for (std::size_t i = 1; i < marks.size(); ++i) EXPECT_LE(marks[i - 1].tNs, marks[i].tNs) << i;
}

TEST(AcceptanceRecorder, UnfinishedRecorderWritesNoMetadata) {
  TempDir root;
  FakeClock clock;
  fs::path dir;
  {
    // The inner scope destroys the recorder without a finish(), as when a run is abandoned.
    AcceptanceRecorder rec(options(root.path()), 0, 0, clock.fn());
    rec.ingest(AccelSample{0, 0, 0, 0, 0});
    dir = rec.dir();
  }
  EXPECT_FALSE(fs::exists(dir / "meta.json"));
  EXPECT_FALSE(fs::exists(dir / "notes.md"));
  // The sample was accepted but had not been written yet, and destroying the recorder does not
  // write it.
  EXPECT_EQ(fs::file_size(dir / "accel.bin"), 0u);
  EXPECT_TRUE(Session::discover(root.path()).empty());
}

TEST(AcceptanceRecorder, CreationFailureIsThrown) {
  TempDir root;
  // A plain file stands where the root folder should be, so the session folder cannot be created
  // beneath it.
  testing::spit(root / "file", "x");
  FakeClock clock;
  EXPECT_THROW(AcceptanceRecorder(options(root / "file"), 0, 0, clock.fn()), fs::filesystem_error);
}

// The counts of a session whose samples outgrew the disk are what the disk holds, and the
// failure is one line of the summary.
TEST(AcceptanceRecorder, AFailedWriteIsListedAndTheCountsAreWhatReachedTheDisk) {
  TempDir root;
  FakeClock clock;
  AcceptanceRecorder rec(options(root.path()), 0, 0, clock.fn());
  AcceptanceRecorder::Summary summary;
  {
    // Three writes of 2,341 records fit; the fourth does not.
    testing::FileSizeLimit full(200'000);
    // The limit has to lie between three and four batches, so a change to the batch or record size
    // moves the numbers expected below. Feeding goes on after the failed write without an
    // exception.
    for (std::int64_t i = 0; i < 12'000; ++i) rec.ingest(AccelSample{i * 1'255'808, i * 1'255'808, 0, 0, -1});
    rec.ingest(InputRecord(5, InputEventKind::keyDown, 4));
    clock.now = 15'000'000'000;
    summary = rec.finish("done");
  }
  EXPECT_EQ(summary.sampleCount, 3 * 2341);
  // The failure concerns accel.bin alone; the input record still reaches its own file.
  EXPECT_EQ(summary.inputCount, 1);
  // Samples for more than one batch are still to come after the failure, yet it is listed once.
  ASSERT_EQ(summary.writeFailures.size(), 1u);
  EXPECT_EQ(summary.writeFailures[0],
            (rec.dir() / "accel.bin").string() + ": File too large; 7023 of 12000 samples were written");
  const Session s(rec.dir());
  EXPECT_EQ(s.samples().size(), 7023u);
  EXPECT_EQ(s.meta().sampleCount, 7023);
  // The 7,023 samples on disk are evenly spaced, so their rate equals that of the full run.
  EXPECT_NEAR(summary.measuredHz, 1e9 / 1'255'808, 1e-6) << "from the samples on disk";
}

// "An encoding or write failure leaves no meta.json": not even an empty one.
TEST(AcceptanceRecorder, AMetaJsonThatCannotBeWrittenIsNotLeftBehindAndIsListed) {
  TempDir root;
  FakeClock clock;
  AcceptanceRecorder rec(options(root.path()), 0, 0, clock.fn());
  rec.ingest(AccelSample{0, 0, 0, 0, -1});
  fs::create_symlink("/dev/full", rec.dir() / "meta.json");  // every write there fails: disk full
  const auto summary = rec.finish("done");
  // symlink_status() looks at the link itself and not at its target, so this shows that the link
  // was removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(rec.dir() / "meta.json")));
  ASSERT_EQ(summary.writeFailures.size(), 1u);
  EXPECT_EQ(summary.writeFailures[0], (rec.dir() / "meta.json").string() +
                                          ": No space left on device; the session has no meta.json");
  // The notes are still written when the metadata fails.
  EXPECT_TRUE(fs::exists(rec.dir() / "notes.md"));
}

TEST(AcceptanceRecorder, SuffixIsSixHexDigits) {
  // 42 is 2a in hexadecimal, padded with zeros to six lower-case digits. 0xFFFFFF is the largest
  // value that fits this width.
  EXPECT_EQ(AcceptanceRecorder::sessionSuffix(42), "00002a");
  EXPECT_EQ(AcceptanceRecorder::sessionSuffix(0), "000000");
  EXPECT_EQ(AcceptanceRecorder::sessionSuffix(0xFFFFFF), "ffffff");
  EXPECT_EQ(AcceptanceRecorder::sessionSuffix(0xABCDEF), "abcdef");
}

}  // namespace
}  // namespace vesk
