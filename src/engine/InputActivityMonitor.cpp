/*
 * Turns keyboard, mouse, wheel and touch activity into InputEvents timed against the engine's
 * epoch. Events come in two ways: a global observer, whose events are first carried to the main
 * thread, and a Qt event filter for the application's own windows. Both fill a SystemEvent and
 * meet in handle, which drops unmonitored types, reports the delivery lag and calls the owner's
 * callback. start installs both sources and stop removes them; queued events hold the monitor
 * weakly, so they lapse once it is gone. The lag sink and the count of off-main calls are shared
 * by the whole process, each under its own lock.
 */
#include "engine/InputActivityMonitor.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QObject>

#include <mutex>
#include <unordered_map>

#include "platform/MachTime.hpp"
#include "platform/Queue.hpp"
#include "sim/GlobalInput.hpp"

namespace vesk {
namespace {

// Allocated once and never freed, so a monitor destroyed late in process exit can still take the
// lock from stop().
std::mutex& offMainLock() {
  static auto* m = new std::mutex;
  return *m;
}
long offMainCount = 0;

std::mutex sinkLock;
std::function<void(double)>& sink() {
  static auto* s = new std::function<void(double)>;
  return *s;
}

double uptimeSeconds() { return static_cast<double>(platform::machAbsoluteTime()) / 1e9; }

// Qt buttons are single-bit flags, so beyond the first three the number is the position of the
// bit. Qt::BackButton is 8: the loop halves it to 4, 2 and 1, which gives 3.
int buttonNumber(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return 0;
    case Qt::RightButton: return 1;
    case Qt::MiddleButton: return 2;
    default: break;
  }
  int n = 0;
  for (auto v = static_cast<unsigned>(b); v > 1; v >>= 1) ++n;
  return n;
}

// Watches the events Qt delivers to our own windows. Every input event reaches its QWindow
// first and is then passed on to widgets, so looking only at windows counts each one once.
class LocalFilter : public QObject {
 public:
  explicit LocalFilter(std::weak_ptr<InputActivityMonitor> owner) : owner_(std::move(owner)) {}

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (!watched->isWindowType()) return false;
    auto owner = owner_.lock();
    if (!owner) return false;
    InputActivityMonitor::SystemEvent ev;
    // The stamp is the moment the filter sees the event, not the time Qt recorded for it, so the
    // lag reported for local events leaves out any wait before this point.
    ev.timestampSeconds = uptimeSeconds();
    switch (e->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        auto* k = static_cast<QKeyEvent*>(e);
        // Press and release of a modifier both become flagsChanged, without a key code, so the
        // receiver cannot tell one from the other by the event alone.
        if (InputActivityMonitor::isModifierKey(k->key())) {
          ev.type = InputActivityMonitor::flagsChanged;
        } else {
          // Only the releases made by auto-repeat are dropped: a held key gives a run of keyDowns
          // and, when it is let go, one keyUp.
          if (k->isAutoRepeat() && e->type() == QEvent::KeyRelease) return false;
          ev.type = e->type() == QEvent::KeyPress ? InputActivityMonitor::keyDown : InputActivityMonitor::keyUp;
          // A key without a table entry is still reported, under 0xFFFF, because the fact that
          // something was typed matters even when the key is unknown.
          ev.keyCode = InputActivityMonitor::macKeyCode(k->key(), k->modifiers().testFlag(Qt::KeypadModifier))
                           .value_or(0xFFFF);
        }
        break;
      }
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(e);
        const bool down = e->type() == QEvent::MouseButtonPress;
        ev.buttonNumber = buttonNumber(m->button());
        if (m->button() == Qt::LeftButton) {
          ev.type = down ? InputActivityMonitor::leftMouseDown : InputActivityMonitor::leftMouseUp;
        } else if (m->button() == Qt::RightButton) {
          ev.type = down ? InputActivityMonitor::rightMouseDown : InputActivityMonitor::rightMouseUp;
        } else {
          ev.type = down ? InputActivityMonitor::otherMouseDown : InputActivityMonitor::otherMouseUp;
        }
        break;
      }
      case QEvent::Wheel: ev.type = InputActivityMonitor::scrollWheel; break;
      case QEvent::TouchBegin: ev.type = InputActivityMonitor::beginGesture; break;
      case QEvent::TouchEnd: ev.type = InputActivityMonitor::endGesture; break;
      default: return false;
    }
    owner->handle(ev);
    return false;  // the application still receives the event unchanged
  }

 private:
  std::weak_ptr<InputActivityMonitor> owner_;
};

}  // namespace

// The monitor has to be owned by a shared_ptr before start() runs, since start() takes its weak
// pointers from weak_from_this().
std::shared_ptr<InputActivityMonitor> InputActivityMonitor::make(std::function<std::int64_t()> epochNs,
                                                                 std::function<void(const InputEvent&)> onEvent) {
  return std::shared_ptr<InputActivityMonitor>(new InputActivityMonitor(std::move(epochNs), std::move(onEvent)));
}

InputActivityMonitor::InputActivityMonitor(std::function<std::int64_t()> epochNs,
                                           std::function<void(const InputEvent&)> onEvent)
    : onEvent_(std::move(onEvent)), epochNs_(std::move(epochNs)) {}

InputActivityMonitor::~InputActivityMonitor() { stop(); }

// Wrong-thread calls to start and stop are only counted, not refused; the call goes on as usual
// and offMainCalls gives the total.
void InputActivityMonitor::countOffMain() {
  std::lock_guard lock(offMainLock());
  ++offMainCount;
}

long InputActivityMonitor::offMainCalls() {
  std::lock_guard lock(offMainLock());
  return offMainCount;
}

// An empty function switches the lag report off, as handle tests its copy before calling it.
void InputActivityMonitor::setDeliveryLagSink(std::function<void(double)> s) {
  std::lock_guard lock(sinkLock);
  sink() = std::move(s);
}

void InputActivityMonitor::start() {
  if (!platform::isMainThread()) countOffMain();
  // A second start without a stop in between does nothing, which keeps events from being delivered
  // twice.
  if (globalMonitor_) return;
  std::weak_ptr<InputActivityMonitor> weak = weak_from_this();
  // The simulated session posts from its own thread; the window system delivers on the main
  // thread, so the event is carried there first.
  globalMonitor_ = platform::addGlobalInputObserver([weak](const platform::SimInputEvent& sim) {
    SystemEvent ev;
    // The time comes from the posted event, before the hop to the main thread, so the lag measured
    // in handle includes the wait for that thread.
    ev.timestampSeconds = static_cast<double>(sim.ticks) / 1e9;
    switch (sim.kind) {
      case platform::SimInputEvent::keyDown: ev.type = keyDown; ev.keyCode = sim.code; break;
      case platform::SimInputEvent::keyUp: ev.type = keyUp; ev.keyCode = sim.code; break;
      case platform::SimInputEvent::flagsChanged: ev.type = flagsChanged; break;
      // Any simulated button is typed as the left one; the real number travels in buttonNumber,
      // and kindFor maps all three button types to the same kind, so nothing is lost.
      case platform::SimInputEvent::mouseDown: ev.type = leftMouseDown; ev.buttonNumber = sim.code; break;
      case platform::SimInputEvent::mouseUp: ev.type = leftMouseUp; ev.buttonNumber = sim.code; break;
      case platform::SimInputEvent::mouseMoved: ev.type = 5; break;  // not monitored
      case platform::SimInputEvent::scroll: ev.type = scrollWheel; break;
      case platform::SimInputEvent::trackpadTouch: ev.type = beginGesture; break;
    }
    platform::mainAsync([weak, ev] {
      if (auto self = weak.lock()) self->handle(ev);
    });
  });
  // Without an application object there is nothing to filter, and the global observer works alone.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    localMonitor_ = new LocalFilter(weak);
    app->installEventFilter(localMonitor_);
  }
}

void InputActivityMonitor::stop() {
  // Noted before anything is removed, so that an idle stop, such as the destructor's after an
  // explicit one, is not counted as an off-main call.
  const bool installed = globalMonitor_.has_value() || localMonitor_ != nullptr;
  if (installed && !platform::isMainThread()) countOffMain();
  if (globalMonitor_) platform::removeGlobalInputObserver(*globalMonitor_);
  if (localMonitor_) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(localMonitor_);
    delete localMonitor_;
  }
  globalMonitor_.reset();
  localMonitor_ = nullptr;
}

std::optional<InputEventKind> InputActivityMonitor::kindFor(int type) {
  switch (type) {
    case leftMouseDown:
    case rightMouseDown:
    case otherMouseDown: return InputEventKind::mouseDown;
    case leftMouseUp:
    case rightMouseUp:
    case otherMouseUp: return InputEventKind::mouseUp;
    case keyDown: return InputEventKind::keyDown;
    case keyUp: return InputEventKind::keyUp;
    case flagsChanged: return InputEventKind::flagsChanged;
    case rotate:
    case beginGesture:
    case endGesture:
    case magnify:
    case swipe:
    case pressure: return InputEventKind::trackpadTouch;
    case scrollWheel: return InputEventKind::scroll;
    default: return std::nullopt;
  }
}

void InputActivityMonitor::handle(const SystemEvent& event) {
  const auto kind = kindFor(event.type);
  if (!kind) return;
  // Seconds of uptime become nanoseconds since the epoch: a stamp of 12.5 s with an epoch of
  // 12,000,000,000 ns gives 500,000,000. An event older than the epoch comes out negative.
  const auto tNs = static_cast<std::int64_t>(event.timestampSeconds * 1'000'000'000.0) - epochNs_();
  {
    std::function<void(double)> lagSink;
    {
      std::lock_guard lock(sinkLock);
      // Copied under the lock and called after its release, so a slow sink holds up nobody and one
      // that replaces itself does not deadlock.
      lagSink = sink();
    }
    if (lagSink) {
      const double lag = uptimeSeconds() - event.timestampSeconds;
      lagSink(lag < 0 ? 0 : lag);
    }
  }
  // Stays -1 for flagsChanged, scroll and trackpadTouch, which carry neither a button nor a key.
  std::int32_t code = -1;
  switch (event.type) {
    case leftMouseDown:
    case leftMouseUp:
    case rightMouseDown:
    case rightMouseUp:
    case otherMouseDown:
    case otherMouseUp: code = static_cast<std::int32_t>(event.buttonNumber); break;
    case keyDown:
    case keyUp: code = event.keyCode; break;
    default: break;
  }
  if (onEvent_) onEvent_(InputEvent{tNs, *kind, code});
}

bool InputActivityMonitor::isModifierKey(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R: return true;
    default: return false;
  }
}

// The keypad flag decides which position a key has: Qt::Key_1 is 83 on the keypad and 18 in the
// main row, where Qt::Key_Exclam gives 18 as well.
std::optional<std::uint16_t> InputActivityMonitor::macKeyCode(int qtKey, bool keypad) {
  if (keypad) {
    // The keypad by position: with Num Lock off its keys arrive as the navigation keys printed
    // under the digits (KP_End is the 1, KP_Begin the 5), and the decimal key as Delete.
    static const std::unordered_map<int, std::uint16_t> keypadTable = {
        {Qt::Key_0, 82},        {Qt::Key_Insert, 82},   {Qt::Key_1, 83},     {Qt::Key_End, 83},
        {Qt::Key_2, 84},        {Qt::Key_Down, 84},     {Qt::Key_3, 85},     {Qt::Key_PageDown, 85},
        {Qt::Key_4, 86},        {Qt::Key_Left, 86},     {Qt::Key_5, 87},     {Qt::Key_Clear, 87},
        {Qt::Key_6, 88},        {Qt::Key_Right, 88},    {Qt::Key_7, 89},     {Qt::Key_Home, 89},
        {Qt::Key_8, 91},        {Qt::Key_Up, 91},       {Qt::Key_9, 92},     {Qt::Key_PageUp, 92},
        {Qt::Key_Period, 65},   {Qt::Key_Comma, 65},    {Qt::Key_Delete, 65}, {Qt::Key_Asterisk, 67},
        {Qt::Key_Plus, 69},     {Qt::Key_Slash, 75},    {Qt::Key_Enter, 76}, {Qt::Key_Return, 76},
        {Qt::Key_Minus, 78},    {Qt::Key_Equal, 81},    {Qt::Key_NumLock, 71},
    };
    // A flagged key with no keypad entry falls through to the main table instead of failing.
    if (const auto it = keypadTable.find(qtKey); it != keypadTable.end()) return it->second;
  }
  // Qt names keys by what they produce; the window system counts by position on an ANSI
  // keyboard. Shifted symbols share the code of their unshifted key.
  static const std::unordered_map<int, std::uint16_t> table = {
      {Qt::Key_A, 0},   {Qt::Key_S, 1},   {Qt::Key_D, 2},   {Qt::Key_F, 3},   {Qt::Key_H, 4},
      {Qt::Key_G, 5},   {Qt::Key_Z, 6},   {Qt::Key_X, 7},   {Qt::Key_C, 8},   {Qt::Key_V, 9},
      {Qt::Key_B, 11},  {Qt::Key_Q, 12},  {Qt::Key_W, 13},  {Qt::Key_E, 14},  {Qt::Key_R, 15},
      {Qt::Key_Y, 16},  {Qt::Key_T, 17},  {Qt::Key_1, 18},  {Qt::Key_Exclam, 18},
      {Qt::Key_2, 19},  {Qt::Key_At, 19}, {Qt::Key_3, 20},  {Qt::Key_NumberSign, 20},
      {Qt::Key_4, 21},  {Qt::Key_Dollar, 21}, {Qt::Key_6, 22}, {Qt::Key_AsciiCircum, 22},
      {Qt::Key_5, 23},  {Qt::Key_Percent, 23}, {Qt::Key_Equal, 24}, {Qt::Key_Plus, 24},
      {Qt::Key_9, 25},  {Qt::Key_ParenLeft, 25}, {Qt::Key_7, 26}, {Qt::Key_Ampersand, 26},
      {Qt::Key_Minus, 27}, {Qt::Key_Underscore, 27}, {Qt::Key_8, 28}, {Qt::Key_Asterisk, 28},
      {Qt::Key_0, 29},  {Qt::Key_ParenRight, 29}, {Qt::Key_BracketRight, 30}, {Qt::Key_BraceRight, 30},
      {Qt::Key_O, 31},  {Qt::Key_U, 32},  {Qt::Key_BracketLeft, 33}, {Qt::Key_BraceLeft, 33},
      {Qt::Key_I, 34},  {Qt::Key_P, 35},  {Qt::Key_Return, 36}, {Qt::Key_L, 37}, {Qt::Key_J, 38},
      {Qt::Key_Apostrophe, 39}, {Qt::Key_QuoteDbl, 39}, {Qt::Key_K, 40}, {Qt::Key_Semicolon, 41},
      {Qt::Key_Colon, 41}, {Qt::Key_Backslash, 42}, {Qt::Key_Bar, 42}, {Qt::Key_Comma, 43},
      {Qt::Key_Less, 43}, {Qt::Key_Slash, 44}, {Qt::Key_Question, 44}, {Qt::Key_N, 45},
      {Qt::Key_M, 46},  {Qt::Key_Period, 47}, {Qt::Key_Greater, 47}, {Qt::Key_Tab, 48},
      {Qt::Key_Backtab, 48}, {Qt::Key_Space, 49}, {Qt::Key_QuoteLeft, 50}, {Qt::Key_AsciiTilde, 50},
      {Qt::Key_Backspace, 51}, {Qt::Key_Escape, 53}, {Qt::Key_Meta, 55}, {Qt::Key_Super_L, 55},
      {Qt::Key_Super_R, 54}, {Qt::Key_Shift, 56}, {Qt::Key_CapsLock, 57}, {Qt::Key_Alt, 58},
      {Qt::Key_AltGr, 61}, {Qt::Key_Control, 59}, {Qt::Key_F17, 64}, {Qt::Key_VolumeUp, 72},
      {Qt::Key_VolumeDown, 73}, {Qt::Key_VolumeMute, 74}, {Qt::Key_Enter, 76}, {Qt::Key_F18, 79},
      {Qt::Key_F19, 80}, {Qt::Key_F20, 90}, {Qt::Key_F5, 96}, {Qt::Key_F6, 97}, {Qt::Key_F7, 98},
      {Qt::Key_F3, 99}, {Qt::Key_F8, 100}, {Qt::Key_F9, 101}, {Qt::Key_F11, 103}, {Qt::Key_F13, 105},
      {Qt::Key_F16, 106}, {Qt::Key_F14, 107}, {Qt::Key_F10, 109}, {Qt::Key_F12, 111}, {Qt::Key_F15, 113},
      {Qt::Key_Help, 114}, {Qt::Key_Insert, 114}, {Qt::Key_Home, 115}, {Qt::Key_PageUp, 116},
      {Qt::Key_Delete, 117}, {Qt::Key_F4, 118}, {Qt::Key_End, 119}, {Qt::Key_F2, 120},
      {Qt::Key_PageDown, 121}, {Qt::Key_F1, 122}, {Qt::Key_Left, 123}, {Qt::Key_Right, 124},
      {Qt::Key_Down, 125}, {Qt::Key_Up, 126},
  };
  // The modifier entries are not reached from LocalFilter, which sorts those keys out through
  // isModifierKey first; they serve direct callers. Qt has one value for both Shift keys, so
  // either gives 56, while Super_L and Super_R stay apart as 55 and 54. A letter outside the
  // table, such as Qt::Key_Eacute, yields no code.
  const auto it = table.find(qtKey);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace vesk
