/*
 * Checks how input events become the records a monitor hands to its callback, and when the monitor
 * listens at all. Some tests feed handle() directly with a type, a time in seconds, a key code and
 * a button; others call start() and send events through the simulated global input or a real Qt
 * window. A Collector stores whatever arrives. Global events posted from another thread are
 * delivered through the main event loop, so those tests pump it before they look at the result.
 * The off-main counter and the lag sink are static and shared by the tests.
 */
#include "QtTestApp.hpp"
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "emit/KeyCodes.hpp"
#include "engine/InputActivityMonitor.hpp"
#include "engine/QtMainQueue.hpp"
#include "platform/MachTime.hpp"
#include "sim/GlobalInput.hpp"

using vesk::InputActivityMonitor;
using vesk::InputEvent;
using vesk::InputEventKind;

namespace {

// This runs during static initialisation, before the tests start, and googletest takes ownership
// of the environment, so nothing here deletes it.
const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new vesk::testing::QtTestApp);

// The callback from make() holds a pointer to this object, so a Collector must outlive its monitor
// and stay where it is. The tests declare it first for that reason.
struct Collector {
  std::vector<InputEvent> events;
  std::shared_ptr<InputActivityMonitor> make(std::int64_t epoch = 0) {
    return InputActivityMonitor::make([epoch] { return epoch; }, [this](const InputEvent& e) { events.push_back(e); });
  }
};

// Keeps the event loop turning for the whole span instead of stopping at a condition, which is
// what a test needs to show that something does not arrive.
void pumpFor(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

}  // namespace

TEST(InputActivityMonitor, KindsCodesAndTimes) {
  // A row without a kind is a type the monitor must ignore. A code of -1 is expected where neither
  // a key nor a button applies.
  struct Case {
    int type;
    int keyCode;
    int button;
    std::optional<InputEventKind> kind;
    int code;
  } cases[] = {
      {1, 0, 0, InputEventKind::mouseDown, 0},     {2, 0, 0, InputEventKind::mouseUp, 0},
      {3, 0, 1, InputEventKind::mouseDown, 1},     {4, 0, 1, InputEventKind::mouseUp, 1},
      {10, 41, 0, InputEventKind::keyDown, 41},    {11, 41, 0, InputEventKind::keyUp, 41},
      {12, 55, 0, InputEventKind::flagsChanged, -1}, {18, 0, 0, InputEventKind::trackpadTouch, -1},
      {19, 0, 0, InputEventKind::trackpadTouch, -1}, {20, 0, 0, InputEventKind::trackpadTouch, -1},
      {22, 0, 0, InputEventKind::scroll, -1},      {25, 0, 2, InputEventKind::mouseDown, 2},
      {26, 0, 4, InputEventKind::mouseUp, 4},      {30, 0, 0, InputEventKind::trackpadTouch, -1},
      {31, 0, 0, InputEventKind::trackpadTouch, -1}, {34, 0, 0, InputEventKind::trackpadTouch, -1},
      {5, 0, 0, std::nullopt, 0},  // mouse moved is not monitored
      {6, 0, 0, std::nullopt, 0},  // nor is dragging
      {29, 0, 0, std::nullopt, 0}, // nor the generic gesture
  };
  // Collects one bit for each type that produced an event, for example 1 << 10 for key down. The
  // final comparison with kEventMask is exact, so a type added to the mask needs a row here too.
  std::uint64_t mask = 0;
  for (const auto& c : cases) {
    Collector col;
    auto m = col.make(1'000'000'000);
    // The time goes in as seconds and comes out as nanoseconds after the epoch: 3.5 s is
    // 3,500,000,000, less 1,000,000,000 gives 2,500,000,000.
    m->handle({c.type, 3.5, c.keyCode, c.button});
    if (!c.kind) {
      EXPECT_TRUE(col.events.empty()) << c.type;
      continue;
    }
    mask |= 1ULL << c.type;
    ASSERT_EQ(col.events.size(), 1U) << c.type;
    EXPECT_EQ(col.events[0].kind, *c.kind) << c.type;
    EXPECT_EQ(col.events[0].code, c.code) << c.type;
    EXPECT_EQ(col.events[0].tNs, 2'500'000'000) << c.type;
  }
  EXPECT_EQ(mask, InputActivityMonitor::kEventMask);

  // Before the epoch the time is negative; the engine raises it later.
  Collector col;
  // The temporary monitor lives until the end of this statement, and handle() has called the
  // collector by then. 1.0 s less an epoch of 5 s gives -4,000,000,000 ns.
  col.make(5'000'000'000)->handle({10, 1.0, 0, 0});
  EXPECT_EQ(col.events.at(0).tNs, -4'000'000'000);
}

TEST(InputActivityMonitor, DeliveryLag) {
  std::vector<double> lags;
  // The sink keeps a reference to a local vector, so it is cleared before the first ASSERT, which
  // could leave the test early.
  InputActivityMonitor::setDeliveryLagSink([&](double lag) { lags.push_back(lag); });
  Collector col;
  auto m = col.make();
  const double now = static_cast<double>(vesk::platform::machAbsoluteTime()) / 1e9;
  m->handle({10, now - 0.25, 1, 0});
  m->handle({10, now + 100, 1, 0});  // from the future: no negative lag
  InputActivityMonitor::setDeliveryLagSink(nullptr);
  ASSERT_EQ(lags.size(), 2U);
  // The tolerance covers the time that passes between reading the clock and handling the event.
  EXPECT_NEAR(lags[0], 0.25, 0.05);
  EXPECT_EQ(lags[1], 0.0);
}

TEST(InputActivityMonitor, StartStopAndOffMainCounting) {
  Collector col;
  auto m = col.make();
  // The counter belongs to the class and may already have moved, so the test compares against this
  // value and not against zero.
  const long before = InputActivityMonitor::offMainCalls();
  std::thread([&] { m->stop(); }).join();  // never started: nothing counted
  EXPECT_EQ(InputActivityMonitor::offMainCalls(), before);

  m->start();
  EXPECT_TRUE(m->globalMonitorInstalled());
  EXPECT_TRUE(m->localMonitorInstalled());
  EXPECT_EQ(InputActivityMonitor::offMainCalls(), before);
  std::thread([&] { m->start(); }).join();  // already installed, still counted
  EXPECT_EQ(InputActivityMonitor::offMainCalls(), before + 1);

  // A simulated keystroke from another thread arrives once, on the main thread.
  std::thread([] {
    vesk::platform::postGlobalInputEvent({vesk::platform::SimInputEvent::keyDown, 12, vesk::platform::machAbsoluteTime()});
  }).join();
  // Posting only queues the event as far as this test is concerned; the main thread has to run its
  // loop to receive it. Collector has no lock and relies on that delivery thread.
  ASSERT_TRUE(vesk::testing::pumpUntil([&] { return !col.events.empty(); }));
  pumpFor(50);  // and no second copy follows
  ASSERT_EQ(col.events.size(), 1U);
  EXPECT_EQ(col.events[0].kind, InputEventKind::keyDown);
  EXPECT_EQ(col.events[0].code, 12);

  m->stop();
  EXPECT_FALSE(m->globalMonitorInstalled());
  vesk::platform::postGlobalInputEvent({vesk::platform::SimInputEvent::keyDown, 12, vesk::platform::machAbsoluteTime()});
  // Gives an event that slipped past stop() time to show up before the count is compared.
  pumpFor(30);
  EXPECT_EQ(col.events.size(), 1U);
}

TEST(InputActivityMonitor, LocalMonitorSeesOwnWindowsOnceAndConsumesNothing) {
  struct KeyWidget : QWidget {
    int presses = 0;
    void keyPressEvent(QKeyEvent* e) override {
      ++presses;
      e->accept();
    }
  } widget;
  widget.show();
  widget.setFocus();
  // Waits until the native window exists and is exposed, because the events below are sent to that
  // window.
  ASSERT_TRUE(vesk::testing::pumpUntil([&] { return widget.windowHandle() && widget.windowHandle()->isExposed(); }));
  Collector col;
  auto m = col.make();
  m->start();
  QWindow* window = widget.windowHandle();
  ASSERT_NE(window, nullptr);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Semicolon, Qt::NoModifier, ";");
  // The press goes to the window, and Qt passes it on to the focused widget. A monitor that
  // reported both steps would record it twice. sendEvent() returns after delivery, so no pumping
  // is needed.
  QCoreApplication::sendEvent(window, &press);
  // Qt sends Shift as an ordinary key press, but the monitor must report it as flagsChanged
  // without a key code.
  QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
  QCoreApplication::sendEvent(window, &shift);
  m->stop();
  EXPECT_EQ(widget.presses, 2);  // the widget still got both
  ASSERT_EQ(col.events.size(), 2U);
  EXPECT_EQ(col.events[0].kind, InputEventKind::keyDown);
  EXPECT_EQ(col.events[0].code, 41);
  EXPECT_EQ(col.events[1].kind, InputEventKind::flagsChanged);
  EXPECT_EQ(col.events[1].code, -1);
}

TEST(InputActivityMonitor, QtKeysMapToTheKeyCodeTable) {
  // A null name asks only that the key is mapped. Semicolon and colon are separate Qt keys that
  // must give the same code.
  struct Case {
    int qtKey;
    const char* name;
  } cases[] = {
      {Qt::Key_A, "A"},         {Qt::Key_Semicolon, ";"}, {Qt::Key_Colon, ";"},   {Qt::Key_0, "0"},
      {Qt::Key_Return, nullptr}, {Qt::Key_Space, nullptr}, {Qt::Key_Escape, nullptr}, {Qt::Key_F1, nullptr},
      {Qt::Key_Left, nullptr},  {Qt::Key_Slash, "/"},     {Qt::Key_Backslash, "\\"},
  };
  for (const auto& c : cases) {
    const auto code = InputActivityMonitor::macKeyCode(c.qtKey);
    // Stops here on an unmapped key, since the lines below dereference the result.
    ASSERT_TRUE(code.has_value()) << c.qtKey;
    // Every mapped code names a key of the table.
    EXPECT_NE(vesk::KeyCodes::name(*code).front(), '#') << c.qtKey;
    if (c.name) {
      EXPECT_EQ(vesk::KeyCodes::name(*code), c.name) << c.qtKey;
    }
  }
  EXPECT_EQ(InputActivityMonitor::macKeyCode(Qt::Key_Return), 36);
  EXPECT_EQ(InputActivityMonitor::macKeyCode(Qt::Key_Up), 126);
  EXPECT_FALSE(InputActivityMonitor::macKeyCode(Qt::Key_unknown).has_value());
  EXPECT_TRUE(InputActivityMonitor::isModifierKey(Qt::Key_Shift));
  EXPECT_FALSE(InputActivityMonitor::isModifierKey(Qt::Key_A));
}
