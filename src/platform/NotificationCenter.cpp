/*
 * Keeps a mutex-guarded list of shared observers and calls the matching ones on the posting
 * thread. A post copies its matches under the lock, then calls each one unlocked, with the
 * thread's id held in the observer's runners meanwhile. Removal marks the observer and waits until
 * no other thread's id is left there.
 */
#include "platform/NotificationCenter.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::platform {
namespace {

struct Observer {
  int token = 0;
  SystemNotification name{};
  std::function<void()> call;
  bool removed = false;
  // Holds one entry per nested call, so an observer that posts its own name is listed twice.
  std::vector<std::thread::id> runners;  // threads inside `call` right now
};

struct Centre {
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<std::shared_ptr<Observer>> observers;
  int nextToken = 1;
};

// Leaked on purpose: posts may come from threads still running at exit.
Centre& centre() {
  static auto* c = new Centre;
  return *c;
}

}  // namespace

int addObserver(SystemNotification name, std::function<void()> observer) {
  Centre& c = centre();
  auto o = std::make_shared<Observer>();
  o->name = name;
  o->call = std::move(observer);
  std::lock_guard lock(c.mutex);
  o->token = c.nextToken++;
  if (c.nextToken <= 0) c.nextToken = 1;
  c.observers.push_back(o);
  return o->token;
}

void removeObserver(int token) {
  Centre& c = centre();
  std::unique_lock lock(c.mutex);
  auto it = std::find_if(c.observers.begin(), c.observers.end(),
                         [token](const auto& o) { return o->token == token; });
  if (it == c.observers.end()) return;
  std::shared_ptr<Observer> o = *it;
  c.observers.erase(it);
  // A post under way may hold a copy of this observer, so erasing it from the list is not enough.
  o->removed = true;
  const auto self = std::this_thread::get_id();
  // Waiting for our own id would never end, since that call cannot return before this one does.
  c.finished.wait(lock, [&] {
    return std::all_of(o->runners.begin(), o->runners.end(), [&](auto id) { return id == self; });
  });
}

void post(SystemNotification name) {
  Centre& c = centre();
  std::vector<std::shared_ptr<Observer>> matching;
  {
    std::lock_guard lock(c.mutex);
    for (const auto& o : c.observers) {
      if (o->name == name) matching.push_back(o);
    }
  }
  const auto self = std::this_thread::get_id();
  for (const auto& o : matching) {
    {
      std::lock_guard lock(c.mutex);
      // An earlier observer of this post may have removed this one.
      if (o->removed) continue;
      // Added under the same lock as the check above, so a remover either stops this call or waits
      // for it.
      o->runners.push_back(self);
    }
    auto done = [&] {
      std::lock_guard lock(c.mutex);
      o->runners.erase(std::find(o->runners.begin(), o->runners.end(), self));
      c.finished.notify_all();
    };
    try {
      if (o->call) o->call();
    } catch (...) {
      // Without this, a later removal from another thread would wait forever. The exception then
      // skips the remaining observers.
      done();
      throw;
    }
    done();
  }
}

}  // namespace vesk::platform
