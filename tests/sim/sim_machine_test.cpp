/*
 * Tests the simulated machine's state, kept in machine.json inside the folder named by
 * VESK_SIM_DIR and read and rewritten by free functions. Reading never fails outright: a missing
 * file gives silent defaults, while a damaged or refused one gives defaults and one log line.
 * Writing merges the known fields into what the file already holds, so unknown keys and permission
 * request counters survive. The tests also cover concurrent access and the rule that files or
 * folders which others could change are refused for reading and writing alike.
 */
#include "sim/SimMachine.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Json.hpp"
#include "platform/SystemLog.hpp"

namespace fs = std::filesystem;
using namespace vesk::platform;

namespace {

// Each test gets a private root with the machine folder one level below it, which leaves room to
// test the folder above. Log lines are collected through a hook and counted by the tests.
class SimMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The template is a std::string because mkdtemp fills in the name in place and needs a
    // writable buffer.
    std::string tmpl = (fs::temp_directory_path() / "vesk-sim-machine-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    dir_ = root_ / "machine";  // not created: writers must create it
    ::setenv("VESK_SIM_DIR", dir_.c_str(), 1);
    // The hook may run on several threads at once in the concurrent tests, so the vector is
    // guarded by a mutex.
    setSystemLogHook([this](std::string_view m) {
      std::lock_guard lock(logMutex_);
      logged_.emplace_back(m);
    });
  }
  void TearDown() override {
    // The hook holds a pointer to this fixture, so it must be gone before the fixture is
    // destroyed.
    setSystemLogHook(nullptr);
    ::unsetenv("VESK_SIM_DIR");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path file() const { return dir_ / "machine.json"; }

  // Rewrites the file in place, without the library's own write path, so a test can plant any
  // bytes. The mode of a new file follows the umask, which is why the tests about permissions set
  // it explicitly afterwards.
  void writeRaw(const std::string& text) {
    fs::create_directories(dir_);
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string readRaw() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Returns a copy, so callers can walk through the lines while other threads go on logging.
  std::vector<std::string> logged() {
    std::lock_guard lock(logMutex_);
    return logged_;
  }

  fs::path root_;
  fs::path dir_;
  std::mutex logMutex_;
  std::vector<std::string> logged_;
};

TEST_F(SimMachineTest, MissingFileAndDirectoryAreDefaults) {
  const MachineState s = readMachine();
  EXPECT_EQ(s, MachineState{});
  EXPECT_TRUE(s.inputMonitoring);
  EXPECT_TRUE(s.accessibility);
  EXPECT_FALSE(s.secureInput);
  EXPECT_FALSE(s.grantOnRequest);
  EXPECT_EQ(s.sensor, "normal");
  EXPECT_EQ(s.audio, "present");
  EXPECT_EQ(s.shortcutsTool, "/usr/bin/shortcuts");
  EXPECT_EQ(s.sayTool, "/usr/bin/say");
  EXPECT_EQ(s.appearance, "light");
  EXPECT_FALSE(s.reduceMotion);
  EXPECT_TRUE(logged().empty());
  EXPECT_EQ(machineFile(), file());
}

TEST_F(SimMachineTest, MissingKeysTakeDefaultsAndWrongTypesFallBackOneByOne) {
  // Three keys have the wrong type and one is unknown, yet the good values beside them still
  // count. The problems share a single log line instead of getting one each.
  writeRaw(R"({"accessibility": false, "sensor": "silent", "secureInput": "yes", "audio": 3,
               "grantOnRequest": 1, "unknown": [1,2]})");
  const MachineState s = readMachine();
  EXPECT_TRUE(s.inputMonitoring);   // missing
  EXPECT_FALSE(s.accessibility);    // read
  EXPECT_EQ(s.sensor, "silent");    // read
  EXPECT_FALSE(s.secureInput);      // wrong type: default
  EXPECT_EQ(s.audio, "present");    // wrong type: default
  EXPECT_FALSE(s.grantOnRequest);   // an integer is no boolean
  const auto log = logged();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("secureInput"), std::string::npos);
  EXPECT_NE(log[0].find("audio"), std::string::npos);
}

TEST_F(SimMachineTest, AnAppearanceOtherThanLightOrDarkReadsAsLight) {
  writeRaw(R"({"appearance": "purple", "reduceMotion": true})");
  const MachineState s = readMachine();
  EXPECT_EQ(s.appearance, "light");
  EXPECT_TRUE(s.reduceMotion);
  const auto log = logged();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("appearance"), std::string::npos);
}

TEST_F(SimMachineTest, CorruptFileIsReportedOnceAndReadAsDefaults) {
  // In turn: cut short, an array, empty, bytes that are not UTF-8, null, and an object with text
  // after it. Some are valid JSON, but a machine has to be one object and nothing more.
  for (const char* corrupt : {"{\"inputMonitoring\": false", "[false]", "", "\xff\xfe", "null", "{\"a\":1} trailing"}) {
    SCOPED_TRACE(corrupt);
    writeRaw(corrupt);
    logged_.clear();
    // Five reads of the same bad file log once, but the next bad text has to be reported again, so
    // the memory of a report cannot last for the whole process.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(readMachine(), MachineState{});
    const auto log = logged();
    ASSERT_EQ(log.size(), 1u) << "a polling reader must not flood the log";
    EXPECT_NE(log[0].find("machine.json"), std::string::npos);
  }
  // A directory where the file should be is no crash either.
  fs::remove(file());
  fs::create_directories(file());
  EXPECT_EQ(readMachine(), MachineState{});
  fs::remove(file());
  // Once repaired, the file is read again.
  writeRaw(R"({"inputMonitoring": false})");
  EXPECT_FALSE(readMachine().inputMonitoring);
}

TEST_F(SimMachineTest, WriteThenReadRoundTripsAndCreatesTheDirectory) {
  // Each field is set to something other than its default; one that got lost in writing or reading
  // would come back as the default and fail the comparison.
  MachineState s;
  s.inputMonitoring = false;
  s.accessibility = false;
  s.secureInput = true;
  s.grantOnRequest = true;
  s.sensor = "rate:100";
  s.audio = "slow";
  s.shortcutsTool = "/tmp/my shortcuts";
  // The slash ends the hex escape. A following letter from a to f would be taken as part of it.
  s.sayTool = "/opt/caf\xc3\xa9/say";
  s.appearance = "dark";
  s.reduceMotion = true;
  std::string error;
  ASSERT_TRUE(writeMachine(s, &error)) << error;
  EXPECT_EQ(readMachine(), s);
  // Parsed with the order kept, because the position of the first key is checked.
  const auto doc = json::parseOrdered(readRaw());
  EXPECT_EQ(doc.begin().key(), "inputMonitoring");  // known keys first, in a fixed order
  EXPECT_EQ(json::required<bool>(doc, "secureInput"), true);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the machine names programs we run: nobody else reads or writes it
}

TEST_F(SimMachineTest, CacheSeesEveryRewriteEvenWithinOneClockTick) {
  // Same size, rewritten in place and at once: file times alone may not tell these apart.
  for (int i = 0; i < 50; ++i) {
    const bool granted = i % 2 == 0;
    // Both texts are 19 bytes long, so a cache that went by size would serve the old one.
    writeRaw(granted ? R"({"sensor":"absent"})" : R"({"sensor":"silent"})");
    EXPECT_EQ(readMachine().sensor, granted ? "absent" : "silent") << i;
  }
  // And through atomic writes, whose freed inode numbers come back quickly.
  for (int i = 0; i < 50; ++i) {
    MachineState s;
    s.inputMonitoring = i % 2 == 0;
    ASSERT_TRUE(writeMachine(s));
    EXPECT_EQ(readMachine().inputMonitoring, s.inputMonitoring) << i;
  }
  fs::remove(file());
  EXPECT_EQ(readMachine(), MachineState{});
}

TEST_F(SimMachineTest, EnvironmentIsReadOnEveryCall) {
  MachineState s;
  s.sensor = "leak";
  ASSERT_TRUE(writeMachine(s));
  EXPECT_EQ(readMachine().sensor, "leak");
  const fs::path other = root_ / "other";
  ::setenv("VESK_SIM_DIR", other.c_str(), 1);
  EXPECT_EQ(simDir(), other);
  // The other folder does not exist, so defaults are right here; a cache that ignored the path
  // would still answer leak.
  EXPECT_EQ(readMachine().sensor, "normal");
  ::setenv("VESK_SIM_DIR", dir_.c_str(), 1);
  EXPECT_EQ(readMachine().sensor, "leak");
}

TEST_F(SimMachineTest, DefaultDirectoryFollowsXdgStateHomeThenHome) {
  const char* oldHome = std::getenv("HOME");
  // Copied at once, since setenv may invalidate the pointer that getenv returned. The pointer
  // itself is kept only to tell unset from empty.
  const std::string savedHome = oldHome != nullptr ? oldHome : "";
  const char* oldState = std::getenv("XDG_STATE_HOME");
  const std::string savedState = oldState != nullptr ? oldState : "";
  ::unsetenv("VESK_SIM_DIR");
  ::setenv("XDG_STATE_HOME", "/state/here", 1);
  EXPECT_EQ(simDir(), fs::path("/state/here/vesk/machine"));
  ::setenv("XDG_STATE_HOME", "relative/is/ignored", 1);
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(simDir(), fs::path("/home/someone/.local/state/vesk/machine"));
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(simDir(), fs::path("/home/someone/.local/state/vesk/machine"));
  ::setenv("VESK_SIM_DIR", "", 1);  // empty counts as unset
  EXPECT_EQ(simDir(), fs::path("/home/someone/.local/state/vesk/machine"));
  if (oldHome != nullptr) ::setenv("HOME", savedHome.c_str(), 1); else ::unsetenv("HOME");
  // No else is needed: if the variable was unset before, the unsetenv above has left it that way.
  if (oldState != nullptr) ::setenv("XDG_STATE_HOME", savedState.c_str(), 1);
  ::setenv("VESK_SIM_DIR", dir_.c_str(), 1);
}

TEST_F(SimMachineTest, WriteKeepsUnknownKeysAndRequests) {
  // Neither futureKey nor requests is a field of MachineState, so they cannot travel through s;
  // the write has to take them from the file on disk.
  writeRaw(R"({"futureKey": {"x": 1}, "requests": {"input": 3}, "sensor": "absent"})");
  MachineState s = readMachine();
  s.secureInput = true;
  ASSERT_TRUE(writeMachine(s));
  const auto doc = json::parse(readRaw());
  EXPECT_EQ(doc["futureKey"]["x"], 1);
  EXPECT_EQ(permissionRequestCount("input"), 3);
  EXPECT_EQ(readMachine().sensor, "absent");
  EXPECT_TRUE(readMachine().secureInput);
}

TEST_F(SimMachineTest, WriteReplacesACorruptFile) {
  // A write normally merges with the old content. Here there is nothing to merge with, and that
  // must not make the write fail.
  writeRaw("{{{");
  MachineState s;
  s.accessibility = false;
  ASSERT_TRUE(writeMachine(s));
  EXPECT_FALSE(readMachine().accessibility);
}

TEST_F(SimMachineTest, WriteFailureSaysWhere) {
  // A plain file in place of a parent folder makes creation fail for root as well, which a folder
  // without write permission would not.
  const fs::path blocker = root_ / "plain-file";
  std::ofstream(blocker) << "x";
  ::setenv("VESK_SIM_DIR", (blocker / "machine").c_str(), 1);
  std::string error;
  EXPECT_FALSE(writeMachine(MachineState{}, &error));
  EXPECT_NE(error.find(blocker.string()), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
  EXPECT_FALSE(writeMachine(MachineState{}));  // no error text wanted: still no crash
  EXPECT_EQ(readMachine(), MachineState{});
}

TEST_F(SimMachineTest, ConcurrentReadersNeverSeeAHalfWrittenFile) {
  MachineState a;
  // The 3000 characters make the two states differ greatly in size as well, so a partial overwrite
  // could not pass for either.
  a.sensor = std::string(3000, 'a');  // a file large enough to take several writes
  MachineState b;
  b.sensor = "b";
  b.inputMonitoring = false;
  ASSERT_TRUE(writeMachine(a));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        const MachineState s = readMachine();
        // The defaults equal neither a nor b, so a read that fell back on them counts as bad, just
        // like a mixture of the two.
        if (!(s == a) && !(s == b)) bad.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(writeMachine(i % 2 ? a : b));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  for (const auto& line : logged()) ADD_FAILURE() << "logged: " << line;
  // No temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const auto name = entry.path().filename().string();
    // The lock file may stay behind; any other name would be a leftover of a write.
    EXPECT_TRUE(name == "machine.json" || name == ".machine.lock") << name;
  }
}

TEST_F(SimMachineTest, PermissionRequestsAreCountedAndGrantOnlyWhenAllowed) {
  MachineState s;
  s.inputMonitoring = false;
  s.accessibility = false;
  ASSERT_TRUE(writeMachine(s));
  recordPermissionRequest("input");
  recordPermissionRequest("input");
  recordPermissionRequest("accessibility");
  EXPECT_EQ(permissionRequestCount("input"), 2);
  EXPECT_EQ(permissionRequestCount("accessibility"), 1);
  EXPECT_FALSE(readMachine().inputMonitoring);
  EXPECT_FALSE(readMachine().accessibility);

  // Both permissions in s are still false, so this write grants nothing by itself. It also leaves
  // the counters at 2 and 1, which the totals of 3 and 2 below depend on.
  s.grantOnRequest = true;
  ASSERT_TRUE(writeMachine(s));
  recordPermissionRequest("accessibility");
  // Only the permission that was asked for is granted; the other waits for its own request.
  EXPECT_FALSE(readMachine().inputMonitoring);
  EXPECT_TRUE(readMachine().accessibility);
  recordPermissionRequest("input");
  EXPECT_TRUE(readMachine().inputMonitoring);
  EXPECT_EQ(permissionRequestCount("input"), 3);
  EXPECT_EQ(permissionRequestCount("accessibility"), 2);

  logged_.clear();
  // An unknown name creates no counter and is reported in one line.
  recordPermissionRequest("camera");
  EXPECT_EQ(permissionRequestCount("camera"), 0);
  EXPECT_EQ(logged().size(), 1u);
}

TEST_F(SimMachineTest, PermissionRequestsFromManyThreadsAreAllCounted) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 25; ++i) recordPermissionRequest("input");
    });
  }
  for (auto& t : threads) t.join();
  // Four threads with 25 requests each. Two of them reading the same old count and both writing it
  // plus one would leave the total short of 100.
  EXPECT_EQ(permissionRequestCount("input"), 100);
  EXPECT_EQ(readMachine(), MachineState{});  // no grantOnRequest: nothing changed
}

TEST_F(SimMachineTest, RequestCounterOfTheWrongTypeRestartsFromZero) {
  // The bad counter starts again at zero and becomes 1, while accessibility in the same file has
  // to keep its value.
  writeRaw(R"({"requests": {"input": "many"}, "accessibility": false})");
  recordPermissionRequest("input");
  EXPECT_EQ(permissionRequestCount("input"), 1);
  EXPECT_FALSE(readMachine().accessibility);
  // Here the whole requests value has the wrong type, not just one counter in it.
  writeRaw(R"({"requests": [1]})");
  recordPermissionRequest("accessibility");
  EXPECT_EQ(permissionRequestCount("accessibility"), 1);
}

}  // namespace

// Another user must not be able to reach into the machine, whatever the umask.
TEST_F(SimMachineTest, TheMachineFolderAndItsFilesArePrivateUnderAnyUmask) {
  // With a umask of zero nothing is masked off, so the private modes must come from the code that
  // creates the files. The umask belongs to the whole process and is put back before the first
  // ASSERT, which could leave the test early.
  const mode_t old = ::umask(0);
  MachineState s;
  s.secureInput = true;
  const bool wrote = writeMachine(s);
  recordPermissionRequest("input");
  ::umask(old);
  ASSERT_TRUE(wrote);
  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  // The mask 07777 also covers the setuid, setgid and sticky bits, so the mode must be exactly
  // 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const auto& entry : fs::directory_iterator(dir_)) {
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << entry.path();
  }
  EXPECT_TRUE(readMachine().secureInput);
}

namespace {

// A file of another user's in the machine folder. Root gives the file away; anyone else cannot,
// and links the name to a file that root owns instead, which the machine reads through the link.
// False when neither can be done here.
bool makeAnotherUsersFile(const fs::path& file) {
  // Success depends on chown, which can fail even for root on some file systems.
  if (::geteuid() == 0) return ::chown(file.c_str(), 65534, 65534) == 0;
  constexpr const char* kRootsFile = "/etc/passwd";
  struct stat st {};
  // The target must exist, belong to someone else and be a regular file, or the refusal would be
  // tested for the wrong reason.
  if (::stat(kRootsFile, &st) != 0 || st.st_uid == ::geteuid() || !S_ISREG(st.st_mode)) return false;
  std::error_code ec;
  // A symlink cannot be created over an existing name, so the file written by the test goes first.
  fs::remove(file, ec);
  fs::create_symlink(kRootsFile, file, ec);
  return !ec;
}

}  // namespace

TEST_F(SimMachineTest, AFolderOrFileOthersCouldChangeIsRefusedWithOneLine) {
  struct Case {
    const char* what;
    bool anotherUsersFile;
    mode_t fileMode;
    mode_t dirMode;
  };
  // Each case breaks one thing and keeps the rest private, so a refusal can be traced to that one
  // condition.
  const Case cases[] = {
      {"file owned by another user", true, 0600, 0700},
      {"group-writable file", false, 0620, 0700},
      {"world-writable file", false, 0666, 0700},
      {"world-writable folder", false, 0600, 0777},
      {"group-writable folder", false, 0600, 0770},
  };
  const std::string ours = R"({"shortcutsTool": "/tmp/someone-elses-script", "secureInput": true})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    writeRaw(ours);
    // Set explicitly because writeRaw leaves the modes to the umask.
    ASSERT_EQ(::chmod(file().c_str(), c.fileMode), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), c.dirMode), 0);
    // This comes after the chmod calls, since chmod follows links and would aim at the file that
    // root owns.
    if (c.anotherUsersFile) {
      ASSERT_TRUE(makeAnotherUsersFile(file())) << std::strerror(errno);
    }
    const std::string before = readRaw();
    logged_.clear();
    EXPECT_EQ(readMachine(), MachineState{});
    // The second read has to give defaults again without adding a second log line.
    EXPECT_EQ(readMachine(), MachineState{});
    const auto lines = logged();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("refusing"), std::string::npos) << lines[0];
    std::string error;
    EXPECT_FALSE(writeMachine(MachineState{}, &error));
    EXPECT_NE(error.find("refusing"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(readRaw(), before);  // left as it was
    // Put right, the file counts again.
    if (fs::is_symlink(file())) {
      // Removes the link and not its target. If it stayed, the rewrite and the calls below would
      // go through it to the file of root.
      fs::remove(file());
      writeRaw(ours);
    }
    // Takes the file back when the test runs as root and has given it away; otherwise the owner is
    // already right.
    ASSERT_EQ(::chown(file().c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(::chmod(file().c_str(), 0600), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
    // The default is false, so true shows that the file itself was read.
    EXPECT_TRUE(readMachine().secureInput);
  }
}

TEST_F(SimMachineTest, TheFoldersAboveTheMachineAreMadeWithoutGroupOrOtherWrite) {
  const char* oldState = std::getenv("XDG_STATE_HOME");
  const std::string savedState = oldState != nullptr ? oldState : "";
  ::unsetenv("VESK_SIM_DIR");
  // Both levels are missing, so the call has to create the whole chain and not only the last
  // folder.
  const fs::path state = root_ / "fresh" / "state";  // none of it exists yet
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  const mode_t old = ::umask(0);
  std::string error;
  const bool prepared = prepareSimDir(&error);
  ::umask(old);
  EXPECT_TRUE(prepared) << error;
  // The folders above need only be closed to writing by group and others; the exact 0700 of the
  // machine folder is checked in another test.
  for (const fs::path& p : {root_ / "fresh", state, state / "vesk", state / "vesk" / "machine"}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << p;
  }
  if (oldState != nullptr) ::setenv("XDG_STATE_HOME", savedState.c_str(), 1); else ::unsetenv("XDG_STATE_HOME");
  ::setenv("VESK_SIM_DIR", dir_.c_str(), 1);
}

// Whoever may write the folder above the machine can swap the machine folder for their own.
TEST_F(SimMachineTest, AFolderAboveTheMachineThatOthersCanWriteIsRefusedWithOneLine) {
  writeRaw(R"({"secureInput": true})");
  ASSERT_EQ(::chmod(file().c_str(), 0600), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
  EXPECT_TRUE(readMachine().secureInput);
  // The file and its folder stay private; only the folder above them is opened, so any refusal
  // must come from looking further up the path.
  ASSERT_EQ(::chmod(root_.c_str(), 0777), 0);
  writeRaw(R"({"secureInput": true, "sensor": "absent"})");  // a new version is read afresh
  logged_.clear();
  EXPECT_EQ(readMachine(), MachineState{});
  const auto lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 can match only at the very start, so this checks a prefix without
  // searching the whole line.
  EXPECT_EQ(lines[0].rfind("refusing " + dir_.string() + ": group or others can write to " + root_.string() +
                               " above it",
                           0),
            0u)
      << lines[0];
  std::string error;
  EXPECT_FALSE(prepareSimDir(&error));
  EXPECT_EQ(error.rfind("refusing " + dir_.string() + ": ", 0), 0u) << error;
  EXPECT_FALSE(writeMachine(MachineState{}, &error));
  // The reason is the same text whether it comes from a failed write or is asked for directly.
  EXPECT_EQ(machineRefusal(), error);
  ASSERT_EQ(::chmod(root_.c_str(), 0700), 0);
  EXPECT_EQ(machineRefusal(), std::nullopt);
  // The value comes from the second text, written while the folder was still refused. Only the
  // folder's mode has changed since, so the refusal must not be cached against the file alone.
  EXPECT_EQ(readMachine().sensor, "absent");
}

TEST_F(SimMachineTest, AMachineFileNestedTooDeepReadsAsDefaultsAndIsReplacedOnWrite) {
  MachineState s;
  s.secureInput = true;
  // The brackets match, so this is well-formed JSON that fails on depth alone; a parser that
  // recursed at each of the 100'000 levels could run out of stack. The leading secureInput must
  // not be kept from a document that is rejected.
  writeRaw("{\"secureInput\": true, \"x\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}");
  logged_.clear();
  EXPECT_EQ(readMachine(), MachineState{});
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_NE(logged()[0].find("using defaults"), std::string::npos) << logged()[0];
  ASSERT_TRUE(writeMachine(s));
  // The replacement holds no trace of the nested value, so reading works again and the counter
  // below starts from nothing.
  EXPECT_EQ(readMachine(), s);
  recordPermissionRequest("input");
  EXPECT_EQ(permissionRequestCount("input"), 1);
}

TEST_F(SimMachineTest, ARequestCounterAtItsMaximumStaysThere) {
  // The first counter is at the largest 64-bit signed value and the second one below it. One
  // request takes the second to the maximum, and another must leave it there, because adding one
  // more would overflow.
  writeRaw(R"({"requests": {"input": 9223372036854775807, "accessibility": 9223372036854775806}})");
  recordPermissionRequest("input");
  recordPermissionRequest("accessibility");
  recordPermissionRequest("accessibility");
  EXPECT_EQ(permissionRequestCount("input"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(permissionRequestCount("accessibility"), std::numeric_limits<std::int64_t>::max());
}
