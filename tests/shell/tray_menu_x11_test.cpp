// The status item under a real system tray: a private Xvfb with trayer holding the tray, the
// delegate's icon embedded in it, and clicks sent through the server with xdotool. A left click
// on the icon opens the menu; the menu's status line, read back from the screen, is drawn in
// the label colour with the dot of its state's colour (not greyed like an item that cannot be
// chosen), in light and dark, and it stays an item nobody can choose.
#include "X11Server.hpp"
#include "shell/DelegateFixture.hpp"

#include "ColourContrast.hpp"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Process.hpp"
#include "sim/SimMachine.hpp"
#include "ui/Theme.hpp"

namespace vesk {
namespace {

const auto* const kX11 = ::testing::AddGlobalTestEnvironment(new testing::XvfbEnvironment);

class TrayMenuX11Test : public testing::DelegateFixture {
 protected:
  void SetUp() override {
    testing::DelegateFixture::SetUp();
    const auto trayer = testing::findTool("trayer");
    ASSERT_TRUE(trayer) << "trayer is missing; scripts/install-deps.sh installs it";
    std::string error;
    auto child = platform::ChildProcess::spawn(
        *trayer, {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24", "--SetDockType", "true"},
        platform::ChildProcess::Capture::standardError, &error);
    ASSERT_TRUE(child) << error;
    tray_.emplace(std::move(*child));
    ASSERT_TRUE(testing::pumpUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, std::chrono::seconds(30)))
        << "trayer took the system tray";
  }

  void TearDown() override {
    testing::DelegateFixture::TearDown();
    if (tray_) {
      tray_->terminate();
      tray_->wait([](std::string_view) {}, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    }
  }

  void machine(const std::string& appearance, bool accessibility) {
    platform::MachineState m;
    m.inputMonitoring = true;
    m.accessibility = accessibility;
    m.appearance = appearance;
    ASSERT_TRUE(platform::writeMachine(m));
  }

  void xdotool(const std::vector<std::string>& args) { testing::xdotool(args); }

  void pointAt(QPoint p) {
    if (QCursor::pos() == p) return;
    xdotool({"mousemove", "--sync", std::to_string(p.x()), std::to_string(p.y())});
  }

  // Whether the tray icon's own window is mapped and shown on the server: the tray embeds
  // and maps it a moment after it reports the icon's place.
  static bool iconExposed() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->inherits("QSystemTrayIconSys") && w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed())
        return true;
    }
    return false;
  }

  std::optional<platform::ChildProcess> tray_;
};

// What the screen shows of one line of the menu: its background (the colour most of it has),
// its dot (the pixel of the first mark from the left that stands furthest from the
// background) and its text (the pixel right of the dot that stands furthest from it).
struct LineColours {
  QColor background, dot, text;
};

int distance(const QColor& a, const QColor& b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

LineColours readLine(const QImage& line) {
  std::map<QRgb, int> counts;
  for (int y = 0; y < line.height(); ++y)
    for (int x = 0; x < line.width(); ++x) ++counts[line.pixel(x, y)];
  LineColours c;
  c.background = QColor::fromRgb(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                                   return a.second < b.second;
                                 })->first);
  auto marked = [&](int x) {
    for (int y = 0; y < line.height(); ++y)
      if (distance(line.pixelColor(x, y), c.background) > 8) return true;
    return false;
  };
  int x = 0;
  while (x < line.width() && !marked(x)) ++x;
  const int dotFrom = x;
  while (x < line.width() && marked(x)) ++x;
  const int dotTo = x;  // the dot's columns; the text starts after a gap
  auto furthest = [&](int from, int to) {
    QColor best = c.background;
    for (int y = 0; y < line.height(); ++y)
      for (int i = from; i < to; ++i)
        if (distance(line.pixelColor(i, y), c.background) > distance(best, c.background)) best = line.pixelColor(i, y);
    return best;
  };
  c.dot = furthest(dotFrom, dotTo);
  c.text = furthest(dotTo, line.width());
  return c;
}

QColor over(const QColor& top, const QColor& under) {
  const double a = top.alphaF();
  return QColor::fromRgbF(float(top.redF() * a + under.redF() * (1 - a)), float(top.greenF() * a + under.greenF() * (1 - a)),
                          float(top.blueF() * a + under.blueF() * (1 - a)));
}

TEST_F(TrayMenuX11Test, ALeftClickOpensTheMenuWithTheStatusLineInItsColours) {
  struct Case {
    const char* appearance;
    bool enabled;
    bool accessibility;
    const char* status;
    Tone dot;
  };
  const Case cases[] = {
      {"light", true, true, "Listening", Tone::green},
      {"dark", true, true, "Listening", Tone::green},
      {"light", false, true, "Off", Tone::tertiary},
      {"dark", true, false, "Needs Accessibility", Tone::orange},
  };
  for (const Case& k : cases) {
    const std::string what = std::string(k.appearance) + " " + k.status;
    SCOPED_TRACE(what);
    machine(k.appearance, k.accessibility);
    AppDelegate& d = make(false, false, {}, [&](AppSettings& s) {
      s.setOnboardingCompleted(true);
      s.setEnabled(k.enabled);
    });
    ASSERT_NE(d.statusItem(), nullptr) << "a tray is there, so the item is";
    ASSERT_TRUE(testing::pumpUntil([&] { return d.statusItem()->geometry().isValid() && !d.statusItem()->geometry().isEmpty(); }))
        << "the icon is embedded in the tray";
    ASSERT_TRUE(testing::pumpUntil([&] { return d.statusLine()->text() == QString::fromUtf8(k.status); }))
        << d.statusLine()->text().toStdString();
    const Appearance look = std::string(k.appearance) == "dark" ? Appearance::dark : Appearance::light;
    // A missing permission opens the first-run window half a second after launch; a window
    // coming up closes an open menu, so it comes up first.
    if (!k.accessibility) {
      ASSERT_TRUE(testing::pumpUntil([&] { return d.onboardingWindow() && d.onboardingWindow()->window()->isVisible(); }));
    }

    ASSERT_TRUE(testing::pumpUntil([&] { return iconExposed(); }, std::chrono::seconds(20)));
    // The click goes to whatever window the server has under the pointer, which is this icon's
    // only once the tray has taken it in; a click the icon never got is sent again.
    std::vector<QSystemTrayIcon::ActivationReason> heard;
    const auto listening = QObject::connect(d.statusItem(), &QSystemTrayIcon::activated,
                                            [&](QSystemTrayIcon::ActivationReason why) { heard.push_back(why); });
    for (int tries = 0; tries < 5 && heard.empty(); ++tries) {
      pointAt(d.statusItem()->geometry().center());
      xdotool({"click", "1"});
      testing::pumpUntil([&] { return !heard.empty(); }, std::chrono::seconds(2));
    }
    QObject::disconnect(listening);
    ASSERT_EQ(heard, std::vector<QSystemTrayIcon::ActivationReason>{QSystemTrayIcon::Trigger}) << "the icon got a left click";
    QMenu* menu = d.menu();
    ASSERT_TRUE(testing::pumpUntil([&] { return menu->isVisible(); })) << "a left click opens the menu";
    testing::pumpFor(std::chrono::milliseconds(200));  // drawn and on the server

    // The status line as the server shows it, inside the menu's frame (the line runs to the
    // menu's edges, where the frame shows through it).
    const QRect line = QRect(menu->mapToGlobal(menu->actionGeometry(d.statusLine()).topLeft()),
                             menu->actionGeometry(d.statusLine()).size())
                           .adjusted(3, 2, -3, -1);
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, line.x(), line.y(), line.width(), line.height()).toImage();
    const LineColours seen = readLine(shot.convertToFormat(QImage::Format_RGB32));
    const QColor label = over(Theme::color(Tone::primary, look), seen.background);
    const QColor dot = over(Theme::color(k.dot, look), seen.background);
    RecordProperty("text_contrast_" + std::string(k.appearance) + "_" + k.status,
                   QString::number(testing::contrastRatio(seen.text, seen.background), 'f', 2).toStdString());
    EXPECT_LE(distance(seen.text, label), 12) << "text " << seen.text.name().toStdString() << ", the label colour "
                                              << label.name().toStdString() << " on " << seen.background.name().toStdString();
    EXPECT_LE(distance(seen.dot, dot), 12) << "dot " << seen.dot.name().toStdString() << ", expected "
                                           << dot.name().toStdString();
    EXPECT_GE(testing::contrastRatio(seen.text, seen.background), 7.0);

    // Nobody can choose it: the pointer over it highlights nothing, a click leaves the menu open.
    pointAt(line.center());
    testing::pumpFor(std::chrono::milliseconds(150));
    EXPECT_NE(menu->activeAction(), d.statusLine());
    xdotool({"click", "1"});
    testing::pumpFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(menu->isVisible()) << "a click on the status line closes nothing";
    const QImage again =
        QGuiApplication::primaryScreen()->grabWindow(0, line.x(), line.y(), line.width(), line.height()).toImage();
    EXPECT_EQ(readLine(again.convertToFormat(QImage::Format_RGB32)).background, seen.background) << "not highlighted";

    xdotool({"key", "Escape"});
    ASSERT_TRUE(testing::pumpUntil([&] { return !menu->isVisible(); }));
    testing::DelegateFixture::TearDown();  // this case's delegate and engine; the tray stays
  }
}

}  // namespace
}  // namespace vesk
