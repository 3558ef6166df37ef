#include "platform/Queue.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/SystemLog.hpp"

namespace vesk::platform {
namespace {

using Clock = std::chrono::steady_clock;
thread_local const std::string* tlsLabel = nullptr;
thread_local const void* tlsQueue = nullptr;

void nameThread(const std::string& label) {
  // Thread names are limited to 15 bytes; the end of a reverse-DNS label says the most.
  std::string name = label.size() > 15 ? label.substr(label.size() - 15) : label;
  pthread_setname_np(pthread_self(), name.c_str());
}

// Logging must not turn a shortage of resources into an exception of its own.
void systemLogNoThrow(const std::string& message) noexcept {
  try {
    systemLog(message);
  } catch (...) {
  }
}

}  // namespace

// ---------------------------------------------------------------- serial queue

struct SerialQueue::State {
  std::string label;
  QoS qos;
  std::mutex mutex;
  std::condition_variable cv;
  // Work that is due, in order. It is swapped with `running` for each batch, so both vectors
  // keep their capacity and a steady stream of work allocates no queue storage of its own.
  std::vector<std::function<void()>> pending;
  std::vector<std::function<void()>> running;
  std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> delayed;
  std::uint64_t seq = 0;
  bool stopping = false;

  void enqueue(std::function<void()> work) {
    {
      std::lock_guard lock(mutex);
      pending.push_back(std::move(work));
    }
    cv.notify_one();
  }

  void enqueueAfter(Clock::time_point when, std::function<void()> work) {
    {
      std::lock_guard lock(mutex);
      delayed.emplace(std::make_pair(when, seq++), std::move(work));
    }
    cv.notify_one();
  }

  void run() {
    tlsLabel = &label;
    tlsQueue = this;
    nameThread(label);
    std::unique_lock lock(mutex);
    for (;;) {
      const auto now = Clock::now();
      while (!delayed.empty() && delayed.begin()->first.first <= now) {
        pending.push_back(std::move(delayed.begin()->second));
        delayed.erase(delayed.begin());
      }
      if (!pending.empty()) {
        running.swap(pending);
        lock.unlock();
        for (auto& work : running) {
          work();
          work = nullptr;
        }
        running.clear();
        lock.lock();
        continue;
      }
      if (stopping) {
        // Dropped work is destroyed outside the lock: its captures may post to this queue.
        auto dropped = std::move(delayed);
        delayed.clear();
        auto droppedTimers = std::move(timers);
        timers.clear();
        lock.unlock();
        return;
      }
      if (const auto timerDue = earliestTimer(); timerDue && *timerDue <= now) {
        fireDueTimers(lock, now);
        continue;
      }
      std::optional<Clock::time_point> wake = earliestTimer();
      if (!delayed.empty() && (!wake || delayed.begin()->first.first < *wake)) wake = delayed.begin()->first.first;
      if (wake) {
        cv.wait_until(lock, *wake);
      } else {
        cv.wait(lock);
      }
    }
  }

  struct Timer {
    SerialQueue::TimerId id;
    Clock::time_point due;
    SerialQueue::TimerFire fire;
  };
  // Held by shared_ptr so that a timer firing outside the lock survives its cancellation.
  std::vector<std::shared_ptr<Timer>> timers;
  SerialQueue::TimerId nextTimerId = 1;

  std::optional<Clock::time_point> earliestTimer() const {
    std::optional<Clock::time_point> at;
    for (const auto& t : timers) {
      if (!at || t->due < *at) at = t->due;
    }
    return at;
  }

  // Fires every timer that is due, each at most once; the lock is held on entry and on return.
  void fireDueTimers(std::unique_lock<std::mutex>& lock, Clock::time_point now) {
    std::size_t i = 0;
    while (i < timers.size()) {
      if (timers[i]->due > now) {
        ++i;
        continue;
      }
      std::shared_ptr<Timer> timer = timers[i];
      lock.unlock();
      const std::optional<Clock::time_point> next = timer->fire(now);
      lock.lock();
      // Timers may have come or gone while the lock was released: find this one again.
      const auto it = std::find(timers.begin(), timers.end(), timer);
      if (it == timers.end()) {
        i = std::min(i, timers.size());  // cancelled meanwhile
        continue;
      }
      i = static_cast<std::size_t>(it - timers.begin());
      if (next) {
        timer->due = *next;
        ++i;
      } else {
        timers.erase(it);
      }
    }
  }
};

SerialQueue::SerialQueue(std::string label, QoS qos) : state_(std::make_shared<State>()) {
  state_->label = std::move(label);
  state_->qos = qos;
  try {
    std::thread t([s = state_] { s->run(); });
    t.detach();
  } catch (const std::system_error& e) {
    throw ThreadUnavailable("a thread for " + state_->label + " (" + e.code().message() + ")");
  }
}

SerialQueue::~SerialQueue() {
  auto s = state_;
  if (isCurrent()) {
    {
      std::lock_guard lock(s->mutex);
      s->stopping = true;
    }
    s->cv.notify_all();
    return;  // the thread holds the state and finishes by itself
  }
  // The marker goes in together with the stop flag, so the thread cannot leave before it.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  {
    std::lock_guard lock(s->mutex);
    s->pending.push_back([&] {
      std::lock_guard l(m);
      done = true;
      cv.notify_one();
    });
    s->stopping = true;
  }
  s->cv.notify_all();
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

void SerialQueue::async(std::function<void()> work) { state_->enqueue(std::move(work)); }

void SerialQueue::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) {
  state_->enqueueAfter(Clock::now() + std::chrono::duration_cast<Clock::duration>(delay), std::move(work));
}

void SerialQueue::sync(const std::function<void()>& work) {
  if (isCurrent()) {
    work();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  state_->enqueue([&] {
    work();
    std::lock_guard l(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

SerialQueue::TimerId SerialQueue::addTimer(TimePoint first, TimerFire fire) {
  auto timer = std::make_shared<State::Timer>();
  timer->due = first;
  timer->fire = std::move(fire);
  TimerId id;
  {
    std::lock_guard lock(state_->mutex);
    id = state_->nextTimerId++;
    timer->id = id;
    state_->timers.push_back(std::move(timer));
  }
  state_->cv.notify_one();
  return id;
}

void SerialQueue::cancelTimer(TimerId id) {
  std::shared_ptr<State::Timer> dropped;  // destroyed outside the lock, as dropped work is
  std::lock_guard lock(state_->mutex);
  auto& timers = state_->timers;
  const auto it = std::find_if(timers.begin(), timers.end(), [id](const auto& t) { return t->id == id; });
  if (it == timers.end()) return;
  dropped = std::move(*it);
  timers.erase(it);
}

bool SerialQueue::isCurrent() const { return tlsQueue == state_.get(); }
const std::string& SerialQueue::label() const { return state_->label; }
QoS SerialQueue::qos() const { return state_->qos; }

// ------------------------------------------------------------ concurrent queue

struct ConcurrentQueue::State : std::enable_shared_from_this<ConcurrentQueue::State> {
  std::string label;
  QoS qos;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> ready;
  int workers = 0;  // started and not yet ended
  int idle = 0;
  bool stopping = false;
  bool retryPosted = false;
  std::uint64_t failedStarts = 0;
  std::unique_ptr<SerialQueue> timer;  // holds delayed work until it is due

  void push(std::function<void()> work) {
    bool spawn = false;
    {
      std::lock_guard lock(mutex);
      ready.push_back(std::move(work));
      // An idle worker takes one item when it wakes; items beyond the idle count need a
      // worker of their own, or one that blocks would hold back the rest. Past the limit they
      // wait: a flood of blocking work must not turn into a flood of threads.
      if (ready.size() > static_cast<std::size_t>(idle) && workers < kMaxWorkers) {
        ++workers;
        spawn = true;
      }
    }
    if (spawn) {
      startWorker();
    } else {
      cv.notify_one();
    }
  }

  // Called with one worker already counted. A thread that cannot start (the process is out
  // of threads or memory) is no error of the caller's: the work stays queued for a worker
  // that exists or for a later try.
  void startWorker() {
    try {
      std::thread([s = shared_from_this()] { s->worker(); }).detach();
      return;
    } catch (const std::exception& e) {
      bool retry = false;
      std::uint64_t failures = 0;
      {
        std::lock_guard lock(mutex);
        --workers;
        failures = ++failedStarts;
        if (workers == 0 && !ready.empty() && !retryPosted && !stopping) retryPosted = retry = true;
      }
      if (failures % 1000 == 1)
        systemLogNoThrow("queue " + label + ": cannot start a worker thread (" + e.what() + "); the work waits");
      if (retry) scheduleRetry();
    }
  }

  void scheduleRetry() {
    std::weak_ptr<State> weak = weak_from_this();
    try {
      timer->asyncAfter(std::chrono::milliseconds(100), [weak] {
        if (auto s = weak.lock()) s->retry();
      });
    } catch (...) {
      std::lock_guard lock(mutex);
      retryPosted = false;  // the next push tries again
    }
  }

  void retry() {
    bool spawn = false;
    {
      std::lock_guard lock(mutex);
      retryPosted = false;
      if (!stopping && !ready.empty() && ready.size() > static_cast<std::size_t>(idle) && workers < kMaxWorkers) {
        ++workers;
        spawn = true;
      }
    }
    if (spawn) startWorker();
  }

  void worker() {
    tlsLabel = &label;
    tlsQueue = this;
    nameThread(label);
    std::unique_lock lock(mutex);
    for (;;) {
      if (ready.empty()) {
        if (stopping) break;
        ++idle;
        // Idle workers go away after a while; a burst of blocking work leaves no pile of threads.
        const bool woke = cv.wait_for(lock, std::chrono::seconds(5), [&] { return !ready.empty() || stopping; });
        --idle;
        if (!woke) break;
        continue;
      }
      auto work = std::move(ready.front());
      ready.pop_front();
      lock.unlock();
      work();
      work = nullptr;
      lock.lock();
    }
    --workers;
  }
};

ConcurrentQueue::ConcurrentQueue(std::string label, QoS qos) : state_(std::make_shared<State>()) {
  state_->label = std::move(label);
  state_->qos = qos;
  state_->timer = std::make_unique<SerialQueue>(state_->label + ".timer", qos);
}

ConcurrentQueue::~ConcurrentQueue() {
  state_->timer.reset();
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->cv.notify_all();
}

void ConcurrentQueue::async(std::function<void()> work) { state_->push(std::move(work)); }

void ConcurrentQueue::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) {
  std::weak_ptr<State> weak = state_;
  state_->timer->asyncAfter(delay, [weak, w = std::move(work)]() mutable {
    if (auto s = weak.lock()) s->push(std::move(w));
  });
}

const std::string& ConcurrentQueue::label() const { return state_->label; }

ConcurrentQueue& globalQueue(QoS qos) {
  static ConcurrentQueue* queues[] = {
      new ConcurrentQueue("dev.vesk.global.user-interactive", QoS::userInteractive),
      new ConcurrentQueue("dev.vesk.global.user-initiated", QoS::userInitiated),
      new ConcurrentQueue("dev.vesk.global.default", QoS::defaults),
      new ConcurrentQueue("dev.vesk.global.utility", QoS::utility),
      new ConcurrentQueue("dev.vesk.global.background", QoS::background),
  };
  return *queues[static_cast<int>(qos)];
}

std::string currentQueueLabel() { return tlsLabel ? *tlsLabel : std::string(); }

// ------------------------------------------------------------------ main queue

namespace {

struct MainQueue {
  std::mutex mutex;
  std::function<void(std::function<void()>)> handler;
  std::atomic<bool> marked{false};
  std::thread::id mainThread;
  SerialQueue* fallback = nullptr;  // created on first use, never destroyed
  SerialQueue* timer = nullptr;

  SerialQueue& fallbackQueue() {
    if (!fallback) fallback = new SerialQueue("dev.vesk.main", QoS::userInteractive);
    return *fallback;
  }
};

MainQueue& mainQueue() {
  static MainQueue* q = new MainQueue;
  return *q;
}

}  // namespace

void setMainQueueHandler(std::function<void(std::function<void()>)> handler) {
  auto& q = mainQueue();
  std::lock_guard lock(q.mutex);
  q.handler = std::move(handler);
}

void mainAsync(std::function<void()> work) {
  auto& q = mainQueue();
  std::function<void(std::function<void()>)> handler;
  {
    std::lock_guard lock(q.mutex);
    handler = q.handler;
    if (!handler) {
      q.fallbackQueue().async(std::move(work));
      return;
    }
  }
  handler(std::move(work));
}

void mainAsyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) {
  auto& q = mainQueue();
  SerialQueue* timer;
  {
    std::lock_guard lock(q.mutex);
    if (!q.timer) q.timer = new SerialQueue("dev.vesk.main.timer", QoS::userInteractive);
    timer = q.timer;
  }
  timer->asyncAfter(delay, [w = std::move(work)]() mutable { mainAsync(std::move(w)); });
}

void markMainThread() {
  auto& q = mainQueue();
  std::lock_guard lock(q.mutex);
  q.mainThread = std::this_thread::get_id();
  q.marked = true;
}

bool isMainThread() {
  auto& q = mainQueue();
  std::lock_guard lock(q.mutex);
  if (q.marked) return std::this_thread::get_id() == q.mainThread;
  return q.fallbackQueue().isCurrent();
}

}  // namespace vesk::platform
