/*
 * Exercises the process-wide observer registry from one thread and from several. Callbacks
 * registered with addObserver run inside post, on the thread that calls it, and record what
 * happened in the test's locals. Because the registry outlives each test, a registration left
 * behind would still be reached by a later post of the same notification.
 */
#include "platform/NotificationCenter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vesk::platform;
using namespace std::chrono_literals;

namespace {

// Observers are process-wide: every test removes what it added.
class Observers {
 public:
  // The token is both kept for the destructor and returned, so a test can also remove the observer
  // early; the destructor then removes it a second time, which the registry must ignore.
  int add(SystemNotification n, std::function<void()> f) {
    tokens_.push_back(addObserver(n, std::move(f)));
    return tokens_.back();
  }
  ~Observers() {
    for (int t : tokens_) removeObserver(t);
  }

 private:
  std::vector<int> tokens_;
};

TEST(NotificationCenter, DeliversToMatchingObserversInOrderOnThePostingThread) {
  Observers obs;
  std::vector<std::string> calls;
  std::thread::id ranOn;
  obs.add(SystemNotification::willSleep, [&] { calls.push_back("sleep1"); ranOn = std::this_thread::get_id(); });
  obs.add(SystemNotification::didWake, [&] { calls.push_back("wake"); });
  obs.add(SystemNotification::willSleep, [&] { calls.push_back("sleep2"); });

  std::thread poster([] { post(SystemNotification::willSleep); });
  // Read before join, because a joined thread no longer reports its id.
  const auto posterId = poster.get_id();
  // Joining orders the observers' writes before the reads below, so calls and ranOn need no lock.
  poster.join();
  EXPECT_EQ(calls, (std::vector<std::string>{"sleep1", "sleep2"}));
  EXPECT_EQ(ranOn, posterId);

  calls.clear();
  post(SystemNotification::didWake);
  EXPECT_EQ(calls, (std::vector<std::string>{"wake"}));
}

TEST(NotificationCenter, TokensAreDistinctAndRemovalStopsDelivery) {
  Observers obs;
  int a = 0, b = 0;
  const int ta = obs.add(SystemNotification::didWake, [&] { ++a; });
  const int tb = obs.add(SystemNotification::didWake, [&] { ++b; });
  // Zero has to stay free: a later test uses 0 to mean that nothing has been added yet.
  EXPECT_NE(ta, 0);
  EXPECT_NE(ta, tb);
  post(SystemNotification::didWake);
  removeObserver(ta);
  removeObserver(ta);      // twice: ignored
  removeObserver(-12345);  // unknown: ignored
  post(SystemNotification::didWake);
  // Both observers count the first post, but only b is left for the second, giving 1 and 2.
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
}

TEST(NotificationCenter, ObserversMayChangeTheCentreWhileRunning) {
  // Runs with no lock held: adding, removing and posting from inside an observer must not
  // deadlock, and an observer removed by an earlier one in the same post is not called.
  Observers obs;
  std::vector<std::string> calls;
  // Captured by reference, so the first observer sees the token assigned further down, before
  // anything is posted.
  int second = 0;
  int added = 0;
  obs.add(SystemNotification::willSleep, [&] {
    calls.push_back("remover");
    removeObserver(second);
    // The guard keeps the second post from registering another copy.
    if (added == 0) added = obs.add(SystemNotification::willSleep, [&] { calls.push_back("added"); });
    post(SystemNotification::didWake);
  });
  second = obs.add(SystemNotification::willSleep, [&] { calls.push_back("removed"); });
  obs.add(SystemNotification::didWake, [&] { calls.push_back("nested wake"); });

  post(SystemNotification::willSleep);
  // The observer added during this post is not called until the next one.
  EXPECT_EQ(calls, (std::vector<std::string>{"remover", "nested wake"}));
  calls.clear();
  post(SystemNotification::willSleep);
  EXPECT_EQ(calls, (std::vector<std::string>{"remover", "nested wake", "added"}));
}

TEST(NotificationCenter, AnObserverMayRemoveItself) {
  int calls = 0;
  int token = 0;
  token = addObserver(SystemNotification::didWake, [&] {
    ++calls;
    // Removal from inside the callback must not wait for the running call to end, or it would wait
    // for itself.
    removeObserver(token);
  });
  post(SystemNotification::didWake);
  post(SystemNotification::didWake);
  EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, RemoveWaitsForAnObserverRunningOnAnotherThread) {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  auto alive = std::make_shared<int>(1);
  const int token = addObserver(SystemNotification::willSleep, [&, alive] {
    {
      std::lock_guard lock(m);
      entered = true;
    }
    cv.notify_all();
    while (!release) std::this_thread::sleep_for(1ms);
    // Keeps the observer busy after its release, so a removal that did not wait would return while
    // finished is still false.
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  std::thread poster([] { post(SystemNotification::willSleep); });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return entered; }));
  }
  // Must come before removeObserver, which waits for the callback that is looping on this flag.
  release = true;
  removeObserver(token);
  EXPECT_TRUE(finished) << "removeObserver returned while the observer was still running";
  poster.join();
}

TEST(NotificationCenter, ConcurrentPostsAndRegistrations) {
  std::atomic<int> calls{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      while (!stop) post(SystemNotification::didWake);
    });
  }
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const int token = addObserver(SystemNotification::didWake, [&] { calls.fetch_add(1); });
        removeObserver(token);
      }
    });
  }
  // The registering threads finish on their own while posts continue; the posting threads end only
  // once stop is set.
  for (std::size_t i = 3; i < threads.size(); ++i) threads[i].join();
  stop = true;
  for (std::size_t i = 0; i < 3; ++i) threads[i].join();
  // Everything was removed again: a further post reaches nobody.
  const int before = calls.load();
  post(SystemNotification::didWake);
  EXPECT_EQ(calls.load(), before);
}

}  // namespace
