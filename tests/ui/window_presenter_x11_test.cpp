// Presenting straight to the X server, read back from the server: every rectangle put lands
// where it was sent, pixel for pixel, whether it spans the image or has to be packed, and
// nothing else on the window changes; what the window cannot take is refused with nothing
// sent; a window made anew is learned anew.
#include "X11Server.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <vector>

#include "QtTestApp.hpp"
#include "ui/WindowPresenter.hpp"

namespace {

using namespace vesk;

const auto* const kX11 = ::testing::AddGlobalTestEnvironment(new vesk::testing::XvfbEnvironment);

const QColor kBackground(30, 60, 90);

// A plain top-level window of one colour, shown and exposed.
struct ShownWindow {
  QWidget widget;
  ShownWindow() {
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

    const QImage shown = onServer(window.widget);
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
    EXPECT_EQ(differing, 0);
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
