/*
 * Spawns real executables against a private directory tree and collects their exit status and
 * output. A machine object owns the tree and builds the environment; a child object takes both,
 * starts one process and is then polled by waiting calls that also empty its pipe. The machine
 * must outlive its children, since their output files lie in its directory and go away with it.
 * The helpers at the end wrap this into one call that runs a program and returns what it left
 * behind.
 */
#pragma once
// The real vesk executable run as a probe on a throwaway simulated machine: its own
// VESK_SIM_DIR, XDG_CONFIG_HOME and XDG_STATE_HOME under a temporary directory, headless,
// with standard output going into a file or through a pipe, and vesk-sim to drive the
// machine meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

extern char** environ;

namespace vesk::testing {

namespace probe_fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a caller cannot tell it from an empty
// file.
inline std::string slurpFile(const probe_fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ProbeMachine {
 public:
  ProbeMachine() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vesk-probe-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    root_ = made != nullptr ? probe_fs::path(made) : probe_fs::temp_directory_path() / "vesk-probe-fallback";
    probe_fs::create_directories(root_ / "sim");
    probe_fs::create_directories(root_ / "config");
  }
  ~ProbeMachine() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    probe_fs::remove_all(root_, ec);
  }
  // A copy would delete the directory while the other object still uses it.
  ProbeMachine(const ProbeMachine&) = delete;
  ProbeMachine& operator=(const ProbeMachine&) = delete;

  const probe_fs::path& root() const { return root_; }
  probe_fs::path defaultsDir() const { return root_ / "config" / "vesk" / "defaults"; }
  probe_fs::path suiteFile(const std::string& suite) const { return defaultsDir() / (suite + ".json"); }

  // Names of the suites on disk that start with `prefix`.
  std::vector<std::string> suitesWithPrefix(const std::string& prefix) const {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing directory sets ec and gives an empty list, the normal state before any suite has
    // been written. The error-code increment ends the loop on failure without throwing.
    for (probe_fs::directory_iterator it(defaultsDir(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // rfind from position 0 can match only at the start, which makes it a prefix test. The names
      // returned keep their .json ending.
      if (name.rfind(prefix, 0) == 0 && it->path().extension() == ".json") names.push_back(name);
    }
    return names;
  }

  std::vector<std::string> environment() const {
    // Going through a map lets the settings below replace inherited ones; appending to the list
    // could leave two entries for one name. The split is at the first '=', so values may contain
    // more of them.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string kv(*e);
      const auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars["VESK_SIM_DIR"] = (root_ / "sim").string();
    vars["XDG_CONFIG_HOME"] = (root_ / "config").string();
    vars["XDG_STATE_HOME"] = (root_ / "state").string();
    vars["QT_QPA_PLATFORM"] = "offscreen";
    vars.erase("DISPLAY");
    vars.erase("WAYLAND_DISPLAY");
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
  }

  // vesk-sim with these arguments, to its end; its exit status.
  int sim(std::vector<std::string> args) const;

 private:
  probe_fs::path root_;
};

// One process; standard output into a file (or a pipe), standard error into a file.
class ProbeChild {
 public:
  enum class Output { file, pipe };

  // argv[0] must be a path to the program, because posix_spawn does not search PATH.
  ProbeChild(const ProbeMachine& machine, std::vector<std::string> args, Output output = Output::file)
      : output_(output) {
    static int serial = 0;
    const std::string name = "child" + std::to_string(++serial);
    out_ = machine.root() / (name + ".out");
    err_ = machine.root() / (name + ".err");
    std::vector<std::string> env = machine.environment();
    // These pointers refer to the characters inside args and env, so neither vector may change
    // before posix_spawn returns.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Close-on-exec keeps the child from inheriting the two original pipe ends; the duplicate made
    // on descriptor 1 does not carry the flag and stays open.
    if (output_ == Output::pipe && ::pipe2(fds, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
      readEnd_ = fds[0];
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write end, or the read end would never report end of file and
    // drainToEnd would not finish.
    if (fds[1] >= 0) ::close(fds[1]);
    if (rc != 0) pid_ = -1;
  }
  ~ProbeChild() {
    // The check on pid_ matters because kill with -1 addresses every process the user may signal.
    // A collected child is skipped, as its number may already belong to another process.
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    if (readEnd_ >= 0) ::close(readEnd_);
  }
  ProbeChild(const ProbeChild&) = delete;
  ProbeChild& operator=(const ProbeChild&) = delete;

  bool started() const { return pid_ > 0; }
  std::string out() {
    if (output_ == Output::pipe) {
      drainPipe(0);
      return piped_;
    }
    return slurpFile(out_);
  }
  std::string err() const { return slurpFile(err_); }

  // The exit status, or nothing when the process did not end in time (it is then killed).
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    // waitpid hands out a child's status once, so later calls answer from the stored value.
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // Reading while waiting keeps a child with much output from blocking on a full pipe. The 20
      // ms poll also takes the place of the sleep used for files.
      if (output_ == Output::pipe) drainPipe(20);
      if (reap()) {
        if (output_ == Output::pipe) drainToEnd();
        return status_;
      }
      if (output_ == Output::file) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The child is still running here; the destructor kills it, and until then another wait can
    // pick up its status.
    return std::nullopt;
  }

  // Waits until standard output holds `text` (or the process ended).
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (out().find(text) != std::string::npos) return true;
      // Looks once more after the end, since the text may have been written between the check
      // above and the exit.
      if (reap()) return out().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  bool reap() {
    if (status_) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
    // Death by a signal is reported the way shells do it, as 128 plus the number: SIGKILL, 9,
    // becomes 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
  }
  void drainPipe(int timeoutMs) {
    if (readEnd_ < 0) return;
    pollfd p{readEnd_, POLLIN, 0};
    // Only the first poll waits; after some data the timeout drops to 0, so the rest of the loop
    // takes just what is already there. A hangup also wakes poll, and the read of 0 bytes then
    // closes the end and marks it with -1.
    while (::poll(&p, 1, timeoutMs) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(readEnd_, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(readEnd_);
        readEnd_ = -1;
        return;
      }
      piped_.append(buffer, static_cast<std::size_t>(n));
      timeoutMs = 0;
    }
  }
  void drainToEnd() {
    while (readEnd_ >= 0) drainPipe(1000);
  }

  Output output_;
  pid_t pid_ = -1;
  int readEnd_ = -1;
  std::string piped_;
  std::optional<int> status_;
  probe_fs::path out_, err_;
};

// Defined down here because it needs the complete ProbeChild. A run longer than 20 seconds gives
// -1 and is killed when child goes out of scope.
inline int ProbeMachine::sim(std::vector<std::string> args) const {
  args.insert(args.begin(), VESK_SIM_BINARY);
  ProbeChild child(*this, args);
  return child.wait(std::chrono::seconds(20)).value_or(-1);
}

// An empty status means that the program did not start or did not end in time; in the second case
// out and err hold what it had written so far.
struct ProbeResult {
  std::optional<int> status;
  std::string out;
  std::string err;
};

// Runs `vesk` with these arguments to its end.
inline ProbeResult runProbe(const ProbeMachine& machine, std::vector<std::string> args,
                            std::chrono::milliseconds timeout = std::chrono::seconds(120),
                            ProbeChild::Output output = ProbeChild::Output::file) {
  args.insert(args.begin(), VESK_BINARY);
  ProbeChild child(machine, args, output);
  ProbeResult result;
  if (!child.started()) return result;
  result.status = child.wait(timeout);
  result.out = child.out();
  result.err = child.err();
  return result;
}

// A final newline adds no empty line: "a\nb\n" gives two lines and empty text gives none, while
// blank lines in between are kept.
inline std::vector<std::string> outputLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  return lines;
}

}  // namespace vesk::testing
