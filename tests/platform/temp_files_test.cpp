/*
 * Tests the removal of temporary files whose writer is gone. One test fills a folder with names
 * that differ in process id, age and file type and compares what removeStaleTemporaries takes with
 * a table. The other kills a real child in the middle of a write and expects the leftover to
 * vanish when the suite or machine folder is next opened. Since a folder is cleaned once per
 * process, the leftovers must be in place before the first call that opens it.
 */
#include "TestFiles.hpp"
#include "platform/TempFiles.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/Defaults.hpp"
#include "sim/SimMachine.hpp"

namespace fs = std::filesystem;
using namespace vesk::platform;

namespace {

// Both variables are set by a test for the whole process, so TearDown clears them before the next
// test can pick up a path in a deleted folder.
class TempFilesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("VESK_SIM_DIR");
  }

  // The stream is a temporary, so the file is flushed and closed when the statement ends and its
  // times are settled before a case changes them.
  static void write(const fs::path& p, const std::string& text = "half a fi") {
    std::ofstream(p, std::ios::binary) << text;
  }

  // The id of a process that has ended and been reaped.
  static pid_t endedProcess() {
    const pid_t pid = ::fork();
    // _exit skips the exit handlers and stream buffers copied from the parent, which would
    // otherwise run or be written twice.
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
  }

  // A real writer: a child that opens a temporary file for `target`, writes part of it and is
  // killed with SIGKILL before it can rename it. Returns the name it left.
  static std::string killedWriterLeaves(const fs::path& target) {
    // The pipe is the signal that the child is ready: it sends the length and the name only after
    // its partial write, so once the parent has read them the file exists with six bytes in it.
    // The child then pauses, still alive and holding the file, until it is killed.
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::string name;
      const int fd = createTemporaryFor(target, 0600, name);
      if (fd < 0 || ::write(fd, "{\"half", 6) != 6) ::_exit(1);
      const auto len = static_cast<unsigned>(name.size());
      if (::write(ready[1], &len, sizeof len) < 0 || ::write(ready[1], name.data(), len) < 0) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    unsigned len = 0;
    std::string name;
    // If the child gives up early, its end of the pipe closes and read returns 0. The name then
    // stays empty and the exists check below fails, instead of the test hanging.
    if (::read(ready[0], &len, sizeof len) == sizeof len) {
      name.resize(len);
      EXPECT_EQ(::read(ready[0], name.data(), len), static_cast<ssize_t>(len));
    }
    ::close(ready[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(fs::exists(name)) << name;
    return name;
  }

  // Must stay above root_, which refers into it and is initialised in declaration order.
  vesk::testing::TempDir tmp_;
  const fs::path& root_ = tmp_.path();
};

TEST_F(TempFilesTest, OnlyStaleFilesOfOurNamingAreRemoved) {
  const std::string ended = std::to_string(endedProcess());
  const std::string alive = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool removed;
    std::function<void(const fs::path&)> make = [](const fs::path& p) { write(p); };
  };
  // Sets the access and modification times two hours back, past the one hour limit.
  auto aged = [](const fs::path& p) {
    write(p);
    const std::time_t twoHoursAgo = std::time(nullptr) - 2 * 60 * 60;
    const struct timespec times[2] = {{twoHoursAgo, 0}, {twoHoursAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  };
  // Three rows are removed: the two of the ended process at any age, and the aged one of the
  // living parent. A name needs text before ".tmp-", a process id and a counter after it, and must
  // belong to a regular file.
  const Case cases[] = {
      {"dev.vesk.json.tmp-" + ended + "-0", true},
      {"machine.json.tmp-" + ended + "-17", true},
      {"dev.vesk.json.tmp-" + alive + "-3", false},       // still being written
      {"dev.vesk.json.tmp-" + alive + "-4", true, aged},  // an hour is longer than any write
      {"dev.vesk.json.tmp-" + self + "-5", false, aged},  // another thread of ours may be writing it
      {"dev.vesk.json", false},
      {"dev.vesk.json.corrupt-20261216T101010Z", false},
      {"notes.tmp-abc", false},
      {"notes.tmp-" + ended, false},
      {".tmp-" + ended + "-1", false},
      {"link.tmp-" + ended + "-2", false,
       [this](const fs::path& p) {
         write(root_ / "kept-target");
         fs::create_symlink(root_ / "kept-target", p);
       }},
      {"folder.tmp-" + ended + "-3", false, [](const fs::path& p) { fs::create_directory(p); }},
  };
  const fs::path folder = root_ / "suites";
  fs::create_directory(folder);
  int expected = 0;
  for (const Case& c : cases) {
    c.make(folder / c.name);
    expected += c.removed ? 1 : 0;
  }
  EXPECT_EQ(removeStaleTemporaries(folder), expected);
  for (const Case& c : cases) {
    // symlink_status looks at the link itself, so the link row tests whether the link is still
    // there and not whether its target is.
    EXPECT_EQ(fs::exists(fs::symlink_status(folder / c.name)), !c.removed) << c.name;
  }
  EXPECT_TRUE(fs::exists(root_ / "kept-target"));

  // Once per folder in a process: a file left later waits for the next process.
  write(folder / ("late.json.tmp-" + ended + "-9"));
  EXPECT_EQ(removeStaleTemporaries(folder), 0);
  EXPECT_TRUE(fs::exists(folder / ("late.json.tmp-" + ended + "-9")));
  EXPECT_EQ(removeStaleTemporaries(root_ / "no such folder"), 0);
}

TEST_F(TempFilesTest, AWriterKilledMidWriteLeavesNothingOnceTheFolderIsOpenedAgain) {
  ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  ::setenv("VESK_SIM_DIR", (root_ / "machine").c_str(), 1);

  // The suite folder.
  const fs::path suiteFile = Defaults::fileFor("dev.vesk.killed");
  fs::create_directories(suiteFile.parent_path());
  fs::permissions(suiteFile.parent_path(), fs::perms::owner_all);
  write(suiteFile, "{\"kept\": {\"int\": 7}}\n");
  const std::string leftInSuites = killedWriterLeaves(suiteFile);
  auto suite = Defaults::suite("dev.vesk.killed");
  ASSERT_TRUE(suite);
  EXPECT_FALSE(fs::exists(leftInSuites));
  // The cleanup takes only the leftover; the finished file beside it is still read.
  EXPECT_EQ(suite->integer("kept"), 7);

  // The machine folder, made by hand so that this process has not opened it yet.
  ASSERT_EQ(::mkdir((root_ / "machine").c_str(), 0700), 0);
  const std::string leftInMachine = killedWriterLeaves(machineFile());
  ASSERT_TRUE(prepareSimDir());
  EXPECT_FALSE(fs::exists(leftInMachine));
}

}  // namespace
