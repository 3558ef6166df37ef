// vesk-sim run as a real child process against a temporary simulation directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

// Each test runs the real binary and judges it by exit status, output and the files or datagrams
// it leaves behind. The fixture makes a private directory and names it in VESK_SIM_DIR, which
// children inherit, so successive commands in a test share one simulated machine through its
// files. start spawns a child with its output on pipes, and run adds draining, a time limit and
// reaping. Tests that need overlapping or endless children call start themselves and must then
// reap the child and close both pipes. Others play the listening program by binding control.sock,
// or write machine.json and events.jsonl by hand.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The status is the exit code, or 128 plus the signal number when a signal ended the child.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Counts newline characters, so a last line without one is not counted.
int lineCount(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// A child with stdout and stderr on pipes; the caller reads and reaps it.
struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// Spawns the binary and returns at once, without waiting. The caller owns the pid and both read
// ends.
Child start(const std::vector<std::string>& args) {
  int outPipe[2], errPipe[2];
  // O_CLOEXEC keeps the pipe ends out of children, while the copies that dup2 makes on 1 and 2
  // stay open. Without it, a second child started alongside would hold the first one's write end
  // and delay its end of file.
  EXPECT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  // With /dev/null as input, a child that reads stdin gets end of file at once instead of waiting
  // on the terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> argvStore{VESK_SIM_BINARY};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  // posix_spawn wants a null-terminated array of mutable pointers. They point into argvStore,
  // which must be complete before this loop and outlive the spawn.
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child c;
  // Passing environ is what carries the fixture's VESK_SIM_DIR to the child. The error comes back
  // as the return value, not in errno, hence strerror(rc) below.
  const int rc = ::posix_spawn(&c.pid, VESK_SIM_BINARY, &fa, nullptr, argv.data(), environ);
  // The parent's write ends are closed straight after as well. While the parent held one, reading
  // that pipe would never report the end of the output.
  posix_spawn_file_actions_destroy(&fa);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  EXPECT_EQ(rc, 0) << std::strerror(rc);
  c.out = outPipe[0];
  c.err = errPipe[0];
  return c;
}

// Runs a command to completion. Both pipes are read together, because a child blocked on a full
// stderr pipe would never finish the stdout that a one-at-a-time reader was waiting for.
Result run(const std::vector<std::string>& args) {
  Child c = start(args);
  Result r;
  pollfd fds[2] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}};
  int open = 2;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    // A timeout or an interrupted poll only leads back to the deadline check, so the limit is
    // noticed within about a second.
    if (::poll(fds, 2, 1000) <= 0) continue;
    for (auto& f : fds) {
      // A hangup may be reported without POLLIN, so any event leads to a read, which then returns
      // 0.
      if (f.fd < 0 || f.revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(f.fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(f.fd);
        // poll ignores negative descriptors, so a finished pipe stays in the array without waking
        // the loop again.
        f.fd = -1;
        --open;
      } else {
        (f.fd == c.out ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  // A pipe still open here means the deadline passed. The child has to be killed first, or the
  // waitpid below could block for good; such a run ends with status 128 + 9 = 137.
  if (open > 0) ::kill(c.pid, SIGKILL);
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::string describe(const Result& r) {
  return "status " + std::to_string(r.status) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

// Gives each test its own directory and environment setting, and owns the sockets that
// bindControlSocket opens.
class VeskSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vesk-sim-cli-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so tmpl holds the real path only after this
    // call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ::setenv("VESK_SIM_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    for (int fd : sockets_) ::close(fd);
    ::unsetenv("VESK_SIM_DIR");
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Binds control.sock the way the running program does.
  int bindControlSocket() {
    // A datagram socket keeps message boundaries, which lets a test tell one command from the
    // next.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (dir_ / "control.sock").string();
    // Only the characters are copied; the zeroed structure supplies the terminating null.
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    // TearDown closes what is listed here. A test that closes the descriptor itself must also take
    // it off the list.
    sockets_.push_back(fd);
    return fd;
  }

  // Waits up to 30 seconds for one datagram. Failures come back as marker texts, so a failed
  // comparison shows what went wrong and the test never hangs.
  static std::string receive(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) return "<nothing>";
    char buf[2048];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n < 0 ? "<error>" : std::string(buf, static_cast<std::size_t>(n));
  }

  // A missing file reads as an empty string.
  std::string machineText() const {
    std::ifstream in(dir_ / "machine.json", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  std::vector<int> sockets_;
};

// The two commands are separate processes, so the second sees the change only through the
// machine's stored state. Accessibility is checked too, to show that revoking one permission
// leaves the other alone.
TEST_F(VeskSimTest, RevokeInputThenStatusShowsItNotGranted) {
  const Result revoke = run({"revoke", "input"});
  ASSERT_EQ(revoke.status, 0) << describe(revoke);
  EXPECT_EQ(revoke.err, "");
  const Result status = run({"status"});
  ASSERT_EQ(status.status, 0) << describe(status);
  EXPECT_NE(status.out.find("Input Monitoring: not granted\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Accessibility: granted\n"), std::string::npos) << status.out;
  EXPECT_EQ(status.err, "");
}

TEST_F(VeskSimTest, StatusOfAFreshMachineShowsEveryDefault) {
  const Result r = run({"status"});
  ASSERT_EQ(r.status, 0) << describe(r);
  for (const char* line : {"Input Monitoring: granted\n", "Accessibility: granted\n", "Secure input: off\n",
                           "Grant on request: off\n", "Sensor: normal\n", "Audio: present\n",
                           "Shortcuts tool: /usr/bin/shortcuts\n", "Say tool: /usr/bin/say\n",
                           "Appearance: light\n", "Reduce motion: off\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_FALSE(fs::exists(dir_ / "machine.json"));  // reading creates nothing
}

TEST_F(VeskSimTest, StatusSaysWhenTheMachineFolderIsRefused) {
  // Secure input is set to something other than its default first. The "off" seen later therefore
  // proves that the stored file was ignored, not merely that nothing had been set.
  ASSERT_EQ(run({"secure-input", "on"}).status, 0);
  // Mode 0777 lets group and others write to the directory, which is the condition that status
  // refuses. The mode is put back right after the run, before any assertion can leave the test
  // early.
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  const Result r = run({"status"});
  ::chmod(dir_.c_str(), 0700);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_NE(r.out.find("Secure input: off\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Machine file: " + (dir_ / "machine.json").string() + " (defaults shown: refusing " +
                       dir_.string() + ": group or others can write to it (chmod go-w it))\n"),
            std::string::npos)
      << r.out;
}

TEST_F(VeskSimTest, SettingCommandsChangeWhatStatusShows) {
  struct Step {
    std::vector<std::string> args;
    const char* expected;
  };
  // The steps build on one machine and their order matters. Values that are also defaults, such as
  // "Accessibility: granted" or "Secure input: off", follow a step that moved away from them, so a
  // command that did nothing would be caught.
  const Step steps[] = {
      {{"revoke", "all"}, "Accessibility: not granted\n"},
      {{"grant", "accessibility"}, "Accessibility: granted\n"},
      {{"grant", "all"}, "Input Monitoring: granted\n"},
      {{"secure-input", "on"}, "Secure input: on\n"},
      {{"secure-input", "off"}, "Secure input: off\n"},
      {{"sensor", "rate:200"}, "Sensor: rate:200\n"},
      {{"sensor", "hang:1.5"}, "Sensor: hang:1.5\n"},
      {{"set", "sensor", "absent"}, "Sensor: absent\n"},
      {{"set", "grantOnRequest", "true"}, "Grant on request: on\n"},
      {{"set", "inputMonitoring", "false"}, "Input Monitoring: not granted\n"},
      {{"set", "audio", "slow"}, "Audio: slow\n"},
      {{"set", "shortcutsTool", "/tmp/fake shortcuts"}, "Shortcuts tool: /tmp/fake shortcuts\n"},
      {{"set", "sayTool", "/tmp/say"}, "Say tool: /tmp/say\n"},
      {{"set", "appearance", "dark"}, "Appearance: dark\n"},
      {{"set", "reduceMotion", "true"}, "Reduce motion: on\n"},
      {{"set", "appearance", "light"}, "Appearance: light\n"},
      {{"set", "reduceMotion", "false"}, "Reduce motion: off\n"},
  };
  for (const Step& step : steps) {
    const Result r = run(step.args);
    ASSERT_EQ(r.status, 0) << step.args[0] << "\n" << describe(r);
    const Result s = run({"status"});
    EXPECT_NE(s.out.find(step.expected), std::string::npos) << step.expected << "\n" << s.out;
  }
}

TEST_F(VeskSimTest, ReplayDirectoryIsStoredAbsolute) {
  // The directory has to exist, because a replay path that does not is refused as bad input.
  fs::create_directories(dir_ / "session");
  // The argument ends in a slash and the stored path must not. The newline in the expected text
  // below makes a leftover slash fail the match.
  const Result r = run({"sensor", "replay:" + (dir_ / "session").string() + "/"});
  ASSERT_EQ(r.status, 0) << describe(r);
  const Result s = run({"status"});
  EXPECT_NE(s.out.find("Sensor: replay:" + (dir_ / "session").string() + "\n"), std::string::npos) << s.out;
}

TEST_F(VeskSimTest, BadInputGivesOneLineOnStderrAndStatusTwo) {
  // Creates a machine file first, so the final comparison has real content to protect.
  ASSERT_EQ(run({"secure-input", "on"}).status, 0);
  const std::string before = machineText();
  // Some entries differ from valid input only slightly: `set` takes true or false where
  // `secure-input` takes on or off, "Dark" fails on its capital letter, and naming count twice is
  // refused even though each value alone is fine.
  const std::vector<std::vector<std::string>> bad = {
      {"bogus"},
      {"status", "extra"},
      {"grant"},
      {"grant", "camera"},
      {"revoke", "input", "accessibility"},
      {"secure-input"},
      {"secure-input", "maybe"},
      {"sensor"},
      {"sensor", "fast"},
      {"sensor", "rate:0"},
      {"sensor", "rate:abc"},
      {"sensor", "hang:-1"},
      {"sensor", "replay:"},
      {"sensor", "replay:/no/such/dir/anywhere"},
      {"set"},
      {"set", "inputMonitoring"},
      {"set", "inputMonitoring", "yes"},
      {"set", "secureInput", "1"},
      {"set", "bogus", "1"},
      {"set", "audio", "loud"},
      {"set", "sensor", "rate:-3"},
      {"set", "sayTool", ""},
      {"set", "appearance", "Dark"},
      {"set", "reduceMotion", "on"},
      {"tap", "count=0"},
      {"tap", "count=2.5"},
      {"tap", "axis=w"},
      {"tap", "g=0"},
      {"tap", "loud"},
      {"tap", "count=1", "count=2"},
      {"type", "keys=-1"},
      {"haptic", "g=nan"},
      {"sleep", "now"},
      {"events", "--bogus"},
      {"help", "me"},
  };
  for (const auto& args : bad) {
    const Result r = run(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(r.status, 2) << joined << "\n" << describe(r);
    EXPECT_EQ(lineCount(r.err), 1) << joined << "\n" << describe(r);
    // rfind with position 0 matches only at the start, so this tests for a prefix.
    EXPECT_EQ(r.err.rfind("vesk-sim: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "") << joined;
  }
  // Compared once after the whole list, byte for byte, so even a rewrite with the same settings in
  // another layout would fail.
  EXPECT_EQ(machineText(), before) << "bad input changed the machine";
}

TEST_F(VeskSimTest, UnwritableDirectoryIsBadInput) {
  // A regular file stands where a parent directory is needed, so creating the simulation directory
  // fails for every user. Permission bits would not stop root.
  const fs::path blocker = dir_ / "plain-file";
  std::ofstream(blocker) << "x";
  ::setenv("VESK_SIM_DIR", (blocker / "sim").c_str(), 1);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"revoke", "input"}, {"secure-input", "on"}, {"set", "audio", "absent"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 2) << describe(r);
    EXPECT_EQ(lineCount(r.err), 1) << describe(r);
    EXPECT_NE(r.err.find(blocker.string()), std::string::npos) << r.err;
  }
  // Reading still works: an unreachable machine is all defaults.
  const Result s = run({"status"});
  EXPECT_EQ(s.status, 0) << describe(s);
  EXPECT_NE(s.out.find("Input Monitoring: granted\n"), std::string::npos);
}

TEST_F(VeskSimTest, CorruptMachineFileShowsDefaultsWithoutCrashing) {
  // The text stops in the middle of a value, as an interrupted write would leave it.
  std::ofstream(dir_ / "machine.json") << "{\"inputMonitoring\": fal";
  const Result s = run({"status"});
  ASSERT_EQ(s.status, 0) << describe(s);
  EXPECT_NE(s.out.find("Input Monitoring: granted\n"), std::string::npos);
  // The damage is reported within the normal status output, so stderr stays empty and the exit
  // status is still 0.
  EXPECT_NE(s.out.find("corrupt"), std::string::npos) << s.out;
  EXPECT_EQ(s.err, "");
  // A setting command replaces it with a sound file.
  ASSERT_EQ(run({"revoke", "input"}).status, 0);
  EXPECT_NE(run({"status"}).out.find("Input Monitoring: not granted\n"), std::string::npos);
}

TEST_F(VeskSimTest, HelpAndNoArgumentsPrintUsage) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"help"}, {"--help"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("usage: vesk-sim"), std::string::npos);
    EXPECT_NE(r.out.find("tap [count=N] [gap_ms=G] [g=A] [axis=x|y|z]"), std::string::npos);
    EXPECT_EQ(r.err, "");
    // Each command opens a line of its own, so none runs into the text above it.
    for (const char* command : {"status", "grant", "revoke", "secure-input", "sensor", "set", "tap", "type",
                                "haptic", "sleep, wake", "events", "say", "operator", "help"}) {
      // The newline and two spaces in front tie the match to the start of an indented line, and
      // the space after the name rejects a longer word that merely begins with it.
      EXPECT_NE(r.out.find(std::string("\n  ") + command + " "), std::string::npos) << command << "\n" << r.out;
    }
    EXPECT_TRUE(!r.out.empty() && r.out.back() == '\n');
  }
}

TEST_F(VeskSimTest, SocketCommandWithoutListenerExitsOne) {
  // Nothing has bound control.sock yet, so the send has no destination. That is status 1, kept
  // apart from the 2 used for bad input.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"tap"}, {"sleep"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(lineCount(r.err), 1) << describe(r);
    EXPECT_NE(r.err.find("control.sock"), std::string::npos) << r.err;
  }
  // A socket file left behind by a program that has quit is no listener either.
  const int fd = bindControlSocket();
  ::close(fd);
  // The descriptor is already closed. Left in the list, TearDown would close the same number
  // again, and it might belong to something else by then.
  sockets_.clear();
  // Closing a bound socket does not remove its path, so the next command finds the file but nobody
  // behind it.
  ASSERT_TRUE(fs::exists(dir_ / "control.sock"));
  const Result r = run({"wake"});
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(lineCount(r.err), 1) << describe(r);
}

TEST_F(VeskSimTest, SocketCommandsArriveAsOneDatagramEach) {
  const int fd = bindControlSocket();
  const std::vector<std::vector<std::string>> commands = {
      {"tap"},
      {"tap", "count=3", "gap_ms=100", "g=0.1", "axis=x"},
      {"type", "keys=5", "interval_ms=50"},
      {"haptic", "g=0.02"},
      {"sleep"},
      {"wake"},
  };
  for (const auto& args : commands) {
    // The child can finish before anyone receives, because the kernel queues the datagram on the
    // bound socket. That lets one thread send first and read afterwards.
    const Result r = run(args);
    ASSERT_EQ(r.status, 0) << describe(r);
    std::string expected;
    // The expected message is the arguments joined by single spaces, for example "haptic g=0.02".
    // A bare "tap" must arrive as just "tap", with no defaults filled in.
    for (const auto& a : args) expected += (expected.empty() ? "" : " ") + a;
    EXPECT_EQ(receive(fd), expected);
  }
}

TEST_F(VeskSimTest, EventsPrintsTheFileAndFollowsAppends) {
  // A missing events file counts as an empty one: success and no output.
  Result none = run({"events"});
  EXPECT_EQ(none.status, 0) << describe(none);
  EXPECT_EQ(none.out, "");

  const std::string first = R"({"t_ns":1,"type":"key_down","key_code":41,"flags":0,"user_data":0,"delivered":true})";
  std::ofstream(dir_ / "events.jsonl") << first << "\n";
  Result all = run({"events"});
  EXPECT_EQ(all.status, 0) << describe(all);
  EXPECT_EQ(all.out, first + "\n");

  Child c = start({"events", "--follow"});
  std::string seen;
  // Collects the follower's output in seen until the needle appears, the pipe ends or 30 seconds
  // pass. Text gathered by earlier calls counts too, so a needle that has already arrived returns
  // at once.
  auto readUntil = [&](const std::string& needle) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (seen.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{c.out, POLLIN, 0};
      if (::poll(&p, 1, 500) != 1) continue;
      char buf[4096];
      const ssize_t n = ::read(c.out, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return seen.find(needle) != std::string::npos;
  };
  // Seeing the existing line first shows that the follower is up and reading before anything is
  // appended.
  EXPECT_TRUE(readUntil(first));
  {
    // Half a line first: it must not show until it is complete.
    std::ofstream out(dir_ / "events.jsonl", std::ios::app);
    // The flush puts the fragment in the file now, so a follower can meet an unfinished line.
    out << R"({"t_ns":2,"type":"key_up")" << std::flush;
  }
  // Leaves time for the follower to look at the file while the line is still incomplete.
  std::this_thread::sleep_for(300ms);
  {
    std::ofstream out(dir_ / "events.jsonl", std::ios::app);
    out << R"(,"key_code":41,"flags":0,"user_data":0,"delivered":false})" << "\n";
  }
  // The first event ends in true, so this needle can match only the second one.
  EXPECT_TRUE(readUntil("\"delivered\":false}\n"));
  // Comparing all the output catches a line printed twice or lost, which a search for the needle
  // would miss.
  EXPECT_EQ(seen, first + "\n" +
                      R"({"t_ns":2,"type":"key_up","key_code":41,"flags":0,"user_data":0,"delivered":false})" + "\n");
  ::kill(c.pid, SIGTERM);
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  ::close(c.out);
  ::close(c.err);
}

}  // namespace

// Each `set` must change its own key and keep the other's, whichever finishes first.
TEST_F(VeskSimTest, ConcurrentSetsOfDifferentKeysLoseNoChange) {
  int lost = 0;
  // The outcome depends on how the two processes interleave, so one good round would prove little.
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    std::error_code ec;
    // Each round starts without a file; otherwise values from the round before would hide a lost
    // change.
    fs::remove(dir_ / "machine.json", ec);
    Child a = start({"set", "secureInput", "true"});
    // Started before the first child is waited for, so both can be updating the file at the same
    // time.
    Child b = start({"set", "grantOnRequest", "true"});
    // The pipes are closed unread after the wait. That works because these commands print little;
    // output larger than a pipe's buffer would block the child and this wait with it.
    for (Child* c : {&a, &b}) {
      int status = 0;
      ::waitpid(c->pid, &status, 0);
      ::close(c->out);
      ::close(c->err);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string text = machineText();
    // This matches the file's exact spelling, including the space after each colon, so a change in
    // how the JSON is laid out would count as a lost change.
    const bool both = text.find("\"secureInput\": true") != std::string::npos &&
                      text.find("\"grantOnRequest\": true") != std::string::npos;
    if (!both) ++lost;
  }
  EXPECT_EQ(lost, 0) << lost << " of " << kRounds << " rounds lost a change";
}
