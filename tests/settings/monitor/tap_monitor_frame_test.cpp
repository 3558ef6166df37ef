// The tap monitor's frame as pixels, held to the renderings kept in tests/data/monitor: the
// strip chart with a full 3.5 s snapshot (noise, three knocks, one of them held back by the
// typing gate, a gate span and a trigger), the pill either way and the legend, in both appearances and at
// one and two pixels a point. How the frame is drawn may change; what it shows may not, beyond
// a few levels where an antialiased edge is rounded differently.
//
// VESK_WRITE_MONITOR_FRAMES=DIR writes the renderings of this build there instead.
#include "engine/EngineTestSupport.hpp"

#include <QImage>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "settings/monitor/MonitorStore.hpp"
#include "settings/monitor/TapMonitorView.hpp"
#include "settings/monitor/TraceView.hpp"
#include "ui/Theme.hpp"

namespace vesk {
namespace {

const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new testing::QtEnvironment);

// The monitor's width on the settings window's General page.
constexpr int kWidth = 412;

MonitorSnapshot fullSnapshot() {
  MonitorSnapshot s;
  s.nowNs = 20'000'000'000;
  s.bucketNs = MonitorSnapshot::bucketWidthNs;
  s.startNs = s.nowNs - MonitorSnapshot::spanNs;
  s.envelope.resize(MonitorSnapshot::bucketCount);
  for (int i = 0; i < MonitorSnapshot::bucketCount; ++i) {
    s.envelope[static_cast<std::size_t>(i)] = static_cast<float>(0.004 + 0.002 * std::sin(i * 1.7) * std::sin(i * 0.31));
  }
  const auto bucketAt = [&](std::int64_t t) { return static_cast<std::size_t>((t - s.startNs) / s.bucketNs); };
  const auto knock = [&](std::int64_t t, float g) {
    for (int k = 0; k < 6; ++k) s.envelope[bucketAt(t) + static_cast<std::size_t>(k)] = g * std::exp(-0.6f * static_cast<float>(k));
  };
  const std::int64_t typed = s.nowNs - 2'600'000'000, first = s.nowNs - 1'200'000'000, second = s.nowNs - 950'000'000;
  knock(typed, 0.05f);
  knock(first, 0.09f);
  knock(second, 0.07f);
  s.onsets = {{typed, 0.05, true}, {first, 0.09, false}, {second, 0.07, false}};
  s.triggers = {second + 160'000'000};
  s.gateSpans = {{typed - 300'000'000, typed + 250'000'000}};
  s.threshold = 0.03;
  s.noiseFloor = 0.004;
  return s;
}

struct Case {
  Appearance appearance;
  double dpr;
  bool paused = false;  // the pill says the typing gate holds detection off
  std::string name() const {
    return std::string("monitor-") + (appearance == Appearance::dark ? "dark" : "light") + "-" +
           std::to_string(static_cast<int>(dpr)) + "x" + (paused ? "-paused" : "");
  }
};

// The monitor on the card's surface, as the settings window shows it.
QImage renderMonitor(const Case& c) {
  MonitorStore store;
  store.trace().setScale(0.09);
  store.trace().setFrame(fullSnapshot());
  store.numbers().setGateActive(c.paused);
  QWidget window;
  Theme::apply(&window, c.appearance);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  auto* view = new TapMonitorView(nullptr, true, store);
  column->addWidget(view);
  window.resize(kWidth, window.sizeHint().height());
  window.ensurePolished();
  column->activate();
  QImage img((QSizeF(view->size()) * c.dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(c.dpr);
  img.fill(Theme::palette(c.appearance).controlBackground);
  view->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  return img.convertToFormat(QImage::Format_RGB32);
}

class TapMonitorFrame : public ::testing::TestWithParam<Case> {};

TEST_P(TapMonitorFrame, ShowsWhatTheKeptRenderingShows) {
  const Case c = GetParam();
  const QImage now = renderMonitor(c);
  if (const char* dir = std::getenv("VESK_WRITE_MONITOR_FRAMES")) {
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(now.save(QString::fromStdString(std::string(dir) + "/" + c.name() + ".png")));
    GTEST_SKIP() << "wrote " << c.name();
  }
  const std::string path =
      (std::filesystem::path(VESK_TEST_DATA_DIR) / "monitor" / c.name()).string() + ".png";
  const QImage kept = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(kept.isNull()) << path;
  ASSERT_EQ(kept.size(), now.size());
  int worst = 0;
  long differing = 0;
  QPoint worstAt;
  for (int y = 0; y < now.height(); ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(now.constScanLine(y));
    const auto* b = reinterpret_cast<const QRgb*>(kept.constScanLine(y));
    for (int x = 0; x < now.width(); ++x) {
      const int d = std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                              std::abs(qBlue(a[x]) - qBlue(b[x]))});
      if (d > 0) ++differing;
      if (d > worst) {
        worst = d;
        worstAt = QPoint(x, y);
      }
    }
  }
  EXPECT_LE(worst, 3) << "at " << worstAt.x() << "," << worstAt.y() << " of " << c.name();
  // Rounding differs on edges only: a small share of the pixels at most.
  EXPECT_LT(differing, now.width() * now.height() / 20) << c.name();
  std::printf("%s: %ld of %d pixels differ, by %d levels at most\n", c.name().c_str(), differing,
              now.width() * now.height(), worst);
}

INSTANTIATE_TEST_SUITE_P(Appearances, TapMonitorFrame,
                         ::testing::Values(Case{Appearance::light, 1}, Case{Appearance::dark, 1},
                                           Case{Appearance::light, 2}, Case{Appearance::dark, 2},
                                           Case{Appearance::light, 1, true}, Case{Appearance::dark, 2, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string n = info.param.name();
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

}  // namespace
}  // namespace vesk
