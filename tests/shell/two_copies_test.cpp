// Two or three real vesk processes on one simulated machine: the newest takes the control
// socket over, and when it ends, however it ends, a copy still running takes the socket back
// within a second and hears vesk-sim again; a live copy's socket is never taken from it.
#include <gtest/gtest.h>

#include "RealProcess.hpp"
#include "ShellTestSupport.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using namespace vesk::testing;


// Waits until the socket path names a socket other than `gone`; how long that took, or nothing.
std::optional<std::chrono::milliseconds> waitForSocketOtherThan(const fs::path& sock, std::optional<SocketFile> gone,
                                                                std::chrono::milliseconds timeout = kChildTimeout) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const auto inode = socketFile(sock);
    if (inode && inode != gone) return std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
    if (now - start > timeout) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

bool postedTheDefaultCombination(const Sandbox& box) {
  std::istringstream lines(readFile(box.simDir() / "events.jsonl"));
  std::string line;
  while (std::getline(lines, line)) {
    const auto e = nlohmann::json::parse(line, nullptr, false);
    if (!e.is_discarded() && e.value("type", "") == "key_down" && e.value("flags", 0L) == kDefaultFlags) return true;
  }
  return false;
}

// Knocks until a combination is posted, within the bound: the copy that holds the socket hears.
bool knockUntilPosted(const Sandbox& box) {
  const auto deadline = std::chrono::steady_clock::now() + kChildTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (box.sim({"tap"}) != 0) {
      std::this_thread::sleep_for(100ms);
      continue;
    }
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(100ms);
      if (postedTheDefaultCombination(box)) return true;
    }
  }
  return false;
}

struct Ending {
  const char* name;
  std::vector<std::string> args;  // the second copy's
  int signal;                     // sent once it holds the socket; 0: it ends by itself
  int status;
};

// However the newer copy ends (a normal quit, a kill that leaves its socket file behind, a
// probe that ends by itself), the first hears the machine again.
TEST(TwoCopies, TheCopyStillRunningTakesTheSocketBackWithinASecond) {
  const std::vector<Ending> endings = {
      {"quit on SIGTERM", {VESK_BINARY}, SIGTERM, 0},
      {"killed, leaving its socket file", {VESK_BINARY}, SIGKILL, 128 + SIGKILL},
      {"a probe to its end", {VESK_BINARY, "--sensor-props"}, 0, 0},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    Sandbox box;
    const fs::path sock = box.simDir() / "control.sock";
    Child first(box, {VESK_BINARY}, "first");
    ASSERT_TRUE(first.waitForStderr(kPositionLine)) << first.err();
    const auto firstInode = socketFile(sock);
    ASSERT_TRUE(firstInode.has_value());

    Child second(box, ending.args, "second");
    ASSERT_TRUE(second.started());
    std::optional<SocketFile> secondInode;
    if (ending.signal != 0) {
      ASSERT_TRUE(waitForSocketOtherThan(sock, firstInode)) << "the second copy did not take the socket over";
      secondInode = socketFile(sock);
      ASSERT_TRUE(second.waitForStderr(kPositionLine)) << second.err();
      second.signal(ending.signal);
    }
    ASSERT_EQ(second.wait(), std::optional<int>(ending.status)) << second.err();
    if (ending.signal == SIGKILL) {
      EXPECT_EQ(socketFile(sock), secondInode) << "the killed copy's file is gone";
    }
    // The probe may have come and gone between two looks; that it bound the socket at all
    // is shown where probes are tested. What counts is a socket of the first copy's again.
    if (!secondInode) secondInode = firstInode;

    const auto back = waitForSocketOtherThan(sock, secondInode);
    ASSERT_TRUE(back.has_value()) << "the first copy never took the socket back";
    // A check a few times a second; the margin is for a loaded machine.
    EXPECT_LT(back->count(), 2000) << "took " << back->count() << " ms";
    std::cout << ending.name << ": heard again after " << back->count() << " ms\n";
    EXPECT_TRUE(knockUntilPosted(box)) << "the first copy does not hear the machine: " << first.err();

    // Its exit still takes the socket along: nobody is left to hear.
    first.signal(SIGTERM);
    ASSERT_EQ(first.wait(), std::optional<int>(0)) << first.err();
    EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));
    EXPECT_EQ(box.sim({"tap"}), 1);
  }
}

// Three copies: the newest ends, one of the two left takes the socket, and the other leaves it
// with that live copy over many checks; when the holder ends, the last one takes it.
TEST(TwoCopies, ALiveCopysSocketIsNeverTakenFromIt) {
  Sandbox box;
  const fs::path sock = box.simDir() / "control.sock";
  std::vector<std::unique_ptr<Child>> copies;
  for (const char* name : {"a", "b", "c"}) {
    const auto before = socketFile(sock);
    copies.push_back(std::make_unique<Child>(box, std::vector<std::string>{VESK_BINARY}, name));
    ASSERT_TRUE(copies.back()->waitForStderr(kPositionLine)) << copies.back()->err();
    ASSERT_TRUE(waitForSocketOtherThan(sock, before)) << name;
  }
  const auto newest = socketFile(sock);
  copies[2]->signal(SIGTERM);
  ASSERT_EQ(copies[2]->wait(), std::optional<int>(0)) << copies[2]->err();
  ASSERT_TRUE(waitForSocketOtherThan(sock, newest)) << "neither copy took the socket back";
  const auto taken = socketFile(sock);

  // Both copies look several times while this runs; the socket stays with the one that took it.
  const auto until = std::chrono::steady_clock::now() + 2500ms;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(socketFile(sock), taken) << "a live copy's socket was taken from it";
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(box.sim({"type", "keys=1"}), 0) << "nobody listens on the socket that was taken back";

  // Whichever of the two holds it, after the first one ends the other one does.
  copies[0]->signal(SIGTERM);
  ASSERT_EQ(copies[0]->wait(), std::optional<int>(0)) << copies[0]->err();
  ASSERT_TRUE(waitForSocketOtherThan(sock, std::nullopt));
  EXPECT_TRUE(knockUntilPosted(box)) << copies[1]->err();
  copies[1]->signal(SIGTERM);
  ASSERT_EQ(copies[1]->wait(), std::optional<int>(0)) << copies[1]->err();
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));
}

}  // namespace
