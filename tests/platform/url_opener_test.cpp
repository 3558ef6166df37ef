/*
 * Tests which texts count as URLs and how one is handed to xdg-open. The fixture points PATH at an
 * empty folder of its own and collects system log messages, so a test decides whether an opener
 * exists by installing a fake script there. The script leaves its arguments in a file, which the
 * tests read or expect to be absent.
 */
#include "TestFiles.hpp"
#include "platform/UrlOpener.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/SystemLog.hpp"

namespace fs = std::filesystem;
using namespace vesk::platform;

namespace {

using vesk::testing::readFile;

TEST(UrlOpenerTest, TellsUrlsFromOtherText) {
  struct Case {
    const char* text;
    bool url;
  };
  // A scheme must start with a letter, and each "%" needs two hex digits: "%20" passes, "%zz" and
  // the cut "%2" do not.
  const Case cases[] = {
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility", true},
      {"https://example.com/a%20b?q=1#frag", true},
      {"mailto:someone@example.com", true},
      {"", false},
      {"no scheme", false},
      {"/just/a/path", false},
      {"-x:option", false},
      {"1http://x", false},
      {"http://has space", false},
      {"http://bad%zz", false},
      {"http://cut%2", false},
      {"http://new\nline", false},
      {":nothing", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isOpenableUrl(c.text), c.url) << c.text;
}

class UrlOpenerPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesk-url-XXXXXX";
    // mkdtemp writes the chosen name into the array, so it cannot be a string constant.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const char* path = std::getenv("PATH");
    oldPath_ = path != nullptr ? path : "";
    setenv("PATH", dir_.c_str(), 1);
    // The hook captures this fixture, so TearDown removes it before the members are destroyed. The
    // lock lets messages arrive from another thread.
    setSystemLogHook([this](std::string_view m) {
      std::lock_guard lock(mutex_);
      log_.emplace_back(m);
    });
  }
  void TearDown() override {
    setSystemLogHook({});
    setenv("PATH", oldPath_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void installFakeOpener() {
    // Writes the argument count and then each argument on its own line. The rename makes "out"
    // appear only once complete, and mv is given by full path because PATH holds nothing but the
    // test folder.
    const fs::path script = dir_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << (dir_ / "out.tmp").string()
                          << "\"\n/bin/mv \"" << (dir_ / "out.tmp").string() << "\" \"" << (dir_ / "out").string()
                          << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  std::vector<std::string> logLines() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  fs::path dir_;
  std::string oldPath_;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

TEST_F(UrlOpenerPathTest, HandsTheUrlToXdgOpenAsOneArgument) {
  installFakeOpener();
  EXPECT_EQ(findOnPath("xdg-open"), dir_ / "xdg-open");
  const std::string url = "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";
  ASSERT_TRUE(openUrl(url));
  // The script runs as its own process, so its output may come after openUrl has returned.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(dir_ / "out") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(readFile(dir_ / "out"), "1\n" + url + "\n");
}

TEST_F(UrlOpenerPathTest, WithoutXdgOpenTheRequestGoesToTheSystemLog) {
  EXPECT_FALSE(findOnPath("xdg-open"));
  const std::string url = "https://example.com/";
  EXPECT_FALSE(openUrl(url));
  const auto lines = logLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find(url), std::string::npos) << lines.back();
}

TEST_F(UrlOpenerPathTest, TextThatIsNoUrlIsNeverHandedOn) {
  installFakeOpener();
  EXPECT_FALSE(openUrl("--help"));
  EXPECT_FALSE(openUrl(""));
  // Gives a wrongly started script time to leave its file before the absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  // One message for each of the two refusals.
  EXPECT_EQ(logLines().size(), 2u);
}

TEST_F(UrlOpenerPathTest, PathSearchSkipsEmptyEntriesAndNonExecutables) {
  std::ofstream(dir_ / "plain") << "not executable";
  fs::create_directories(dir_ / "adir");
  // An empty PATH entry traditionally means the current folder; here there is one before the test
  // folder and two after it.
  setenv("PATH", (":" + dir_.string() + "::").c_str(), 1);
  EXPECT_FALSE(findOnPath("plain"));
  // A folder normally has execute bits too, so the bits alone cannot decide.
  EXPECT_FALSE(findOnPath("adir"));
  EXPECT_FALSE(findOnPath("../x"));
  fs::permissions(dir_ / "plain", fs::perms::owner_all);
  EXPECT_EQ(findOnPath("plain"), dir_ / "plain");
}

}  // namespace
