// The tap monitor drawn from a real engine on the simulated machine: knocks while typing, a
// knock after it, and the pixels that say so, in both appearances; and the idle overlay.
#include "engine/EngineTestSupport.hpp"

#include <QImage>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "settings/monitor/GatePill.hpp"
#include "settings/monitor/MonitorStore.hpp"
#include "settings/monitor/TapMonitorView.hpp"
#include "settings/monitor/TraceView.hpp"
#include "ui/Card.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"

namespace vesk {
namespace {

const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new testing::QtEnvironment);

constexpr int kWidth = 480;

// The tap monitor in a card of a window of one appearance, rendered at a device pixel ratio of
// 2 over the window background.
struct Rendering {
  QImage image;
  QPoint traceOrigin;  // the trace's top left in the window, points
};

Rendering render(QWidget& window, MonitorStore& store, const std::shared_ptr<Engine>& engine, bool armed, Appearance a,
                 TapMonitorView** out) {
  Theme::apply(&window, a);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(20, 20, 20, 20);
  auto* card = new Card(QStringLiteral("Tap monitor"), std::nullopt);
  auto* view = new TapMonitorView(engine, armed, store);
  card->addContent(view);
  column->addWidget(card);
  window.resize(kWidth + 2 * 20 + 2 * Card::padding, 10);
  window.resize(window.width(), window.sizeHint().height());
  window.ensurePolished();
  column->activate();
  card->layout()->activate();
  view->layout()->activate();
  QImage img(window.size() * 2, QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(2);
  img.fill(Theme::palette(a).windowBackground);
  window.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  *out = view;
  return {img, view->trace()->mapTo(&window, QPoint(0, 0))};
}

void keep(const QImage& img, const std::string& name) {
  if (const char* dir = std::getenv("VESK_RENDER_DIR")) {
    std::filesystem::create_directories(dir);
    img.save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
  }
}

QColor at(const Rendering& r, double x, double y) {
  return r.image.pixelColor(static_cast<int>(std::lround((r.traceOrigin.x() + x) * 2)),
                            static_cast<int>(std::lround((r.traceOrigin.y() + y) * 2)));
}

// How far a colour leans to amber: red over blue.
int warmth(const QColor& c) { return c.red() - c.blue(); }
int luminance(const QColor& c) { return (c.red() * 3 + c.green() * 6 + c.blue()) / 10; }

std::string describe(const QColor& c) {
  return std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue());
}

using TapMonitorViewTest = testing::EngineTest;

TEST_F(TapMonitorViewTest, KnocksWhileTypingAndAfterItShowOnTheTrace) {
  Engine& e = makeEngine();
  // A wide gate keeps the test about drawing, not about how late a loaded machine delivers keys.
  DetectorConfig config = settings_->config();
  config.gateWindowNs = 600'000'000;
  settings_->setConfig(config);
  e.setEnabled(true);
  ASSERT_TRUE(testing::pumpUntil([&] { return e.status() == EngineStatus::running(); }));
  ASSERT_TRUE(platform::hid::ensureControlSocket());
  ASSERT_TRUE(letTheDetectorSettle());

  // Keys for 0.6 s with a double knock among them, then, once the gate has closed, another.
  // The first knock waits until the engine shows the gate open, however late the keys arrive.
  ASSERT_EQ(sim({"type", "keys=10", "interval_ms=60"}), 0);
  ASSERT_TRUE(testing::pumpUntil([&] {
    const MonitorSnapshot s = e.snapshot();
    return std::any_of(s.gateSpans.begin(), s.gateSpans.end(),
                       [&](const GateSpan& span) { return span.lower <= s.nowNs && s.nowNs + 300'000'000 < span.upper; });
  }));
  ASSERT_EQ(sim({"tap"}), 0);
  ASSERT_TRUE(testing::pumpUntil([&] {
    const MonitorSnapshot s = e.snapshot();
    return !s.gateSpans.empty() && s.gateSpans.back().upper < s.nowNs;
  }));
  ASSERT_EQ(sim({"tap"}), 0);
  ASSERT_TRUE(testing::pumpUntil([&] { return e.triggerCount() >= 1; }));
  testing::pumpFor(std::chrono::milliseconds(150));

  MonitorStore store([] { return 60.0; });
  store.start(engine_);
  store.stop();
  const MonitorSnapshot s = store.trace().frame();
  const std::int64_t windowStart = s.nowNs - TraceView::windowNs;
  auto x = [&](std::int64_t t) { return kWidth * static_cast<double>(t - windowStart) / 3.5e9; };

  // The newest counted onset, and the newest suppressed one that lies well inside a gate span
  // (the keys' times are when they reached the program, so an onset they suppressed may come
  // a little before its span).
  const OnsetEvent* counted = nullptr;
  const OnsetEvent* suppressed = nullptr;
  for (const OnsetEvent& o : s.onsets) {
    if (o.tNs < windowStart) continue;
    if (!o.suppressedByGate) counted = &o;
    bool inside = false;
    for (const GateSpan& g : s.gateSpans) inside = inside || (x(o.tNs) > x(g.lower) + 10 && x(o.tNs) < x(g.upper) - 10);
    if (o.suppressedByGate && inside) suppressed = &o;
  }
  ASSERT_NE(counted, nullptr);
  ASSERT_NE(suppressed, nullptr);
  ASSERT_FALSE(s.triggers.empty());
  ASSERT_GE(s.triggers.back(), windowStart);
  ASSERT_FALSE(s.gateSpans.empty());
  const GateSpan& span = s.gateSpans.back();

  for (Appearance a : {Appearance::light, Appearance::dark}) {
    const std::string name = a == Appearance::dark ? "dark" : "light";
    SCOPED_TRACE(name);
    QWidget window;
    TapMonitorView* view = nullptr;
    const Rendering r = render(window, store, engine_, true, a, &view);
    keep(r.image, "tap-monitor-" + name);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->trace()->width(), kWidth);
    const double H = TraceView::height;

    // A spot 6 pt to one side of x that no other bar covers.
    auto besideOf = [&](double x0) {
      for (double dx : {6.0, -6.0, 9.0, -9.0}) {
        bool clear = true;
        for (const OnsetEvent& o : s.onsets) clear = clear && std::abs(x(o.tNs) - (x0 + dx)) > 2.5;
        if (clear) return x0 + dx;
      }
      return x0 + 6;
    };

    // The counted onset: an amber bar standing on the bottom edge, as strong as its fade.
    const double xc = x(counted->tNs);
    const double fade = 1 - static_cast<double>(s.nowNs - counted->tNs) / 3.5e9;
    const QColor bar = at(r, xc, H - 2);
    const QColor barSide = at(r, besideOf(xc), H - 2);
    EXPECT_GT(warmth(bar), warmth(barSide) + 100 * fade) << describe(bar) << " fade " << fade;
    EXPECT_GT(bar.red(), bar.green());
    EXPECT_GT(bar.green(), bar.blue());

    // The suppressed onset: a grey bar, no warmer than the wash it stands in, darker (light)
    // or lighter (dark) than beside it.
    const double xs = x(suppressed->tNs);
    const QColor grey = at(r, xs, H - 2);
    const QColor beside = at(r, besideOf(xs), H - 2);
    EXPECT_LT(warmth(grey), warmth(bar) - 40) << describe(grey);
    EXPECT_LT(warmth(grey), warmth(beside)) << describe(grey) << " beside " << describe(beside);
    if (a == Appearance::light) {
      EXPECT_LT(luminance(grey), luminance(beside) - 4) << describe(grey) << " beside " << describe(beside);
    } else {
      EXPECT_GT(luminance(grey), luminance(beside) + 4) << describe(grey) << " beside " << describe(beside);
    }

    // The gate span: an amber wash over the full height, seen near the top where nothing else
    // is drawn; outside it the plate is neutral.
    const double xg = (x(std::max(span.lower, windowStart)) + x(std::min(span.upper, s.nowNs))) / 2;
    const QColor wash = at(r, xg, 14);
    // A neutral spot at the same height: outside every span, clear of bars, bands and the pill.
    const QRect pillArea(view->pill()->mapTo(view, QPoint(0, 0)) - view->trace()->mapTo(view, QPoint(0, 0)),
                         view->pill()->size());
    double xOutside = -1;
    for (double cand = 6; cand < kWidth - 6 && xOutside < 0; cand += 3) {
      bool clear = !pillArea.adjusted(-4, -4, 4, 4).contains(QPoint(static_cast<int>(cand), 14));
      for (const GateSpan& g : s.gateSpans) clear = clear && !(cand > x(g.lower) - 4 && cand < x(g.upper) + 4);
      for (const OnsetEvent& o : s.onsets) clear = clear && std::abs(x(o.tNs) - cand) > 6;
      for (std::int64_t t : s.triggers) clear = clear && std::abs(x(t) - cand) > 6;
      if (clear) xOutside = cand;
    }
    ASSERT_GT(xOutside, 0);
    const QColor plain = at(r, xOutside, 14);
    EXPECT_GT(warmth(wash), warmth(plain) + 15) << describe(wash) << " vs " << describe(plain);
    EXPECT_LT(std::abs(warmth(plain)), 6) << describe(plain);

    // The trigger: a band over the full height with a dot at its top.
    const double xt = x(s.triggers.back());
    const QColor band = at(r, xt, H / 2);
    const QColor dot = at(r, xt, 6.5);
    EXPECT_GT(warmth(band), warmth(plain) + 25) << describe(band);
    EXPECT_GT(warmth(dot), 120) << describe(dot);

    // The pill says the gate is open again.
    EXPECT_TRUE(view->pill()->isVisibleTo(view));
    EXPECT_FALSE(view->idleOverlay()->isVisibleTo(view));
    EXPECT_EQ(view->pill()->text(), "LISTENING");
  }
}

TEST_F(TapMonitorViewTest, WithDetectionOffTheIdleOverlayCoversTheTraceAndTheLegendStays) {
  makeEngine();
  MonitorStore store([] { return 60.0; });
  store.start(engine_);
  store.stop();
  for (Appearance a : {Appearance::light, Appearance::dark}) {
    const std::string name = a == Appearance::dark ? "dark" : "light";
    QWidget window;
    TapMonitorView* view = nullptr;
    const Rendering r = render(window, store, engine_, false, a, &view);
    keep(r.image, "tap-monitor-off-" + name);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->idleOverlay()->isVisibleTo(view));
    EXPECT_FALSE(view->pill()->isVisibleTo(view));
    EXPECT_EQ(view->idleOverlay()->geometry(), view->trace()->geometry());
    auto* title = view->findChild<QLabel*>(QStringLiteral("idleTitle"));
    auto* hint = view->findChild<QLabel*>(QStringLiteral("idleHint"));
    ASSERT_NE(title, nullptr);
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(title->text(), "Detection is off");
    EXPECT_EQ(hint->text(), "Turn it on above to watch taps land.");
    EXPECT_TRUE(view->legend()->isVisibleTo(view));
    QStringList legend;
    for (auto* l : view->legend()->findChildren<QLabel*>()) legend << l->text();
    EXPECT_EQ(legend, (QStringList{"tap", "ignored while typing", "typing pause", "trigger level", "3.5 s · √g"}));
    // Text is drawn in the middle of the overlay: some pixel there is far from the veil.
    // The overlay lies exactly over the trace, so its coordinates are the trace's.
    ASSERT_EQ(title->parentWidget(), view->idleOverlay());
    const QRect t = title->geometry();
    int strongest = 0;
    const int veil = luminance(at(r, 4, 4));
    for (int y = t.top(); y <= t.bottom(); ++y)
      for (int x0 = t.left(); x0 <= t.right(); ++x0) strongest = std::max(strongest, std::abs(luminance(at(r, x0, y)) - veil));
    EXPECT_GT(strongest, 100);
    // Switching detection on shows the pill instead.
    view->setArmed(true);
    EXPECT_FALSE(view->idleOverlay()->isVisibleTo(view));
    EXPECT_TRUE(view->pill()->isVisibleTo(view));
  }
}

}  // namespace
}  // namespace vesk
