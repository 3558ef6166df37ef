// The try-it ring's frames as the X server shows them through a knock's pulse, with the
// springs and under Reduce Motion (and, run again at twice the pixels, at 2x): the ring puts
// on screen only the pixels its rings cover now or covered in the frame before, so a ring that
// shrinks must leave nothing of its larger self behind; once the pulse has faded the screen
// shows exactly a frame of the faded ring drawn afresh, and no frame on the way had ink
// outside the ring at full pulse.
#include "X11Server.hpp"
#include "X11Frames.hpp"
#include "engine/EngineTestSupport.hpp"

#include <QApplication>
#include <QVariantAnimation>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "onboarding/OnboardingModel.hpp"
#include "onboarding/OnboardingView.hpp"
#include "onboarding/OnboardingWindowController.hpp"
#include "onboarding/TryItRing.hpp"
#include "onboarding/TryItStep.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;

const auto* const kX11 = ::testing::AddGlobalTestEnvironment(new testing::XvfbEnvironment);

class TryItRingLive : public testing::EngineTest, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    controller_.reset();
    EngineTest::TearDown();
  }

  std::unique_ptr<OnboardingWindowController> controller_;
};

// What the server shows of `w`, in its own pixels.
QImage serverPixels(QWidget* w) {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  QApplication::sync();
  const double scale = w->devicePixelRatioF();
  const QPoint at = w->mapToGlobal(QPoint(0, 0));
  return testing::screenPixels(QRect(static_cast<int>(std::lround(at.x() * scale)), static_cast<int>(std::lround(at.y() * scale)),
                                     static_cast<int>(std::ceil(w->width() * scale)),
                                     static_cast<int>(std::ceil(w->height() * scale))));
}

TEST_P(TryItRingLive, AKnocksPulseLeavesNothingBehindAndEndsOnAFreshFrame) {
  const bool reduce = GetParam();
  machine_.reduceMotion = reduce;
  writeMachine();
  setSensor("normal");
  makeEngine(true);
  engine_->setEnabled(true);
  controller_ = std::make_unique<OnboardingWindowController>(*settings_, engine_, OnboardingModel::Step::tryIt);
  controller_->present();
  QWidget* window = controller_->window();
  ASSERT_TRUE(testing::pumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 20s));
  auto* step = window->findChild<TryItStep*>(QStringLiteral("tryItStep"));
  ASSERT_NE(step, nullptr);
  auto* face = window->findChild<QWidget*>(QStringLiteral("tryItRingFace"));
  ASSERT_NE(face, nullptr);
  ASSERT_TRUE(testing::pumpUntil([&] { return controller_->model().isListening(); }, 20s));
  testing::pumpFor(500ms);

  const double dpr = face->devicePixelRatioF();
  const QColor surface = Theme::palette(Theme::appearanceOf(face)).controlBackground;
  const QWidget* ring = step->ring();
  const QPointF centre = QPointF(ring->width() / 2.0, ring->height() / 2.0) - QPointF(face->pos());
  // A frame of the ring at `look` drawn afresh over the whole square.
  auto fresh = [&](const TryItRingLook& look) {
    QImage image(serverPixels(face).size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(surface);
    TryItRingArtist().draw(image, centre, look, image.rect());
    return image.convertToFormat(QImage::Format_RGB32);
  };
  const QImage resting = fresh({0, 0, reduce});
  EXPECT_EQ(serverPixels(face), resting) << "before the knock";

  controller_->model().forceFelt(1);
  // Ink beyond the ring at full pulse would be a frame drawn in the wrong place.
  QImage emptyRing = resting;
  emptyRing.fill(surface);
  QImage sized(resting.size(), QImage::Format_ARGB32_Premultiplied);
  sized.setDevicePixelRatio(dpr);
  const QRect widest = TryItRingArtist::reach(sized, centre, {1, 0, reduce});
  int frames = 0, changedFrames = 0;
  const auto until = std::chrono::steady_clock::now() + 15s;
  // The model's pulse fades by a tenth a tick and stops moving once a step is under its
  // epsilon: at most ten epsilons above nothing.
  const double faded = 10 * OnboardingModel::pulseEpsilon + 1e-9;
  while (std::chrono::steady_clock::now() < until && controller_->model().pulse() > faded) {
    const QImage shown = serverPixels(face);
    ++frames;
    changedFrames += shown != resting ? 1 : 0;
    int outside = 0;
    for (int y = 0; y < shown.height(); ++y) {
      for (int x = 0; x < shown.width(); ++x) {
        if (!widest.contains(x, y) && shown.pixel(x, y) != emptyRing.pixel(x, y)) ++outside;
      }
    }
    EXPECT_EQ(outside, 0) << "frame " << frames;
    if (outside > 0) testing::keep(shown, "ring-frame-" + std::to_string(frames));
  }
  EXPECT_GT(changedFrames, 0) << "no frame showed the pulse";
  ASSERT_LE(controller_->model().pulse(), faded) << "the pulse did not fade";
  // The springs settle well within a second; a forced knock stays felt.
  testing::pumpFor(1s);
  const TryItRingLook rest{controller_->model().pulse(), controller_->model().feltRecently() ? 1.0 : 0.0, reduce};
  const QImage end = serverPixels(face);
  EXPECT_EQ(end, fresh(rest)) << "after " << frames << " frames";
  if (end != fresh(rest)) {
    testing::keep(end, "ring-end-shown");
    testing::keep(fresh(rest), "ring-end-expected");
  }
}

INSTANTIATE_TEST_SUITE_P(Motion, TryItRingLive, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "ReduceMotion" : "Springs"; });

}  // namespace
}  // namespace vesk
