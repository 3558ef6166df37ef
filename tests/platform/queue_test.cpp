#include "platform/Queue.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using vesk::platform::ConcurrentQueue;
using vesk::platform::QoS;
using vesk::platform::SerialQueue;

namespace {

// Generous: the suite also runs under sanitizers on a loaded machine.
constexpr auto kPatience = 30s;

// A one-shot flag another thread can wait on with a timeout.
class Flag {
 public:
  void set() {
    std::lock_guard lock(m_);
    set_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::steady_clock::duration d = kPatience) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, d, [&] { return set_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
};

std::string threadName() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

TEST(SerialQueue, RunsAsyncWorkInOrderOneAtATime) {
  SerialQueue q("test.fifo");
  std::vector<int> order;  // touched only on the queue
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 500; ++i) {
    q.async([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      running.fetch_sub(1);
    });
  }
  std::vector<int> seen;
  q.sync([&] { seen = order; });  // a drain: runs after everything queued before it
  ASSERT_EQ(seen.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
  EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, SyncWaitsForSlowWorkQueuedBefore) {
  SerialQueue q("test.drain");
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i) {
    q.async([&] {
      std::this_thread::sleep_for(20ms);
      done.fetch_add(1);
    });
  }
  q.sync([] {});
  EXPECT_EQ(done.load(), 3);
}

TEST(SerialQueue, SyncFromManyThreadsAllComplete) {
  SerialQueue q("test.manysync");
  int counter = 0;  // only on the queue
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) q.sync([&] { ++counter; });
    });
  }
  for (auto& t : threads) t.join();
  int seen = 0;
  q.sync([&] { seen = counter; });
  EXPECT_EQ(seen, 800);
}

TEST(SerialQueue, SyncOnItsOwnQueueRunsInline) {
  SerialQueue q("test.reentrant");
  Flag done;
  bool inner = false;
  q.async([&] {
    q.sync([&] { inner = q.isCurrent(); });
    done.set();
  });
  ASSERT_TRUE(done.wait()) << "sync on the queue's own thread deadlocked";
  EXPECT_TRUE(inner);
}

TEST(SerialQueue, AsyncAfterRunsByDeadlineNeverEarly) {
  SerialQueue q("test.after");
  std::mutex m;
  std::vector<std::string> order;
  Flag last;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration lateElapsed{};
  auto note = [&](std::string s) {
    std::lock_guard lock(m);
    order.push_back(std::move(s));
  };
  q.asyncAfter(300ms, [&] {
    lateElapsed = std::chrono::steady_clock::now() - start;
    note("late");
    last.set();
  });
  q.asyncAfter(100ms, [&] { note("soon"); });
  q.async([&] { note("now"); });
  q.asyncAfter(0ns, [&] { note("zero"); });
  ASSERT_TRUE(last.wait());
  std::lock_guard lock(m);
  EXPECT_EQ(order, (std::vector<std::string>{"now", "zero", "soon", "late"}));
  EXPECT_GE(lateElapsed, 300ms);
}

TEST(SerialQueue, DelayedWorkDoesNotHoldBackLaterAsyncWork) {
  SerialQueue q("test.nohold");
  Flag delayedRan;
  Flag asyncRan;
  q.asyncAfter(10s, [&] { delayedRan.set(); });
  q.async([&] { asyncRan.set(); });
  EXPECT_TRUE(asyncRan.wait());
  EXPECT_FALSE(delayedRan.wait(0ms));
}

TEST(SerialQueue, LabelsTheCurrentQueueAndItsThread) {
  SerialQueue q("test.label", QoS::utility);
  EXPECT_EQ(q.label(), "test.label");
  EXPECT_EQ(q.qos(), QoS::utility);
  EXPECT_FALSE(q.isCurrent());
  EXPECT_EQ(vesk::platform::currentQueueLabel(), "");
  std::string label, name;
  bool current = false;
  q.sync([&] {
    label = vesk::platform::currentQueueLabel();
    name = threadName();
    current = q.isCurrent();
  });
  EXPECT_EQ(label, "test.label");
  EXPECT_EQ(name, "test.label");
  EXPECT_TRUE(current);

  // A long reverse-DNS label keeps its most telling end within the 15-byte thread name.
  SerialQueue longQ("dev.vesk.detector.signal-chain");
  longQ.sync([&] {
    label = vesk::platform::currentQueueLabel();
    name = threadName();
  });
  EXPECT_EQ(label, "dev.vesk.detector.signal-chain");
  EXPECT_EQ(name, "or.signal-chain");
}

TEST(SerialQueue, NestedQueuesReportTheInnerLabel) {
  SerialQueue outer("test.outer");
  SerialQueue inner("test.inner");
  std::string during, after;
  outer.sync([&] {
    inner.sync([&] { during = vesk::platform::currentQueueLabel(); });
    after = vesk::platform::currentQueueLabel();
  });
  EXPECT_EQ(during, "test.inner");
  EXPECT_EQ(after, "test.outer");
}

TEST(SerialQueue, DestructorRunsQueuedWork) {
  std::atomic<int> ran{0};
  {
    SerialQueue q("test.dtor");
    for (int i = 0; i < 50; ++i) {
      q.async([&] {
        std::this_thread::sleep_for(1ms);
        ran.fetch_add(1);
      });
    }
  }
  EXPECT_EQ(ran.load(), 50);
}

TEST(SerialQueue, LastOwnerDroppedOnItsOwnThreadDoesNotDeadlock) {
  auto q = std::make_shared<SerialQueue>("test.selfdrop");
  Flag done;
  std::weak_ptr<SerialQueue> weak = q;
  q->async([q, &done]() mutable {
    q.reset();  // the last reference goes away on the queue's own thread
    done.set();
  });
  q.reset();
  EXPECT_TRUE(done.wait());
  // The queue object is gone once its own thread let go of it.
  for (int i = 0; i < 3000 && !weak.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(weak.expired());
}

// A queue's timer fires on the queue, never early, each time at the time it returned, and
// ends when it returns nothing or is cancelled from anywhere, itself included.
TEST(SerialQueue, TimersFireOnTheQueueAtTheTimesTheyAskForUntilTheyEnd) {
  SerialQueue q("test.timer");
  using TimePoint = SerialQueue::TimePoint;
  struct Seen {
    std::mutex m;
    std::vector<std::chrono::nanoseconds> late;  // how long after its due time each firing ran
    std::vector<std::string> labels;
  };
  auto seen = std::make_shared<Seen>();
  const auto period = 5ms;
  auto due = std::make_shared<TimePoint>(std::chrono::steady_clock::now() + period);
  std::atomic<int> fired = 0;
  q.addTimer(*due, [seen, due, period, &fired](TimePoint now) -> std::optional<TimePoint> {
    std::lock_guard l(seen->m);
    seen->late.push_back(std::chrono::steady_clock::now() - *due);
    seen->labels.push_back(vesk::platform::currentQueueLabel());
    EXPECT_GE(now, *due);
    if (++fired == 10) return std::nullopt;  // ends by itself
    *due += period;
    return *due;
  });
  // Plain work still runs between firings.
  std::atomic<bool> ran = false;
  q.asyncAfter(12ms, [&] { ran = true; });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (fired < 10 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(fired.load(), 10);
  q.sync([] {});
  EXPECT_TRUE(ran);
  std::this_thread::sleep_for(30ms);
  q.sync([] {});
  EXPECT_EQ(fired.load(), 10);
  {
    std::lock_guard l(seen->m);
    for (const auto& label : seen->labels) EXPECT_EQ(label, "test.timer");
    for (const auto& late : seen->late) EXPECT_GE(late.count(), 0);
  }

  // Cancelled from another thread: nothing fires once cancelTimer has returned.
  std::atomic<int> ticks = 0;
  const auto id = q.addTimer(std::chrono::steady_clock::now(), [&ticks](TimePoint now) -> std::optional<TimePoint> {
    ++ticks;
    return now + 1ms;
  });
  while (ticks < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  q.cancelTimer(id);
  q.sync([] {});
  const int after = ticks;
  std::this_thread::sleep_for(20ms);
  q.sync([] {});
  EXPECT_EQ(ticks.load(), after);
  q.cancelTimer(id);  // already gone: nothing happens

  // Cancelled from its own firing.
  std::atomic<int> own = 0;
  auto ownId = std::make_shared<std::atomic<SerialQueue::TimerId>>(0);
  *ownId = q.addTimer(std::chrono::steady_clock::now() + 1ms, [&q, &own, ownId](TimePoint now) -> std::optional<TimePoint> {
    if (++own == 3) q.cancelTimer(*ownId);
    return now + 1ms;
  });
  while (own < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);
  q.sync([] {});
  EXPECT_EQ(own.load(), 3);
}

TEST(ConcurrentQueue, RunsWorkInParallel) {
  ConcurrentQueue q("test.concurrent");
  // Each item waits for the other: only parallel execution finishes both.
  std::promise<void> a, b;
  auto fa = a.get_future().share();
  auto fb = b.get_future().share();
  Flag bothDone;
  std::atomic<int> done{0};
  q.async([&] {
    a.set_value();
    if (fb.wait_for(kPatience) == std::future_status::ready && done.fetch_add(1) == 1) bothDone.set();
  });
  q.async([&] {
    b.set_value();
    if (fa.wait_for(kPatience) == std::future_status::ready && done.fetch_add(1) == 1) bothDone.set();
  });
  EXPECT_TRUE(bothDone.wait());
}

TEST(ConcurrentQueue, BlockingWorkDoesNotStarveLaterWorkWhenAWorkerIsIdle) {
  ConcurrentQueue q("test.starve");
  // Leave one idle worker behind.
  Flag warm;
  q.async([&] { warm.set(); });
  ASSERT_TRUE(warm.wait());
  std::this_thread::sleep_for(50ms);

  // Two items pushed back to back; the first blocks until the second has run.
  Flag second;
  Flag first;
  q.async([&] {
    if (second.wait()) first.set();
  });
  q.async([&] { second.set(); });
  EXPECT_TRUE(first.wait()) << "the second item never ran while the first blocked";
}

TEST(ConcurrentQueue, LabelsAndAsyncAfter) {
  ConcurrentQueue q("test.cq.label");
  EXPECT_EQ(q.label(), "test.cq.label");
  std::promise<std::string> label;
  const auto start = std::chrono::steady_clock::now();
  q.asyncAfter(100ms, [&] { label.set_value(vesk::platform::currentQueueLabel()); });
  auto f = label.get_future();
  ASSERT_EQ(f.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(f.get(), "test.cq.label");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST(ConcurrentQueue, GlobalQueuesExistPerQoS) {
  for (QoS qos : {QoS::userInteractive, QoS::userInitiated, QoS::defaults, QoS::utility, QoS::background}) {
    auto& q = vesk::platform::globalQueue(qos);
    EXPECT_EQ(&q, &vesk::platform::globalQueue(qos));
    std::promise<std::string> label;
    q.async([&] { label.set_value(vesk::platform::currentQueueLabel()); });
    auto f = label.get_future();
    ASSERT_EQ(f.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(f.get(), q.label());
    EXPECT_FALSE(q.label().empty());
  }
}

// The main-queue tests share process-wide state, so one test walks through it in order.
TEST(MainQueue, FallbackThenHandlerThenMarkedThread) {
  // Without a handler, main work runs on a serial fallback queue that counts as main until a
  // thread is marked (which this test does at its end, so only its first run checks it).
  static bool marked = false;
  std::promise<bool> onMain;
  vesk::platform::mainAsync([&] { onMain.set_value(vesk::platform::isMainThread()); });
  auto f = onMain.get_future();
  ASSERT_EQ(f.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(f.get(), !marked);
  EXPECT_EQ(vesk::platform::isMainThread(), marked);

  std::vector<int> order;
  std::mutex m;
  Flag threeRan;
  for (int i = 0; i < 3; ++i) {
    vesk::platform::mainAsync([&, i] {
      std::lock_guard lock(m);
      order.push_back(i);
      if (order.size() == 3) threeRan.set();
    });
  }
  ASSERT_TRUE(threeRan.wait());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

  // A handler (the application's event loop) receives the work instead.
  std::mutex hm;
  std::vector<std::function<void()>> handed;
  vesk::platform::setMainQueueHandler([&](std::function<void()> w) {
    std::lock_guard lock(hm);
    handed.push_back(std::move(w));
  });
  bool ran = false;
  vesk::platform::mainAsync([&] { ran = true; });
  {
    std::lock_guard lock(hm);
    ASSERT_EQ(handed.size(), 1u);
    handed[0]();
  }
  EXPECT_TRUE(ran);

  const auto start = std::chrono::steady_clock::now();
  vesk::platform::mainAsyncAfter(100ms, [] {});
  for (int i = 0; i < 3000; ++i) {
    {
      std::lock_guard lock(hm);
      if (handed.size() == 2) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  {
    std::lock_guard lock(hm);
    EXPECT_EQ(handed.size(), 2u);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  vesk::platform::setMainQueueHandler(nullptr);

  vesk::platform::markMainThread();
  marked = true;
  EXPECT_TRUE(vesk::platform::isMainThread());
  bool otherIsMain = true;
  std::thread([&] { otherIsMain = vesk::platform::isMainThread(); }).join();
  EXPECT_FALSE(otherIsMain);
}

}  // namespace

namespace {

int threadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace

TEST(ConcurrentQueue, BlockedWorkWaitsForAWorkerInsteadOfStartingAThreadEach) {
  ConcurrentQueue q("test.bounded");
  const int before = threadCount();
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> finished{0};
  constexpr int kItems = 300;
  for (int i = 0; i < kItems; ++i) {
    q.async([&] {
      const int now = running.fetch_add(1) + 1;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::unique_lock lock(m);
      cv.wait_for(lock, kPatience, [&] { return open; });
      running.fetch_sub(1);
      finished.fetch_add(1);
    });
  }
  // Give every worker the queue will ever start the time to start.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (running.load() < ConcurrentQueue::kMaxWorkers && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(running.load(), ConcurrentQueue::kMaxWorkers);
  EXPECT_LE(threadCount() - before, ConcurrentQueue::kMaxWorkers + 1);  // the workers and the timer
  {
    std::lock_guard lock(m);
    open = true;
  }
  cv.notify_all();
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (finished.load() < kItems && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(finished.load(), kItems);
  EXPECT_LE(peak.load(), ConcurrentQueue::kMaxWorkers);
}

// In a child process whose address space has no room for another thread stack, pushing work
// must neither throw nor abort; the work runs once threads can start again.
TEST(ConcurrentQueue, AFailedThreadStartNeverEscapesAndTheWorkRunsLater) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "address-space limits do not work under the sanitizers";
#else
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto* q = new ConcurrentQueue("test.nothreads");  // its timer thread starts before the limit
    rlimit old{};
    ::getrlimit(RLIMIT_AS, &old);
    std::size_t used = 0;
    {
      std::ifstream statm("/proc/self/statm");
      statm >> used;
    }
    used *= static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Room for small allocations, none for an 8 MB thread stack.
    rlimit tight = old;
    tight.rlim_cur = used + (2u << 20);
    if (::setrlimit(RLIMIT_AS, &tight) != 0) ::_exit(3);
    // Blocking work wants a worker each, more than the C library keeps stacks cached for.
    std::atomic<int> ran{0};
    std::atomic<bool> go{false};
    try {
      for (int i = 0; i < 20; ++i) {
        q->async([&] {
          while (!go.load()) std::this_thread::sleep_for(1ms);
          ran.fetch_add(1);
        });
      }
    } catch (...) {
      ::_exit(4);
    }
    if (::setrlimit(RLIMIT_AS, &old) != 0) ::_exit(5);
    go = true;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ran.load() < 20 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ::_exit(ran.load() == 20 ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}
