// Presenting straight to the X server, read back from the server: every rectangle put lands
// where it was sent, pixel for pixel, whether it spans the image or has to be packed, and
// nothing else on the window changes; what the window cannot take is refused with nothing
// sent; a window made anew is learned anew. The first put to a window waits for the server's
// answer: at a 32-bit visual and after an expose the server takes it, and a window whose first
// put is refused is left to Qt's flush, with one line in the system log.
#include "X11Server.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <memory>
#include <vector>

#include "LogCapture.hpp"
#include "QtTestApp.hpp"
#include "ui/WindowPresenter.hpp"

namespace {

using namespace vesk;

const auto* const kX11 = ::testing::AddGlobalTestEnvironment(new vesk::testing::XvfbEnvironment);

const QColor kBackground(30, 60, 90);

// Paints itself in the background colour: a translucent window is not filled for it.
struct Backdrop : QWidget {
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kBackground); }
};

// A plain top-level window of one colour, shown and exposed.
struct ShownWindow {
  Backdrop widget;
  explicit ShownWindow(bool translucent = false) {
    // A translucent window gets a visual with an alpha channel: 32 bits deep.
    widget.setAttribute(Qt::WA_TranslucentBackground, translucent);
    QPalette p = widget.palette();
    p.setColor(QPalette::Window, kBackground);
    widget.setPalette(p);
    widget.setAutoFillBackground(true);
    widget.resize(320, 160);
    widget.show();
  }
  bool exposed() const { return widget.windowHandle() != nullptr && widget.windowHandle()->isExposed(); }
};

// The window's pixels as the server holds them.
QImage onServer(QWidget& w) {
  return w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// How many of the window's pixels on the server differ from the background with `image`'s
// pixels in `rects` put `at`.
int differingPixels(QWidget& w, const QImage& image, const std::vector<QRect>& rects, QPoint at) {
  const QImage shown = onServer(w);
  QImage expected(shown.size(), QImage::Format_RGB32);
  expected.fill(kBackground);
  for (const QRect& r : rects) {
    const QRect inImage = r & image.rect();
    for (int y = inImage.top(); y <= inImage.bottom(); ++y) {
      for (int x = inImage.left(); x <= inImage.right(); ++x) expected.setPixel(x + at.x(), y + at.y(), image.pixel(x, y));
    }
  }
  int differing = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) differing += shown.pixel(x, y) != expected.pixel(x, y) ? 1 : 0;
  }
  return differing;
}

// The depth of X window `id`, asked on a connection of its own.
int depthOf(std::uint32_t id) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr), &std::free);
  const int depth = g ? g->depth : -1;
  xcb_disconnect(c);
  return depth;
}

// An opaque image whose every pixel differs from its neighbours and from the background.
QImage pattern(QSize size, QImage::Format format) {
  QImage image(size, format);
  for (int y = 0; y < size.height(); ++y) {
    for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, qRgb(x & 0xff, y & 0xff, (x * 7 + y * 3) & 0xff));
  }
  return image;
}

TEST(WindowPresenter, EachRectangleLandsWhereItWasSentAndNothingElseChanges) {
  for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
    SCOPED_TRACE(static_cast<int>(format));
    ShownWindow window;
    ASSERT_TRUE(vesk::testing::pumpUntil([&] { return window.exposed(); }));
    ASSERT_TRUE(vesk::testing::pumpUntil([&] { return onServer(window.widget).pixel(5, 5) == kBackground.rgb(); }));
    const QImage image = pattern({200, 80}, format);
    const QPoint at(40, 30);
    // Whole rows, as the monitor's band is; a narrow block that is packed; one that runs past
    // the image's corner and is cut there.
    const std::vector<QRect> rects{{0, 0, 200, 20}, {50, 40, 7, 25}, {190, 70, 40, 40}};
    WindowPresenter presenter;
    ASSERT_TRUE(presenter.put(*window.widget.windowHandle(), image, rects, at));
    EXPECT_EQ(differingPixels(window.widget, image, rects, at), 0);
  }
}

TEST(WindowPresenter, RefusesWhatTheWindowCannotTakeAndSendsNothing) {
  ShownWindow window;
  ASSERT_TRUE(vesk::testing::pumpUntil([&] { return window.exposed(); }));
  ASSERT_TRUE(vesk::testing::pumpUntil([&] { return onServer(window.widget).pixel(5, 5) == kBackground.rgb(); }));
  WindowPresenter presenter;
  const std::vector<QRect> rows{{0, 0, 100, 10}};
  // Three bytes a pixel, and a null image.
  EXPECT_FALSE(presenter.put(*window.widget.windowHandle(), pattern({100, 10}, QImage::Format_RGB888), rows, {}));
  EXPECT_FALSE(presenter.put(*window.widget.windowHandle(), QImage(), rows, {}));
  EXPECT_EQ(onServer(window.widget).pixel(5, 5), kBackground.rgb());
  // A window without its native window yet.
  QWindow unshown;
  EXPECT_FALSE(presenter.put(unshown, pattern({100, 10}, QImage::Format_RGB32), rows, {}));
}

TEST(WindowPresenter, AWindowMadeAnewIsLearnedAnew) {
  WindowPresenter presenter;
  const QImage image = pattern({60, 10}, QImage::Format_ARGB32_Premultiplied);
  const std::vector<QRect> rows{image.rect()};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ShownWindow window;
    ASSERT_TRUE(vesk::testing::pumpUntil([&] { return window.exposed(); }));
    ASSERT_TRUE(vesk::testing::pumpUntil([&] { return onServer(window.widget).pixel(5, 5) == kBackground.rgb(); }));
    ASSERT_TRUE(presenter.put(*window.widget.windowHandle(), image, rows, {3, 4}));
    EXPECT_EQ(onServer(window.widget).pixel(3 + 59, 4 + 9), image.pixel(59, 9));
  }
}

}  // namespace

namespace {

constexpr const char* kRefused = "the X server refused a put";

TEST(WindowPresenter, AtA32BitVisualTheFirstPutIsTakenAndLands) {
  vesk::testing::LogCapture log;
  ShownWindow window(true);
  ASSERT_TRUE(vesk::testing::pumpUntil([&] { return window.exposed(); }));
  ASSERT_EQ(depthOf(static_cast<std::uint32_t>(window.widget.winId())), 32);
  ASSERT_TRUE(vesk::testing::pumpUntil([&] { return onServer(window.widget).pixel(5, 5) == kBackground.rgb(); }));
  const QImage image = pattern({200, 80}, QImage::Format_ARGB32_Premultiplied);
  const std::vector<QRect> rects{{0, 0, 200, 20}, {50, 40, 7, 25}};
  WindowPresenter presenter;
  ASSERT_TRUE(presenter.put(*window.widget.windowHandle(), image, rects, {40, 30}));
  EXPECT_EQ(differingPixels(window.widget, image, rects, {40, 30}), 0);
  EXPECT_TRUE(presenter.put(*window.widget.windowHandle(), image, rects, {40, 30}));
  EXPECT_EQ(log.count(kRefused), 0u);
}

TEST(WindowPresenter, AfterAnExposeTheWindowStillTakesItsPuts) {
  vesk::testing::LogCapture log;
  ShownWindow window;
  ASSERT_TRUE(vesk::testing::pumpUntil([&] { return window.exposed(); }));
  ASSERT_TRUE(vesk::testing::pumpUntil([&] { return onServer(window.widget).pixel(5, 5) == kBackground.rgb(); }));
  const QImage image = pattern({120, 40}, QImage::Format_ARGB32_Premultiplied);
  const std::vector<QRect> rows{image.rect()};
  WindowPresenter presenter;
  ASSERT_TRUE(presenter.put(*window.widget.windowHandle(), image, rows, {10, 10}));
  // Taken off the screen and put back: the server exposes it again, and Qt repaints it from
  // its backing store, which holds the background only.
  window.widget.hide();
  ASSERT_TRUE(vesk::testing::pumpUntil([&] { return !window.exposed(); }));
  // Off the screen the server takes the pixels and keeps none of them.
  EXPECT_TRUE(presenter.put(*window.widget.windowHandle(), image, rows, {10, 10}));
  window.widget.show();
  ASSERT_TRUE(vesk::testing::pumpUntil([&] { return window.exposed(); }));
  ASSERT_TRUE(vesk::testing::pumpUntil([&] { return onServer(window.widget).pixel(10, 10) == kBackground.rgb(); }));
  ASSERT_TRUE(presenter.put(*window.widget.windowHandle(), image, rows, {30, 20}));
  EXPECT_EQ(differingPixels(window.widget, image, rows, {30, 20}), 0);
  EXPECT_EQ(log.count(kRefused), 0u);
}

TEST(WindowPresenter, AWindowWhoseFirstPutIsRefusedIsLeftToQt) {
  vesk::testing::LogCapture log;
  WindowPresenter presenter;
  const QImage image = pattern({60, 10}, QImage::Format_ARGB32_Premultiplied);
  const std::vector<QRect> rows{image.rect()};
  {
    ShownWindow window;
    ASSERT_TRUE(vesk::testing::pumpUntil([&] { return window.exposed(); }));
    // Learned with nothing sent, then the window goes from the server behind Qt's back, so the
    // first put is refused.
    ASSERT_TRUE(presenter.put(*window.widget.windowHandle(), image, {}, {}));
    const auto id = static_cast<std::uint32_t>(window.widget.winId());
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    xcb_destroy_window(other, id);
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    xcb_disconnect(other);

    EXPECT_FALSE(presenter.put(*window.widget.windowHandle(), image, rows, {}));
    EXPECT_EQ(log.count(kRefused), 1u);
    // From then on the window's frames go through Qt, with nothing more sent or logged.
    EXPECT_FALSE(presenter.put(*window.widget.windowHandle(), image, rows, {}));
    EXPECT_EQ(log.count(kRefused), 1u);
  }
  // Another window is learned and checked anew.
  ShownWindow next;
  ASSERT_TRUE(vesk::testing::pumpUntil([&] { return next.exposed(); }));
  ASSERT_TRUE(vesk::testing::pumpUntil([&] { return onServer(next.widget).pixel(5, 5) == kBackground.rgb(); }));
  ASSERT_TRUE(presenter.put(*next.widget.windowHandle(), image, rows, {3, 4}));
  EXPECT_EQ(onServer(next.widget).pixel(3 + 59, 4 + 9), image.pixel(59, 9));
  EXPECT_EQ(log.count(kRefused), 1u);
}

}  // namespace
