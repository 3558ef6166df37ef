// The two ways a probe or an acceptance run ends the process at once, _exit() with no exit
// handlers: a combination the engine's emitter is posting at that moment is still posted
// whole, so no key or modifier is left held.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "diagnostics/AcceptanceAbort.hpp"
#include "diagnostics/ProbeOutput.hpp"
#include "emit/HotkeyEmitter.hpp"
#include "emit/Permission.hpp"
#include "emit/Poster.hpp"
#include "platform/WriteAll.hpp"

namespace {

using namespace std::chrono_literals;
using vesk::EmittedKeyEvent;
using vesk::HotkeyEmitter;

// Says each key event on standard error, which is all that is left of the child to read.
struct SayingPoster final : vesk::KeyEventPosting {
  std::atomic<bool> down{false};
  void post(const EmittedKeyEvent& e) override {
    vesk::platform::writeStderr(e.phase == EmittedKeyEvent::Phase::down ? "posted down\n" : "posted up\n");
    if (e.phase == EmittedKeyEvent::Phase::down) down.store(true);
  }
};

// Starts a combination whose key-down is held far longer than any way out takes without
// waiting, and returns once the key-down is out.
void startACombination() {
  auto poster = std::make_shared<SayingPoster>();
  // Lives on, as an application's emitter does, until the process ends.
  auto* emitter = new std::shared_ptr<HotkeyEmitter>(
      HotkeyEmitter::create(vesk::HotkeySpec::recommendedDefault(), HotkeyEmitter::Options{true, 300'000'000, true},
                            poster, std::make_shared<vesk::AlwaysTrustedPermission>(true),
                            std::make_shared<vesk::StubSecureInput>(false)));
  (*emitter)->emitAsync();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!poster->down.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
}

[[noreturn]] void finishMidCombination() {
  startACombination();
  vesk::Diagnostics::finish(0);
}

[[noreturn]] void sealMidCombination() {
  startACombination();
  vesk::AcceptanceAbort::seal("SIGINT");
}

TEST(EndingMidCombinationDeathTest, AProbesEndWaitsForTheKeyUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(finishMidCombination(), ::testing::ExitedWithCode(0), "^posted down\nposted up\n");
}

TEST(EndingMidCombinationDeathTest, AnAcceptanceRunCutShortWaitsForTheKeyUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(sealMidCombination(), ::testing::ExitedWithCode(vesk::AcceptanceAbort::abortStatus),
              "^posted down\nposted up\n");
}

}  // namespace
