#pragma once
// A real Engine over the simulated machine: a fresh machine directory and defaults suite per
// test, the main queue bound to a Qt event loop that the test pumps, and a recording poster in
// place of the system's key events.
#include "QtTestApp.hpp"
#include "TestFiles.hpp"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emit/Poster.hpp"
#include "engine/AppSettings.hpp"
#include "engine/Engine.hpp"
#include "engine/QtMainQueue.hpp"
#include "platform/Process.hpp"
#include "sim/HIDEventSystem.hpp"
#include "sim/SimMachine.hpp"

namespace vesk {

// Reaches the engine's private roads and supervision counters.
struct EngineTesting {
  static void feed(Engine& e, const AccelSample& s) { e.feed(s); }
  static void feed(Engine& e, const InputEvent& i) { e.feed(i); }
  static void setAccepting(Engine& e, bool on) {
    std::lock_guard lock(e.detectorLock_);
    e.acceptingSamples_ = on;
  }
  static bool accepting(Engine& e) {
    std::lock_guard lock(e.detectorLock_);
    return e.acceptingSamples_;
  }
  static void setPassive(Engine& e, std::shared_ptr<PassiveCapture> p) {
    std::lock_guard lock(e.detectorLock_);
    e.passive_ = std::move(p);
  }
  static bool busy(const Engine& e) { return e.sensorBusy_; }
  static int busyTicks(const Engine& e) { return e.sensorBusyTicks_; }
  static std::uint64_t generation(const Engine& e) { return e.sensorGeneration_; }
  static int backoff(const Engine& e) { return e.reacquireBackoff_; }
  static int starved(const Engine& e) { return e.starvedTicks_; }
  static int healthy(const Engine& e) { return e.healthyTicks_; }
  static std::uint64_t startAttempts(const Engine& e) { return e.startAttempts_; }
  static bool wantsRunning(const Engine& e) { return e.wantsRunning_; }
  static std::uint64_t listingsRequested(const Engine& e) { return e.listingRequested_.load(); }
  static std::uint64_t listingsApplied(const Engine& e) { return e.listingApplied_; }
  // The state of the engine's catalog reading, which outlives the engine while it reads.
  static std::shared_ptr<Engine::CatalogReading> catalogReading(Engine& e) { return e.catalogReading_; }
  static bool readingBusy(Engine::CatalogReading& r) {
    std::lock_guard lock(r.mutex);
    return r.busy;
  }
  static void applyListing(Engine& e, std::uint64_t generation, std::vector<std::string> names, bool ok) {
    e.applyListing(generation, std::move(names), ok);
  }
  static void setWatchdogProbe(Engine& e, std::function<std::uint64_t()> count, std::function<std::int64_t()> clock) {
    e.sampleCountForTesting_ = std::move(count);
    e.clockForTesting_ = std::move(clock);
  }
  // Samples the sensor has delivered since it started.
  static std::uint64_t samplesDelivered(const Engine& e) { return e.accel_ ? e.accel_->snapshotStats().sampleCount : 0; }
  static std::int64_t ringNewestBucket(Engine& e) {
    std::lock_guard lock(e.detectorLock_);
    return e.ring_.newestBucket();
  }
};

namespace testing {

using QtEnvironment = vesk::testing::QtTestApp;

// Collects what the process writes to standard error while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    char tmpl[] = "/tmp/vesk-stderr-XXXXXX";
    fd_ = ::mkstemp(tmpl);
    path_ = tmpl;
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd_, STDERR_FILENO);
  }
  ~StderrCapture() {
    restore();
    std::filesystem::remove(path_);
  }
  std::string text() {
    restore();
    return readFile(path_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(fd_);
    saved_ = -1;
  }
  int fd_ = -1;
  int saved_ = -1;
  std::filesystem::path path_;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesk-engine-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ / "sim");
    std::filesystem::create_directories(dir_ / "config");
    ::setenv("VESK_SIM_DIR", (dir_ / "sim").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    // The shortcuts tool is absent unless a test installs one.
    machine_.shortcutsTool = (dir_ / "no-shortcuts-tool").string();
    writeMachine();
  }

  void TearDown() override {
    dropEngine();
    settings_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void writeMachine() {
    std::string error;
    ASSERT_TRUE(platform::writeMachine(machine_, &error)) << error;
    ASSERT_EQ(platform::readMachine(), machine_);
  }

  void setSensor(const std::string& mode) {
    machine_.sensor = mode;
    writeMachine();
  }

  // Installs a stand-in for the `shortcuts` tool; $D in the body is the test's directory.
  void shortcutsTool(const std::string& body) {
    const auto tool = dir_ / "shortcuts";
    // Written aside and renamed into place: a reading still under way runs the old script or
    // the new one, never a half-written one.
    const auto next = dir_ / "shortcuts.next";
    std::ofstream out(next, std::ios::binary);
    out << "#!/bin/sh\nD='" << dir_.string() << "'\n" << body << "\n";
    out.close();
    ::chmod(next.c_str(), 0755);
    std::filesystem::rename(next, tool);
    machine_.shortcutsTool = tool.string();
    writeMachine();
  }

  // Lets go of the engine and waits until it is gone. A sample being fed may hold it for a
  // moment; its deletion then comes through the main queue, and must come before the settings
  // it refers to go.
  void dropEngine() {
    const QPointer<Engine> last = engine_ ? QPointer<Engine>(engine_.get()) : lastEngine_;
    engine_.reset();
    EXPECT_TRUE(pumpUntil([&] { return last.isNull(); })) << "the engine outlived the test's reference";
    lastEngine_ = nullptr;
  }

  Engine& makeEngine(bool watchdogTimer = false) {
    dropEngine();
    settings_ = std::make_unique<AppSettings>("dev.vesk.settings");
    poster_ = std::make_shared<RecordingPoster>();
    Engine::Options options;
    options.poster = poster_;
    options.watchdogTimer = watchdogTimer;
    engine_ = Engine::create(*settings_, options);
    lastEngine_ = engine_.get();
    return *engine_;
  }

  // Waits for the newest sensor start or stop to answer.
  bool settle(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return pumpUntil([&] { return !EngineTesting::busy(*engine_); }, timeout);
  }

  // Waits until the sensor has delivered `span` of samples from now on. The filters and the
  // noise floor settle over samples, not over time: a loaded machine delivers them late.
  bool letTheDetectorSettle(std::chrono::milliseconds span = std::chrono::milliseconds(1200),
                            std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const std::uint64_t needed = static_cast<std::uint64_t>(span.count()) * 796 / 1000;
    std::uint64_t from = EngineTesting::samplesDelivered(*engine_);
    return pumpUntil(
        [&] {
          const std::uint64_t now = EngineTesting::samplesDelivered(*engine_);
          if (now < from) from = 0;  // a restarted sensor counts from zero again
          return now - from >= needed;
        },
        timeout);
  }

  // Runs vesk-sim against this test's machine; its exit status, or -1.
  int sim(const std::vector<std::string>& args) {
    std::string error;
    auto child = platform::ChildProcess::spawn(VESK_SIM_BINARY, args, platform::ChildProcess::Capture::standardError, &error);
    if (!child) {
      ADD_FAILURE() << "vesk-sim: " << error;
      return -1;
    }
    std::string output;
    const auto exit = child->wait([&](std::string_view bytes) { output += bytes; },
                                  std::chrono::steady_clock::now() + std::chrono::seconds(30));
    if (!exit || !exit->exited) return -1;
    if (exit->status != 0) ADD_FAILURE() << "vesk-sim failed: " << output;
    return exit->status;
  }

  std::filesystem::path dir_;
  platform::MachineState machine_;
  std::unique_ptr<AppSettings> settings_;
  std::shared_ptr<RecordingPoster> poster_;
  std::shared_ptr<Engine> engine_;
  QPointer<Engine> lastEngine_;  // the engine makeEngine made last, until it is gone
};

}  // namespace testing
}  // namespace vesk
