#include "TestFiles.hpp"
#include "platform/LoginItem.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace vesk::platform;

namespace {

using vesk::testing::readFile;

class LoginItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesk-login-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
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
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/vesk/bin/vesk\"\n"), std::string::npos) << text;

  registerLoginItem("/opt/vesk/bin/vesk");  // again: still one entry, nothing else left
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "autostart"), fs::directory_iterator{}), 1);

  unregisterLoginItem();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(loginItemStatus(), LoginItemStatus::notRegistered);
  EXPECT_NO_THROW(unregisterLoginItem());
}

TEST_F(LoginItemTest, RegisteringWithoutAPathNamesTheRunningProgram) {
  registerLoginItem();
  const std::string text = readFile(loginItemFile());
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_NE(text.find("Exec=\"" + self + "\""), std::string::npos) << text;
}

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
    EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << e.what();
  }
  EXPECT_EQ(loginItemStatus(), LoginItemStatus::notRegistered);
  EXPECT_NO_THROW(unregisterLoginItem());
}

TEST_F(LoginItemTest, AFolderThatCannotBeWrittenGivesAClearError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::create_directories(root_ / "autostart");
  fs::permissions(root_ / "autostart", fs::perms::owner_read | fs::perms::owner_exec);
  try {
    registerLoginItem("/opt/vesk/bin/vesk");
    FAIL() << "expected a LoginItemError";
  } catch (const LoginItemError& e) {
    EXPECT_EQ(std::string(e.what()),
              "the autostart folder " + (root_ / "autostart").string() + " cannot be written: Permission denied");
  }
  EXPECT_EQ(loginItemStatus(), LoginItemStatus::notRegistered);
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

}  // namespace
