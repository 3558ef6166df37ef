/*
 * Streams one recording session to a folder and seals it with metadata and notes. Samples pass
 * through one lock, input events and marks through the other, each shifted so that the recording's
 * start is time 0. finish claims the end under jsonLock_, closes the writers under both locks,
 * then writes meta.json and notes.md with neither held, using counts taken from the closed
 * writers. Two flags drive the shutdown: finishClaimed_ turns marks away first, and finished_
 * later stops samples and input events.
 */
#include "format/AcceptanceRecorder.hpp"

#include <unistd.h>

#include <cmath>
#include <exception>
#include <system_error>
#include <random>
#include <vector>

#include "format/SessionIO.hpp"
#include "format/SessionTime.hpp"
#include "platform/Numbers.hpp"
#include "platform/SafeFolders.hpp"

namespace vesk {
namespace fs = std::filesystem;

namespace {

constexpr double kFallbackRateHz = 796.3;
constexpr std::int64_t kFallbackIntervalNs = 1255808;
constexpr std::size_t kAccelFlushBytes = 65536;

// Time differences wrap instead of overflowing: the caller's clock may be any 64-bit value.
std::int64_t minus(std::int64_t a, std::int64_t b) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// The generator is shared by all recorders in the process and drawing changes its state, so
// threads take turns. The upper bound is 24 bits, exactly the six hexadecimal digits sessionSuffix
// prints.
std::uint32_t randomSuffixValue() {
  static std::mutex m;
  static std::mt19937 rng{std::random_device{}()};
  std::lock_guard lock(m);
  return std::uniform_int_distribution<std::uint32_t>(0, 0xFFFFFF)(rng);
}

struct Rate {
  double nominalHz;
  std::int64_t intervalNs;
};

// Rounds to a tenth of a hertz and derives the interval from the rounded figure, so the two agree
// in the metadata: 796.34 becomes 796.3 and 1255808 ns. Zero, which finish passes when it could
// measure nothing, and NaN both fail the first test and get the fallback.
Rate nominalRate(double measuredHz) {
  if (measuredHz > 0) {
    const double rounded = std::round(measuredHz * 10.0) / 10.0;
    // A rate below 0.05 Hz rounds to 0 and has no finite interval; such a recording says
    // nothing about the sensor's rate, so it gets the nominal one.
    if (rounded > 0 && std::isfinite(rounded)) return Rate{rounded, std::llround(1e9 / rounded)};
  }
  return Rate{kFallbackRateHz, kFallbackIntervalNs};
}

std::string notesText(const std::string& sessionId, const AcceptanceRecorder::Options& opts,
                      const fs::path& dir, const std::string& reason, double measuredHz,
                      std::int64_t inputCount, std::int64_t droppedEarly) {
  const std::string path = dir.string();
  std::vector<std::string> lines = {
      "# " + sessionId,
      "",
      "- category: " + std::string(rawValue(opts.category)) + " (" + std::string(title(opts.category)) + ")",
      "- surface: " + std::string(rawValue(opts.surface)) + " (" + std::string(title(opts.surface)) + ")",
      "- expected_triggers: " + std::to_string(opts.expectedTriggers),
      "- ended: " + reason,
      "- measured rate: " + platform::formatFixed(measuredHz, 1) + " Hz",
      "",
      "## Ground truth is NOT in this directory yet",
      "",
      "labels.jsonl is empty on purpose. This recording carries the prompt",
      "track only: a `beep` mark at the instant the cue was audible, which",
      "is when the operator was asked to tap, not when they tapped. Turn",
      "that into onsets the same way every other session in the corpus gets",
      "them:",
      "",
      "    bin/vesk-label check " + path,
      "    bin/vesk-label run   " + path,
      "",
      "`live_trigger` marks, if present, record what the LIVE detector fired",
      "during the run. They are evidence to compare a replay against, never",
      "ground truth: no labeller reads them, and labelling from them would",
      "grade the detector against itself.",
  };
  if (inputCount == 0) {
    lines.insert(lines.end(), {
                                  "",
                                  "## WARNING: input.jsonl is empty",
                                  "",
                                  "`vesk-capture verify` fails a non-idle session with no input",
                                  "events, because the suppression gate cannot be replayed without",
                                  "them. Nothing touched the keyboard or trackpad while this ran.",
                              });
  }
  if (droppedEarly > 0) {
    lines.push_back("");
    lines.push_back("- " + std::to_string(droppedEarly) +
                    " samples predating the session start were dropped, not written negative.");
  }
  if (!opts.notes.empty()) {
    lines.push_back("");
    lines.push_back(opts.notes);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  out += '\n';
  return out;
}

std::string errnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// The what() text of a filesystem_error normally holds the paths as well, so only its code's
// message is used and the path appears once.
std::string failureText(const fs::path& path, const std::exception& e) {
  if (const auto* fe = dynamic_cast<const fs::filesystem_error*>(&e)) return path.string() + ": " + fe->code().message();
  return path.string() + ": " + e.what();
}

// "<path>: <reason>; <written> of <handed> <what> were written".
std::string lossText(const fs::path& path, int err, std::int64_t written, std::int64_t handed, const char* what) {
  return path.string() + ": " + errnoText(err) + "; " + std::to_string(written) + " of " + std::to_string(handed) +
         " " + what + " were written";
}

}  // namespace

// Fills the digits from the right, four bits at a time, so short values keep leading zeros: 0x1F
// gives 00001f. Bits above the lowest 24 are ignored.
std::string AcceptanceRecorder::sessionSuffix(std::uint32_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(6, '0');
  for (int i = 5; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = digits[value & 0xF];
    value >>= 4;
  }
  return out;
}

// The stored epoch moves along with the file times: a caller epoch of 1000 and a start of 250 give
// 1250. The sum is taken unsigned because signed overflow is undefined.
AcceptanceRecorder::AcceptanceRecorder(Options options, std::int64_t callerEpochMachNs, std::int64_t startNs,
                                       Clock clock)
    : opts_(std::move(options)),
      startNs_(startNs),
      clock_(std::move(clock)),
      epochMachNs_(static_cast<std::int64_t>(static_cast<std::uint64_t>(callerEpochMachNs) +
                                             static_cast<std::uint64_t>(startNs))) {
  sessionId_ = std::string(rawValue(opts_.category)) + "__" + std::string(rawValue(opts_.surface)) + "__" +
               sessiontime::localStamp(sessiontime::wallNow()) + "__" + sessionSuffix(randomSuffixValue());
  dir_ = opts_.root / sessionId_;
  std::error_code made;
  platform::makeFolders(dir_, 0755, made);
  if (made) throw fs::filesystem_error("cannot create directory", dir_, made);
  epochWallIso_ = sessiontime::isoUtcMillis(sessiontime::wallNow());
  accelWriter_ = std::make_unique<AccelWriter>(dir_ / "accel.bin", kAccelFlushBytes);
  inputWriter_ = std::make_unique<JSONLWriter<InputRecord>>(dir_ / "input.jsonl");
  marksWriter_ = std::make_unique<JSONLWriter<Mark>>(dir_ / "marks.jsonl");
  try {
    fileio::writeWholeFile(dir_ / "labels.jsonl", "");
  } catch (const std::exception& e) {
    // An absent labels file reads as no labels; the labelling tool creates it.
    openFailures_.push_back(failureText(dir_ / "labels.jsonl", e));
  }
}

AcceptanceRecorder::~AcceptanceRecorder() = default;

// finished_ is tested under the lock that finish holds while closing the writer, so nothing is
// appended to a closed file. With a start of 1000, a sample at 1000 is stored as 0 and one at 999
// is only counted as dropped. The arrival time shifts by the same amount, which keeps the delay
// between the two.
void AcceptanceRecorder::ingest(const AccelSample& sample) noexcept {
  std::lock_guard lock(accelLock_);
  if (finished_) return;
  if (sample.tNs < startNs_) {
    ++droppedEarly_;
    return;
  }
  accelWriter_->append(AccelSample{minus(sample.tNs, startNs_), minus(sample.arrivalNs, startNs_), sample.x,
                                   sample.y, sample.z});
}

// Events before the start are left out without a count, unlike samples. startNs_ does not change
// after construction, so the test and the shift need no lock. Input is accepted until finished_ is
// set, a little longer than marks, which stop at finishClaimed_.
void AcceptanceRecorder::ingest(const InputRecord& input) noexcept {
  if (input.tNs < startNs_) return;
  InputRecord rebased = input;
  rebased.tNs = minus(input.tNs, startNs_);
  std::lock_guard lock(jsonLock_);
  if (finished_) return;
  try {
    inputWriter_->append(rebased);
  } catch (const std::exception&) {
    // A line that cannot be encoded is left out; it still counts as handed over.
  }
  ++inputCount_;
}

void AcceptanceRecorder::appendMark(Mark mark) {
  try {
    marksWriter_->append(mark);
  } catch (const std::exception&) {
    // Text that is not UTF-8 cannot be encoded; the mark is skipped but counted.
  }
  ++markCount_;
}

void AcceptanceRecorder::mark(const std::string& kind, std::optional<std::string> text,
                              std::optional<std::int64_t> group, std::optional<std::int64_t> at) {
  // The clock is read before the lock is taken, so waiting for another thread does not make the
  // mark late. A time before the start becomes 0 here, where a sample or input event would be
  // dropped.
  const std::int64_t t = at ? *at : clock_();
  const std::int64_t rel = t < startNs_ ? 0 : minus(t, startNs_);
  Mark m(rel, kind, std::move(text), group);
  std::lock_guard lock(jsonLock_);
  if (finishClaimed_) return;  // nothing follows the end of the recording
  appendMark(std::move(m));
}

// The subtraction is done in floating point because two distant 64-bit times could overflow an
// integer one. A trigger at 1250000000 ns after an onset at 1000000000 ns gives latency_ms=250.0;
// an onset later than the trigger gives a negative latency.
void AcceptanceRecorder::noteLiveTrigger(std::int64_t atNs, std::int64_t lastOnsetNs, std::int64_t tapCount) {
  const long double latencyNs = static_cast<long double>(atNs) - static_cast<long double>(lastOnsetNs);
  const double latencyMs = static_cast<double>(latencyNs / 1e6L);
  std::string text = "taps=" + std::to_string(tapCount) + " latency_ms=" + platform::formatFixed(latencyMs, 1);
  const std::int64_t rel = atNs < startNs_ ? 0 : minus(atNs, startNs_);
  Mark m(rel, "live_trigger", std::move(text));
  std::lock_guard lock(jsonLock_);
  if (finishClaimed_) return;
  appendMark(std::move(m));
}

AcceptanceRecorder::Counts AcceptanceRecorder::counts() const {
  Counts c;
  {
    std::lock_guard lock(accelLock_);
    c.samples = accelWriter_->count();
  }
  std::lock_guard lock(jsonLock_);
  c.inputs = inputCount_;
  c.marks = markCount_;
  return c;
}

AcceptanceRecorder::Summary AcceptanceRecorder::finish(const std::string& reason,
                                                       const std::optional<std::string>& operatorNote) {
  {
    std::unique_lock lock(jsonLock_);
    // The wait gives up jsonLock_ while it sleeps, which the sealing thread needs to close the
    // writers and publish the summary. Testing summary_ also covers a caller that arrives after
    // everything is done.
    if (finishClaimed_) {
      // Another thread is sealing the recording (or has): its summary is the answer.
      summaryReady_.wait(lock, [&] { return summary_.has_value(); });
      return *summary_;
    }
    // The claim and the closing marks share one locked stretch, so no other mark can get between
    // them. One clock reading serves both marks, which therefore carry the same time.
    finishClaimed_ = true;
    const std::int64_t now = clock_();
    const std::int64_t rel = now < startNs_ ? 0 : minus(now, startNs_);
    if (operatorNote) appendMark(Mark(rel, "operator_mark", *operatorNote));
    appendMark(Mark(rel, "phase", "end:" + reason));
  }

  std::int64_t records = 0, firstNs = 0, lastNs = 0, durationNs = 0, inputCount = 0, markCount = 0,
               droppedEarly = 0;
  std::vector<std::string> failures = openFailures_;
  {
    // Both locks, in the declared order, since finished_ is read under either one. Once they are
    // held no ingest call is adding data, and later ones return early.
    std::lock_guard accel(accelLock_);
    std::lock_guard json(jsonLock_);
    finished_ = true;
    durationNs = minus(clock_(), startNs_);
    // Samples still in the writer's buffer go out on closing, so the counts and errors below are
    // read only afterwards.
    accelWriter_->close();
    inputWriter_->close();
    marksWriter_->close();
    // What reached the disk, which is what the metadata and the counts describe.
    records = accelWriter_->written();
    firstNs = accelWriter_->firstNs();
    lastNs = accelWriter_->writtenLastNs();
    inputCount = inputWriter_->written();
    markCount = marksWriter_->written();
    droppedEarly = droppedEarly_;
    if (const int err = accelWriter_->writeError())
      failures.push_back(lossText(dir_ / "accel.bin", err, records, accelWriter_->count(), "samples"));
    if (const int err = inputWriter_->writeError())
      failures.push_back(lossText(dir_ / "input.jsonl", err, inputCount, inputCount_, "input events"));
    if (const int err = marksWriter_->writeError())
      failures.push_back(lossText(dir_ / "marks.jsonl", err, markCount, markCount_, "marks"));
  }

  // A run of n records spans n - 1 intervals: 7964 records over 10 s give 7963 / 10 = 796.3 Hz.
  // With fewer than two records, or no forward span, the rate stays 0 and nominalRate supplies the
  // fallback.
  double measuredHz = 0;
  // Taken in integers, the span stays exact however far from the start the records lie.
  const double span = static_cast<double>(minus(lastNs, firstNs)) / 1e9;
  if (records >= 2 && span > 0) measuredHz = static_cast<double>(records - 1) / span;
  const Rate rate = nominalRate(measuredHz);

  try {
    const SessionMeta meta{1,
                           sessionId_,
                           opts_.category,
                           opts_.surface,
                           epochMachNs_,
                           epochWallIso_,
                           opts_.reportIntervalUs,
                           rate.nominalHz,
                           rate.intervalNs,
                           durationNs,
                           records,
                           MachineInfo::current(),
                           opts_.split,
                           opts_.expectedTriggers,
                           opts_.notes,
                           opts_.toolVersion};
    // Encoded before the file is touched, so an encoding error leaves no meta.json to remove.
    const std::string text = meta.encodeFile();
    try {
      fileio::writeWholeFile(dir_ / "meta.json", text);
    } catch (...) {
      // Half a meta.json would pass for a session that cannot be read.
      ::unlink((dir_ / "meta.json").c_str());
      throw;
    }
  } catch (const std::exception& e) {
    // The session stays without metadata, which readers treat as no session.
    failures.push_back(failureText(dir_ / "meta.json", e) + "; the session has no meta.json");
  }
  try {
    fileio::writeFileAtomically(
        dir_ / "notes.md", notesText(sessionId_, opts_, dir_, reason, measuredHz, inputCount, droppedEarly));
  } catch (const std::exception& e) {
    failures.push_back(failureText(dir_ / "notes.md", e));
  }

  Summary summary{dir_, records, inputCount, markCount, durationNs, measuredHz, std::move(failures)};
  {
    // Publishing under jsonLock_ keeps a waiting thread from testing summary_, finding it empty
    // and then missing the notification.
    std::lock_guard lock(jsonLock_);
    summary_ = summary;
  }
  summaryReady_.notify_all();
  return summary;
}

}  // namespace vesk
