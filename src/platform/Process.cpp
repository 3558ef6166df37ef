#include "platform/Process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

extern char** environ;

namespace vesk::platform {
namespace {

std::string systemError(int code) {
  char buf[256];
  // The GNU strerror_r returns the message, which may or may not live in buf.
  return std::string(strerror_r(code, buf, sizeof buf));
}

// A descriptor at or above 3 with close-on-exec set. A pipe end that landed on 0-2 (our own
// standard streams closed) would otherwise be overwritten by the child's dup2 of another one.
int aboveStandardStreams(int fd) {
  if (fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

int millisUntil(std::optional<ChildProcess::Deadline> deadline, int cap) {
  if (!deadline) return cap;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  const long long bounded = cap < 0 ? left : std::min<long long>(left, cap);
  return static_cast<int>(std::min<long long>(bounded, 1'000'000));
}

// The ChildProcess children not yet reaped. A child is added as it starts and removed as it is
// reaped, both under the lock, so a process id in `live` still names our child (running, or
// ended and not yet waited for) and so does the process group of the same number: endChildren
// never signals a process that is not ours.
struct Children {
  std::mutex lock;
  std::unordered_set<pid_t> live;
  bool ending = false;
};

void endChildrenAtExit() { endChildren(); }

Children& children() {
  // Never destroyed: reapers may still use it while the process exits.
  static Children* c = [] {
    auto* made = new Children();
    // A child made by fork() (not by our own spawns, which do not fork) has no children of
    // ours: it must not end them when it exits.
    ::pthread_atfork([] { children().lock.lock(); }, [] { children().lock.unlock(); },
                     [] {
                       children().live.clear();
                       children().lock.unlock();
                     });
    std::atexit(endChildrenAtExit);
    return made;
  }();
  return *c;
}

// Whether our child `pid` has ended, without reaping it.
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return errno == ECHILD;
  return info.si_pid == pid;
}

// The child and everything in its process group.
void signalGroup(pid_t pid, int signo) {
  ::kill(-pid, signo);
  ::kill(pid, signo);  // in case it left its group
}

// Every signal, the C library's own reserved ones included. sigfillset leaves those out, and
// posix_spawn then hands them to the child ignored; an ignored signal stays ignored across
// exec, so the child would not start with default dispositions.
void fillIncludingReserved(sigset_t* set) {
  sigfillset(set);
#ifdef __SIGRTMIN
  constexpr int bitsPerWord = 8 * sizeof(unsigned long);
  auto* words = reinterpret_cast<unsigned long*>(set);
  for (int sig = __SIGRTMIN; sig < SIGRTMIN; ++sig) {
    words[(sig - 1) / bitsPerWord] |= 1UL << ((sig - 1) % bitsPerWord);
  }
#endif
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// Why `path` or `args` cannot reach the child as they are, if they cannot: an exec argument
// ends at its first NUL.
std::optional<std::string> nulProblem(const std::string& path, const std::vector<std::string>& args) {
  if (path.find('\0') != std::string::npos) return "the program path contains a NUL character";
  for (const auto& a : args) {
    if (a.find('\0') != std::string::npos) return "an argument contains a NUL character";
  }
  return std::nullopt;
}

// Starts `path` with `args` and the file actions already in `setup`, with an empty signal mask
// and every signal at its default. Returns posix_spawn's result and sets `pid`.
int spawnWithDefaultSignals(SpawnSetup& setup, const std::string& path, const std::vector<std::string>& args,
                            pid_t& pid, bool ownGroup) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  fillIncludingReserved(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ownGroup) {
    posix_spawnattr_setpgroup(&setup.attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&setup.attr, flags);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid = -1;
  return ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
}

// Waits for `pid` on a thread of its own, so that the child does not stay a zombie. A child of
// ours in `children()` is waited for without reaping, and reaped and forgotten under the lock.
void reapInBackground(pid_t pid, bool registered) {
  try {
    std::thread([pid, registered] {
      if (!registered) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return;
      }
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      Children& c = children();
      std::lock_guard guard(c.lock);
      while (::waitpid(pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
      }
      c.live.erase(pid);
    }).detach();
  } catch (...) {
    // Out of threads: the child stays a zombie until we exit, which is all we can do here.
  }
}

}  // namespace

void endChildren(std::chrono::milliseconds grace) {
  Children& c = children();
  std::lock_guard guard(c.lock);
  c.ending = true;
  if (c.live.empty()) return;
  for (const pid_t pid : c.live) signalGroup(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    bool running = false;
    for (const pid_t pid : c.live) running = running || !hasEnded(pid);
    if (!running || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Whatever is left in the groups, the leaders' own children included, goes now. A leader
  // not yet reaped keeps its group's number from being anyone else's.
  for (const pid_t pid : c.live) signalGroup(pid, SIGKILL);
}

std::size_t liveChildCount() {
  Children& c = children();
  std::lock_guard guard(c.lock);
  return c.live.size();
}

bool isExecutableFile(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::optional<pid_t> spawnDetached(const std::string& path, const std::vector<std::string>& args, std::string* error) {
  auto fail = [&](std::string text) -> std::optional<pid_t> {
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  if (auto problem = nulProblem(path, args)) return fail(std::move(*problem));

  SpawnSetup setup;
  pid_t pid = -1;
  const int rc = spawnWithDefaultSignals(setup, path, args, pid, false);
  if (rc != 0) return fail(systemError(rc));
  reapInBackground(pid, false);
  return pid;
}

std::optional<ChildProcess> ChildProcess::spawn(const std::string& path, const std::vector<std::string>& args, Capture capture,
                                                std::string* error) {
  auto fail = [&](std::string text) -> std::optional<ChildProcess> {
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  if (auto problem = nulProblem(path, args)) return fail(std::move(*problem));

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(systemError(errno));
  int readEnd = aboveStandardStreams(fds[0]);
  int writeEnd = aboveStandardStreams(fds[1]);
  if (readEnd < 0 || writeEnd < 0) {
    const int e = errno;
    if (readEnd >= 0) ::close(readEnd);
    if (writeEnd >= 0) ::close(writeEnd);
    return fail(systemError(e));
  }

  SpawnSetup setup;
  const int captured = capture == Capture::standardOutput ? STDOUT_FILENO : STDERR_FILENO;
  const int silenced = capture == Capture::standardOutput ? STDERR_FILENO : STDOUT_FILENO;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, silenced, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, writeEnd, captured);
  // Close-on-exec covers only what we open ourselves; a descriptor a library opened without
  // it would reach another program. The child keeps its three standard streams and no more.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  pid_t pid = -1;
  int rc = 0;
  {
    Children& c = children();
    std::lock_guard guard(c.lock);
    if (c.ending) {
      ::close(writeEnd);
      ::close(readEnd);
      return fail("this process is ending");
    }
    rc = spawnWithDefaultSignals(setup, path, args, pid, true);
    if (rc == 0) c.live.insert(pid);
  }
  ::close(writeEnd);
  if (rc != 0) {
    ::close(readEnd);
    return fail(systemError(rc));
  }
  fcntl(readEnd, F_SETFL, fcntl(readEnd, F_GETFL) | O_NONBLOCK);
  return ChildProcess(pid, openPidFd(pid), readEnd);
}

ChildProcess::ChildProcess(pid_t pid, int pidFd, int outputFd) : pid_(pid), pidFd_(pidFd), outFd_(outputFd) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidFd_(std::exchange(other.pidFd_, -1)),
      outFd_(std::exchange(other.outFd_, -1)),
      exit_(other.exit_) {}

ChildProcess::~ChildProcess() {
  closeOutput();
  if (pidFd_ >= 0) ::close(pidFd_);
  if (pid_ > 0 && !exit_ && !reapIfEnded()) reapInBackground(pid_, true);
}

bool ChildProcess::reapIfEnded() {
  if (exit_) return true;
  if (pid_ <= 0) return false;
  int st = 0;
  pid_t r;
  int err = 0;
  {
    Children& c = children();
    std::lock_guard guard(c.lock);
    do {
      r = ::waitpid(pid_, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) err = errno;
    if (r == pid_ || err == ECHILD) c.live.erase(pid_);
  }
  if (r == pid_) {
    if (WIFEXITED(st)) {
      exit_ = ProcessExit{true, WEXITSTATUS(st)};
    } else if (WIFSIGNALED(st)) {
      exit_ = ProcessExit{false, WTERMSIG(st)};
    } else {
      return false;  // stopped or continued: still alive
    }
    return true;
  }
  if (err == ECHILD) {
    // Reaped behind our back (SIGCHLD ignored): the end is certain, the status is lost.
    exit_ = ProcessExit{true, -1};
    return true;
  }
  return false;
}

std::optional<ProcessExit> ChildProcess::wait(const Sink& sink, std::optional<Deadline> deadline) {
  char buf[65536];
  for (;;) {
    if (reapIfEnded()) return exit_;
    pollfd fds[2];
    nfds_t n = 0;
    int outIndex = -1;
    int pidIndex = -1;
    if (outFd_ >= 0) {
      outIndex = static_cast<int>(n);
      fds[n++] = pollfd{outFd_, POLLIN, 0};
    }
    if (pidFd_ >= 0) {
      pidIndex = static_cast<int>(n);
      fds[n++] = pollfd{pidFd_, POLLIN, 0};
    }
    // Without a pid descriptor the end of the child is only found by asking, so look often.
    const int timeout = millisUntil(deadline, pidFd_ >= 0 ? -1 : 10);
    const int ready = ::poll(fds, n, timeout);
    if (ready < 0 && errno != EINTR) {
      // poll itself failing leaves only asking; do so at a gentle pace.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ready > 0 && outIndex >= 0 && (fds[outIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t got = ::read(outFd_, buf, sizeof buf);
      if (got > 0) {
        if (sink) sink(std::string_view(buf, static_cast<std::size_t>(got)));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        closeOutput();
      }
    }
    if (ready > 0 && pidIndex >= 0 && (fds[pidIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (reapIfEnded()) return exit_;
    }
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      if (reapIfEnded()) return exit_;
      return std::nullopt;
    }
  }
}

void ChildProcess::drainAvailable(const Sink& sink, std::size_t maxBytes, std::optional<Deadline> deadline) {
  char buf[65536];
  while (outFd_ >= 0 && maxBytes > 0) {
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return;
    const ssize_t got = ::read(outFd_, buf, std::min(sizeof buf, maxBytes));
    if (got > 0) {
      maxBytes -= static_cast<std::size_t>(got);
      if (sink) sink(std::string_view(buf, static_cast<std::size_t>(got)));
    } else if (got == 0) {
      closeOutput();
    } else if (errno == EINTR) {
      continue;
    } else {
      if (errno != EAGAIN) closeOutput();
      return;
    }
  }
}

void ChildProcess::closeOutput() {
  if (outFd_ >= 0) {
    ::close(outFd_);  // a failure to close changes nothing for us
    outFd_ = -1;
  }
}

void ChildProcess::terminate() {
  if (pid_ <= 0 || reapIfEnded()) return;
  // Under the lock, so that the child cannot be reaped, and its number taken, in between.
  Children& c = children();
  std::lock_guard guard(c.lock);
  if (c.live.count(pid_) != 0) signalGroup(pid_, SIGTERM);
}

}  // namespace vesk::platform
