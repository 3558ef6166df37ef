/*
 * Keeps the latest samples in a fixed ring and, when onsets are noted, writes the stretch around
 * them to a folder of its own. noteCandidate stores a mark and sets or extends a deadline one
 * post-roll ahead; the first sample to reach it makes ingest call flush, which copies ring, inputs
 * and marks under lock_ and writes the files after releasing it. PassiveCollection holds the
 * process-wide request: enable stores the folder, and a later makeIfRequested builds a capture
 * from it.
 */
#include "format/PassiveCapture.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "format/SessionIO.hpp"
#include "format/SessionMeta.hpp"
#include "format/SessionTime.hpp"
#include "platform/Numbers.hpp"
#include "platform/SafeFolders.hpp"
#include "platform/SystemLog.hpp"
#include "platform/WriteAll.hpp"

namespace vesk {
namespace fs = std::filesystem;

namespace {

constexpr double kNominalRateHz = 796.3;
constexpr std::size_t kAccelFlushBytes = 65536;
constexpr char kOperatorNotes[] =
    "PASSIVE capture: written automatically around a detector onset during ordinary use. Surface is a "
    "guess \u2014 correct it before using this for anything surface-specific. Usable for tap PROFILE "
    "(amplitude, rise, decay, interval), NOT for detection rate.";

// A roll of 2 + 2 seconds at 796.3 Hz needs 3185.2 samples, cut to 3185, and gets 64 spare slots:
// 3249. The finite test matters because NaN would pass both comparisons, and casting it to an
// integer is undefined.
std::size_t capacityFor(const PassiveCapture::Config& config, double sampleRateHz) {
  const double seconds = config.preRollSeconds + config.postRollSeconds;
  const double samples = sampleRateHz * seconds;
  // The ring is allocated up front, so its size must be one a machine can hold.
  if (!std::isfinite(samples) || samples < 0 || samples > static_cast<double>(std::int64_t{1} << 32))
    throw std::invalid_argument("passive capture: sample rate times roll length out of range");
  return static_cast<std::size_t>(samples) + 64;
}

std::int64_t postRollNanos(double seconds) {
  const double ns = seconds * 1e9;
  if (!std::isfinite(ns) || ns < 0 || ns >= 9.2e18)
    throw std::invalid_argument("passive capture: post-roll out of range");
  return static_cast<std::int64_t>(ns);
}

// A deadline that wrapped to a negative time would be due at once, so a sum out of range stops at
// the nearest limit.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                     : std::numeric_limits<std::int64_t>::min();
  return r;
}

std::string withoutColons(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ':'), s.end());
  return s;
}

}  // namespace

// The later initialisers read config_, not the moved-from parameter, and ring_ takes its size from
// ringCapacity_, so the members must be declared in this order.
PassiveCapture::PassiveCapture(Config config, double sampleRateHz)
    : config_(std::move(config)),
      ringCapacity_(capacityFor(config_, sampleRateHz)),
      postRollNs_(postRollNanos(config_.postRollSeconds)),
      ring_(ringCapacity_) {}

// Takes no lock; callers hold lock_. ringHead_ stays 0 while the ring fills and then marks the
// slot to be overwritten next, which holds the oldest sample.
std::optional<std::int64_t> PassiveCapture::oldestHeldNs() const noexcept {
  if (ringSize_ == 0) return std::nullopt;
  return ring_[ringHead_].tNs;
}

void PassiveCapture::pruneMarks() {
  // Only marks inside the ring's span can land in a snippet; without this a long run of
  // onsets less than a post-roll apart, which keeps moving the deadline, would pile up marks.
  const auto oldest = oldestHeldNs();
  if (!oldest) return;
  marks_.erase(std::remove_if(marks_.begin(), marks_.end(), [&](const Mark& m) { return m.tNs < *oldest; }),
               marks_.end());
}

void PassiveCapture::ingest(const AccelSample& sample) {
  std::optional<std::int64_t> deadline;
  {
    std::lock_guard lock(lock_);
    if (ringCapacity_ > 0) {
      // With four slots, the fifth sample would replace slot 0 and move the head to 1, where the
      // second sample is now the oldest.
      if (ringSize_ < ringCapacity_) {
        ring_[(ringHead_ + ringSize_) % ringCapacity_] = sample;
        ++ringSize_;
      } else {
        ring_[ringHead_] = sample;
        ringHead_ = (ringHead_ + 1) % ringCapacity_;
      }
    }
    deadline = pendingUntilNs_;
  }
  // flush takes lock_ itself and writes files, so it is called after the lock is released. The
  // sample that reaches the deadline is already in the ring and can be part of the snippet.
  if (deadline && sample.tNs >= *deadline) flush(sample.tNs);
}

void PassiveCapture::ingest(const InputRecord& input) {
  std::lock_guard lock(lock_);
  inputs_.push_back(input);
  if (const auto oldest = oldestHeldNs()) {
    inputs_.erase(std::remove_if(inputs_.begin(), inputs_.end(),
                                 [&](const InputRecord& r) { return r.tNs < *oldest; }),
                  inputs_.end());
  }
}

// Onsets close together share one snippet: with a 2 s post-roll, one at 10 s sets the deadline to
// 12 s and one at 11 s moves it to 13 s. An onset noted out of order does not move it back. Once
// maxSnippets is reached, candidates are ignored.
void PassiveCapture::noteCandidate(std::int64_t atNs, double strength, bool suppressed) {
  std::lock_guard lock(lock_);
  if (written_ >= config_.maxSnippets) return;
  pruneMarks();
  marks_.emplace_back(atNs, suppressed ? "onset_suppressed" : "onset", platform::formatFixed(strength, 4) + " g");
  const std::int64_t deadline = saturatingAdd(atNs, postRollNs_);
  if (!pendingUntilNs_ || deadline > *pendingUntilNs_) pendingUntilNs_ = deadline;
}

std::int64_t PassiveCapture::snippetsWritten() const {
  std::lock_guard lock(lock_);
  return written_;
}

bool PassiveCapture::isFull() const {
  std::lock_guard lock(lock_);
  return written_ >= config_.maxSnippets;
}

void PassiveCapture::flush(std::int64_t triggeredAt) {
  std::vector<AccelSample> samples;
  std::vector<InputRecord> inputs;
  std::vector<Mark> marks;
  std::int64_t n = 0;
  {
    std::lock_guard lock(lock_);
    // Another sample may have taken this deadline already.
    if (!pendingUntilNs_ || triggeredAt < *pendingUntilNs_) return;
    samples.reserve(ringSize_);
    for (std::size_t i = 0; i < ringSize_; ++i) samples.push_back(ring_[(ringHead_ + i) % ringCapacity_]);
    // Inputs are copied but marks are taken away: the next snippet may overlap this one and need
    // the same inputs, while a mark goes into one snippet.
    inputs = inputs_;
    pruneMarks();
    marks.swap(marks_);
    pendingUntilNs_.reset();
    // Counted under the lock, so two flushes get different numbers and folder names even within
    // the same second. A snippet that then fails to write keeps its number.
    n = ++written_;
  }

  try {
    const std::int64_t firstNs = samples.empty() ? 0 : samples.front().tNs;
    const std::int64_t lastNs = samples.empty() ? 0 : samples.back().tNs;
    const std::string name =
        "idle__desk__passive-" + withoutColons(sessiontime::isoUtcSeconds(sessiontime::wallNow())) + "-" +
        std::to_string(n);
    const fs::path dir = config_.outputRoot / name;
    std::error_code made;
    platform::makeFolders(dir, 0755, made);
    if (made) throw fs::filesystem_error("cannot create directory", dir, made);

    AccelWriter accel(dir / "accel.bin", kAccelFlushBytes);
    for (const auto& s : samples) accel.append(s);
    accel.close();
    if (accel.writeError() != 0) fileio::throwFileError("cannot write file", dir / "accel.bin", accel.writeError());

    JSONL::write(inputs, dir / "input.jsonl");
    JSONL::write(marks, dir / "marks.jsonl");
    fileio::writeWholeFile(dir / "labels.jsonl", "");

    const SessionMeta meta{1,
                           name,
                           Category::idle,
                           Surface::desk,
                           0,
                           sessiontime::isoUtcSeconds(sessiontime::wallNow()),
                           1250,
                           kNominalRateHz,
                           1256000,
                           static_cast<std::int64_t>(static_cast<std::uint64_t>(lastNs) -
                                                     static_cast<std::uint64_t>(firstNs)),
                           static_cast<std::int64_t>(samples.size()),
                           MachineInfo::current(),
                           Split::train,
                           0,
                           kOperatorNotes,
                           "vesk passive 0.1.0"};
    // Written last: a failure earlier on leaves a folder without meta.json, which readers take as
    // no session.
    fileio::writeWholeFile(dir / "meta.json", meta.encodeFile());
  } catch (const std::exception& e) {
    platform::systemLog(std::string("passive capture failed: ") + e.what());
  }
}

namespace PassiveCollection {

namespace {
std::mutex requestLock;
std::optional<fs::path> requested;

// An empty path means the working directory: in /work it becomes /work/., then /work/ and finally
// /work. The file system root keeps its separator, having no name without it.
fs::path absoluteDirectory(std::string_view path) {
  fs::path p = path.empty() ? fs::path(".") : fs::path(path);
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  abs = abs.lexically_normal();
  // "data/raw/" names the same directory as "data/raw"; print it without the separator.
  if (abs.filename().empty() && abs.has_parent_path() && abs != abs.root_path()) abs = abs.parent_path();
  return abs;
}
}  // namespace

// Only stores the request; captures already made keep the folder they were given. Making the path
// absolute now means a later change of working directory does not move it.
void enable(std::string_view path) {
  const fs::path root = absoluteDirectory(path);
  {
    std::lock_guard lock(requestLock);
    requested = root;
  }
  const std::string notice =
      "collecting tap samples into " + root.string() +
      "\n"
      "  Use the machine normally and tap it when you would anyway. Each\n"
      "  tap-shaped transient writes the seconds around it.\n"
      "  Good for the tap profile: amplitude, rise, decay, inter-tap interval.\n"
      "  NOT a detection-rate denominator \u2014 the snippets are chosen by the\n"
      "  detector, so a tap it missed leaves no trace. Prompted sessions from\n"
      "  `vesk-capture guide` remain the only source of that.\n";
  (void)platform::writeAll(STDERR_FILENO, notice.data(), notice.size());
}

std::optional<fs::path> requestedRoot() {
  std::lock_guard lock(requestLock);
  return requested;
}

// Gives null when nothing was requested, so callers must test the result.
std::shared_ptr<PassiveCapture> makeIfRequested() {
  const auto root = requestedRoot();
  if (!root) return nullptr;
  PassiveCapture::Config config;
  config.preRollSeconds = 2.0;
  config.postRollSeconds = 2.0;
  config.maxSnippets = 200;
  config.outputRoot = *root;
  return std::make_shared<PassiveCapture>(std::move(config), kNominalRateHz);
}

}  // namespace PassiveCollection

}  // namespace vesk
