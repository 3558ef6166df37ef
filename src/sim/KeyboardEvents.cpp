#include "sim/KeyboardEvents.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Json.hpp"
#include "platform/MachTime.hpp"
#include "platform/SystemLog.hpp"
#include "platform/WriteAll.hpp"
#include "sim/SimMachine.hpp"

namespace vesk::platform {

namespace {

// The same conversion as MachClock's: ticks scaled by the timebase, read once.
std::int64_t nowNanos() {
  static const Timebase tb = machTimebase();
  const std::uint64_t denom = tb.denom == 0 ? 1 : tb.denom;
  return static_cast<std::int64_t>(machAbsoluteTime() * tb.numer / denom);
}

struct Session {
  std::mutex lock;
  KeyboardEventFaults faults;
  CGEventFlags posted = 0;    // left by posted events
  CGEventFlags physical = 0;  // held by the user
  std::vector<std::weak_ptr<ListenOnlyTap::State>> taps;
};

Session& session() {
  // Never destroyed: taps and posts may still run while the process exits.
  static Session* s = new Session();
  return *s;
}

// events.jsonl, kept open from the first post on: a process near its limit of descriptors
// would otherwise lose every posted key for want of one. Touched only under the session lock.
struct EventLog {
  std::filesystem::path file;  // where `fd` was opened
  int fd = -1;
  bool said = false;  // the one line on standard error has gone out
};

EventLog& eventLog() {
  static auto* log = new EventLog;  // posts may still run while the process exits
  return *log;
}

// Why the events are lost goes to the system log every time (throttled) and, once per
// process, to standard error: whoever reads events.jsonl would otherwise find keys missing
// with nothing to say why.
void notRecorded(EventLog& log, const std::string& why) {
  static auto* throttled = new ThrottledLog("not recorded");
  throttled->log("keyboard events: not recorded: " + why);
  if (log.said) return;
  log.said = true;
  writeStderr("vesk: posted key events cannot be recorded: " + why + "\n");
}

void appendLine(const std::string& line) {
  EventLog& log = eventLog();
  const std::filesystem::path file = simDir() / "events.jsonl";
  if (log.fd >= 0) {
    // A file removed or replaced meanwhile (by hand, by a test) is opened anew at its path.
    struct stat atPath {}, opened {};
    if (log.file != file || ::stat(file.c_str(), &atPath) != 0 || ::fstat(log.fd, &opened) != 0 ||
        atPath.st_dev != opened.st_dev || atPath.st_ino != opened.st_ino) {
      ::close(log.fd);
      log.fd = -1;
    }
  }
  if (log.fd < 0) {
    std::string problem;
    if (!prepareSimDir(&problem)) {
      notRecorded(log, problem);
      return;
    }
    log.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log.fd < 0) {
      notRecorded(log, "cannot open " + file.string() + ": " + std::strerror(errno));
      return;
    }
    log.file = file;
  }
  // One write per line, so lines of concurrent posters (also of other processes) never mix.
  if (const int err = writeAll(log.fd, line.data(), line.size()); err != 0) {
    notRecorded(log, "cannot write " + file.string() + ": " + std::strerror(err));
  }
}

}  // namespace

struct ListenOnlyTap::State {
  std::mutex lock;
  std::condition_variable cv;
  std::deque<TappedEvent> pending;
  bool stopping = false;
  std::function<void(const TappedEvent&)> callback;
  std::thread thread;

  void deliver(const TappedEvent& e) {
    {
      std::lock_guard<std::mutex> g(lock);
      if (stopping) return;
      pending.push_back(e);
    }
    cv.notify_one();
  }

  void run() {
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
      cv.wait(g, [&] { return stopping || !pending.empty(); });
      if (pending.empty()) return;
      TappedEvent e = pending.front();
      pending.pop_front();
      g.unlock();
      e.receivedNs = nowNanos();
      callback(e);
      g.lock();
    }
  }
};

ListenOnlyTap::ListenOnlyTap(std::function<void(const TappedEvent&)> callback) : state_(std::make_shared<State>()) {
  state_->callback = std::move(callback);
  state_->thread = std::thread([s = state_] { s->run(); });
  Session& ses = session();
  std::lock_guard<std::mutex> g(ses.lock);
  ses.taps.push_back(state_);
}

ListenOnlyTap::~ListenOnlyTap() {
  {
    Session& ses = session();
    std::lock_guard<std::mutex> g(ses.lock);
    std::erase_if(ses.taps, [&](const std::weak_ptr<State>& w) {
      auto p = w.lock();
      return !p || p == state_;
    });
  }
  {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->stopping = true;
  }
  state_->cv.notify_one();
  if (state_->thread.get_id() == std::this_thread::get_id())
    state_->thread.detach();  // dropped from its own callback
  else
    state_->thread.join();
}

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID) {
  Session& ses = session();
  std::lock_guard<std::mutex> g(ses.lock);
  if (ses.faults.refuseSources) return nullptr;
  return std::make_shared<CGEventSource>(stateID);
}

CGEventRef CGEventCreateKeyboardEvent(const CGEventSource* source, CGKeyCode keyCode, bool keyDown) {
  {
    Session& ses = session();
    std::lock_guard<std::mutex> g(ses.lock);
    if (ses.faults.refuseAllEvents || ses.faults.refuseKeyCodes.count(keyCode) != 0) return nullptr;
  }
  auto e = std::make_unique<CGEvent>();
  e->type = keyDown ? CGEventType::keyDown : CGEventType::keyUp;
  e->keyCode = keyCode;
  e->sourceState = source ? source->stateID : kCGEventSourceStateHIDSystemState;
  return e;
}

void CGEventSetType(CGEvent& event, CGEventType type) { event.type = type; }
CGEventType CGEventGetType(const CGEvent& event) { return event.type; }
void CGEventSetFlags(CGEvent& event, CGEventFlags flags) { event.flags = flags; }
CGEventFlags CGEventGetFlags(const CGEvent& event) { return event.flags; }

void CGEventSetIntegerValueField(CGEvent& event, CGEventField field, std::int64_t value) {
  switch (field) {
    case kCGKeyboardEventKeycode: event.keyCode = static_cast<CGKeyCode>(value); break;
    case kCGEventSourceUserData: event.userData = value; break;
  }
}

std::int64_t CGEventGetIntegerValueField(const CGEvent& event, CGEventField field) {
  switch (field) {
    case kCGKeyboardEventKeycode: return event.keyCode;
    case kCGEventSourceUserData: return event.userData;
  }
  return 0;
}

const char* eventTypeWord(CGEventType type) {
  switch (type) {
    case CGEventType::keyDown: return "key_down";
    case CGEventType::keyUp: return "key_up";
    case CGEventType::flagsChanged: return "flags_changed";
  }
  return "key_down";
}

std::string eventsFilePath() { return (simDir() / "events.jsonl").string(); }

void CGEventPost(CGEventTapLocation, const CGEvent& event) {
  const bool delivered = readMachine().accessibility;
  const std::int64_t t = nowNanos();

  json::Ordered line = json::Ordered::object();
  line["t_ns"] = t;
  line["type"] = eventTypeWord(event.type);
  line["key_code"] = event.keyCode;
  line["flags"] = event.flags;
  line["user_data"] = event.userData;
  line["delivered"] = delivered;

  std::vector<std::shared_ptr<ListenOnlyTap::State>> taps;
  Session& ses = session();
  {
    // One lock over the state change, the file line and the hand-over to the taps keeps all
    // three in the same order when several threads post.
    std::lock_guard<std::mutex> g(ses.lock);
    if (delivered) {
      // Bits the user holds belong to the keyboard, not to the poster; keeping them out of the
      // posted state lets them go when the user lets go.
      ses.posted = event.flags & ~ses.physical;
      for (const auto& w : ses.taps)
        if (auto p = w.lock()) taps.push_back(std::move(p));
    }
    appendLine(json::dump(line) + "\n");
    const TappedEvent tapped{event.type, event.keyCode, event.flags, event.userData, t, 0};
    for (const auto& tap : taps) tap->deliver(tapped);
  }
}

CGEventFlags CGEventSourceFlagsState(CGEventSourceStateID) {
  Session& ses = session();
  std::lock_guard<std::mutex> g(ses.lock);
  return ses.posted | ses.physical;
}

void setKeyboardEventFaults(KeyboardEventFaults faults) {
  Session& ses = session();
  std::lock_guard<std::mutex> g(ses.lock);
  ses.faults = std::move(faults);
}

void setPhysicalModifierFlags(CGEventFlags flags) {
  Session& ses = session();
  std::lock_guard<std::mutex> g(ses.lock);
  ses.physical = flags;
}

void resetSessionModifierState() {
  Session& ses = session();
  std::lock_guard<std::mutex> g(ses.lock);
  ses.posted = 0;
}

}  // namespace vesk::platform
