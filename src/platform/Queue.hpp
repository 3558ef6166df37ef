#pragma once
// Dispatch-style work queues. A serial queue runs its work one item at a time, in order, on a
// thread of its own that carries the queue's label; a concurrent queue runs each item as soon
// as a worker is free and adds workers, up to a fixed limit, rather than let blocking work
// starve the queue; past the limit items wait. A worker thread that cannot be started is no
// error of the caller's: the item waits for a worker, and the start is tried again.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vesk::platform {

enum class QoS { userInteractive, userInitiated, defaults, utility, background };

// A thread the process cannot do without could not be started (it is out of threads or of
// memory). what() names the thread and the reason: "a thread for dev.vesk.accel (Resource
// temporarily unavailable)".
class ThreadUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SerialQueue {
 public:
  // Throws ThreadUnavailable when the queue's thread cannot be started.
  explicit SerialQueue(std::string label, QoS qos = QoS::defaults);
  // Runs the work already due, drops work scheduled for later, and joins the thread. When the
  // last owner lets go on the queue's own thread, the thread is detached and ends by itself.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(std::function<void()> work);
  // Runs `work` on the queue and waits for it, after everything queued before it. Called on
  // the queue itself it runs inline, where waiting would deadlock.
  void sync(const std::function<void()>& work);
  void asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work);

  // A repeating timer of this queue, as a dispatch timer source is: `fire` runs on the
  // queue's thread, first at `first`, then at each time it returns; returning nothing ends
  // the timer. The thread sleeps until the earliest due time of its delayed work and its
  // timers, so a timer costs one wake-up per firing and allocates nothing once it runs.
  using TimePoint = std::chrono::steady_clock::time_point;
  using TimerFire = std::function<std::optional<TimePoint>(TimePoint now)>;
  using TimerId = std::uint64_t;
  TimerId addTimer(TimePoint first, TimerFire fire);
  // No firing starts after it returns; one already under way on the queue's thread finishes,
  // so whatever `fire` uses must outlive it (hold it by shared_ptr). Any thread; an unknown
  // or ended id does nothing.
  void cancelTimer(TimerId id);

  bool isCurrent() const;
  const std::string& label() const;
  QoS qos() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class ConcurrentQueue {
 public:
  // At most this many items run at once; the rest wait for a worker.
  static constexpr int kMaxWorkers = 16;

  explicit ConcurrentQueue(std::string label, QoS qos = QoS::defaults);
  ~ConcurrentQueue();
  ConcurrentQueue(const ConcurrentQueue&) = delete;
  ConcurrentQueue& operator=(const ConcurrentQueue&) = delete;

  void async(std::function<void()> work);
  void asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work);
  const std::string& label() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Process-wide concurrent queues, one per quality of service; never destroyed.
ConcurrentQueue& globalQueue(QoS qos);

// Label of the queue running the caller, "" when the caller is on no queue.
std::string currentQueueLabel();

// The main queue. The application binds it to its event loop; until then (and in tests
// without one) work goes to a process-wide fallback serial queue.
void setMainQueueHandler(std::function<void(std::function<void()>)> handler);
void mainAsync(std::function<void()> work);
void mainAsyncAfter(std::chrono::nanoseconds delay, std::function<void()> work);
void markMainThread();
bool isMainThread();

}  // namespace vesk::platform
