#pragma once
// Child processes started with posix_spawn from an argument vector (never through a shell),
// with one of their output streams piped back to us.
//
// Children start with default signal dispositions and an empty signal mask, whatever this
// process ignores or blocks, and inherit no descriptor beyond the three standard streams:
// every one above 2 is closed in the child, whoever opened it, and every one we create is
// close-on-exec besides, so a run started on another thread cannot keep our pipe open.
//
// A ChildProcess never outlives us: each starts a process group of its own, and when this
// process ends (exit(), a return from main, or endChildren() on a way out that skips exit) every
// group whose leader has not been reaped is asked to terminate, and killed after a short grace.
// A child may be left running while we live; it goes with us. Only spawnDetached starts a
// process meant to stay.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform {

// How a child ended.
struct ProcessExit {
  bool exited = true;  // false: ended by a signal
  int status = 0;      // the exit status, or the signal number when !exited

  bool operator==(const ProcessExit&) const = default;
};

// True when `path` names a regular file we may execute.
bool isExecutableFile(const std::string& path);

// Starts `path` with argv[0] = path followed by `args`, sharing our three standard streams,
// and does not wait for it: the child is reaped in the background when it ends, and it keeps
// running after we exit. Returns its process identifier, or nullopt with the system's
// description in `error`. An argument holding a NUL byte is refused.
std::optional<pid_t> spawnDetached(const std::string& path, const std::vector<std::string>& args,
                                   std::string* error = nullptr);

// Ends every ChildProcess still running, with whatever it started in its process group:
// SIGTERM, up to `grace` for them to go, then SIGKILL. From the call on, ChildProcess::spawn
// refuses to start anything. Runs by itself at exit(); a way out through _exit() calls it first.
// Any thread; async-signal-safe it is not.
void endChildren(std::chrono::milliseconds grace = std::chrono::milliseconds(300));

// How many ChildProcess children have been started and not yet reaped.
std::size_t liveChildCount();

class ChildProcess {
 public:
  // Which standard stream of the child comes back through the pipe; the other two are tied
  // to the null device.
  enum class Capture { standardOutput, standardError };

  // Starts `path` with argv[0] = path followed by `args`. On failure returns nullopt and, when
  // `error` is given, the system's description of what went wrong ("No such file or
  // directory"). An argument holding a NUL byte is refused, since the child would only see
  // the text before it.
  static std::optional<ChildProcess> spawn(const std::string& path, const std::vector<std::string>& args, Capture capture,
                                           std::string* error = nullptr);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Closes the pipe. A child that has not been waited for is left running (until it ends, or
  // we do) and reaped in the background when it ends, so it never lingers as a zombie.
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  using Sink = std::function<void(std::string_view)>;
  using Deadline = std::chrono::steady_clock::time_point;

  // Hands the piped output to `sink` as it arrives until the child ends or `deadline` passes
  // (none: no limit). Returns how the child ended, or nullopt at the deadline. The end of the
  // child is noticed by itself, not by the end of the pipe, so a grandchild that keeps the
  // pipe open delays nothing. Call again after a nullopt to go on waiting.
  std::optional<ProcessExit> wait(const Sink& sink, std::optional<Deadline> deadline = std::nullopt);

  // After the child ended: hands over what is already in the pipe, without waiting for more,
  // until the pipe is empty or closed, `maxBytes` have been read, or `deadline` passes.
  void drainAvailable(const Sink& sink, std::size_t maxBytes, std::optional<Deadline> deadline = std::nullopt);

  // Closes our end of the pipe; later reads see nothing.
  void closeOutput();

  // Sends SIGTERM to the child and its process group, unless the child has already been
  // waited for.
  void terminate();

  const std::optional<ProcessExit>& exitStatus() const { return exit_; }

 private:
  ChildProcess(pid_t pid, int pidFd, int outputFd);
  bool reapIfEnded();

  pid_t pid_ = -1;
  int pidFd_ = -1;   // becomes readable when the child ends (-1 where the kernel has none)
  int outFd_ = -1;   // read end of the pipe, non-blocking
  std::optional<ProcessExit> exit_;
};

}  // namespace vesk::platform
