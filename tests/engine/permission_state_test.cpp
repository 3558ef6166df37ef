/*
 * Checks that permission flags are read from the simulated machine and that a request is counted
 * and opens the matching settings pane. Each test gets its own temporary folder, reached through
 * VESK_SIM_DIR for the machine state and through PATH for a small script that plays the URL
 * handler. The script appends each URL to a file, and opened() polls that file because the handler
 * runs in its own time.
 */
#include "TestFiles.hpp"
#include "engine/PermissionState.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim/SimMachine.hpp"

namespace fs = std::filesystem;
using namespace vesk;

namespace {

using vesk::testing::readFile;

class PermissionStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() replaces the X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/vesk-permissions-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "bin");
    setenv("VESK_SIM_DIR", (root_ / "sim").c_str(), 1);
    const char* path = std::getenv("PATH");
    // Copied before PATH is changed, since setenv() may invalidate the pointer, and a null pointer
    // must not reach the string.
    oldPath_ = path != nullptr ? path : "";
    setenv("PATH", (root_ / "bin").c_str(), 1);
    // A stand-in for the desktop's URL handler that appends what it was asked to open.
    const fs::path opener = root_ / "bin" / "xdg-open";
    // The temporary stream is closed at the end of the statement, so the script is complete before
    // it can be run. It appends, so URLs from successive requests pile up in one file.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << (root_ / "opened").string() << "\"\n";
    fs::permissions(opener, fs::perms::owner_all);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Waits (generously) for the handler, which runs on its own.
  std::string opened(std::size_t lines) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const std::string text = readFile(root_ / "opened");
      // Counting line ends avoids accepting a half-written line. After the deadline the text so
      // far is returned, and the caller's comparison fails instead of hanging.
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines ||
          std::chrono::steady_clock::now() > deadline) {
        return text;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  fs::path root_;
  std::string oldPath_;
};

TEST_F(PermissionStateTest, CurrentReadsBothFlagsFromTheMachine) {
  EXPECT_EQ(PermissionState::current(), (PermissionState{true, true}));  // no machine file yet
  const PermissionState cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    platform::MachineState m;
    m.accessibility = c.accessibility;
    m.inputMonitoring = c.inputMonitoring;
    // The file is rewritten for each combination, so current() must read it afresh and not keep an
    // earlier answer.
    ASSERT_TRUE(platform::writeMachine(m));
    EXPECT_EQ(PermissionState::current(), c) << c.accessibility << c.inputMonitoring;
  }
}

TEST_F(PermissionStateTest, EachRequestAsksForItsPermissionAndOpensItsPane) {
  platform::MachineState m;
  m.accessibility = false;
  m.inputMonitoring = false;
  ASSERT_TRUE(platform::writeMachine(m));

  PermissionState::requestAccessibility();
  EXPECT_EQ(platform::permissionRequestCount("accessibility"), 1);
  EXPECT_EQ(platform::permissionRequestCount("input"), 0);
  // Waiting here also puts the first URL in the file before the second handler starts, which fixes
  // the order compared below.
  EXPECT_EQ(opened(1), "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility\n");

  PermissionState::requestInputMonitoring();
  EXPECT_EQ(platform::permissionRequestCount("input"), 1);
  EXPECT_EQ(opened(2),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility\n"
            "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent\n");
  // Without grantOnRequest nothing changes.
  EXPECT_EQ(PermissionState::current(), (PermissionState{false, false}));
}

TEST_F(PermissionStateTest, AMachineThatGrantsOnRequestIsSeenGrantedAfterwards) {
  platform::MachineState m;
  m.accessibility = false;
  m.inputMonitoring = false;
  m.grantOnRequest = true;
  ASSERT_TRUE(platform::writeMachine(m));
  PermissionState::requestInputMonitoring();
  // Only the permission that was asked for is granted; accessibility stays false until its own
  // request.
  EXPECT_EQ(PermissionState::current(), (PermissionState{false, true}));
  PermissionState::requestAccessibility();
  EXPECT_EQ(PermissionState::current(), (PermissionState{true, true}));
  // Both panes were asked for; their handlers, which run on their own, must be done before the
  // folder goes, or a late one leaves a file, and so the folder, behind.
  const std::string text = opened(2);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

TEST_F(PermissionStateTest, WithoutAUrlHandlerARequestStillCounts) {
  fs::remove(root_ / "bin" / "xdg-open");
  PermissionState::requestAccessibility();
  // The request is recorded even though no handler could be started.
  EXPECT_EQ(platform::permissionRequestCount("accessibility"), 1);
  EXPECT_FALSE(fs::exists(root_ / "opened"));
}

}  // namespace
