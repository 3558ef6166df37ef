#include "diagnostics/ProbeSignals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/EndingSignals.hpp"
#include "platform/Process.hpp"
#include "platform/SystemLog.hpp"

namespace vesk::Diagnostics::ProbeSignals {
namespace {

// Never destroyed: the signal thread holds it to the very end of the process.
std::mutex& postingLock() {
  static auto* m = new std::mutex();
  return *m;
}

std::atomic<int> writeFd{-1};

void onSignal(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] const ssize_t n = ::write(writeFd.load(std::memory_order_relaxed), &byte, 1);
  errno = saved;
}

[[noreturn]] void endOn(int signo, const std::function<void()>& beforeEnd) {
  // Taken and never given back: the combination in flight finishes, no other starts.
  postingLock().lock();
  if (beforeEnd) beforeEnd();
  platform::endChildren();
  std::fflush(stdout);
  std::fflush(stderr);
  // Not exit(): the main thread is still running, and static destructors must not race it.
  ::_exit(128 + signo);
}

}  // namespace

void install(std::function<void()> beforeEnd) {
  if (writeFd.load() >= 0) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    platform::systemLog(std::string("probe: cannot make the signal pipe: ") + std::strerror(errno));
    return;
  }
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  writeFd.store(fds[1]);
  const int readFd = fds[0];
  try {
    std::thread([readFd, beforeEnd = std::move(beforeEnd)] {
      for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(readFd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        endOn(byte, beforeEnd);
      }
    }).detach();
  } catch (const std::exception& e) {
    platform::systemLog(std::string("probe: cannot start the signal thread: ") + e.what());
    return;  // the signals keep their default action
  }
  platform::handleEndingSignals(onSignal);
}

Posting::Posting() { postingLock().lock(); }
Posting::~Posting() { postingLock().unlock(); }

}  // namespace vesk::Diagnostics::ProbeSignals
