#include "diagnostics/ThrowawaySuites.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/Defaults.hpp"
#include "platform/Queue.hpp"
#include "platform/SystemLog.hpp"

namespace vesk::ThrowawaySuites {
namespace {

// Every signal whose default action ends the process and that can be caught.
constexpr int kSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,   SIGALRM, SIGUSR1,
                            SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL};

struct State {
  std::mutex lock;
  std::set<std::string> held;  // lock
  bool installed = false;      // lock
  std::size_t handled = 0;     // lock
  // Lives for the process, and is kept here so that it stays reachable to the end; its one
  // work item reads the signal pipe for good.
  platform::SerialQueue* signalQueue = nullptr;  // lock
};

// Never destroyed: the signal queue may still use it while the process exits.
State& state() {
  static State* s = new State();
  return *s;
}

std::atomic<int> signalWriteFd{-1};

extern "C" void onRendererSignal(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  const ssize_t written = ::write(signalWriteFd.load(std::memory_order_relaxed), &byte, 1);
  (void)written;  // a full pipe already holds a signal to act on
  errno = saved;
}

[[noreturn]] void endBy(int signo) {
  State& s = state();
  {
    std::lock_guard guard(s.lock);
    // No suite may come back once removed, whatever the main thread is doing meanwhile.
    platform::Defaults::endWrites();
    for (const std::string& name : s.held) platform::Defaults::removeSuite(name);
    s.held.clear();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // The signal's own ending, so whoever waits on the process sees what ended it.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signo, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::kill(::getpid(), signo);
  // A signal blocked by every other thread is taken by this one when it unblocks; should it
  // still be pending, the status says the same thing.
  ::_exit(128 + signo);
}

void install(State& s) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    platform::systemLog(std::string("renderer: cannot make the signal pipe: ") + std::strerror(errno));
    return;
  }
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  signalWriteFd.store(fds[1]);
  const int readFd = fds[0];
  s.signalQueue = new platform::SerialQueue("dev.vesk.throwaway.signal");
  s.signalQueue->async([readFd] {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t n = ::read(readFd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        platform::systemLog("renderer: the signal pipe closed");
        return;
      }
      endBy(byte);
    }
  });
  for (int signo : kSignals) {
    struct sigaction old {};
    if (::sigaction(signo, nullptr, &old) != 0) continue;
    // Ignored by whoever started us (nohup, a shell's trap ''): left ignored.
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onRendererSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(signo, &action, nullptr) == 0) ++s.handled;
  }
}

}  // namespace

void hold(const std::string& name) {
  State& s = state();
  std::lock_guard guard(s.lock);
  if (!s.installed) {
    s.installed = true;
    install(s);
  }
  s.held.insert(name);
}

void release(const std::string& name) {
  State& s = state();
  std::lock_guard guard(s.lock);
  platform::Defaults::removeSuite(name);
  s.held.erase(name);
}

std::size_t handledSignals() {
  State& s = state();
  std::lock_guard guard(s.lock);
  return s.handled;
}

}  // namespace vesk::ThrowawaySuites
