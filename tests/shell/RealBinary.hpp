/*
 * Spawns a program in a throwaway directory tree and collects what it did. Sandbox makes the
 * folders and computes the environment; Child spawns from that, sending output to files under the
 * sandbox root, which can be read while the child still runs. Whichever of wait and waitForStderr
 * sees the child end stores its status, because a process can be reaped only once. Declare the
 * Sandbox before its children, so that they are destroyed first and the folders go last.
 */
#pragma once
// The real binaries as child processes against a simulated machine and a configuration
// folder of their own, with their standard output and standard error in files.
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
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this; Sandbox::env walks it up to its null end.
extern char** environ;

namespace vesk::testing::real {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kTimeout = 20s;

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class Sandbox {
 public:
  Sandbox() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/vesk-e2e-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ / "sim");
    fs::create_directories(root_ / "config");
  }
  ~Sandbox() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  fs::path simDir() const { return root_ / "sim"; }

  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv(*e);
      const auto eq = kv.find('=');
      // Splits at the first equals sign, so "A=b=c" gives A the value "b=c".
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars["VESK_SIM_DIR"] = simDir().string();
    vars["XDG_CONFIG_HOME"] = (root_ / "config").string();
    vars["XDG_STATE_HOME"] = (root_ / "state").string();
    vars["QT_QPA_PLATFORM"] = "offscreen";
    vars.erase("DISPLAY");
    vars.erase("WAYLAND_DISPLAY");
    // Applied last, so a test can replace or remove even the values set above.
    for (const auto& [k, v] : overrides) {
      if (v) {
        vars[k] = *v;
      } else {
        vars.erase(k);
      }
    }
    return vars;
  }

  // Set (or, with nullopt, removed) in every child's environment after the defaults above.
  std::map<std::string, std::optional<std::string>> overrides;

 private:
  fs::path root_;
};

// A child process with standard output and standard error in files.
class Child {
 public:
  Child(const Sandbox& box, std::vector<std::string> args, const std::string& name) {
    out_ = box.root() / (name + ".out");
    err_ = box.root() / (name + ".err");
    // Filled completely before any pointer is taken: a growing vector moves its strings and would
    // leave envp dangling.
    std::vector<std::string> envText;
    for (const auto& [k, v] : box.env()) envText.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // With -1, started() is false and the destructor sends no signal.
    if (rc != 0) pid_ = -1;
  }
  ~Child() {
    // A reaped child is left alone, since its pid may already belong to another process.
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string out() const { return slurp(out_); }
  std::string err() const { return slurp(err_); }

  // The exit status, or nothing when it did not end in time (it is then killed).
  std::optional<int> wait(std::chrono::milliseconds timeout = kTimeout) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int st = 0;
      const pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        // A death by signal is reported as a shell does: SIGKILL, 9, becomes 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  void signal(int signo) { ::kill(pid_, signo); }

  bool waitForStderr(const std::string& text, std::chrono::milliseconds timeout = kTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (err().find(text) != std::string::npos) return true;
      int st = 0;
      if (!status_ && ::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      // Reads once more after the end, as the text may have been written between the last read and
      // the exit.
      if (status_) return err().find(text) != std::string::npos;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  fs::path out_, err_;
};

// Gives -1 when the tool did not end in time.
inline int runSim(const Sandbox& box, std::vector<std::string> args) {
  args.insert(args.begin(), VESK_SIM_BINARY);
  Child sim(box, args, "sim");
  const auto st = sim.wait();
  return st.value_or(-1);
}

}  // namespace vesk::testing::real
