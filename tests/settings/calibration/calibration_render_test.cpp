// The Calibration page and the calibration sheet's states rendered light and dark, as a Retina
// capture would be, with the few pixels that carry meaning checked. With VESK_RENDER_DIR set,
// the images are also written there as PNG for a person to look at.
#include "engine/EngineTestSupport.hpp"

#include <QDialog>
#include <QImage>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "settings/PanelModel.hpp"
#include "settings/SettingsSection.hpp"
#include "settings/SettingsView.hpp"
#include "settings/SettingsWindowController.hpp"
#include "settings/calibration/CalibrationView.hpp"
#include "ui/Theme.hpp"
#include "ui/VeskButton.hpp"

namespace vesk {
namespace {

// Puts real widgets on screen with made-up configurations and tap data, lets the event loop run
// until they settle, then paints them into an image and samples single pixels. The fixture builds
// the tap data and the sheet, capture paints, at maps a widget's point into the image, and keep
// writes the image out on request. Widgets need the application that this environment sets up, so
// it is registered during static initialisation, before any test runs. A state has to be reached
// and its animations given time before capture, or the sampled pixel may belong to a transition.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new testing::QtEnvironment);

constexpr std::int64_t ms = 1'000'000;
using Phase = CalibrationSheetModel::Phase;

QImage capture(QWidget* w) {
  // A top-level widget is first fitted to its size hint, so the height a test gave it need not be
  // the height of the image. Child widgets keep the size their layout gave them.
  if (w->isWindow()) w->adjustSize();
  QImage image(w->size() * 2, QImage::Format_ARGB32_Premultiplied);
  // The image has twice as many pixels each way, and this ratio makes render paint in logical
  // coordinates over all of it. Without it the widget would fill only the top left quarter.
  image.setDevicePixelRatio(2);
  image.fill(Qt::transparent);
  w->render(&image);
  return image;
}

void keep(const QImage& image, const std::string& name) {
  const char* dir = std::getenv("VESK_RENDER_DIR");
  // Unset and empty both mean no files, so the pixel checks run the same way without a directory.
  if (!dir || !*dir) return;
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(image.save(QString::fromStdString((std::filesystem::path(dir) / (name + ".png")).string())));
}

// The colour at a widget's point, in the capture of `root`.
QColor at(const QImage& image, QWidget* root, QWidget* w, QPointF local) {
  // Rounded to a whole logical point before doubling, so logical (60, 6) in the root reads image
  // pixel (120, 12). The root must be the widget the image was captured from.
  const QPoint p = (w->mapTo(root, local.toPoint()) * 2);
  return image.pixelColor(p);
}

// Each channel may be up to 11 off, which leaves room for blending at the sampled point.
bool nearAmber(const QColor& c) {
  const QColor& a = Theme::veskAmber();
  return std::abs(c.red() - a.red()) < 12 && std::abs(c.green() - a.green()) < 12 && std::abs(c.blue() - a.blue()) < 12;
}

const char* lookName(Appearance look) { return look == Appearance::dark ? "dark" : "light"; }

class CalibrationRenderTest : public testing::EngineTest {
 protected:
  // Ten double taps of rising strength, their taps 5 ms further apart each time.
  static CalibrationProgress taps(double weakest, double step, std::vector<double> rings, int gapFromMs = 150) {
    // Taps 2i and 2i + 1 form pair i in both lists, which must stay equally long. Pairs start a
    // second apart: with the default gap the first is at 0 and 150 ms, the last at 9000 and 9195
    // ms. With 0.07 and 0.004 the strengths rise in steps of 0.002 from 0.070 to 0.108.
    CalibrationProgress p;
    for (int i = 0; i < 10; ++i) {
      p.onsetTimesNs.push_back(i * 1000 * ms);
      p.onsetTimesNs.push_back(i * 1000 * ms + (gapFromMs + 5 * i) * ms);
      p.strengths.push_back(weakest + step * i);
      p.strengths.push_back(weakest + step * i + step / 2);
    }
    p.noiseFloor = 0.002;
    p.ringRatios = std::move(rings);
    return p;
  }

  // A sheet as the settings window puts it up: a frameless window-modal dialog over a window
  // in `look`, fed `progress` at engine time `nowNs`.
  struct Sheet {
    std::unique_ptr<QWidget> window;
    QDialog* dialog = nullptr;
    CalibrationView* view = nullptr;
    CalibrationView* operator->() const { return view; }
  };
  // The default clock reads 100 s, long after the last tap that taps() produces, at about 9 s.
  Sheet sheet(Appearance look, std::optional<CalibrationProgress> progress, std::int64_t nowNs = 100'000 * ms) {
    Sheet s;
    s.window = std::make_unique<QWidget>();
    Theme::apply(s.window.get(), look);
    s.window->resize(640, 600);
    s.window->show();
    s.dialog = new QDialog(s.window.get(), Qt::Dialog | Qt::FramelessWindowHint);
    s.dialog->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(s.dialog);
    // Without margins the view fills the dialog to its edges, so the capture holds no border of
    // the layout's own.
    layout->setContentsMargins(0, 0, 0, 0);
    s.view = new CalibrationView(engine_, [] {});
    // The progress and the clock are both replaced before the dialog is shown. The clock then
    // stands still, so the time since the last tap is the same however long a test pumps events.
    if (progress) s.view->setProgressForTesting([p = *progress] { return p; });
    s.view->setClockForTesting([nowNs] { return nowNs; });
    layout->addWidget(s.view);
    s.dialog->show();
    return s;
  }
};

TEST_F(CalibrationRenderTest, Page) {
  for (Appearance look : {Appearance::light, Appearance::dark}) {
    makeEngine();
    DetectorConfig stored = DetectorConfig::defaults();
    stored.gateWindowNs = 120 * ms;
    settings_->setConfig(stored);
    PanelModel panel;
    panel.setSection(SettingsSection::calibration);
    SettingsView::Options options;
    options.dark = look == Appearance::dark;
    SettingsView view(*settings_, engine_, panel, options);
    Theme::apply(&view, look);
    view.resize(SettingsView::contentWidth, 760);
    view.show();
    testing::pumpFor(std::chrono::milliseconds(400));
    QWidget* page = view.page(SettingsSection::calibration);
    auto* calibrate = page->findChild<VeskButton*>(QStringLiteral("calibration.calibrate"));
    ASSERT_NE(calibrate, nullptr);
    QImage image = capture(&view);
    keep(image, std::string("calibration-page-uncalibrated-") + lookName(look));
    keep(capture(page), std::string("calibration-page-uncalibrated-cards-") + lookName(look));
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("calibration.gateWarning"))->isHidden());
    // Prominent while uncalibrated: amber under the button's text line's left end.
    const QRectF chrome = calibrate->chromeRect();
    // Sampled 4 points in from the left edge at half height, to hit the button's fill and miss its
    // text.
    EXPECT_TRUE(nearAmber(at(image, &view, calibrate, chrome.topLeft() + QPointF(4, chrome.height() / 2))))
        << lookName(look);

    stored.calibratedThreshold = 0.041;
    stored.sensitivity = 1.2;
    stored.gateWindowNs = 180 * ms;
    settings_->setConfig(stored);
    testing::pumpFor(std::chrono::milliseconds(400));
    image = capture(&view);
    keep(image, std::string("calibration-page-calibrated-") + lookName(look));
    // The same point of the same button must lose its amber once a calibrated threshold is stored.
    EXPECT_FALSE(nearAmber(at(image, &view, calibrate, chrome.topLeft() + QPointF(4, chrome.height() / 2))));
  }
}

TEST_F(CalibrationRenderTest, SheetStates) {
  makeEngine();
  for (Appearance look : {Appearance::light, Appearance::dark}) {
    const std::string suffix = std::string("-") + lookName(look);
    {
      // Four gestures in, two taps ignored, the sensor off.
      CalibrationProgress p = taps(0.07, 0.004, {});
      // Eight taps are four whole pairs; both lists are cut alike to keep times and strengths
      // matched.
      p.onsetTimesNs.resize(8);
      p.strengths.resize(8);
      p.suppressed = 2;
      auto v = sheet(look, p);
      ASSERT_TRUE(testing::pumpUntil([&] { return v->model().gestures.size() == 4; }));
      testing::pumpFor(std::chrono::milliseconds(600));
      const QImage image = capture(v.dialog);
      keep(image, "calibration-sheet-collecting" + suffix);
      QWidget* dots = v->findChild<QWidget*>(QStringLiteral("calibration.dots"));
      // The dots are 18 points apart and each is sampled 6 points in, so the fourth is read at x =
      // 60 and the fifth at x = 78.
      EXPECT_TRUE(nearAmber(at(image, v.dialog, dots, QPointF(3 * 18 + 6, 6))));   // the fourth
      EXPECT_FALSE(nearAmber(at(image, v.dialog, dots, QPointF(4 * 18 + 6, 6))));  // the fifth
    }
    {
      auto v = sheet(look, taps(0.07, 0.004, {0.18, 0.22, 0.25}));
      ASSERT_TRUE(testing::pumpUntil([&] { return v->phase() == Phase::review; }));
      testing::pumpFor(std::chrono::milliseconds(900));
      keep(capture(v.dialog), "calibration-sheet-review" + suffix);
      // Prints the place, size and hinted height of each visible named widget, relative to the
      // view, for working on the layout. Nothing is checked here.
      if (std::getenv("VESK_DEBUG_LAYOUT")) {
        for (QWidget* c : v.view->findChildren<QWidget*>()) {
          if (c->isVisible() && !c->objectName().isEmpty()) {
            const QRect g(c->mapTo(v.view, QPoint(0, 0)), c->size());
            std::printf("%s %d %d %d %d hint %d\n", c->objectName().toStdString().c_str(), g.x(), g.y(), g.width(), g.height(), c->sizeHint().height());
          }
        }
      }
    }
    {
      // Sensitivity away from 1, a short margin, a ringing surface and slow pairs.
      DetectorConfig stored = settings_->config();
      stored.sensitivity = 1.25;
      settings_->setConfig(stored);
      // Gaps run from 260 to 305 ms, slow enough for the inter-tap result to be clamped, and the
      // weakest tap is only 0.03 against a noise floor of 0.002.
      auto v = sheet(look, taps(0.03, 0.012, {0.6, 0.7, 0.65}, 260));
      ASSERT_TRUE(testing::pumpUntil([&] { return v->phase() == Phase::review; }));
      testing::pumpFor(std::chrono::milliseconds(900));
      EXPECT_TRUE(v->model().warned(1.25));
      EXPECT_TRUE(v->model().result->interTapClamped);
      keep(capture(v.dialog), "calibration-sheet-review-warned" + suffix);
      // The settings outlive this block, so the sensitivity goes back to 1; otherwise the later
      // sheets, and the whole dark round, would run with 1.25.
      stored.sensitivity = 1;
      settings_->setConfig(stored);
    }
    {
      CalibrationProgress p = taps(0.07, 0.004, {});
      // Only the strengths are zeroed. All ten pairs keep their times, so the sheet has a full set
      // of taps and still ends in the failed phase.
      std::fill(p.strengths.begin(), p.strengths.end(), 0.0);
      auto v = sheet(look, p);
      ASSERT_TRUE(testing::pumpUntil([&] { return v->phase() == Phase::failed; }));
      testing::pumpFor(std::chrono::milliseconds(300));
      keep(capture(v.dialog), "calibration-sheet-failed" + suffix);
    }
  }
}

// The sheet the real window puts up, in the machine's appearance.
TEST_F(CalibrationRenderTest, RealWindowSheet) {
  for (Appearance look : {Appearance::light, Appearance::dark}) {
    machine_.appearance = look == Appearance::dark ? "dark" : "light";
    // The appearance has to be written out before the engine and the controller are built for this
    // round.
    writeMachine();
    makeEngine();
    SettingsWindowController controller(*settings_, engine_);
    controller.present(true);
    QDialog* dialog = controller.view()->calibrationSheet();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(testing::pumpUntil([&] { return dialog->isVisible(); }));
    testing::pumpFor(std::chrono::milliseconds(300));
    const QImage image = capture(dialog);
    keep(image, std::string("calibration-sheet-in-window-") + lookName(look));
    keep(capture(controller.window()), std::string("calibration-window-behind-sheet-") + lookName(look));
    // Image pixel (4, 4) is logical point (2, 2). The image starts out transparent, so an exact
    // match also shows that the sheet paints its own background right into the corner.
    const QColor corner = image.pixelColor(4, 4);
    EXPECT_EQ(corner, Theme::palette(look).windowBackground) << corner.name().toStdString();
    controller.window()->close();
  }
}

}  // namespace
}  // namespace vesk
