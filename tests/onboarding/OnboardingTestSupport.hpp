#pragma once
// Hand-driven time for the first-run model: timers that fire only when the test moves the
// clock, in time order, so that every edge case that depends on time is a table of times.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "onboarding/OnboardingModel.hpp"

namespace vesk::testing {

class ManualTimers : public OnboardingTimers {
 public:
  std::unique_ptr<TimerHandle> repeat(std::chrono::nanoseconds period, std::function<void()> fire) override {
    return add(period.count(), period.count(), std::move(fire));
  }
  std::unique_ptr<TimerHandle> once(std::chrono::nanoseconds delay, std::function<void()> fire) override {
    return add(delay.count(), 0, std::move(fire));
  }

  std::int64_t nowNs() const { return state_->now; }

  // Moves the clock to `t` (seconds from the start), firing every timer due on the way.
  void advanceTo(double seconds) { advanceToNs(static_cast<std::int64_t>(seconds * 1e9 + 0.5)); }
  void advanceBy(double seconds) { advanceToNs(state_->now + static_cast<std::int64_t>(seconds * 1e9 + 0.5)); }
  void advanceToNs(std::int64_t t) {
    for (;;) {
      int next = -1;
      std::int64_t due = std::numeric_limits<std::int64_t>::max();
      for (const auto& [id, e] : state_->entries) {
        if (e.due <= t && e.due < due) {
          due = e.due;
          next = id;
        }
      }
      if (next < 0) break;
      state_->now = due;
      Entry& e = state_->entries.at(next);
      std::function<void()> fire = e.fire;
      if (e.period > 0) {
        e.due += e.period;
      } else {
        state_->entries.erase(next);
      }
      fire();
    }
    state_->now = t;
  }

  // The periods of the repeating timers that run now, in nanoseconds.
  std::vector<std::int64_t> repeatingPeriods() const {
    std::vector<std::int64_t> out;
    for (const auto& [id, e] : state_->entries) {
      if (e.period > 0) out.push_back(e.period);
    }
    return out;
  }
  std::size_t pending() const { return state_->entries.size(); }

 private:
  struct Entry {
    std::int64_t due;
    std::int64_t period;
    std::function<void()> fire;
  };
  struct State {
    std::int64_t now = 0;
    int nextId = 0;
    std::map<int, Entry> entries;
  };
  class Handle : public TimerHandle {
   public:
    Handle(std::weak_ptr<State> state, int id) : state_(std::move(state)), id_(id) {}
    ~Handle() override {
      if (auto s = state_.lock()) s->entries.erase(id_);
    }

   private:
    std::weak_ptr<State> state_;
    int id_;
  };

  std::unique_ptr<TimerHandle> add(std::int64_t delay, std::int64_t period, std::function<void()> fire) {
    const int id = state_->nextId++;
    state_->entries[id] = Entry{state_->now + delay, period, std::move(fire)};
    return std::make_unique<Handle>(state_, id);
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vesk::testing
