/*
 * Checks how an autostart entry is written, reported and removed, using real files below a
 * temporary configuration home. XDG_CONFIG_HOME is what leads the code under test to that folder,
 * so each test sets it before making any call. The tests then look at the file, the reported
 * status and the error text. The later ones cover folders that cannot be created or written, and
 * entries or folders that another user could change.
 */
#include "TestFiles.hpp"
#include "platform/LoginItem.hpp"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vesk::platform;

namespace {

using vesk::testing::readFile;

// The environment variable belongs to the whole process and is not restored afterwards; the next
// SetUp overwrites it with its own folder.
class LoginItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vesk-login-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    // A test may leave the folder read-only, and its contents could not be deleted then. The error
    // code swallows the failure when the folder does not exist.
    fs::permissions(root_ / "autostart", fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

TEST_F(LoginItemTest, TheEntryAppearsOnRegisterAndGoesOnUnregister) {
  const fs::path file = root_ / "autostart" / "vesk.desktop";
  EXPECT_EQ(loginItemFile(), file);
  EXPECT_EQ(loginItemStatus(), LoginItemStatus::notRegistered);

  registerLoginItem("/opt/vesk/bin/vesk");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(loginItemStatus(), LoginItemStatus::enabled);
  const std::string text = readFile(file);
  // Searching backwards from position 0 can only match at the start, so this means "begins with".
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  // The line breaks on both sides make this match a whole line, not part of a longer one.
  EXPECT_NE(text.find("\nExec=\"/opt/vesk/bin/vesk\"\n"), std::string::npos) << text;

  registerLoginItem("/opt/vesk/bin/vesk");  // again: still one entry, nothing else left
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "autostart"), fs::directory_iterator{}), 1);

  unregisterLoginItem();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(loginItemStatus(), LoginItemStatus::notRegistered);
  // Removing an entry that is already gone is not an error.
  EXPECT_NO_THROW(unregisterLoginItem());
}

TEST_F(LoginItemTest, RegisteringWithoutAPathNamesTheRunningProgram) {
  registerLoginItem();
  const std::string text = readFile(loginItemFile());
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_NE(text.find("Exec=\"" + self + "\""), std::string::npos) << text;
}

// Two layers of escaping apply. Quoting the argument puts a backslash before $, ", ` and \, and
// the entry file's own string rules then double each backslash. So $ ends up as \\$ and a single
// backslash as four. A percent sign is doubled because a single one starts a field code in Exec.
TEST_F(LoginItemTest, ExecLineQuotesAndEscapesThePath) {
  struct Case {
    const char* path;
    const char* exec;
  };
  const Case cases[] = {
      {"/Apps/My Vesk/vesk", R"(Exec="/Apps/My Vesk/vesk")"},
      {"/a/100%/vesk", R"(Exec="/a/100%%/vesk")"},
      {"/a/$HOME/\"q\"/`x`", R"(Exec="/a/\\$HOME/\\"q\\"/\\`x\\`")"},
      {"/a/back\\slash", R"(Exec="/a/back\\\\slash")"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(loginItemEntryText(c.path).find(std::string("\n") + c.exec + "\n"), std::string::npos)
        << c.path << "\n" << loginItemEntryText(c.path);
  }
  // A line break would end the Exec line and let the rest of the path stand as a line of its own,
  // so the path is refused and nothing is written.
  EXPECT_THROW(registerLoginItem("/a/new\nline"), LoginItemError);
  EXPECT_EQ(loginItemStatus(), LoginItemStatus::notRegistered);
}

TEST_F(LoginItemTest, AFolderThatCannotBeCreatedGivesAClearError) {
  std::ofstream(root_ / "autostart") << "a file in the way";
  try {
    registerLoginItem("/opt/vesk/bin/vesk");
    FAIL() << "expected a LoginItemError";
  } catch (const LoginItemError& e) {
    const std::string expected = "the autostart folder " + (root_ / "autostart").string() + " cannot be created: ";
    // Only the beginning is compared; the system's reason follows it.
    EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << e.what();
  }
  EXPECT_EQ(loginItemStatus(), LoginItemStatus::notRegistered);
  // With a plain file where the folder should be there can be no entry, so unregistering has
  // nothing to do.
  EXPECT_NO_THROW(unregisterLoginItem());
}

// What `attempt` returns, run as a user whom file permissions bind. Root writes into read-only
// folders, so as root it runs in a forked child that gives `folders` to nobody and then becomes
// nobody; otherwise it runs here. Nothing when the child could not become nobody.
std::optional<std::string> asABoundUser(const std::vector<fs::path>& folders,
                                        const std::function<std::string()>& attempt) {
  if (::geteuid() != 0) return attempt();
  constexpr uid_t kNobody = 65534;
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(fds[0]);
    std::string text;
    bool dropped = true;
    // The order matters: giving away folders, clearing the supplementary groups and changing the
    // group all need root, so the user changes last. The first failure stops the chain, which
    // leaves its errno for the text below.
    for (const fs::path& f : folders) dropped = dropped && ::chown(f.c_str(), kNobody, kNobody) == 0;
    dropped = dropped && ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 &&
              ::geteuid() == kNobody;
    // The prefix tells the parent whether the attempt ran at all, whatever text it returned.
    text = dropped ? "ran:" + attempt() : std::string("no:") + std::strerror(errno);
    [[maybe_unused]] const ssize_t n = ::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[1024];
  // Read until end of file, which arrives only because the parent has closed its own copy of the
  // write end. Reading comes before waitpid, so a child with more text than the pipe holds is not
  // left blocked in write.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // No output at all counts the same as "no:", so a child that died early also gives nothing.
  if (text.rfind("ran:", 0) != 0) return std::nullopt;
  return text.substr(4);
}

TEST_F(LoginItemTest, AFolderThatCannotBeWrittenGivesAClearError) {
  const fs::path folder = root_ / "autostart";
  fs::create_directories(folder);
  // The root folder is handed over too: mkdtemp makes it accessible to its owner alone, and nobody
  // could not otherwise reach the folder inside.
  const auto said = asABoundUser({root_, folder}, [&] {
    // The folder can still be listed and entered, but no file can be created in it. This runs
    // inside the attempt, after the change of user, and works because that user now owns the
    // folder.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    std::string what = "no error";
    try {
      registerLoginItem("/opt/vesk/bin/vesk");
    } catch (const LoginItemError& e) {
      what = e.what();
    }
    if (loginItemStatus() != LoginItemStatus::notRegistered) what += " (and registered)";
    return what;
  });
  if (!said) GTEST_SKIP() << "running as root, and a child could not become nobody to be refused";
  EXPECT_EQ(*said, "the autostart folder " + folder.string() + " cannot be written: Permission denied");
}

TEST_F(LoginItemTest, AnEntryThatCannotBeRemovedGivesAClearError) {
  // A directory in place of the entry cannot be unlinked, whoever asks.
  fs::create_directories(root_ / "autostart" / "vesk.desktop" / "x");
  try {
    unregisterLoginItem();
    FAIL() << "expected a LoginItemError";
  } catch (const LoginItemError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("the login item " + loginItemFile().string() + " cannot be removed: ", 0), 0u)
        << e.what();
  }
}

// With a umask of zero nothing is masked off, so the modes seen are the ones the code asked for.
// Two levels of the configuration home are missing as well, which covers the parents it has to
// create.
TEST_F(LoginItemTest, TheAutostartFolderIsMadeWithoutGroupOrOtherWriteUnderUmaskZero) {
  const fs::path home = root_ / "fresh" / "config";
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  const mode_t old = ::umask(0);
  registerLoginItem("/opt/vesk/bin/vesk");
  ::umask(old);
  for (const fs::path& p : {root_ / "fresh", home, home / "autostart", home / "autostart" / "vesk.desktop"}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << p;
  }
  EXPECT_EQ(loginItemStatus(), LoginItemStatus::enabled);
}

// Another user's Exec line would run as this user at the next login.
TEST_F(LoginItemTest, AnEntryOrFolderOthersCouldChangeIsRefusedAndLeftAsItIs) {
  struct Case {
    const char* what;
    const char* changed;  // below the configuration home; "" is the home itself
    mode_t mode;
    bool chown;  // given to another user instead (needs root)
    const char* refused;  // what the line names
  };
  const Case cases[] = {
      {"world-writable autostart folder", "autostart", 0777, false, "autostart"},
      {"group-writable autostart folder", "autostart", 0770, false, "autostart"},
      {"world-writable folder above it", "", 0777, false, "autostart"},
      {"world-writable entry", "autostart/vesk.desktop", 0666, false, "autostart/vesk.desktop"},
      {"entry of another user", "autostart/vesk.desktop", 0644, true, "autostart/vesk.desktop"},
      {"autostart folder of another user", "autostart", 0755, true, "autostart"},
  };
  // A recognisable foreign entry, compared afterwards to show that a refusal left it untouched.
  const std::string planted = "[Desktop Entry]\nType=Application\nExec=/tmp/someone-elses-script\n";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.chown && ::geteuid() != 0) {
      // Not gtest's skip marker: ctest would then call the whole test skipped, whatever the
      // cases that do run found.
      std::cout << "case left out: " << c.what << ": giving a file to another user needs root\n";
      continue;
    }
    // Each case gets its own numbered home, so no changed mode or owner carries over to the next.
    const fs::path home = root_ / ("home" + std::to_string(++n));
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    const fs::path entry = home / "autostart" / "vesk.desktop";
    fs::create_directories(entry.parent_path());
    std::ofstream(entry) << planted;
    // Set explicitly, because the mode of a newly written file depends on the umask.
    ASSERT_EQ(::chmod(entry.c_str(), 0644), 0);
    // Appending an empty path would add a trailing slash, so the home itself is taken directly.
    const fs::path changed = std::string(c.changed).empty() ? home : home / c.changed;
    if (c.chown) {
      ASSERT_EQ(::chown(changed.c_str(), 65534, 65534), 0);
    } else {
      ASSERT_EQ(::chmod(changed.c_str(), c.mode), 0);
    }
    // The file exists in every case, yet its presence alone must not count as registered.
    EXPECT_EQ(loginItemStatus(), LoginItemStatus::notRegistered) << "not the entry Vesk registered";
    try {
      registerLoginItem("/opt/vesk/bin/vesk");
      ADD_FAILURE() << "expected a LoginItemError";
    } catch (const LoginItemError& e) {
      const std::string line = e.what();
      EXPECT_EQ(line.rfind("refusing " + (home / c.refused).string() + ": ", 0), 0u) << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
    EXPECT_EQ(readFile(entry), planted) << "never replaced";
    if (c.chown) {
      ASSERT_EQ(::chown(changed.c_str(), ::geteuid(), ::getegid()), 0);
    }
    // Back to modes the cleanup can work with: a folder needs its execute bit to be entered, the
    // entry does not.
    ASSERT_EQ(::chmod(changed.c_str(), changed == entry ? 0644 : 0700), 0);
  }
}

}  // namespace
