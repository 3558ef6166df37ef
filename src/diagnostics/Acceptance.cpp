// The live acceptance run: prompts the operator for double taps, then for typing, scores what
// the real engine reported and, when asked to, records both phases as sessions. It runs on the
// main thread in place of the application's main loop, pumps that loop whenever it waits, and
// ends the process itself.
#include "diagnostics/Acceptance.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "core/Types.hpp"
#include "diagnostics/AcceptanceAbort.hpp"
#include "diagnostics/AcceptanceCue.hpp"
#include "diagnostics/Diagnostics.hpp"
#include "diagnostics/ProbeOutput.hpp"
#include "emit/Permission.hpp"
#include "engine/AppSettings.hpp"
#include "engine/Engine.hpp"
#include "engine/InputActivityMonitor.hpp"
#include "format/AcceptanceRecorder.hpp"
#include "platform/Json.hpp"
#include "platform/Numbers.hpp"
#include "platform/Process.hpp"
#include "platform/WriteAll.hpp"
#include "sim/SimMachine.hpp"

namespace vesk::Diagnostics {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSettingsSuite = "dev.vesk.settings";
constexpr double kArmingWaitSeconds = 1.5;
constexpr double kPromptWindowSeconds = 2.6;
constexpr double kSpeechLimitSeconds = 8;
constexpr double kSpeechPollSeconds = 0.02;
// Bounds on one wait of the typing loop. The upper one sets how often progress is printed; the
// lower one keeps the last waits from shrinking towards zero, at the price of overrunning the
// phase by up to about 0.1 s.
constexpr double kTypingSliceMin = 0.1;
constexpr double kTypingSliceMax = 10;
constexpr float kCueVolume = 0.35f;
// The bar is inclusive: 49 hits out of 50 is 98 % and passes, 48 out of 50 is 96 % and fails.
constexpr double kHitRateBar = 98;
constexpr double kLatencyBarMs = 250;
constexpr std::size_t kFewestLagValues = 30;
constexpr double kSettleMarginMs = 5;
// The largest double below 2^63: every typing time up to it converts to a 64-bit integer.
constexpr double kLargestTypingSeconds = 9223372036854774784.0;

// Truncates towards zero, so 14.9 s prints as 14. The cast is defined only for values that fit 64
// bits, which acceptanceUsageProblem ensures for the typing time before a run starts.
std::string seconds(double value) { return std::to_string(static_cast<std::int64_t>(value)); }

// Statuses passed here are 0 for a passed run, 1 for a failed one, and 2 for bad usage or a set-up
// that could not start.
[[noreturn]] void endProcess(int status) { finish(status); }

// Triggers, as (trigger time, last tap onset) on the engine's clock. Appended on the
// accelerometer queue inside the engine's sample path: one append into reserved storage.
struct TriggerCollector {
  // Needed because the main thread counts and swaps the pairs while the accelerometer queue may be
  // appending.
  std::mutex lock;
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;

  void add(const Trigger& t) {
    std::lock_guard guard(lock);
    // A trigger without onsets uses its own time as the onset, so it scores a latency of 0 instead
    // of reading back() of an empty vector.
    pairs.emplace_back(t.tNs, t.tapOnsets.empty() ? t.tNs : t.tapOnsets.back());
  }
  std::size_t count() {
    std::lock_guard guard(lock);
    return pairs.size();
  }
};

struct LagCollector {
  std::mutex lock;
  std::vector<double> values;
};

// Carries the state of one run through its phases. go() drives everything on the main thread; only
// the two collectors are written from callbacks, which is why they sit on the heap behind their
// own locks while the other members have none.
class Run {
 public:
  Run(std::int64_t taps, double typingSeconds, const std::optional<AcceptanceRecording>& recording)
      : taps_(taps), typingSeconds_(typingSeconds), recording_(recording) {
    // Without a recording there is no path to normalise, and the null recorders that follow from
    // it switch the session steps off later.
    if (!recording_) return;
    fs::path& root = recording_->root;
    if (root.is_relative()) {
      // The sessions are named to the operator and to the corpus tools by this path: it must
      // not depend on where the run happened to start.
      std::error_code ec;
      const fs::path absolute = fs::absolute(root, ec);
      // If the path cannot be made absolute, the relative one is kept and the run goes on.
      if (!ec) root = absolute;
    }
    // "corpus/holdout/" is the directory "corpus/holdout"; print and use it without the empty
    // last component.
    while (!root.has_filename() && root.has_relative_path() && root.parent_path() != root) root = root.parent_path();
  }

  [[noreturn]] void go();

 private:
  void speak(const std::string& text);
  std::shared_ptr<AcceptanceRecorder> startRecording(Category category, std::int64_t expected);
  void stopRecording(const std::shared_ptr<AcceptanceRecorder>& recorder, const std::string& reason);
  void promptLoop(const std::shared_ptr<AcceptanceRecorder>& recorder);

  const std::int64_t taps_;
  const double typingSeconds_;
  // A copy, unlike the caller's argument, because the constructor rewrites its root.
  std::optional<AcceptanceRecording> recording_;

  // Live for the process: the engine's queues may use them until the very end.
  AppSettings* settings_ = nullptr;
  std::shared_ptr<Engine> engine_;
  TriggerCollector* triggers_ = new TriggerCollector();
  LagCollector* lags_ = new LagCollector();

  // Created only when recording, so a null cue also means that prompts are spoken instead of
  // beeped.
  std::unique_ptr<AcceptanceCue> cue_;
  std::int64_t hits_ = 0;
  // Never reset: after one failed start or one timeout, each later speak() only prints, so a
  // broken speech tool costs the run at most one full time limit.
  bool speechStalled_ = false;
  // In order of completion, the tap session first. The follow-up lines use the first entry to find
  // the directory that holds the sessions.
  std::vector<AcceptanceRecorder::Summary> sessions_;
};

void Run::speak(const std::string& text) {
  // Printed before the speech is tried, so the operator gets the prompt even when the tool is
  // missing or stalls.
  line(text);
  if (speechStalled_) return;
  const std::string tool = platform::readMachine().sayTool;
  auto child = platform::ChildProcess::spawn(tool, {"-r", "220", text}, platform::ChildProcess::Capture::standardError);
  if (!child) {
    speechStalled_ = true;
    return;
  }
  // The limit is a duration in double seconds, which does not convert implicitly to the clock's
  // integer ticks, hence the cast.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                               std::chrono::duration<double>(kSpeechLimitSeconds));
  for (;;) {
    // A deadline of now turns the wait into a poll. A blocking wait would stop the main loop,
    // which has to keep running while the tool talks.
    if (child->wait({}, std::chrono::steady_clock::now())) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    pumpMainRunLoop(kSpeechPollSeconds);
  }
  // One last look, so that a tool which ended during the final pump is not counted as stalled.
  if (child->wait({}, std::chrono::steady_clock::now())) return;
  child->terminate();
  speechStalled_ = true;
  line("  (speech stalled; carrying on with printed prompts only)");
}

// Opens a session and connects it in a fixed order: hold signals, create the recorder, give it to
// the engine, register it for the abort path, release. Callers must have checked that recording_
// is set, since it is dereferenced at once. On failure the process ends, so the returned pointer
// is never null.
std::shared_ptr<AcceptanceRecorder> Run::startRecording(Category category, std::int64_t expected) {
  const AcceptanceRecording& rec = *recording_;
  // A signal that lands while the session is being opened waits until it is registered, and
  // then seals it whole.
  AcceptanceAbort::hold();
  AcceptanceRecorder::Options options{
      rec.root,
      category,
      rec.surface,
      splitForRecordingRoot(rec.root),
      expected,
      recordingNotes(rec, *settings_, *engine_, taps_, typingSeconds_),
      acceptanceToolVersion(*settings_),
      1250,
  };
  // The recorder's start time and its clock both count from the engine's epoch, which puts marks
  // on the same time axis as the engine's triggers. With an epoch of 1,000 ns and a clock reading
  // of 1,500 ns, a mark gets 500.
  const std::int64_t epoch = engine_->epochNs();
  std::shared_ptr<AcceptanceRecorder> recorder;
  try {
    recorder = std::make_shared<AcceptanceRecorder>(std::move(options), epoch, MachClock::nowNanos() - epoch,
                                                    [epoch] { return MachClock::nowNanos() - epoch; });
  } catch (const std::exception& e) {
    line("  could not start recording in " + rec.root.string() + ": " + e.what());
    // Signals are let through again before the process ends, so the hold is not carried into the
    // exit.
    AcceptanceAbort::release();
    endProcess(2);
  }
  engine_->setRecorder(recorder);
  AcceptanceAbort::install();
  {
    // The scope ends the guard before release(), so a signal that was waiting does not find the
    // lock still taken by this thread.
    std::lock_guard guard(AcceptanceAbort::lock());
    AcceptanceAbort::recorder() = recorder;
  }
  AcceptanceAbort::release();

  const bool secure = SystemSecureInput().isSecureInputActive();
  // Both conditions must hold for "active": a working tap still sees no keystrokes while secure
  // input is on, so that case is marked "degraded" too.
  recorder->mark("input_tap", engine_->inputTapActive() && !secure ? "active" : "degraded");
  if (secure) {
    recorder->mark("operator_mark",
                   "secure event input was held by another process for this session: no keyboard events reach any "
                   "monitor, so the gate cannot be replayed from this recording");
    line("  !! SECURE INPUT IS ON. Keystrokes are invisible to every monitor,");
    line("     so input.jsonl will be empty and verify will reject this");
    line("     session. Close whatever holds it and re-record.");
  }
  recorder->mark("phase", "start:" + std::string(rawValue(category)));
  line("  recording -> " + recorder->dir().string());
  return recorder;
}

// Undoes startRecording in reverse. The stop mark goes in while the session is open, then the
// engine lets go of the recorder, then the abort path does, and only then are the files finished.
void Run::stopRecording(const std::shared_ptr<AcceptanceRecorder>& recorder, const std::string& reason) {
  // A run without recording passes null here, so the phases can call this unconditionally.
  if (!recorder) return;
  recorder->mark("phase", "stop");
  engine_->setRecorder(nullptr);
  // From here the run finishes the session itself; a signal meanwhile waits for the files to
  // be complete and then ends the process.
  AcceptanceAbort::hold();
  {
    std::lock_guard guard(AcceptanceAbort::lock());
    AcceptanceAbort::recorder().reset();
  }
  const AcceptanceRecorder::Summary summary = recorder->finish(reason);
  // Added before the release, so the summary is in the list before a waiting signal can act.
  sessions_.push_back(summary);
  AcceptanceAbort::release();
  // Write failures are reported but do not change the verdict or stop the run.
  for (const std::string& failure : summary.writeFailures) platform::writeStderr("  could not write " + failure + "\n");
  line("  wrote " + std::to_string(summary.sampleCount) + " samples, " + std::to_string(summary.inputCount) +
       " input events, " + std::to_string(summary.markCount) + " marks -> " + summary.dir.filename().string());
  if (summary.inputCount == 0) {
    line("  NOTE: no keyboard or trackpad events landed in that session, so");
    line("        `vesk-capture verify` will fail it: the gate cannot be replayed.");
  }
}

// Gives the prompts one by one and counts how many were answered. A prompt scores at most one hit,
// however many triggers it brings: a count going from 4 to 6 adds one to hits_.
void Run::promptLoop(const std::shared_ptr<AcceptanceRecorder>& recorder) {
  const std::string promptText = recording_ ? "double-tap: " + std::string(title(recording_->tapCategory)) : "";
  for (std::int64_t j = 1; j <= taps_; ++j) {
    // Read before the prompt is given, so a trigger that fires while the word is spoken or the
    // beep plays still counts for this prompt.
    const std::size_t before = triggers_->count();
    line("  tap " + std::to_string(j) + "/" + std::to_string(taps_));
    // Marks carry a zero-based index while the printed prompt counts from 1: "tap 1/50" is index
    // 0. The prompt and beep marks of one tap share the index.
    if (recorder) recorder->mark("prompt", promptText, j - 1);
    if (!recorder || !cue_) {
      speak("tap");
    } else {
      const double took = cue_->play();
      // Marked after play() has returned, so the mark is not ahead of the cue it stands for.
      recorder->mark("beep", std::nullopt, j - 1);
      if (cue_->unreliable()) {
        line("  !! the beep took " + platform::formatFixed(took, 1) +
             " s to start — audio is not keeping up, and these prompts are not trustworthy. Stop, fix audio, and "
             "re-record.");
      }
    }
    pumpMainRunLoop(kPromptWindowSeconds);
    // A difference of counts is enough here because nothing removes pairs until the tap phase is
    // over.
    if (triggers_->count() > before) ++hits_;
  }
}

// Runs the whole sequence and never returns. The order matters: arming is checked before anything
// is recorded, the tap triggers are taken out before typing starts, and the sessions are finished
// before the score is worked out.
void Run::go() {
  // A signal ends the run through the same door whether or not a session is open, so the
  // speech tool never goes on talking after the run is gone.
  AcceptanceAbort::install();
  // 1. Set-up: the user's own stored configuration, tuning and switches.
  settings_ = new AppSettings(kSettingsSuite);
  engine_ = Engine::create(*settings_);
  new std::shared_ptr<Engine>(engine_);  // the engine outlives every path out of the run
  // Room for four triggers per tap plus 256 keeps the append on the sample path from allocating:
  // 50 taps reserve 456 pairs. The cap of 100,000 taps limits the reservation to 400,256 pairs
  // however large the request.
  triggers_->pairs.reserve(static_cast<std::size_t>(std::min<std::int64_t>(taps_, 100000)) * 4 + 256);
  TriggerCollector* triggers = triggers_;
  // Captures the collector and not this object, so the callback depends only on something that
  // lives as long as the process.
  engine_->setOnTriggerForTesting([triggers](const Trigger& t) { triggers->add(t); });
  engine_->setEnabled(true);
  // Arming needs time and a running main loop; testing the status straight after setEnabled could
  // refuse a machine that was about to be ready.
  pumpMainRunLoop(kArmingWaitSeconds);

  // 2. Arming.
  if (engine_->status().kind() != EngineStatus::Case::running) {
    line("not armed: " + statusText(engine_->status()) + ". Grant Input Monitoring to this binary.");
    endProcess(2);
  }

  // 3. Recording preflight.
  if (recording_) {
    cue_ = std::make_unique<AcceptanceCue>(kCueVolume);
    // Tested before any session is opened, so a refusal leaves no half-made recording behind.
    // startRecording tests again, because secure input can come on between the phases, but by then
    // it only marks and warns.
    if (SystemSecureInput().isSecureInputActive()) {
      line("");
      line("!! SECURE INPUT IS ON, so no keyboard event reaches any monitor.");
      line("   input.jsonl would come out empty and verify would reject the");
      line("   typing session as unusable for false-positive scoring — after");
      line("   you had already typed for the full phase. Refusing to record.");
      line("   Unlock the screen and quit whatever holds it (a focused password");
      line("   field is the usual cause), then re-run. Drop --record to run");
      line("   the test without keeping a recording.");
      endProcess(2);
    }
    if (!cue_->hasPlayer()) {
      line("");
      line("!! NO USABLE AUDIO OUTPUT, so the beep cue cannot sound.");
      line("   Ground truth in a recording is anchored to those beeps, so this");
      line("   run would write labels against cues nobody heard. Refusing to");
      line("   record. Fix audio output, or drop --record to run without one.");
      endProcess(2);
    }
    line("");
    line("RECORDING to " + recording_->root.string());
    line("  category " + std::string(rawValue(recording_->tapCategory)) + " for the taps, typing for phase 2,");
    line("  surface " + std::string(rawValue(recording_->surface)) +
         (recording_->surfaceWasDefaulted ? " (DEFAULTED — pass --surface to state it)" : ""));
    line("  WEAR HEADPHONES: the cue beep shakes the chassis through the speakers.");
    line("  labels.jsonl is written EMPTY. Ground truth comes from vesk-label");
    line("  reading the beep marks, never from what fired here.");
  }

  // 4. Phase 1 banner.
  line("");
  line("LIVE ACCEPTANCE — phase 1 of 2: " + std::to_string(taps_) + " deliberate double-taps");
  line("  Wait for each prompt, then double-tap the chassis. Hands off between.");

  // 5. Phase 1 session.
  std::shared_ptr<AcceptanceRecorder> tapSession;
  if (recording_) {
    const Category category = recording_->tapCategory;
    tapSession = startRecording(category, taps_);
    line("  recorded as " + std::string(rawValue(category)) + ": perform " + std::string(title(category)) +
         ", after each beep.");
    tapSession->mark("prompt", "after each beep, " + std::string(title(category)) + ": two firm taps, then hands off");
  }

  // 7, 8. Phase 1.
  speak("Phase one. " + std::to_string(taps_) + " double taps.");
  promptLoop(tapSession);

  // 10.
  stopRecording(tapSession, "phase 1 complete");
  std::vector<std::pair<std::int64_t, std::int64_t>> phase1;
  {
    std::lock_guard guard(triggers_->lock);
    // Taking the pairs out also empties the collector, so from here on count() means false
    // triggers. That covers the spoken introduction as well: a trigger during it counts against
    // the run.
    phase1.swap(triggers_->pairs);
  }

  // 11. Phase 2.
  line("");
  line("LIVE ACCEPTANCE — phase 2 of 2: type for " + seconds(typingSeconds_) + " s");
  line("  Real prose, normal speed and force. No deliberate taps.");
  {
    std::lock_guard guard(lags_->lock);
    lags_->values.reserve(65536);
  }
  LagCollector* lags = lags_;
  // The sink stays installed until the process ends, so it too captures only the heap collector.
  // Lags arrive in seconds.
  InputActivityMonitor::setDeliveryLagSink([lags](double lag) {
    std::lock_guard guard(lags->lock);
    lags->values.push_back(lag);
  });
  std::shared_ptr<AcceptanceRecorder> typingSession;
  if (recording_) {
    typingSession = startRecording(Category::typing, 0);
    typingSession->mark("prompt", "type continuously, no deliberate taps");
  }
  speak("Phase two. Type normally for " + spokenDuration(typingSeconds_) + ".");

  // 12. Typing loop.
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  while (elapsed() < typingSeconds_) {
    // With 25 s to type, the waits are about 10, 10 and 5 s, each followed by a progress line.
    // With 0 s the loop is skipped.
    pumpMainRunLoop(std::clamp(typingSeconds_ - elapsed(), kTypingSliceMin, kTypingSliceMax));
    const std::size_t sofar = triggers_->count();
    // The last wait can run past the end, so the remainder is held at 0 to avoid printing a
    // negative time.
    const double left = std::max(0.0, typingSeconds_ - elapsed());
    line("  " + seconds(left) + " s left, false triggers so far: " + std::to_string(sofar));
  }

  // 13.
  speak("Done.");
  stopRecording(typingSession, "phase 2 complete");
  AcceptanceScore score;
  // Read before the engine is switched off and after the closing speech, so triggers up to this
  // point still count.
  score.falseTriggers = static_cast<std::int64_t>(triggers_->count());
  engine_->setEnabled(false);

  // 14. Scoring.
  score.taps = taps_;
  score.hits = hits_;
  score.typingSeconds = typingSeconds_;
  // Time from the last tap's onset to the trigger, for each trigger of the tap phase and not just
  // one per hit. A difference of 180,000,000 ns becomes 180 ms.
  for (const auto& [triggerNs, onsetNs] : phase1) score.latenciesMs.push_back(static_cast<double>(triggerNs - onsetNs) / 1e6);
  std::sort(score.latenciesMs.begin(), score.latenciesMs.end());
  {
    std::lock_guard guard(lags_->lock);
    // Sorted and copied under the lock, since the sink may still be adding values. scoreLines
    // depends on the ascending order: it takes the last value as the maximum.
    std::sort(lags_->values.begin(), lags_->values.end());
    score.lagSeconds = lags_->values;
  }

  // 15. Report.
  line("");
  line(std::string(40, '='));
  line("           LIVE ACCEPTANCE");
  line(std::string(40, '='));
  line("");
  for (const auto& row : scoreLines(score)) line(row);

  // 16. Verdict.
  const bool pass = passed(score);
  line("");
  line(std::string("  VERDICT: ") + (pass ? "PASS" : "FAIL"));
  line("");
  line("  Measured on the built app against the real sensor. The bound");
  line("  action is deliberately NOT posted — firing a hotkey 50 times into");
  line("  whatever has focus would be its own disaster, and emission is");
  line("  covered by --live-emit-probe.");

  // 17. Follow-up lines.
  if (!sessions_.empty()) {
    line("");
    line("  Numbers above are this run's own count. The recording below is what");
    line("  makes them checkable — re-grade it rather than taking them on trust:");
    line("");
    for (const auto& s : sessions_) line("    " + s.dir.string());
    line("");
    for (const auto& s : sessions_) line("    bin/vesk-capture verify " + s.dir.string());
    for (const auto& s : sessions_) {
      // rfind with position 0 can match only at the start, which makes this a prefix test.
      // Sessions whose names do not begin with "tap_" get no labelling commands.
      if (s.dir.filename().string().rfind("tap_", 0) != 0) continue;
      line("    bin/vesk-label check " + s.dir.string());
      line("    bin/vesk-label run   " + s.dir.string());
    }
    line("    bin/vesk-score run --data " + sessions_.front().dir.parent_path().string());
    line("");
    line("  labels.jsonl in both is EMPTY, on purpose. This test knows when it");
    line("  PROMPTED, not when anybody tapped; labels derived from its own");
    line("  triggers would grade the detector against itself.");
  }

  // 18.
  endProcess(pass ? 0 : 1);
}

}  // namespace

// Returns the message for a bad argument, or no value when both are usable. Zero typing seconds is
// allowed and skips the typing loop; zero taps is not, since a hit rate needs prompts.
std::optional<std::string> acceptanceUsageProblem(std::int64_t taps, double typingSeconds) {
  if (taps < 1) return "--acceptance needs a tap count of at least 1";
  // The finiteness test catches NaN, for which both range comparisons would be false.
  if (!std::isfinite(typingSeconds) || typingSeconds < 0 || typingSeconds > kLargestTypingSeconds)
    return "--acceptance needs typing seconds from 0 to 9223372036854774784";
  return std::nullopt;
}

std::string recordingNotes(const AcceptanceRecording& recording, AppSettings& settings, Engine& engine,
                           std::int64_t taps, double typingSeconds) {
  return recordingNotes(recording, settings.experimentalLapPairing(), engine.liveConfig(), taps, typingSeconds);
}

std::string recordingNotes(const AcceptanceRecording& recording, bool lapPairing, const DetectorConfig& inForce,
                           std::int64_t taps, double typingSeconds) {
  std::string configText = "unavailable";
  try {
    // Written out, parsed again and put in canonical form. If a step throws, the notes say
    // "unavailable", so a configuration that cannot be encoded does not stop a recording.
    configText = platform::json::canonical(platform::json::parse(platform::json::dump(inForce.toJson())));
  } catch (const std::exception&) {
  }
  std::vector<std::string> lines = {
      "LIVE ACCEPTANCE run of the built app: `Vesk --acceptance " + std::to_string(taps) + " " + seconds(typingSeconds) +
          " --record <dir>`.",
      "",
      std::string("detector tuning: ") +
          (lapPairing ? "DSPTuning.lapPairingExperiment (the experimental lap pairing switch is ON)" : "DSPTuning.default"),
      "effective DetectorConfig: " + configText,
      "",
      "MARKS, NOT LABELS. `beep` marks say when the cue was audible, which is when the operator was ASKED to tap. "
      "Nothing here records when anybody actually tapped, and labels.jsonl is empty until vesk-label fills it in from "
      "those marks. `live_trigger` marks are what the live detector fired: evidence to compare a replay against, never "
      "ground truth.",
  };
  if (recording.surfaceWasDefaulted) {
    lines.push_back("");
    lines.push_back("SURFACE WAS NOT STATED and defaults to " + std::string(rawValue(recording.surface)) +
                    ". Every metric in FORMAT.md is reported per surface, so correct this before using the session "
                    "for anything surface-specific.");
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The newline goes between lines only, so the notes end without one. Empty entries become
    // blank lines.
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string acceptanceToolVersion(const AppSettings& settings) {
  return acceptanceToolVersion(settings.experimentalResonator(), settings.experimentalLapPairing());
}

// Names the detector switches that were on, joined by a plus: both give
// "resonator+lap_pairing_experiment", the second alone has no leading plus, and none gives
// "default".
std::string acceptanceToolVersion(bool resonator, bool lapPairing) {
  std::string word;
  if (resonator) word = "resonator";
  if (lapPairing) word += std::string(word.empty() ? "" : "+") + "lap_pairing_experiment";
  if (word.empty()) word = "default";
  return "vesk acceptance 0.1.0 (detector=" + word + ")";
}

std::string spokenDuration(double seconds) {
  // The split at 90 avoids "1 minutes": 90 s is 1.5 minutes, which llround takes away from zero to
  // 2. Just below the split, 89.6 s is spoken as "90 seconds".
  if (seconds < 90) return std::to_string(std::llround(seconds)) + " seconds";
  return std::to_string(std::llround(seconds / 60)) + " minutes";
}

double hitRate(const AcceptanceScore& score) {
  // Zero taps gives 0 instead of a division by zero, and so fails the bar.
  return score.taps > 0 ? static_cast<double>(score.hits) / static_cast<double>(score.taps) * 100 : 0;
}

bool passed(const AcceptanceScore& score) {
  // The hit rate comes first, so a run in which nothing fired fails before a percentile is asked
  // of an empty list.
  return hitRate(score) >= kHitRateBar && score.falseTriggers == 0 &&
         roundingPercentile(score.latenciesMs, 0.95) <= kLatencyBarMs;
}

// Builds the report rows without printing them. The bars in the text are typed out by hand, so a
// change to kHitRateBar or kLatencyBarMs must be made here as well.
std::vector<std::string> scoreLines(const AcceptanceScore& score) {
  using platform::formatFixed;
  auto verdict = [](bool ok) { return ok ? "PASS" : "FAIL"; };
  std::vector<std::string> rows;
  const double rate = hitRate(score);
  rows.push_back("  hit rate            " + formatFixed(rate, 1) + " % (" + std::to_string(score.hits) + "/" +
                 std::to_string(score.taps) + ")   bar 98 %   " + verdict(rate >= kHitRateBar));
  if (!score.latenciesMs.empty()) {
    const double p95 = roundingPercentile(score.latenciesMs, 0.95);
    rows.push_back("  latency p50         " + formatFixed(roundingPercentile(score.latenciesMs, 0.5), 1) + " ms");
    rows.push_back("  latency p95         " + formatFixed(p95, 1) + " ms   bar 250 ms   " + verdict(p95 <= kLatencyBarMs));
  }
  rows.push_back("  false triggers      " + std::to_string(score.falseTriggers) + " in " +
                 formatFixed(score.typingSeconds, 0) + " s of typing   bar 0   " + verdict(score.falseTriggers == 0));
  const std::size_t n = score.lagSeconds.size();
  if (n == 0) {
    // Delivery lag is reported for information and has no verdict. No values, or fewer than 30,
    // give a plain statement, because a p99 from so few would be little more than the maximum.
    rows.push_back("  HID delivery lag    no input events reached this process (secure input?)");
  } else if (n < kFewestLagValues) {
    rows.push_back("  HID delivery lag    only " + std::to_string(n) + " events; too few to quote a percentile");
  } else {
    auto ms = [&](double q) { return formatFixed(byCountPercentile(score.lagSeconds, q) * 1000, 2); };
    const double maxMs = score.lagSeconds.back() * 1000;
    rows.push_back("  HID delivery lag    p50 " + ms(0.5) + " ms  p95 " + ms(0.95) + " ms  p99 " + ms(0.99) + " ms  max " +
                   formatFixed(maxMs, 2) + " ms  (n=" + std::to_string(n) + ")");
    // The slowest delivery plus the margin, rounded to whole milliseconds: a maximum of 12.3 ms
    // prints 17.
    rows.push_back("                      -> earlySettleNs would need >= " + formatFixed(maxMs + kSettleMarginMs, 0) +
                   " ms to keep the");
    rows.push_back("                         typing gate's reach; see rejected/early-fire-on-count.");
  }
  return rows;
}

// Bad arguments end the process with status 2 before settings, engine or signal handling are
// touched.
void acceptance(std::int64_t taps, double typingSeconds, const std::optional<AcceptanceRecording>& recording) {
  if (const auto problem = acceptanceUsageProblem(taps, typingSeconds)) {
    const std::string text = *problem + "\n";
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    (void)written;
    endProcess(2);
  }
  // go() does not return, so this object is not destroyed on the normal path and the engine's
  // queues can go on using what it points to.
  Run run(taps, typingSeconds, recording);
  run.go();
}

}  // namespace vesk::Diagnostics
