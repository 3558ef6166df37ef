/*
 * Drives the simulated keyboard event calls through a post and checks where the result turns up:
 * in a JSON line of events.jsonl, at a listening tap, and in the session's modifier flags. The
 * fixture gives each test a fresh folder through VESK_SIM_DIR and clears the faults, physical
 * flags and session flags, which are set through free functions and so would carry over from test
 * to test. Events come from the create calls, get their flags and user data next, and reach the
 * file and the taps when posted.
 */
#include "sim/KeyboardEvents.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "platform/Json.hpp"

namespace vesk::platform {
namespace {

using namespace std::chrono_literals;

class KeyboardEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/vesk-kbd-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("VESK_SIM_DIR", dir_.c_str(), 1);
    setKeyboardEventFaults({});
    setPhysicalModifierFlags(0);
    resetSessionModifierState();
  }
  void TearDown() override {
    resetSessionModifierState();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(dir_ / "events.jsonl");
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  std::filesystem::path dir_;
};

TEST_F(KeyboardEventsTest, EventFieldsAndFileLine) {
  auto src = CGEventSourceCreate(kCGEventSourceStatePrivate);
  ASSERT_NE(src, nullptr);
  auto e = CGEventCreateKeyboardEvent(src.get(), 41, true);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(CGEventGetType(*e), CGEventType::keyDown);
  EXPECT_EQ(CGEventGetIntegerValueField(*e, kCGKeyboardEventKeycode), 41);
  // 0x1C0029 is 1835049 in decimal, the form in which the line below carries it.
  CGEventSetFlags(*e, 0x1C0029);
  CGEventSetIntegerValueField(*e, kCGEventSourceUserData, 77);
  CGEventPost(kCGHIDEventTap, *e);
  const auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  // Key order of the line is fixed.
  EXPECT_EQ(l[0].find("{\"t_ns\":"), 0u);
  EXPECT_NE(l[0].find(",\"type\":\"key_down\",\"key_code\":41,\"flags\":1835049,\"user_data\":77,\"delivered\":true}"),
            std::string::npos)
      << l[0];
  EXPECT_EQ(eventsFilePath(), (dir_ / "events.jsonl").string());
  // The flags of the posted event have become the session's, with no physical modifier held to add
  // to them.
  EXPECT_EQ(CGEventSourceFlagsState(kCGEventSourceStateCombinedSessionState), 0x1C0029u);
}

TEST_F(KeyboardEventsTest, FaultsRefuseSourcesAndEvents) {
  // Key code 3 is refused while 4 still goes through, so a listed code fails alone. The next
  // setting replaces this one whole: code 4 then fails through refuseAllEvents with an empty list.
  setKeyboardEventFaults({.refuseSources = true, .refuseAllEvents = false, .refuseKeyCodes = {3}});
  EXPECT_EQ(CGEventSourceCreate(kCGEventSourceStatePrivate), nullptr);
  EXPECT_EQ(CGEventCreateKeyboardEvent(nullptr, 3, true), nullptr);
  EXPECT_NE(CGEventCreateKeyboardEvent(nullptr, 4, true), nullptr);
  setKeyboardEventFaults({.refuseSources = false, .refuseAllEvents = true, .refuseKeyCodes = {}});
  EXPECT_EQ(CGEventCreateKeyboardEvent(nullptr, 4, false), nullptr);
}

TEST_F(KeyboardEventsTest, ConcurrentPostersWriteWholeLinesInTapOrder) {
  std::mutex m;
  std::vector<TappedEvent> seen;
  std::thread::id tapThread;
  {
    // The tap lives only in this block. The checks after it read seen and tapThread without the
    // lock, which relies on the tap being gone by then.
    ListenOnlyTap tap([&](const TappedEvent& e) {
      std::lock_guard<std::mutex> g(m);
      tapThread = std::this_thread::get_id();
      seen.push_back(e);
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < 100; ++i) {
          auto e = CGEventCreateKeyboardEvent(nullptr, static_cast<CGKeyCode>(t), i % 2 == 0);
          CGEventPost(kCGHIDEventTap, *e);
        }
      });
    for (auto& th : threads) th.join();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      {
        std::lock_guard<std::mutex> g(m);
        // Four threads post 100 events each, hence 400. The deadline turns a lost event into a
        // failed size check instead of an endless wait, and the lock is released before the sleep
        // so that the callback can get in.
        if (seen.size() == 400 || std::chrono::steady_clock::now() > deadline) break;
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  ASSERT_EQ(seen.size(), 400u);
  EXPECT_NE(tapThread, std::this_thread::get_id());
  const auto l = lines();
  ASSERT_EQ(l.size(), 400u);
  for (std::size_t i = 0; i < l.size(); ++i) {
    const auto v = json::parse(l[i]);
    EXPECT_EQ(v["t_ns"].get<std::int64_t>(), seen[i].postedNs);  // file and tap agree on the order
    EXPECT_EQ(v["key_code"].get<int>(), seen[i].keyCode);
    EXPECT_GE(seen[i].receivedNs, seen[i].postedNs);
  }
}

TEST_F(KeyboardEventsTest, TapMayBeDestroyedFromItsOwnCallback) {
  std::promise<void> done;
  // The callback needs to reach the pointer that owns its own tap, so the owner sits on the heap
  // and is captured by value. It is deleted only after done is set, when the callback has finished
  // using it.
  auto* holder = new std::unique_ptr<ListenOnlyTap>();
  *holder = std::make_unique<ListenOnlyTap>([&, holder](const TappedEvent&) {
    holder->reset();
    done.set_value();
  });
  CGEventPost(kCGHIDEventTap, *CGEventCreateKeyboardEvent(nullptr, 0, true));
  ASSERT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
  delete holder;
  // A later post reaches no destroyed tap.
  CGEventPost(kCGHIDEventTap, *CGEventCreateKeyboardEvent(nullptr, 0, false));
}

TEST_F(KeyboardEventsTest, PhysicalModifiersAreNotKeptByPosts) {
  setPhysicalModifierFlags(0x20002);
  auto e = CGEventCreateKeyboardEvent(nullptr, 0, true);
  CGEventSetFlags(*e, 0x20002 | 0x100008);
  CGEventPost(kCGHIDEventTap, *e);
  // 0x20002 is held physically and 0x100008 came from the post; together they read 0x12000A. Once
  // the physical part is cleared, 0x100008 alone remains, although the event carried both.
  EXPECT_EQ(CGEventSourceFlagsState(kCGEventSourceStateCombinedSessionState), 0x12000Au);
  setPhysicalModifierFlags(0);
  EXPECT_EQ(CGEventSourceFlagsState(kCGEventSourceStateCombinedSessionState), 0x100008u);
}

}  // namespace
}  // namespace vesk::platform
