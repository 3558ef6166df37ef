#include "platform/Process.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestFiles.hpp"

using vesk::platform::ChildProcess;
using vesk::platform::ProcessExit;
using namespace std::chrono_literals;

namespace {

std::string run(const std::string& path, const std::vector<std::string>& args, ChildProcess::Capture capture,
                ProcessExit* exitOut = nullptr) {
  std::string error;
  auto child = ChildProcess::spawn(path, args, capture, &error);
  EXPECT_TRUE(child) << error;
  if (!child) return {};
  std::string out;
  auto sink = [&](std::string_view s) { out.append(s); };
  auto exit = child->wait(sink, std::chrono::steady_clock::now() + 60s);
  EXPECT_TRUE(exit);
  child->drainAvailable(sink, 1 << 20);
  if (exit && exitOut) *exitOut = *exit;
  return out;
}

std::string statusLine(const std::string& status, const std::string& key) {
  const auto at = status.find(key + ":");
  if (at == std::string::npos) return "";
  const auto end = status.find('\n', at);
  std::string v = status.substr(at + key.size() + 1, end - at - key.size() - 1);
  v.erase(0, v.find_first_not_of(" \t"));
  return v;
}

}  // namespace

TEST(ChildProcess, PassesEachArgumentVerbatimAndCapturesTheChosenStream) {
  ProcessExit exit;
  const std::string out =
      run("/bin/sh", {"-c", "printf '[%s]' \"$@\"; echo oops >&2; exit 3", "sh", "-x", "a b", "$(id)", ";"},
          ChildProcess::Capture::standardOutput, &exit);
  EXPECT_EQ(out, "[-x][a b][$(id)][;]");
  EXPECT_EQ(exit, (ProcessExit{true, 3}));

  const std::string err = run("/bin/sh", {"-c", "echo out; echo err >&2"}, ChildProcess::Capture::standardError);
  EXPECT_EQ(err, "err\n");
}

TEST(ChildProcess, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
  // Dispositions and the mask survive exec, so the parent's choices would leak into the child.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction oldPipe {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &oldPipe), 0);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &oldMask), 0);

  const std::string status = run("/bin/cat", {"/proc/self/status"}, ChildProcess::Capture::standardOutput);

  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  EXPECT_EQ(statusLine(status, "SigBlk"), "0000000000000000");
  EXPECT_EQ(statusLine(status, "SigIgn"), "0000000000000000");
}

TEST(ChildProcess, NoticesTheEndEvenWhileAGrandchildHoldsThePipe) {
  std::string error;
  auto child = ChildProcess::spawn("/bin/sh", {"-c", "echo before; sleep 20 & echo after"},
                                   ChildProcess::Capture::standardOutput, &error);
  ASSERT_TRUE(child) << error;
  std::string out;
  auto sink = [&](std::string_view s) { out.append(s); };
  const auto t0 = std::chrono::steady_clock::now();
  auto exit = child->wait(sink, t0 + 60s);
  child->drainAvailable(sink, 1 << 20, std::chrono::steady_clock::now() + 5s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(*exit, (ProcessExit{true, 0}));
  EXPECT_EQ(out, "before\nafter\n");
}

TEST(ChildProcess, WaitReturnsAtTheDeadlineAndTerminateEndsTheChild) {
  std::string error;
  auto child = ChildProcess::spawn("/bin/sleep", {"30"}, ChildProcess::Capture::standardOutput, &error);
  ASSERT_TRUE(child) << error;
  EXPECT_FALSE(child->wait({}, std::chrono::steady_clock::now() + 100ms));
  child->terminate();
  auto exit = child->wait({}, std::chrono::steady_clock::now() + 30s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(*exit, (ProcessExit{false, SIGTERM}));
}

TEST(ChildProcess, RefusesWhatCannotBeStarted) {
  std::string error;
  EXPECT_FALSE(ChildProcess::spawn("/nonexistent/tool", {}, ChildProcess::Capture::standardError, &error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(ChildProcess::spawn("/bin/echo", {std::string("a\0b", 3)}, ChildProcess::Capture::standardError, &error));
  EXPECT_EQ(error, "an argument contains a NUL character");
  EXPECT_FALSE(vesk::platform::isExecutableFile("/nonexistent/tool"));
  EXPECT_FALSE(vesk::platform::isExecutableFile("/tmp"));
  EXPECT_TRUE(vesk::platform::isExecutableFile("/bin/sh"));
}

// A descriptor someone else opened without close-on-exec (a library, a Qt plugin) must not
// reach the child: the Shortcuts tool is another program and gets only its three streams.
TEST(ChildProcess, TheChildGetsOnlyTheThreeStandardStreams) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately inheritable
  ASSERT_GT(leaked, 2);
  const int high = ::fcntl(leaked, F_DUPFD, 200);  // a high number too
  ASSERT_GT(high, 2);
  const std::string script = "for n in 0 1 2 " + std::to_string(leaked) + " " + std::to_string(high) +
                             "; do [ -e /proc/$$/fd/$n ] && echo $n; done; echo end";
  const std::string fds = run("/bin/sh", {"-c", script}, ChildProcess::Capture::standardOutput);
  ::close(leaked);
  ::close(high);
  EXPECT_EQ(fds, "0\n1\n2\nend\n");
}

namespace {

// Gone, or ended and waiting for a parent to reap it: either way no longer running.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

std::vector<pid_t> pidsIn(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<pid_t> pids;
  long pid = 0;
  while (in >> pid) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// Each death test runs in a fresh process of this binary, which would make a folder of its
// own; the parent's is handed to it through the environment.
class ChildrenAtTheEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* inherited = std::getenv("VESK_PROCESS_TEST_DIR")) {
      base = inherited;
    } else {
      own = std::make_unique<vesk::testing::TempDir>();
      base = own->path();
      ::setenv("VESK_PROCESS_TEST_DIR", base.c_str(), 1);
    }
  }
  void TearDown() override {
    if (!own) return;
    ::unsetenv("VESK_PROCESS_TEST_DIR");
    for (const pid_t pid : pidsIn(base / "pids")) ::kill(pid, SIGKILL);  // what a failure left
  }

  // In the death test's process: a child that starts a grandchild in the background, writes
  // both numbers and waits; the child is then left running. Returns once the numbers are there.
  void leaveAChildRunning(bool ignoresTerminate) {
    const std::string pids = (base / "pids").string();
    const std::string script = std::string(ignoresTerminate ? "trap '' TERM; " : "") + "sleep 600 & echo $$ $! > '" +
                               pids + ".part'; mv '" + pids + ".part' '" + pids + "'; wait";
    auto child = ChildProcess::spawn("/bin/sh", {"-c", script}, ChildProcess::Capture::standardError);
    if (!child) std::_Exit(3);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (pidsIn(pids).size() < 2) {
      if (std::chrono::steady_clock::now() > deadline) std::_Exit(4);
      std::this_thread::sleep_for(10ms);
    }
  }

  std::unique_ptr<vesk::testing::TempDir> own;
  std::filesystem::path base;
};

// A Shortcut run or a reading of the list that is left running goes when the process goes,
// and so does whatever it started, even one that ignores the request to terminate.
TEST_F(ChildrenAtTheEnd, NoChildOutlivesTheProcessWhicheverWayItEnds) {
  for (const bool ignoresTerminate : {false, true}) {
    for (const bool throughExit : {true, false}) {
      SCOPED_TRACE(std::string(ignoresTerminate ? "ignores SIGTERM" : "plain") +
                   (throughExit ? ", exit()" : ", endChildren() then _exit()"));
      if (own) std::filesystem::remove(base / "pids");
      EXPECT_EXIT(
          {
            leaveAChildRunning(ignoresTerminate);
            if (throughExit) std::exit(0);
            vesk::platform::endChildren();
            // Nothing new starts once the children have been ended.
            std::string error;
            if (ChildProcess::spawn("/bin/true", {}, ChildProcess::Capture::standardError, &error)) std::_Exit(5);
            std::fprintf(stderr, "%s\n", error.c_str());
            std::_Exit(0);
          },
          ::testing::ExitedWithCode(0), throughExit ? "^$" : "^this process is ending\n$");
      // The death test's own process runs this loop too, up to its case: only the parent looks.
      if (!own) continue;
      const auto pids = pidsIn(base / "pids");
      ASSERT_EQ(pids.size(), 2u);
      for (const pid_t pid : pids) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!ended(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(ended(pid)) << pid << " outlived the process that started it";
      }
    }
  }
}

TEST(ChildProcess, TheLiveCountFollowsStartsAndReaping) {
  const std::size_t before = vesk::platform::liveChildCount();
  auto child = ChildProcess::spawn("/bin/sh", {"-c", "exit 0"}, ChildProcess::Capture::standardError);
  ASSERT_TRUE(child);
  EXPECT_GE(vesk::platform::liveChildCount(), before + 1);
  ASSERT_TRUE(child->wait({}, std::chrono::steady_clock::now() + 60s));
  EXPECT_EQ(vesk::platform::liveChildCount(), before);
}

}  // namespace
