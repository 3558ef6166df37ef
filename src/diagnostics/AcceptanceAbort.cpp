#include "diagnostics/AcceptanceAbort.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "emit/HotkeyEmitter.hpp"
#include "platform/EndingSignals.hpp"
#include "platform/Process.hpp"
#include "platform/Queue.hpp"
#include "platform/SystemLog.hpp"
#include "platform/WriteAll.hpp"
#include "sim/HIDEventSystem.hpp"

namespace vesk::AcceptanceAbort {
namespace {

struct State {
  std::mutex lock;
  std::shared_ptr<AcceptanceRecorder> recorder;  // lock
  bool held = false;                             // lock
  std::optional<std::string> pending;            // lock: the first signal that waited
  std::size_t sources = 0;                       // main thread
  platform::SerialQueue* queue = nullptr;        // the signal queue, made once, never destroyed
};

// Never destroyed: the signal queue may still use it while the process exits.
State& state() {
  static State* s = new State();
  return *s;
}

std::atomic<int> signalWriteFd{-1};

// How long the way out waits for the combinations the engine has queued, then for the one
// under way: as long as a lost display is given, the same few combinations at most.
constexpr std::chrono::milliseconds drainBound{1000};
constexpr std::chrono::milliseconds finishBound{2000};

extern "C" void onSignal(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  const ssize_t written = ::write(signalWriteFd.load(std::memory_order_relaxed), &byte, 1);
  (void)written;  // a full pipe already holds a signal to act on
  errno = saved;
}

[[noreturn]] void sealTaken(const std::shared_ptr<AcceptanceRecorder>& recorder, const std::string& name) {
  if (recorder) {
    const AcceptanceRecorder::Summary summary = recorder->finish("aborted:" + name, "run cut short by " + name);
    for (const std::string& failure : summary.writeFailures) platform::writeStderr("  could not write " + failure + "\n");
    platform::writeStderr("\n" + name + ": sealed " + std::to_string(summary.sampleCount) + " samples into " +
                          summary.dir.string() + "\n");
  }
  // The run's engine collects its triggers rather than acting on them, but whatever emitter
  // of the process is posting would otherwise be cut between its key-down and key-up by
  // _exit(), leaving a modifier held on the user's keyboard.
  HotkeyEmitter::holdPostingForExit(drainBound, finishBound);
  // A speech tool still talking would go on after the run is over.
  platform::endChildren();
  std::fflush(stdout);
  std::fflush(stderr);
  platform::hid::removeControlSocketFile();
  // Not exit(): the main thread is still running, and static destructors must not race it.
  ::_exit(abortStatus);
}

// On the signal queue: seal now, or leave the signal for release() while the run itself opens
// or finishes a session.
void arrived(const std::string& name) {
  State& s = state();
  std::shared_ptr<AcceptanceRecorder> taken;
  {
    std::lock_guard guard(s.lock);
    if (s.held) {
      if (!s.pending) s.pending = name;
      return;
    }
    taken = std::move(s.recorder);
    s.recorder.reset();
  }
  sealTaken(taken, name);
}

}  // namespace

std::mutex& lock() { return state().lock; }
std::shared_ptr<AcceptanceRecorder>& recorder() { return state().recorder; }

std::size_t sourceCount() { return state().sources; }

void install() {
  State& s = state();
  if (s.sources != 0) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    platform::systemLog(std::string("acceptance: cannot make the signal pipe: ") + std::strerror(errno));
    return;
  }
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  signalWriteFd.store(fds[1]);
  const int readFd = fds[0];

  // Lives for the process; its one work item reads the pipe for good.
  if (s.queue == nullptr) s.queue = new platform::SerialQueue("dev.vesk.acceptance.signal");
  s.queue->async([readFd] {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t n = ::read(readFd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        platform::systemLog("acceptance: the signal pipe closed");
        return;
      }
      arrived(platform::signalName(byte));
    }
  });

  s.sources = platform::handleEndingSignals(onSignal);
}

void seal(const std::string& name) {
  State& s = state();
  std::shared_ptr<AcceptanceRecorder> taken;
  {
    std::lock_guard guard(s.lock);
    taken = std::move(s.recorder);
    s.recorder.reset();
  }
  sealTaken(taken, name);
}

void hold() {
  std::lock_guard guard(state().lock);
  state().held = true;
}

void release() {
  State& s = state();
  std::optional<std::string> pending;
  {
    std::lock_guard guard(s.lock);
    s.held = false;
    pending = std::move(s.pending);
    s.pending.reset();
  }
  if (pending) seal(*pending);
}

}  // namespace vesk::AcceptanceAbort
