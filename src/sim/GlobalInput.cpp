/*
 * Keeps one process-wide list of input observers and calls them for each posted event. A post
 * copies the list, then for each entry rechecks it and records the call in `running` under the
 * mutex, and runs it unlocked. Removal erases the entry first, then waits on `idle` until no other
 * thread has that token recorded.
 */
#include "sim/GlobalInput.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::platform {

namespace {

struct Observer {
    int token;
    // Shared, so a snapshot keeps the callable alive even when an observer removes itself
    // mid-call.
    std::shared_ptr<std::function<void(const SimInputEvent&)>> fn;
};

struct Registry {
    std::mutex mutex;
    std::condition_variable idle;
    std::vector<Observer> observers;
    int nextToken = 1;
    // Calls in flight per thread, so removal can wait for them without waiting on itself.
    std::vector<std::pair<std::thread::id, int>> running;  // (thread, token)
};

Registry& registry() {
    static auto* r = new Registry;  // lives for the process; observers may post at exit
    return *r;
}

}  // namespace

int addGlobalInputObserver(std::function<void(const SimInputEvent&)> observer) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const int token = r.nextToken++;
    r.observers.push_back({token, std::make_shared<std::function<void(const SimInputEvent&)>>(
                                      std::move(observer))});
    return token;
}

void removeGlobalInputObserver(int token) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    std::erase_if(r.observers, [&](const Observer& o) { return o.token == token; });
    const auto self = std::this_thread::get_id();
    // The caller must not hold a lock the observer needs, or this wait never ends.
    r.idle.wait(lock, [&] {
        for (const auto& [thread, t] : r.running)
            if (t == token && thread != self) return false;
        return true;
    });
}

void postGlobalInputEvent(const SimInputEvent& event) {
    auto& r = registry();
    std::vector<Observer> snapshot;
    {
        std::lock_guard lock(r.mutex);
        // Observers added during the post miss this event.
        snapshot = r.observers;
    }
    const auto self = std::this_thread::get_id();
    for (const auto& o : snapshot) {
        {
            // Check and record share one lock hold: a removal either comes first and the call is
            // skipped, or finds the record and waits.
            std::lock_guard lock(r.mutex);
            const bool still = std::any_of(r.observers.begin(), r.observers.end(),
                                           [&](const Observer& x) { return x.token == o.token; });
            if (!still) continue;
            r.running.emplace_back(self, o.token);
        }
        (*o.fn)(event);
        {
            std::lock_guard lock(r.mutex);
            for (auto it = r.running.begin(); it != r.running.end(); ++it) {
                if (it->first == self && it->second == o.token) {
                    // Erases a single record: if observer 3 posts from inside its own call, two
                    // equal pairs exist and the outer one must stay.
                    r.running.erase(it);
                    break;
                }
            }
        }
        // Wakes all, as waiters may be waiting for different tokens.
        r.idle.notify_all();
    }
}

}  // namespace vesk::platform
