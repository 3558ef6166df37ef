// The try-it step's changes watched frame by frame as the X server shows them, with the
// springs and under Reduce Motion: a knock cross-fades the title from "Double-tap your
// MacBook" to "Felt it" (no frame without a title, some frames with both) while the status
// line shortens and the action card below stays where it was; when Vesk starts listening the
// Relaunch button fades and folds away, the action card rises with it and the window's bottom
// follows, so no frame shows a band of nothing above the footer or a jump.
#include "X11Server.hpp"
#include "X11Frames.hpp"
#include "engine/EngineTestSupport.hpp"

#include <QApplication>
#include <QVariantAnimation>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "engine/AppSettings.hpp"
#include "onboarding/OnboardingModel.hpp"
#include "onboarding/OnboardingPrimaryButton.hpp"
#include "onboarding/OnboardingView.hpp"
#include "onboarding/OnboardingWindowController.hpp"
#include "onboarding/TryItStep.hpp"
#include "ui/Card.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"
#include "ui/VeskButton.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;

const auto* const kX11 = ::testing::AddGlobalTestEnvironment(new testing::XvfbEnvironment);

constexpr int kRowSlack = 10;

bool transitionsRunning(QWidget* root) {
  for (auto* a : root->findChildren<QVariantAnimation*>(QStringLiteral("transitionAnimation"))) {
    if (a->state() == QAbstractAnimation::Running) return true;
  }
  return false;
}

// Pixels of `image` in `area` whose colour is at least `by` from `colour`, as a mask.
std::vector<bool> inked(const QImage& image, const QRect& area, QColor colour, int by) {
  std::vector<bool> mask;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      mask.push_back(std::max({std::abs(c.red() - colour.red()), std::abs(c.green() - colour.green()),
                               std::abs(c.blue() - colour.blue())}) >= by);
    }
  }
  return mask;
}

class TryItFrames : public testing::EngineTest, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    controller_.reset();
    EngineTest::TearDown();
  }

  // The first-run window on its last step over a real engine, whose sensor is there (Vesk
  // listens) or absent.
  void openTryIt(bool listening) {
    machine_.reduceMotion = GetParam();
    writeMachine();
    setSensor(listening ? "normal" : "absent");
    makeEngine(true);
    engine_->setEnabled(true);
    controller_ = std::make_unique<OnboardingWindowController>(*settings_, engine_, OnboardingModel::Step::tryIt);
    controller_->present();
    window_ = controller_->window();
    ASSERT_TRUE(testing::pumpUntil([&] { return window_->windowHandle() && window_->windowHandle()->isExposed(); }, 20s));
    step_ = window_->findChild<TryItStep*>(QStringLiteral("tryItStep"));
    ASSERT_NE(step_, nullptr);
    ASSERT_TRUE(testing::pumpUntil([&] { return controller_->model().isListening() == listening; }, 20s));
    settle();
  }

  void settle() {
    testing::pumpUntil([&] {
      return !transitionsRunning(window_) && !controller_->view()->heightMoving() && !step_->titleFading();
    }, 10s);
    testing::pumpFor(150ms);
  }

  // Frames of the whole window until `done`, and a few after.
  std::vector<QImage> burst(const std::function<bool()>& done) {
    std::vector<QImage> frames;
    int after = 0;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (after < 3 && std::chrono::steady_clock::now() < until && frames.size() < 400) {
      if (done()) ++after;
      frames.push_back(testing::liveFrame(window_));
    }
    return frames;
  }

  QRect in(QWidget* w) const { return QRect(w->mapTo(window_, QPoint(0, 0)), w->size()); }

  std::unique_ptr<OnboardingWindowController> controller_;
  QWidget* window_ = nullptr;
  TryItStep* step_ = nullptr;
};

TEST_P(TryItFrames, AKnockCrossFadesTheTitleAndNothingBelowMoves) {
  openTryIt(true);
  const QRect title = in(step_->title());
  const QRect card = in(step_->actionCard());
  const QImage before = testing::liveFrame(window_);
  const QColor surface = Theme::palette(Theme::appearanceOf(window_)).controlBackground;
  // The title's paints through Qt while it fades: its frames go to the server past them.
  struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      count += event->type() == QEvent::Paint ? 1 : 0;
      return false;
    }
  } paints;
  step_->title()->installEventFilter(&paints);
  controller_->model().forceFelt(1);
  int during = 0;  // frames caught while the titles crossed
  const std::vector<QImage> frames = burst([&] {
    const bool done = !step_->titleFading();
    during += done ? 0 : 1;
    return done;
  });
  step_->title()->removeEventFilter(&paints);
  const QImage after = frames.back();
  ASSERT_EQ(step_->title()->text(), QStringLiteral("Felt it"));

  // The pixels only the old title inks, and those only the new one inks.
  const std::vector<bool> was = inked(before, title, surface, 80), now = inked(after, title, surface, 80);
  int both = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::vector<bool> seen = inked(frames[i], title, surface, 40);
    int old = 0, fresh = 0, any = 0;
    for (std::size_t k = 0; k < seen.size(); ++k) {
      any += seen[k] ? 1 : 0;
      if (seen[k] && was[k] && !now[k]) ++old;
      if (seen[k] && now[k] && !was[k]) ++fresh;
    }
    EXPECT_GT(any, 20) << "frame " << i << " shows no title";
    if (old > 20 && fresh > 20) ++both;
    // The action card below the status line, row for row where it was.
    int moved = 0;
    for (int r = card.top(); r <= card.bottom(); ++r) moved += testing::rowDifference(frames[i], r, before, r) > kRowSlack ? 1 : 0;
    EXPECT_LE(moved, 0) << "frame " << i << ": the action card moved";
    if (any <= 20 || moved > 0) testing::keep(frames[i], "knock-frame-" + std::to_string(i));
  }
  // A machine too busy to draw a few frames in the crossing cannot show it; one that did must.
  if (during >= 5) {
    EXPECT_GE(both, 1) << "no frame showed the two titles crossing over, in " << during << " frames of it";
    // The new text's own repaint, and the plain label's at the end.
    EXPECT_LE(paints.count, 3) << "the title was repainted through Qt " << paints.count << " times in " << during << " frames of its fade";
  }
  RecordProperty("frames", int(frames.size()));
}

TEST_P(TryItFrames, ListeningFoldsTheRelaunchAwayAndTheWindowFollowsWithoutABandOrAJump) {
  openTryIt(false);
  ASSERT_TRUE(step_->relaunchButton()->isVisible());
  const QRect card = in(step_->actionCard());
  const int doneTop = in(controller_->view()->doneButton()).top();
  const int heightBefore = window_->height();
  const int gap = doneTop - card.bottom();
  const QImage before = testing::liveFrame(window_);
  // The sensor appears; the engine's watchdog finds it.
  setSensor("normal");
  std::vector<QImage> frames;
  int after = 0, during = 0;
  bool stepped = false;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (after < 3 && std::chrono::steady_clock::now() < until && frames.size() < 2000) {
    // Until the change starts there is nothing to keep.
    if (step_->relaunchButton()->isVisible() && !transitionsRunning(window_)) {
      testing::pumpFor(5ms);
      continue;
    }
    if (!step_->relaunchButton()->isVisible() && !transitionsRunning(window_) && !controller_->view()->heightMoving()) ++after;
    during += transitionsRunning(window_) ? 1 : 0;
    frames.push_back(testing::liveFrame(window_));
    // Once the fold is under way, held at twenty points of its own time as well, so that a
    // busy machine that drops frames cannot skip the ones between.
    QWidget* row = step_->relaunchButton()->parentWidget();
    auto* fold = row->findChild<QVariantAnimation*>(QStringLiteral("transitionAnimation"));
    if (!stepped && fold != nullptr && fold->state() == QAbstractAnimation::Running) {
      stepped = true;
      fold->pause();
      for (int k = 0; k <= 20; ++k) {
        fold->setCurrentTime(fold->duration() * k / 20);
        frames.push_back(testing::liveFrame(window_));
      }
      fold->resume();
    }
  }
  ASSERT_FALSE(step_->relaunchButton()->isVisible());
  const int fold = heightBefore - window_->height();
  ASSERT_GT(fold, 20) << "the window kept the not-listening height";
  EXPECT_EQ(window_->height(), controller_->view()->fittedHeight());

  int between = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const QImage& f = frames[i];
    // Where the action card is: its rows from before, raised by d.
    int best = -1, bestMisfits = INT_MAX;
    for (int d = 0; d <= fold + 2; ++d) {
      int misfits = 0;
      for (int r = card.top(); r <= card.bottom() && misfits < bestMisfits; ++r) {
        misfits += testing::rowDifference(f, r - d, before, r) > kRowSlack ? 1 : 0;
      }
      if (misfits < bestMisfits) {
        best = d;
        bestMisfits = misfits;
      }
    }
    EXPECT_LE(bestMisfits, 2) << "frame " << i << ": the action card is not whole anywhere";
    // The footer, found by its rows, follows: the room between the card and the footer stays
    // what it was. (Read from the frame itself: under load the server may still show the
    // frame before the widgets' latest step.)
    const QRect done = in(controller_->view()->doneButton());
    int footer = -1, footerMisfits = INT_MAX;
    for (int y = doneTop - fold - 4; y <= doneTop + 4; ++y) {
      int misfits = 0;
      for (int r = 0; r < done.height() && misfits < footerMisfits; ++r) {
        misfits += testing::rowDifference(f, y + r, before, doneTop + r) > kRowSlack ? 1 : 0;
      }
      if (misfits < footerMisfits) {
        footer = y;
        footerMisfits = misfits;
      }
    }
    EXPECT_LE(footerMisfits, 2) << "frame " << i << ": no footer drawn whole";
    const int room = footer - (card.bottom() - best);
    EXPECT_LE(std::abs(room - gap), 4) << "frame " << i << ": " << room << " pt between the card and the footer, not " << gap;
    if (best > 2 && best < fold - 2) ++between;
    if (bestMisfits > 2 || std::abs(room - gap) > 4) testing::keep(f, "listening-frame-" + std::to_string(i));
  }
  RecordProperty("frames", int(frames.size()));
  RecordProperty("between", between);
  EXPECT_TRUE(stepped);
  EXPECT_GE(between, 6) << "no frame showed the card part way up, in " << frames.size() << " frames";
}

INSTANTIATE_TEST_SUITE_P(Motion, TryItFrames, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ReduceMotion" : "Springs");
                         });

}  // namespace
}  // namespace vesk
