// The cards' shadows in the live settings window, as the X server shows them: a private Xvfb
// server for this binary, the real window on it with the tap monitor redrawing at its frame
// rate for ten seconds, then the screen read back from the server (XGetImage) and held to a
// fresh single rendering of the same window, in both appearances. A shadow drawn again over
// itself on each repaint, or cut at the page's edges, shows in the gaps and beside the cards.
#include "engine/EngineTestSupport.hpp"

#include <QApplication>
#include <QImage>
#include <QWindow>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/QtMainQueue.hpp"
#include "platform/Process.hpp"
#include "settings/PanelModel.hpp"
#include "settings/SettingsView.hpp"
#include "settings/SettingsWindowController.hpp"
#include "settings/X11TestSupport.hpp"
#include "settings/monitor/MonitorStore.hpp"
#include "ui/Card.hpp"
#include "ui/Theme.hpp"

namespace vesk {
namespace {

const auto* const kX11 = ::testing::AddGlobalTestEnvironment(new testing::XvfbEnvironment);

// What the X server shows in `area` of the screen, read from the root window.
QImage screenshot(const QRect& area) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {};
  XImage* x = XGetImage(display, DefaultRootWindow(display), area.x(), area.y(), static_cast<unsigned>(area.width()),
                        static_cast<unsigned>(area.height()), AllPlanes, ZPixmap);
  QImage out;
  if (x != nullptr) {
    out = QImage(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y) {
      for (int col = 0; col < area.width(); ++col) out.setPixel(col, y, 0xFF000000u | (XGetPixel(x, col, y) & 0xFFFFFFu));
    }
    XDestroyImage(x);
  }
  XCloseDisplay(display);
  return out;
}

void keep(const QImage& img, const std::string& name) {
  if (const char* dir = std::getenv("VESK_RENDER_DIR")) {
    std::filesystem::create_directories(dir);
    img.save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
  }
}

int distance(QColor a, QColor b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

std::string hex(QColor c) { return c.name().toStdString(); }

class LiveShadows : public testing::EngineTest, public ::testing::WithParamInterface<Appearance> {
 protected:
  void TearDown() override {
    controller_.reset();
    EngineTest::TearDown();
  }

  std::unique_ptr<SettingsWindowController> controller_;
};

TEST_P(LiveShadows, StayAsASingleRenderingDrawsThemAfterTenSecondsOfLiveUpdates) {
  const Appearance a = GetParam();
  const std::string name = a == Appearance::dark ? "dark" : "light";
  makeEngine();
  engine_->setEnabled(true);
  controller_ = std::make_unique<SettingsWindowController>(*settings_, engine_);
  controller_->present(false);
  controller_->view()->setAppearance(a);
  QWidget* window = controller_->window();
  ASSERT_TRUE(testing::pumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
  MonitorStore& store = controller_->panel().monitor();
  ASSERT_TRUE(store.polling());

  // Ten seconds of the monitor redrawing at its rate, and at least a few hundred frames of it.
  const std::int64_t firstFrame = store.frameIndex();
  const auto since = std::chrono::steady_clock::now();
  ASSERT_TRUE(testing::pumpUntil(
      [&] { return std::chrono::steady_clock::now() - since >= std::chrono::seconds(10) && store.frameIndex() - firstFrame >= 300; },
      std::chrono::seconds(90)))
      << store.frameIndex() - firstFrame << " frames";

  // The live screen, after the last paint has reached the server.
  QCoreApplication::processEvents();
  window->windowHandle()->requestUpdate();
  QApplication::sync();
  const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
  const QImage live = screenshot(area);
  ASSERT_FALSE(live.isNull()) << "XGetImage failed";
  // A fresh single rendering of the same window.
  QImage once(window->size(), QImage::Format_RGB32);
  once.fill(Theme::palette(a).windowBackground);
  window->render(&once);
  keep(live, "live-shadows-" + name + "-screen");
  keep(once, "live-shadows-" + name + "-rendered");

  // The General page's cards, top to bottom.
  QWidget* page = window->findChild<QWidget*>(QStringLiteral("page.general"));
  ASSERT_NE(page, nullptr);
  std::vector<Card*> cards;
  for (Card* c : page->findChildren<Card*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (c->isVisibleTo(window)) cards.push_back(c);
  }
  std::sort(cards.begin(), cards.end(), [&](Card* l, Card* r) { return l->mapTo(window, QPoint()).y() < r->mapTo(window, QPoint()).y(); });
  ASSERT_GE(cards.size(), 3u);
  const auto box = [&](Card* c) { return QRect(c->mapTo(window, QPoint(0, 0)), c->size()); };
  const QRect status = box(cards[0]), monitor = box(cards[1]), last = box(cards.back());

  struct Probe {
    std::string where;
    QPoint at;
  };
  const std::vector<Probe> probes = {
      {"the gap between the first two cards", QPoint(status.center().x(), (status.bottom() + monitor.top()) / 2)},
      {"the gap's left end", QPoint(status.left() + 6, (status.bottom() + monitor.top()) / 2)},
      {"behind the monitor card's top right corner", monitor.topRight() + QPoint(-2, 2)},
      {"behind the monitor card's bottom left corner", monitor.bottomLeft() + QPoint(2, -2)},
      {"beside the last card", QPoint(last.right() + 5, last.center().y())},
      {"below the last card", QPoint(last.center().x(), last.bottom() + 7)},
  };
  const QColor background = Theme::palette(a).windowBackground;
  for (const Probe& p : probes) {
    const QColor seen = live.pixelColor(p.at), rendered = once.pixelColor(p.at);
    EXPECT_LE(distance(seen, rendered), 3) << p.where << ": live " << hex(seen) << ", rendered once " << hex(rendered);
    // A soft shadow darkens the window background a little, never to a slab.
    EXPECT_LE(distance(seen, background), 24) << p.where << ": " << hex(seen) << " on " << hex(background);
  }
  // The shadow reaches past the page's right edge and under the last card.
  for (const Probe& p : {probes[4], probes[5]}) {
    const QColor seen = live.pixelColor(p.at);
    EXPECT_LT(seen.lightness(), background.lightness()) << p.where << ": " << hex(seen) << " on " << hex(background);
  }
}

INSTANTIATE_TEST_SUITE_P(Appearances, LiveShadows, ::testing::Values(Appearance::light, Appearance::dark),
                         [](const ::testing::TestParamInfo<Appearance>& info) {
                           return std::string(info.param == Appearance::dark ? "dark" : "light");
                         });

}  // namespace
}  // namespace vesk
