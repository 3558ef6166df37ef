#pragma once
// The real binaries (vesk, vesk-sim) as child processes on a throwaway simulated machine: a
// temporary root with its own VESK_SIM_DIR, XDG_CONFIG_HOME, XDG_STATE_HOME and
// XDG_RUNTIME_DIR, headless, with standard input from /dev/null, standard output into a file
// or through a pipe and standard error into a file.
//
// Threading: one test thread owns a Sandbox and its Children. Waiting polls the process and its
// output until what the test needs is there or a generous deadline passes, never a fixed sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Sanitized.hpp"
#include "TestFiles.hpp"

extern char** environ;

namespace vesk::testing {

// How long a child is given by default to reach a state or to end.
inline constexpr std::chrono::milliseconds kChildTimeout = std::chrono::seconds(20);

// A simulated machine and configuration folder of the test's own, removed with everything in it.
class Sandbox {
 public:
  // Under /tmp, not $TMPDIR: the machine folder holds sockets, whose paths must stay short.
  Sandbox() : dir_("/tmp") {
    std::filesystem::create_directories(simDir());
    std::filesystem::create_directories(root() / "config");
    // Qt makes /tmp/runtime-$USER for a process that has no runtime folder, and leaves it.
    std::filesystem::create_directory(runtimeDir());
    std::filesystem::permissions(runtimeDir(), std::filesystem::perms::owner_all);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path simDir() const { return root() / "sim"; }
  std::filesystem::path runtimeDir() const { return root() / "runtime"; }
  std::filesystem::path defaultsDir() const { return root() / "config" / "vesk" / "defaults"; }
  std::filesystem::path suiteFile(const std::string& suite) const { return defaultsDir() / (suite + ".json"); }

  // Names of the suites on disk that start with `prefix`.
  std::vector<std::string> suitesWithPrefix(const std::string& prefix) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(defaultsDir(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.rfind(prefix, 0) == 0 && it->path().extension() == ".json") names.push_back(name);
    }
    return names;
  }

  // This process's environment pointed at the sandbox, headless, then `overrides`; as "KEY=value".
  std::vector<std::string> environment() const {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string kv(*e);
      const auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars["VESK_SIM_DIR"] = simDir().string();
    vars["XDG_CONFIG_HOME"] = (root() / "config").string();
    vars["XDG_STATE_HOME"] = (root() / "state").string();
    vars["XDG_RUNTIME_DIR"] = runtimeDir().string();
    vars["QT_QPA_PLATFORM"] = "offscreen";
    vars.erase("DISPLAY");
    vars.erase("WAYLAND_DISPLAY");
    for (const auto& [k, v] : overrides) {
      if (v) {
        vars[k] = *v;
      } else {
        vars.erase(k);
      }
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
  }

  // Set (or, with nullopt, removed) in every child's environment after the defaults above.
  std::map<std::string, std::optional<std::string>> overrides;

  // vesk-sim with these arguments, to its end; its exit status, or -1.
  int sim(std::vector<std::string> args) const;

 private:
  TempDir dir_;
};

enum class StdoutTo { file, pipe };

struct ChildSetup {
  StdoutTo stdoutTo = StdoutTo::file;
  std::optional<std::filesystem::path> cwd;  // the child's working directory, else the test's
};

// One process of the sandbox; killed and reaped when it goes out of scope while still running.
class Child {
 public:
  // args[0] is the executable's path. `name` names the output files under the sandbox root.
  Child(const Sandbox& box, std::vector<std::string> args, const std::string& name = "child", ChildSetup setup = {}) {
    static std::atomic<int> serial{0};
    const std::string base = name + "-" + std::to_string(++serial);
    out_ = box.root() / (base + ".out");
    err_ = box.root() / (base + ".err");
    std::vector<std::string> env = box.environment();
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (setup.stdoutTo == StdoutTo::pipe && ::pipe2(fds, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
      readEnd_ = fds[0];
      piped_ = true;
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (setup.cwd) posix_spawn_file_actions_addchdir_np(&actions, setup.cwd->c_str());
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (fds[1] >= 0) ::close(fds[1]);
    if (rc != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    closeOutput();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Standard output so far (a pipe is read of what is waiting in it).
  std::string out() {
    if (!piped_) return readFile(out_);
    drain(0);
    return pipedText_;
  }
  std::string err() const { return readFile(err_); }

  // Only a running child is signalled: its process id may be another's once it is reaped.
  void signal(int signo) {
    if (pid_ > 0 && !reap()) ::kill(pid_, signo);
  }

  // The exit status (128 + the signal for a killed child), or nothing when it did not end in time.
  std::optional<int> wait(std::chrono::milliseconds timeout = kChildTimeout) {
    waitUntil([] { return false; }, timeout);
    return status_;
  }

  // Waits until standard output holds `text`, or the child ended without it.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = kChildTimeout) {
    return waitUntil([&] { return out().find(text) != std::string::npos; }, timeout);
  }

  // Waits until standard error holds `text`, or the child ended without it.
  bool waitForStderr(const std::string& text, std::chrono::milliseconds timeout = kChildTimeout) {
    return waitUntil([&] { return err().find(text) != std::string::npos; }, timeout);
  }

  // The reader of a piped standard output goes away; the child's next write meets SIGPIPE.
  void closeOutput() {
    drain(0);
    if (readEnd_ >= 0) ::close(readEnd_);
    readEnd_ = -1;
  }

 private:
  bool waitUntil(const std::function<bool()>& seen, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (seen()) return true;
      if (reap()) {
        drainToEnd();
        return seen();
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // A pipe is kept empty meanwhile, so a child that writes much never blocks on it.
      if (readEnd_ >= 0) {
        drain(20);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }

  // Whether the child has ended (or never started); reaps it once.
  bool reap() {
    if (status_ || pid_ <= 0) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
  }

  // Reads what the pipe holds, waiting up to `timeoutMs` for the first bytes; closes it at its end.
  void drain(int timeoutMs) {
    if (readEnd_ < 0) return;
    pollfd p{readEnd_, POLLIN, 0};
    while (::poll(&p, 1, timeoutMs) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(readEnd_, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(readEnd_);
        readEnd_ = -1;
        return;
      }
      pipedText_.append(buffer, static_cast<std::size_t>(n));
      timeoutMs = 0;
    }
  }

  // After the child ended: the rest of the pipe, for as long as a process it left behind keeps
  // the pipe open and writing, up to a bound.
  void drainToEnd() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (readEnd_ >= 0 && std::chrono::steady_clock::now() < until) drain(100);
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_, err_;
  bool piped_ = false;
  int readEnd_ = -1;
  std::string pipedText_;
};

// The program's path followed by its arguments. Built forwards rather than by inserting at the
// front, where g++ 12 reports a false out-of-bounds copy in the moved strings.
inline std::vector<std::string> commandLine(const char* program, std::vector<std::string> args) {
  std::vector<std::string> all;
  all.reserve(args.size() + 1);
  all.emplace_back(program);
  for (std::string& a : args) all.push_back(std::move(a));
  return all;
}

inline int Sandbox::sim(std::vector<std::string> args) const {
  Child child(*this, commandLine(VESK_SIM_BINARY, std::move(args)), "sim");
  return child.wait(kChildTimeout).value_or(-1);
}

struct ProbeResult {
  std::optional<int> status;  // nothing when it did not start or did not end in time
  std::string out;
  std::string err;
};

// Runs `vesk` with these arguments to its end.
inline ProbeResult runProbe(const Sandbox& box, std::vector<std::string> args,
                            std::chrono::milliseconds timeout = std::chrono::seconds(120),
                            StdoutTo stdoutTo = StdoutTo::file) {
  Child child(box, commandLine(VESK_BINARY, std::move(args)), "vesk", {stdoutTo, std::nullopt});
  ProbeResult result;
  if (!child.started()) return result;
  result.status = child.wait(timeout);
  result.out = child.out();
  result.err = child.err();
  return result;
}

inline std::vector<std::string> outputLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  return lines;
}

}  // namespace vesk::testing
