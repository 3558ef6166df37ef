#pragma once
// A fresh simulated machine per test: VESK_SIM_DIR points at a new temporary directory, the
// session's keyboard state is clean and no event faults are injected. Also collects what
// listen-only taps see and reads events.jsonl back.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Json.hpp"
#include "sim/KeyboardEvents.hpp"
#include "sim/SimMachine.hpp"

namespace vesk::testing {

class SimMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesk-emit-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("VESK_SIM_DIR", dir_.c_str(), 1);
    platform::setKeyboardEventFaults({});
    platform::setPhysicalModifierFlags(0);
    platform::resetSessionModifierState();
  }
  void TearDown() override {
    platform::setKeyboardEventFaults({});
    platform::setPhysicalModifierFlags(0);
    platform::resetSessionModifierState();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void setMachine(bool accessibility, bool secureInput) {
    platform::MachineState m;
    m.accessibility = accessibility;
    m.secureInput = secureInput;
    std::string err;
    ASSERT_TRUE(platform::writeMachine(m, &err)) << err;
    // machine.json is cached by modification time; make sure this version is the one read.
    ASSERT_EQ(platform::readMachine().accessibility, accessibility);
    ASSERT_EQ(platform::readMachine().secureInput, secureInput);
  }

  std::vector<platform::json::Value> eventLines() const {
    std::vector<platform::json::Value> out;
    std::ifstream in(dir_ / "events.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(platform::json::parse(line));
    return out;
  }

  std::filesystem::path dir_;
};

// Gathers what a listen-only tap receives.
class TapRecorder {
 public:
  TapRecorder() : tap_([this](const platform::TappedEvent& e) {
      std::lock_guard<std::mutex> g(lock_);
      events_.push_back(e);
      cv_.notify_all();
    }) {}

  // Waits (generously) for at least n events and returns what arrived.
  std::vector<platform::TappedEvent> waitFor(std::size_t n, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> g(lock_);
    cv_.wait_for(g, timeout, [&] { return events_.size() >= n; });
    return events_;
  }
  std::vector<platform::TappedEvent> now() {
    std::lock_guard<std::mutex> g(lock_);
    return events_;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<platform::TappedEvent> events_;
  platform::ListenOnlyTap tap_;  // last: stops before the members it writes go away
};

}  // namespace vesk::testing
