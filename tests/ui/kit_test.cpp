// The shared look, checked on renderings where a constant shows, and through real input where
// it is about behaviour (clicks, wheel, slider moves).
#include "ColourContrast.hpp"
#include "QtTestApp.hpp"
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "TestFiles.hpp"
#include "platform/SystemLog.hpp"
#include "sim/SimMachine.hpp"
#include "ui/Card.hpp"
#include "ui/Motion.hpp"
#include "ui/Readout.hpp"
#include "ui/SliderRow.hpp"
#include "ui/Symbols.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"
#include "ui/VeskButton.hpp"
#include "ui/WindowPresenter.hpp"

namespace {

using namespace vesk;

const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new vesk::testing::QtTestApp);

// A widget rendered the way a Retina capture would be: device pixel ratio 2, over the window
// background of its appearance.
QImage renderAt2x(QWidget& w) {
  w.ensurePolished();
  if (QLayout* l = w.layout()) l->activate();
  QImage img(w.size() * 2, QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(2);
  img.fill(Theme::palette(Theme::appearanceOf(&w)).windowBackground);
  w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  return img;
}

// Saves a rendering for a person to look at when VESK_RENDER_DIR is set.
void keep(const QImage& img, const std::string& name) {
  if (const char* dir = std::getenv("VESK_RENDER_DIR")) {
    std::filesystem::create_directories(dir);
    img.save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
  }
}

// The colour at logical point (x, y) of a 2x rendering.
QColor at(const QImage& img, double x, double y) {
  return img.pixelColor(static_cast<int>(std::lround(x * 2)), static_cast<int>(std::lround(y * 2)));
}

bool near(const QColor& a, const QColor& b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string describe(const QColor& c) {
  return std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + "," +
         std::to_string(c.alpha());
}

// `top` at `opacity` over the opaque `bottom`.
QColor blend(const QColor& top, double opacity, const QColor& bottom) {
  auto mix = [&](double t, double b) { return static_cast<int>(std::lround((t * opacity + b * (1 - opacity)) * 255)); };
  return QColor(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()), mix(top.blueF(), bottom.blueF()));
}

// A window of one appearance holding `child` in a plain column, so a card has room for its
// shadow.
struct Host {
  explicit Host(Appearance a, int width = 320) {
    Theme::apply(&window, a);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(24, 24, 24, 24);
    window.resize(width, 10);
  }
  void add(QWidget* w) {
    window.layout()->addWidget(w);
    window.adjustSize();
    window.resize(std::max(window.width(), 320), window.sizeHint().height());
  }
  QWidget window;
};

TEST(Theme, PalettesHoldThePublicValuesOfEachAppearance) {
  const auto& light = Theme::palette(Appearance::light);
  const auto& dark = Theme::palette(Appearance::dark);
  EXPECT_EQ(light.windowBackground, QColor(0xEC, 0xEC, 0xEC));
  EXPECT_EQ(dark.windowBackground, QColor(0x32, 0x32, 0x32));
  EXPECT_EQ(light.controlBackground, QColor(0xFF, 0xFF, 0xFF));
  EXPECT_EQ(dark.controlBackground, QColor(0x1E, 0x1E, 0x1E));
  EXPECT_EQ(light.green, QColor(0x28, 0xCD, 0x41));
  EXPECT_EQ(dark.green, QColor(0x32, 0xD7, 0x4B));
  EXPECT_EQ(light.orange, QColor(0xFF, 0x95, 0x00));
  EXPECT_EQ(dark.orange, QColor(0xFF, 0x9F, 0x0A));
  EXPECT_EQ(light.red, QColor(0xFF, 0x3B, 0x30));
  EXPECT_EQ(dark.red, QColor(0xFF, 0x45, 0x3A));
  struct Alpha {
    QColor c;
    int rgb;
    double alpha;
  } alphas[] = {{light.label, 0, 0.85},   {light.secondary, 0, 0.50},  {light.tertiary, 0, 0.26},
                {dark.label, 255, 0.85},  {dark.secondary, 255, 0.55}, {dark.tertiary, 255, 0.25}};
  for (const Alpha& a : alphas) {
    EXPECT_EQ(a.c.red(), a.rgb);
    EXPECT_NEAR(a.c.alphaF(), a.alpha, 0.003);
  }
  EXPECT_EQ(Theme::primary(Appearance::light, 0.07).rgb() & 0xFFFFFF, 0u);
  EXPECT_NEAR(Theme::primary(Appearance::dark, 0.07).alphaF(), 0.07, 0.003);
  const QColor amber = Theme::veskAmber();
  EXPECT_NEAR(amber.redF(), 0.96, 0.002);
  EXPECT_NEAR(amber.greenF(), 0.65, 0.002);
  EXPECT_NEAR(amber.blueF(), 0.16, 0.002);
  EXPECT_EQ(&Theme::veskAmber(), &Theme::veskAmber());  // built once
}

TEST(Theme, UiFontIsInterInPixelSizes) {
  EXPECT_EQ(Theme::fontFamily(), "Inter");
  const QFont f = Theme::font(12, Theme::semibold);
  EXPECT_EQ(f.pixelSize(), 12);
  EXPECT_EQ(f.weight(), QFont::DemiBold);
  EXPECT_EQ(QFontInfo(f).family(), "Inter");
  // Live numbers keep their width as their digits change.
  const QFontMetricsF digits(Theme::font(13, Theme::medium, true));
  EXPECT_DOUBLE_EQ(digits.horizontalAdvance("0.111"), digits.horizontalAdvance("0.888"));
}

TEST(Theme, AppearanceComesFromTheNearestMarkedAncestorAndTheMachine) {
  QWidget outer;
  auto* inner = new QWidget(&outer);
  auto* leaf = new QWidget(inner);
  EXPECT_EQ(Theme::appearanceOf(leaf), Appearance::light);
  Theme::apply(&outer, Appearance::dark);
  EXPECT_EQ(Theme::appearanceOf(leaf), Appearance::dark);
  Theme::apply(inner, Appearance::light);
  EXPECT_EQ(Theme::appearanceOf(leaf), Appearance::light);
  EXPECT_EQ(Theme::appearanceOf(nullptr), Appearance::light);

  vesk::testing::TempDir dir;
  ::setenv("VESK_SIM_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(Theme::machineAppearance(), Appearance::light);
  EXPECT_FALSE(Theme::machineReduceMotion());
  platform::MachineState m;
  m.appearance = "dark";
  m.reduceMotion = true;
  ASSERT_TRUE(platform::writeMachine(m));
  EXPECT_EQ(Theme::machineAppearance(), Appearance::dark);
  EXPECT_TRUE(Theme::machineReduceMotion());
  ::unsetenv("VESK_SIM_DIR");
}

TEST(ThemedLabel, ShowsMarkupAsTypedAndFollowsTheAppearance) {
  QWidget window;
  Theme::apply(&window, Appearance::light);
  auto* label = new ThemedLabel(QStringLiteral("<b>x</b>"), Theme::font(11), Tone::secondary, &window);
  window.ensurePolished();
  label->ensurePolished();
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->palette().color(QPalette::WindowText), Theme::palette(Appearance::light).secondary);
  Theme::apply(&window, Appearance::dark);
  EXPECT_EQ(label->palette().color(QPalette::WindowText), Theme::palette(Appearance::dark).secondary);
  label->setTone(Tone::orange);
  EXPECT_EQ(label->palette().color(QPalette::WindowText), Theme::palette(Appearance::dark).orange);
}

// A wrapping label's height is laid out once for a text, font and width and then kept: asked
// again it answers without laying the text out, and every change its height depends on gives
// what a plain QLabel in the same state answers.
TEST(ThemedLabel, KeepsItsHeightForAWidthUntilWhatItDependsOnChanges) {
  const QString lorem = QStringLiteral("Two firm knocks on the palm rest. The ring lights up for each one Vesk hears.");
  ThemedLabel label(lorem, Theme::font(12), Tone::secondary);
  label.setWordWrap(true);
  QLabel plain(lorem);
  plain.setTextFormat(Qt::PlainText);
  plain.setFont(Theme::font(12));
  plain.setWordWrap(true);
  EXPECT_EQ(label.heightForWidth(200), plain.heightForWidth(200));
  const int laidOut = label.heightsLaidOut();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(label.heightForWidth(200), plain.heightForWidth(200));
  EXPECT_EQ(label.heightsLaidOut(), laidOut) << "asked again at the same width, the text was laid out again";

  struct Change {
    const char* what;
    std::function<void(QLabel&)> apply;
  };
  const std::vector<Change> changes = {
      {"text", [](QLabel& l) { l.setText(QStringLiteral("1 double-tap felt. Your action ran.")); }},
      {"longer text", [&](QLabel& l) { l.setText(lorem + QLatin1Char(' ') + lorem); }},
      {"font", [](QLabel& l) { l.setFont(Theme::font(17, Theme::semibold)); }},
      {"margins", [](QLabel& l) { l.setContentsMargins(24, 3, 24, 5); }},
      {"margin", [](QLabel& l) { l.setMargin(4); }},
      {"indent", [](QLabel& l) { l.setIndent(30); }},
      {"minimum height", [](QLabel& l) { l.setMinimumHeight(120); }},
      {"no wrap", [](QLabel& l) { l.setWordWrap(false); }},
      {"wrap", [](QLabel& l) { l.setWordWrap(true); }},
  };
  for (const Change& c : changes) {
    c.apply(label);
    c.apply(plain);
    for (int width : {200, 120, 200, 480}) {
      EXPECT_EQ(label.heightForWidth(width), plain.heightForWidth(width)) << "after the " << c.what << " changed, at " << width;
    }
  }
}

class ButtonTest : public ::testing::TestWithParam<Appearance> {};

TEST_P(ButtonTest, ProminentIsAmberAndDisabledIsFortyPercent) {
  const Appearance a = GetParam();
  const QColor bg = Theme::palette(a).windowBackground;
  Host host(a);
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  auto* prominent = new VeskButton(QStringLiteral("Use this"), VeskButtonStyle{.prominent = true});
  auto* disabled = new VeskButton(QStringLiteral("Use this"), VeskButtonStyle{.prominent = true});
  disabled->setEnabled(false);
  auto* plain = new VeskButton(QStringLiteral("Cancel"), VeskButtonStyle{.prominent = false});
  h->addWidget(prominent);
  h->addWidget(disabled);
  h->addWidget(plain);
  h->addStretch(1);
  host.add(row);
  const QImage img = renderAt2x(host.window);
  keep(img, std::string("buttons-") + (a == Appearance::dark ? "dark" : "light"));

  auto chromeProbe = [&](VeskButton* b) {
    // A point inside the chrome, in its left padding, clear of the text and the corner.
    const QRectF c = b->chromeRect();
    const QPoint origin = b->mapTo(&host.window, QPoint(0, 0));
    return at(img, origin.x() + c.left() + 6, origin.y() + c.center().y());
  };
  EXPECT_EQ(prominent->chromeRect().height(), 26);
  EXPECT_GE(prominent->height(), 40);
  const QColor amber = Theme::veskAmber();
  EXPECT_TRUE(near(chromeProbe(prominent), amber)) << describe(chromeProbe(prominent));
  EXPECT_TRUE(near(chromeProbe(disabled), blend(amber, 0.4, bg))) << describe(chromeProbe(disabled));
  EXPECT_TRUE(near(chromeProbe(plain), blend(Theme::palette(a).primaryBase, 0.07, bg))) << describe(chromeProbe(plain));
  // Outside the chrome, above it inside the 40 pt hit area, nothing is drawn.
  const QPoint o = prominent->mapTo(&host.window, QPoint(0, 0));
  EXPECT_TRUE(near(at(img, o.x() + prominent->width() / 2.0, o.y() + 3), bg));
  // The prominent label is white: some pixel of the text is near white.
  bool white = false;
  const QRectF c = prominent->chromeRect();
  for (double x = c.left() + 12; x < c.right() - 12 && !white; x += 0.5) {
    for (double y = c.top() + 8; y < c.bottom() - 8 && !white; y += 0.5) {
      const QColor p = at(img, o.x() + x, o.y() + y);
      white = p.red() > 240 && p.green() > 240 && p.blue() > 240;
    }
  }
  EXPECT_TRUE(white);
}

INSTANTIATE_TEST_SUITE_P(Appearances, ButtonTest, ::testing::Values(Appearance::light, Appearance::dark));

TEST(Button, AShortButtonTakesClicksAnywhereInItsFortyPointSquare) {
  QWidget window;
  Theme::apply(&window, Appearance::light);
  auto* b = new VeskButton(QStringLiteral("1"), VeskButtonStyle{}, &window);
  b->resize(b->sizeHint());
  b->move(50, 50);
  window.resize(200, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_LT(b->chromeRect().width(), 40);
  EXPECT_EQ(b->size(), QSize(40, 40));
  QSignalSpy clicks(b, &QAbstractButton::clicked);
  // The corners and edge midpoints of the 40 x 40 square, all outside the visible chrome.
  const QPoint inside[] = {{0, 0}, {39, 0}, {0, 39}, {39, 39}, {20, 0}, {20, 39}, {0, 20}, {39, 20}};
  for (const QPoint& p : inside) {
    ASSERT_FALSE(b->chromeRect().contains(p) && p.y() > 6 && p.y() < 33) << p.x() << "," << p.y();
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, p);
  }
  EXPECT_EQ(clicks.count(), 8);
  // Just outside the square the click goes to the window, not the button.
  for (const QPoint& p : {QPoint(49, 70), QPoint(90, 70), QPoint(70, 49), QPoint(70, 90)}) {
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, p);
  }
  EXPECT_EQ(clicks.count(), 8);
}

TEST(Button, PressScalesWithTheSpringOrTheShortEaseUnderReduceMotion) {
  vesk::testing::TempDir dir;
  ::setenv("VESK_SIM_DIR", dir.path().c_str(), 1);
  for (bool reduce : {false, true}) {
    platform::MachineState m;
    m.reduceMotion = reduce;
    ASSERT_TRUE(platform::writeMachine(m));
    QWidget window;
    auto* b = new VeskButton(QStringLiteral("Test"), VeskButtonStyle{}, &window);
    b->resize(b->sizeHint());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The animation lands exactly on its target, however late a loaded machine runs it.
    QTest::mousePress(b, Qt::LeftButton, Qt::NoModifier, QPoint(10, 20));
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(b->scale() - 0.96) < 1e-9; }, 20000)) << reduce;
    EXPECT_NEAR(b->scale(), 0.96, 1e-9) << reduce;
    QTest::mouseRelease(b, Qt::LeftButton, Qt::NoModifier, QPoint(10, 20));
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(b->scale() - 1.0) < 1e-9; }, 20000)) << reduce;
    EXPECT_NEAR(b->scale(), 1.0, 1e-9) << reduce;
  }
  ::unsetenv("VESK_SIM_DIR");
}

TEST(Motion, SpringsAndTheReducedEase) {
  EXPECT_EQ(standardSpring(), (Spring{0.28, 0.83, 0}));
  EXPECT_EQ(pressSpring(), (Spring{0.16, 0.85, 0}));
  for (const Spring* s : {&standardSpring(), &pressSpring()}) {
    EXPECT_EQ(springProgress(*s, 0), 0);
    // Underdamped: it passes the target once, then settles within 0.1 % by the duration.
    double peak = 0;
    for (double t = 0; t < 1; t += 0.001) peak = std::max(peak, springProgress(*s, t));
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(peak, 1.05);
    const double end = springDurationMs(*s) / 1000.0;
    EXPECT_NEAR(springProgress(*s, end), 1.0, 1e-3);
    const QEasingCurve curve = veskEasing(*s, false);
    EXPECT_EQ(curve.valueForProgress(0), 0);
    EXPECT_EQ(curve.valueForProgress(1), 1);
    EXPECT_NEAR(curve.valueForProgress(0.5), springProgress(*s, end / 2), 1e-9);
  }
  EXPECT_LT(springDurationMs(pressSpring()), springDurationMs(standardSpring()));

  const QEasingCurve reduced = veskEasing(standardSpring(), true);
  EXPECT_EQ(veskDurationMs(standardSpring(), true), 180);
  EXPECT_EQ(veskDurationMs(pressSpring(), true), 180);
  EXPECT_NEAR(reduced.valueForProgress(0.5), 0.5, 1e-3);
  // The cubic Bezier (0.42, 0, 0.58, 1) at x = 0.25 is about 0.129; it never overshoots.
  EXPECT_NEAR(reduced.valueForProgress(0.25), 0.129, 0.01);
  for (double x = 0; x <= 1; x += 0.01) EXPECT_LE(reduced.valueForProgress(x), 1.0 + 1e-9);

  QVariantAnimation anim;
  veskAnimation(anim, pressSpring(), true);
  EXPECT_EQ(anim.duration(), 180);
  veskAnimation(anim, pressSpring(), false);
  EXPECT_EQ(anim.duration(), springDurationMs(pressSpring()));
}

TEST(Motion, AnimatedValueReachesItsTargetExactly) {
  AnimatedValue v(1.0);
  QSignalSpy changes(&v, &AnimatedValue::valueChanged);
  v.animateTo(0.35, standardSpring(), false);
  EXPECT_TRUE(v.running());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !v.running(); }, 5000));
  EXPECT_EQ(v.value(), 0.35);
  EXPECT_GT(changes.count(), 1);
  v.set(2.0);
  EXPECT_EQ(v.value(), 2.0);
}

// A new target mid-flight, as the first-run ring's pulse gets one on every tick: the value
// goes on from where it is, with no step drawn at the call, and the movement to the new target
// takes the spring's whole time again, ending on it exactly. Retargeted on every frame, the
// value follows without ever stopping.
TEST(Motion, AnimatedValueRetargetedMidFlightGoesOnFromWhereItIs) {
  AnimatedValue v(0.0);
  v.animateTo(1.0, pressSpring(), false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return v.value() > 0.3; }, 5000));
  const double there = v.value();
  QSignalSpy changes(&v, &AnimatedValue::valueChanged);
  QElapsedTimer clock;
  clock.start();
  v.animateTo(-1.0, pressSpring(), false);
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(v.value(), there);
  EXPECT_TRUE(v.running());
  ASSERT_TRUE(QTest::qWaitFor([&] { return changes.count() > 0; }, 5000));
  // The first step starts from `there`, not from the old start or the new end: a spring
  // moves little in one frame.
  EXPECT_GT(v.value(), there - 0.5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !v.running(); }, 10000));
  EXPECT_EQ(v.value(), -1.0);
  EXPECT_GE(clock.elapsed(), springDurationMs(pressSpring()) - 20);

  // A target on every step of the way: the value keeps moving toward the newest.
  double target = 0;
  int steps = 0;
  QObject::connect(&v, &AnimatedValue::valueChanged, [&] {
    if (++steps > 20) return;
    target += 0.1;
    v.animateTo(target, pressSpring(), false);
  });
  v.animateTo(target += 0.1, pressSpring(), false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !v.running(); }, 10000));
  EXPECT_GT(steps, 20);
  EXPECT_DOUBLE_EQ(v.value(), target);
}

class CardTest : public ::testing::TestWithParam<Appearance> {};

TEST_P(CardTest, HeaderOnlyWithTitleOrCaptionAndNoGapWithout) {
  const Appearance a = GetParam();
  Host host(a, 360);
  auto* bare = new Card(std::nullopt, std::nullopt);
  auto* bareContent = new ThemedLabel(QStringLiteral("Only content"), Theme::font(12), Tone::primary);
  bare->addContent(bareContent);
  auto* captioned = new Card(std::nullopt, QStringLiteral("A caption only, wrapping over as many lines as it needs to."));
  captioned->addContent(new ThemedLabel(QStringLiteral("Content"), Theme::font(12), Tone::primary));
  auto* titled = new Card(QStringLiteral("Tap monitor"), QStringLiteral("Watch taps land."));
  auto* titledContent = new ThemedLabel(QStringLiteral("Content"), Theme::font(12), Tone::primary);
  titled->addContent(titledContent);
  host.add(bare);
  host.add(captioned);
  host.add(titled);
  const QImage img = renderAt2x(host.window);
  keep(img, std::string("cards-") + (a == Appearance::dark ? "dark" : "light"));

  EXPECT_EQ(bare->header(), nullptr);
  EXPECT_EQ(bareContent->geometry().top(), Card::padding);  // no gap above the content
  EXPECT_EQ(bareContent->geometry().left(), Card::padding);
  ASSERT_NE(captioned->header(), nullptr);
  EXPECT_EQ(captioned->titleLabel(), nullptr);
  ASSERT_NE(captioned->captionLabel(), nullptr);
  EXPECT_EQ(captioned->header()->geometry().top(), Card::padding);  // the caption takes the header's place
  EXPECT_EQ(titledContent->geometry().top(), titled->header()->geometry().bottom() + 1 + Card::spacing);
  EXPECT_EQ(titled->titleLabel()->font().weight(), QFont::DemiBold);

  // The surface is the control background; beyond the corner the window shows (with shadow).
  const QPoint o = bare->mapTo(&host.window, QPoint(0, 0));
  EXPECT_TRUE(near(at(img, o.x() + bare->width() / 2.0, o.y() + 4), Theme::palette(a).controlBackground));
  EXPECT_FALSE(near(at(img, o.x() + 1, o.y() + 1), Theme::palette(a).controlBackground, 1));
  if (a == Appearance::light) {
    // Below the card its shadow darkens the window a little.
    const QColor below = at(img, o.x() + bare->width() / 2.0, o.y() + bare->height() + 3);
    EXPECT_LT(below.red(), 0xEC);
    EXPECT_GT(below.red(), 0xEC - 40);
  }
}

INSTANTIATE_TEST_SUITE_P(Appearances, CardTest, ::testing::Values(Appearance::light, Appearance::dark));

TEST(Readout, ValueOverLabelInTheAccent) {
  QWidget window;
  Theme::apply(&window, Appearance::light);
  auto* r = new Readout(QStringLiteral("threshold, g"), QStringLiteral("0.032"), Tone::amber, &window);
  window.ensurePolished();
  r->ensurePolished();
  EXPECT_EQ(r->value(), "0.032");
  EXPECT_EQ(r->label(), "threshold, g");
  EXPECT_EQ(r->valueLabel()->palette().color(QPalette::WindowText), Theme::veskAmber());
  EXPECT_EQ(r->valueLabel()->font().pixelSize(), 13);
  EXPECT_EQ(r->labelLabel()->font().pixelSize(), 10);
  r->setValue(QStringLiteral("—"));
  EXPECT_EQ(r->value(), "—");
}

// Counts the layout passes a window's own layout makes.
struct LayoutPasses : QObject {
  int count = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::LayoutRequest) ++count;
    return false;
  }
};

// Delivers what is posted, and what that posts in turn: a layout request climbs a level a pass.
void settleLayouts() {
  for (int i = 0; i < 8; ++i) QCoreApplication::sendPostedEvents();
}

TEST(Readout, ANewValueOfTheSameSizeLaysNothingOutAndAWiderOneShowsWhole) {
  QWidget window;
  Theme::apply(&window, Appearance::light);
  auto* column = new QVBoxLayout(&window);
  auto* wrapped = new QLabel(QStringLiteral("A line long enough to wrap, laid out for its height at every pass."));
  wrapped->setWordWrap(true);
  column->addWidget(wrapped);
  auto* r = new Readout(QStringLiteral("sample rate"), QStringLiteral("796 Hz"), Tone::secondary);
  column->addWidget(r);
  window.resize(240, 200);
  window.show();
  settleLayouts();
  LayoutPasses passes;
  window.installEventFilter(&passes);

  for (const char* v : {"797 Hz", "795 Hz", "796 Hz"}) {
    r->setValue(QString::fromUtf8(v));
    settleLayouts();
    EXPECT_EQ(r->value(), QString::fromUtf8(v));
  }
  EXPECT_EQ(passes.count, 0);

  // A wider value asks for a new layout, and its label grows to the whole text, where it stood.
  const QPoint at = r->valueLabel()->pos();
  r->setValue(QStringLiteral("1000 Hz"));
  settleLayouts();
  EXPECT_GE(passes.count, 1);
  EXPECT_EQ(r->valueLabel()->pos(), at);
  EXPECT_GE(r->valueLabel()->width(), r->valueLabel()->sizeHint().width());
  EXPECT_EQ(r->valueLabel()->height(), r->valueLabel()->sizeHint().height());
  EXPECT_GE(r->width(), r->valueLabel()->width());
}

// A stored value the row reads and writes, counting the writes.
struct Stored {
  explicit Stored(double v) : value(v) {}
  double value;
  std::vector<double> writes;
  DoubleBinding binding() {
    return {[this] { return value; }, [this](double v) {
              value = v;
              writes.push_back(v);
            }};
  }
};

TEST(SliderRow, WithoutHelpTwoLinesWithHelpThree) {
  Host host(Appearance::light);
  Stored a(0.05), b(0.18);
  auto* two = new SliderRow(QStringLiteral("Sensitivity"), a.binding(), {0, 0.2}, 0.01, [] { return QStringLiteral("0.050"); },
                            std::nullopt);
  auto* three = new SliderRow(QStringLiteral("Typing gate"), b.binding(), {0, 0.5}, 0.01, [] { return QStringLiteral("180 ms"); },
                              QStringLiteral("How long taps are ignored after a key or a click."));
  host.add(two);
  host.add(three);
  const QImage img = renderAt2x(host.window);
  keep(img, "slider-rows-light");
  EXPECT_EQ(two->layout()->count(), 2);
  EXPECT_EQ(two->helpLabel(), nullptr);
  EXPECT_EQ(three->layout()->count(), 3);
  ASSERT_NE(three->helpLabel(), nullptr);
  EXPECT_GE(two->slider()->height(), SliderRow::sliderMinimumHeight);
  // Two lines: the row ends with the slider.
  EXPECT_EQ(two->height(), two->slider()->geometry().bottom() + 1);
  EXPECT_EQ(two->readoutLabel()->text(), "0.050");
  EXPECT_TRUE(a.writes.empty());
  EXPECT_TRUE(b.writes.empty());
}

// On a card the slider's track and knob are clearly visible in both appearances: at least
// 3:1 against the card, the contrast asked of a control's boundary.
TEST(SliderRow, TrackAndKnobStandOutFromTheCardInBothAppearances) {
  for (const Appearance a : {Appearance::light, Appearance::dark}) {
    SCOPED_TRACE(a == Appearance::dark ? "dark" : "light");
    Host host(a);
    Stored value(0.0);
    auto* card = new Card(QStringLiteral("Timing"), std::nullopt);
    auto* row = new SliderRow(QStringLiteral("Min gap between taps"), value.binding(), {0, 1}, 0.1,
                              [] { return QStringLiteral("100 ms"); }, std::nullopt);
    card->addContent(row);
    host.add(card);
    const QImage img = renderAt2x(host.window);
    keep(img, a == Appearance::dark ? "slider-on-card-dark" : "slider-on-card-light");
    const QColor cardColour = Theme::palette(a).controlBackground;
    QSlider* s = row->slider();
    const QPoint origin = s->mapTo(&host.window, QPoint(0, 0));
    const int y = (origin.y() + s->height() / 2) * 2;
    auto pixel = [&](int x) { return img.pixelColor((origin.x() + x) * 2, y); };
    // The knob sits at the left end; three quarters along is bare track.
    EXPECT_GE(vesk::testing::contrastRatio(pixel(s->width() * 3 / 4), cardColour), 3.0) << pixel(s->width() * 3 / 4).name().toStdString();
    double knob = 0;
    for (int x = 0; x < 24; ++x) knob = std::max(knob, vesk::testing::contrastRatio(pixel(x), cardColour));
    EXPECT_GE(knob, 3.0);
  }
}

TEST(SliderRow, NeverWritesOnItsOwnOnlyAUserMoveWrites) {
  Stored stored(0.120);  // outside the range the row offers
  int readouts = 0;
  QWidget window;
  auto* row = new SliderRow(QStringLiteral("Confirm window"), stored.binding(), {0.0, 0.1}, 0.005,
                            [&] {
                              ++readouts;
                              return QString::number(stored.value, 'f', 3);
                            },
                            std::nullopt, &window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  row->sync();
  row->sync();
  EXPECT_TRUE(stored.writes.empty()) << "showing or syncing the row must not store anything";
  EXPECT_EQ(stored.value, 0.120);
  EXPECT_EQ(row->slider()->value(), row->stepCount());  // shown at the end
  EXPECT_EQ(row->stepCount(), 20);

  // The user presses Home, then Right twice: the minimum, then whole steps.
  row->slider()->setFocus();
  QTest::keyClick(row->slider(), Qt::Key_Home);
  QTest::keyClick(row->slider(), Qt::Key_Right);
  QTest::keyClick(row->slider(), Qt::Key_Right);
  ASSERT_EQ(stored.writes.size(), 3u);
  EXPECT_EQ(stored.writes[0], 0.0);
  EXPECT_DOUBLE_EQ(stored.writes[1], 0.005);
  EXPECT_DOUBLE_EQ(stored.writes[2], 0.010);
  EXPECT_EQ(row->readoutLabel()->text(), "0.010");
  QTest::keyClick(row->slider(), Qt::Key_End);
  EXPECT_EQ(stored.writes.back(), 0.1);  // the end is the range's upper bound exactly

  // The model changes elsewhere: the row follows without writing.
  const std::size_t before = stored.writes.size();
  stored.value = 0.05;
  row->sync();
  EXPECT_EQ(row->slider()->value(), 10);
  EXPECT_EQ(stored.writes.size(), before);
}

TEST(SliderRow, TheWheelOverASliderIsLeftForThePageBehindFocusedOrNot) {
  Stored stored(0.05);
  QWidget page;
  auto* row = new SliderRow(QStringLiteral("Sensitivity"), stored.binding(), {0, 0.1}, 0.01, [] { return QString(); },
                            std::nullopt, &page);
  auto* other = new QLabel(QStringLiteral("elsewhere"), &page);
  other->setFocusPolicy(Qt::StrongFocus);
  other->move(0, 80);
  row->resize(200, 40);
  page.resize(240, 120);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  other->setFocus();
  // Whether the slider accepted the wheel: a real wheel that is not accepted goes on to the
  // parents, which is how the scrolling page gets it.
  auto wheel = [&] {
    const QPointF pos = row->slider()->rect().center();
    QWheelEvent e(pos, row->slider()->mapToGlobal(pos), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(row->slider(), &e);
    return e.isAccepted();
  };
  EXPECT_FALSE(wheel());
  EXPECT_TRUE(stored.writes.empty());
  EXPECT_EQ(row->slider()->value(), 5);
  EXPECT_FALSE(row->slider()->hasFocus()) << "the wheel must not focus the slider";
  EXPECT_EQ(row->slider()->focusPolicy(), Qt::StrongFocus);
  // Focused, as a click on its knob leaves it: still the page's.
  row->slider()->setFocus();
  ASSERT_TRUE(row->slider()->hasFocus());
  EXPECT_FALSE(wheel());
  EXPECT_TRUE(stored.writes.empty());
  EXPECT_EQ(row->slider()->value(), 5);
  // The arrow keys still move it.
  QTest::keyClick(row->slider(), Qt::Key_Right);
  EXPECT_EQ(stored.writes.size(), 1u);
}

TEST(Symbols, EveryNameTheWindowsUseIsDrawnAndAnUnknownOneLogsOnce) {
  const QStringList used = {"switch.2",           "keyboard",          "waveform.path.ecg",
                            "slider.horizontal.3", "hand.raised",       "exclamationmark.triangle",
                            "arrow.clockwise.circle.fill", "info.circle", "questionmark.circle",
                            "checkmark.circle.fill", "laptopcomputer",  "circle.grid.2x1.fill",
                            "checkmark"};
  QImage sheet(used.size() * 40 + 8, 48, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(Qt::white);
  QPainter sp(&sheet);
  int i = 0;
  for (const QString& name : used) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_TRUE(Symbols::known(name));
    const QImage img = Symbols::render(name, 24, Theme::veskAmber(), Theme::medium, 2.0);
    int inked = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) inked += qAlpha(img.pixel(x, y)) > 128 ? 1 : 0;
    EXPECT_GT(inked, 40);                          // something is drawn
    EXPECT_LT(inked, img.width() * img.height() * 3 / 4);  // and it is a shape, not a block
    Symbols::draw(sp, name, QRectF(8 + 40 * i, 8, 32, 32), Qt::black, Theme::regular);
    ++i;
  }
  sp.end();
  keep(sheet, "symbols");
  EXPECT_EQ(Symbols::names().size(), used.size());

  std::mutex m;
  std::vector<std::string> log;
  platform::setSystemLogHook([&](std::string_view line) {
    std::lock_guard lock(m);
    log.emplace_back(line);
  });
  const int before = Symbols::unknownNamesReported();
  QImage blank(24, 24, QImage::Format_ARGB32_Premultiplied);
  blank.fill(Qt::transparent);
  QPainter p(&blank);
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(Symbols::draw(p, QStringLiteral("no.such.symbol"), QRectF(0, 0, 24, 24), Qt::black));
  p.end();
  platform::setSystemLogHook({});
  EXPECT_EQ(blank, [] {
    QImage e(24, 24, QImage::Format_ARGB32_Premultiplied);
    e.fill(Qt::transparent);
    return e;
  }());
  EXPECT_EQ(Symbols::unknownNamesReported(), before + 1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("no.such.symbol"), std::string::npos);
}

// Without an X server there is nothing to send to: the caller is told, and flushes through Qt
// (window_presenter_x11_test.cpp has the server's side).
TEST(WindowPresenter, OffscreenItSendsNothingAndSaysSo) {
  QWidget window;
  window.resize(100, 40);
  window.show();
  ASSERT_TRUE(vesk::testing::pumpUntil([&] { return window.windowHandle() != nullptr && window.windowHandle()->isExposed(); }));
  QImage image(100, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::red);
  WindowPresenter presenter;
  const QRect rows[] = {image.rect()};
  EXPECT_FALSE(presenter.put(*window.windowHandle(), image, rows, {}));
}

}  // namespace
