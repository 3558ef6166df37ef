// Both windows on a real X server under a window manager that frames them (openbox), opened
// as the application opens them: the whole frame, title bar included, lies inside the screen,
// as the X server itself has it; a window that would be taller than the room is as tall as
// the room, and what it holds is reached by turning the wheel, and its last button is clicked
// through the server. CTest also runs this binary on screens too small for the windows: twice
// the pixels on 1440 x 900 (720 x 450 points) and 1024 x 600.
#include "X11Server.hpp"
#include "engine/EngineTestSupport.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <QWindow>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/AppSettings.hpp"
#include "onboarding/OnboardingModel.hpp"
#include "onboarding/OnboardingPrimaryButton.hpp"
#include "onboarding/OnboardingView.hpp"
#include "onboarding/OnboardingWindowController.hpp"
#include "settings/PanelModel.hpp"
#include "settings/SettingsSection.hpp"
#include "settings/SettingsView.hpp"
#include "settings/SettingsWindowController.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;

const auto* const kX11 = ::testing::AddGlobalTestEnvironment(new testing::XvfbEnvironment(true));

std::string text(const QRect& r) {
  std::ostringstream out;
  out << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
  return out.str();
}

// The frame the window manager put around `window`, in the server's pixels: the child of the
// root window that holds it.
QRect serverFrame(WId window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {};
  Window w = static_cast<Window>(window);
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, w, &root, &parent, &children, &count) == 0) break;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) break;
    w = parent;
  }
  Window root = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  XGetGeometry(display, w, &root, &x, &y, &width, &height, &border, &depth);
  XCloseDisplay(display);
  return {x, y, static_cast<int>(width + 2 * border), static_cast<int>(height + 2 * border)};
}

class ScreenFitTest : public testing::EngineTest {
 protected:
  void TearDown() override {
    settingsWindow_.reset();
    onboarding_.reset();
    EngineTest::TearDown();
  }

  void xdotool(const std::vector<std::string>& args) { testing::xdotool(args); }

  // The pointer over the centre of `w`, in the server's pixels (twice the points at 2x).
  void pointAt(QWidget* w) {
    const double scale = w->devicePixelRatioF();
    const QPoint p = w->mapToGlobal(w->rect().center());
    xdotool({"mousemove", "--sync", std::to_string(int(p.x() * scale)), std::to_string(int(p.y() * scale))});
  }

  // Waits until the window manager has framed `window` and the window has fitted itself to
  // the screen, then holds its frame to the room, as Qt and as the X server see it.
  void expectFramedInside(QWidget* window, int naturalHeight) {
    ASSERT_TRUE(testing::pumpUntil([&] {
      return window->windowHandle() && window->windowHandle()->isExposed() &&
             window->windowHandle()->frameMargins().top() > 0;
    }, 20s)) << "the window manager gave no frame";
    QScreen* screen = window->windowHandle()->screen();
    const QRect room = screen->availableGeometry();
    const int tallest = room.height() - window->windowHandle()->frameMargins().top() -
                        window->windowHandle()->frameMargins().bottom();
    // Settled: inside the room and as tall as it should be.
    const int expected = std::min(naturalHeight, tallest);
    testing::pumpUntil([&] { return room.contains(window->frameGeometry()) && window->height() == expected; }, 10s);
    testing::pumpFor(200ms);
    EXPECT_TRUE(room.contains(window->frameGeometry()))
        << "frame " << text(window->frameGeometry()) << " in the room " << text(room);
    EXPECT_EQ(window->height(), expected) << "room " << text(room) << ", natural height " << naturalHeight;
    // The server's own view of the frame, in its pixels.
    const double scale = window->devicePixelRatioF();
    const QRect frame = serverFrame(window->winId());
    const QRect screenPixels(QPoint(0, 0), screen->geometry().size() * scale);
    EXPECT_FALSE(frame.isEmpty());
    EXPECT_TRUE(screenPixels.contains(frame)) << "frame " << text(frame) << " on the screen " << text(screenPixels);
    RecordProperty("frame", text(frame));
  }

  // Turns the wheel over `area` until its column is at the bottom.
  void wheelToBottom(QScrollArea* area, QScrollBar* bar) {
    pointAt(area->viewport());
    for (int i = 0; i < 40 && bar->value() < bar->maximum(); ++i) {
      xdotool({"click", "5"});
      testing::pumpUntil([] { return false; }, 15ms);
    }
    EXPECT_TRUE(testing::pumpUntil([&] { return bar->value() == bar->maximum(); }, 5s))
        << bar->value() << " of " << bar->maximum();
  }

  std::unique_ptr<SettingsWindowController> settingsWindow_;
  std::unique_ptr<OnboardingWindowController> onboarding_;
};

// The settings window on the Advanced page, its longest: framed inside the screen; the wheel
// brings the page's last button, the disclosure, into view, and a click through the server
// opens it.
TEST_F(ScreenFitTest, TheSettingsWindowFitsAndItsLastButtonIsReachedByTheWheel) {
  makeEngine();
  settingsWindow_ = std::make_unique<SettingsWindowController>(*settings_, engine_);
  settingsWindow_->present(false);
  settingsWindow_->panel().setSection(SettingsSection::advanced);
  QWidget* window = settingsWindow_->window();
  expectFramedInside(window, SettingsWindowController::initialHeight);

  auto* column = window->findChild<QScrollArea*>(QStringLiteral("pageColumn"));
  ASSERT_NE(column, nullptr);
  QWidget* page = window->findChild<QWidget*>(QStringLiteral("page.advanced"));
  ASSERT_NE(page, nullptr);
  // The page's last button, top to bottom.
  QAbstractButton* last = nullptr;
  for (QAbstractButton* b : page->findChildren<QAbstractButton*>()) {
    if (!b->isVisibleTo(page)) continue;
    if (last == nullptr || b->mapTo(page, QPoint(0, b->height())).y() > last->mapTo(page, QPoint(0, last->height())).y()) last = b;
  }
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->objectName(), QStringLiteral("advanced.disclosure"));
  wheelToBottom(column, column->verticalScrollBar());
  const QRect shown(last->mapTo(column->viewport(), QPoint(0, 0)), last->size());
  EXPECT_TRUE(column->viewport()->rect().contains(shown)) << text(shown) << " in the column " << text(column->viewport()->rect());
  pointAt(last);
  xdotool({"click", "1"});
  EXPECT_TRUE(testing::pumpUntil([&] { return settingsWindow_->view()->showLapPairingDetail(); }, 5s))
      << "the click did not reach the disclosure";
}

// The first-run window at its first step: framed inside the screen; the wheel scrolls the step
// down to its last card while Continue stays in reach, and a click through the server on
// Continue moves on to the permissions.
TEST_F(ScreenFitTest, TheFirstRunWindowFitsScrollsItsStepAndKeepsItsButtonsInReach) {
  makeEngine();
  onboarding_ = std::make_unique<OnboardingWindowController>(*settings_, engine_, OnboardingModel::Step::whatItDoes);
  onboarding_->present();
  QWidget* window = onboarding_->window();
  OnboardingView* view = onboarding_->view();
  expectFramedInside(window, view->fittedHeight());

  QScrollArea* area = view->scrollArea();
  QScrollBar* bar = area->verticalScrollBar();
  if (window->height() < view->fittedHeight()) {
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_TRUE(view->scrollBar()->isVisible()) << "nothing shows that the step scrolls";
  }
  wheelToBottom(area, bar);
  // The step's last card, whole in the visible part of the column.
  QWidget* lastCard = nullptr;
  for (QWidget* w : view->content()->findChildren<QWidget*>(QStringLiteral("cardText"))) {
    if (lastCard == nullptr || w->mapTo(view->content(), QPoint(0, 0)).y() > lastCard->mapTo(view->content(), QPoint(0, 0)).y()) lastCard = w;
  }
  ASSERT_NE(lastCard, nullptr);
  const QRect shown(lastCard->mapTo(area->viewport(), QPoint(0, 0)), lastCard->size());
  EXPECT_TRUE(area->viewport()->rect().contains(shown)) << text(shown) << " in " << text(area->viewport()->rect());
  // The footer's button is on the screen and takes a click.
  QWidget* next = view->continueButton();
  const QRect button(next->mapToGlobal(QPoint(0, 0)), next->size());
  EXPECT_TRUE(window->windowHandle()->screen()->availableGeometry().contains(button)) << text(button);
  pointAt(next);
  xdotool({"click", "1"});
  EXPECT_TRUE(testing::pumpUntil([&] { return onboarding_->model().step() == OnboardingModel::Step::permissions; }, 5s))
      << "the click did not reach Continue";
}

}  // namespace
}  // namespace vesk
