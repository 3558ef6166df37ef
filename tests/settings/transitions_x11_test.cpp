// The Advanced page's two moving parts, watched frame by frame as the X server shows them:
// the experimental card's disclosure opening and closing, and the migration card going after
// "Got it", with the springs and under Reduce Motion. Each frame is held to the page at rest
// before and after: above the moving edge the rows are those of one state, below it those of
// the other moved by the edge's height, so a line squeezed, drawn over another or moved out
// of place, a page that jumps and a blank frame all show. Every frame is read twice over: a
// burst while the transition runs by itself, and the transition held and stepped through its
// own time, so that a busy machine that drops frames cannot skip the ones between.
#include "settings/X11TestSupport.hpp"
#include "X11Frames.hpp"

#include <QAbstractButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/AppSettings.hpp"
#include "settings/SettingsView.hpp"
#include "ui/Motion.hpp"
#include "ui/Theme.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;

const auto* const kX11 = ::testing::AddGlobalTestEnvironment(new testing::XvfbEnvironment);

// A row fits when no more than this many of its pixels differ (the disclosure's chevron turns
// while the detail moves).
constexpr int kRowSlack = 10;
// Rows at the moving edge that may fit neither state.
constexpr int kSeamRows = 3;

struct Frame {
  QImage image;
  int edge;  // the moving part's height when it was drawn
};

// The page column as the server shows it, short of its right margin, where the scroll bar
// lies over the page and follows the page's length as the content moves.
QImage pageFrame(QWidget* viewport) {
  return testing::liveFrame(viewport, QRect(0, 0, viewport->width() - 16, viewport->height()));
}

QVariantAnimation* transitionOf(QWidget* w) {
  return w->findChild<QVariantAnimation*>(QStringLiteral("transitionAnimation"));
}

bool running(QWidget* w) {
  QVariantAnimation* a = transitionOf(w);
  return a != nullptr && a->state() == QAbstractAnimation::Running;
}

// Frames while `moving` runs its transition by itself, and a few after it ends.
std::vector<Frame> burst(QWidget* viewport, QWidget* moving, const std::function<int()>& edge) {
  std::vector<Frame> frames;
  const auto until = std::chrono::steady_clock::now() + 10s;
  int after = 0;
  while (after < 3 && std::chrono::steady_clock::now() < until && frames.size() < 400) {
    if (!running(moving)) ++after;
    frames.push_back({pageFrame(viewport), edge()});
  }
  return frames;
}

// Frames at twenty points of the transition's own time, held there, then let run to its end.
std::vector<Frame> stepped(QWidget* viewport, QWidget* moving, const std::function<int()>& edge) {
  std::vector<Frame> frames;
  QVariantAnimation* a = transitionOf(moving);
  EXPECT_NE(a, nullptr);
  if (a == nullptr) return frames;
  a->pause();
  for (int i = 0; i <= 20; ++i) {
    a->setCurrentTime(a->duration() * i / 20);
    frames.push_back({pageFrame(viewport), edge()});
  }
  a->resume();
  testing::pumpUntil([&] { return !running(moving); }, 10s);
  frames.push_back({pageFrame(viewport), edge()});
  return frames;
}

struct Fit {
  int edge = -1;
  int misfits = INT_MAX;
};

// The edge height for which `frame` is `above` down to `top + edge` and `below` moved down by
// `edge` after it (from `from` on), searched near where the widgets had the edge.
// The frame may lag the widgets by a step, so every height is tried, the seed's neighbours first.
Fit fitFrame(const QImage& frame, const QImage& above, const QImage& below, int from, int top, int full, int seed) {
  Fit best;
  std::vector<int> order;
  for (int h = 0; h <= full; ++h) order.push_back(h);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return std::abs(a - seed) < std::abs(b - seed); });
  for (int h : order) {
    int misfits = 0;
    for (int r = from; r < frame.height() && misfits < best.misfits; ++r) {
      const bool fits = r < top + h ? testing::rowDifference(frame, r, above, r) <= kRowSlack
                                    : testing::rowDifference(frame, r, below, r - h) <= kRowSlack;
      misfits += fits ? 0 : 1;
    }
    if (misfits < best.misfits) best = {h, misfits};
    if (best.misfits == 0) break;
  }
  return best;
}

class TransitionFrames : public testing::X11SettingsTest, public ::testing::WithParamInterface<bool> {
 protected:
  void openAdvanced() {
    machine_.reduceMotion = GetParam();
    writeMachine();
    open(SettingsSection::advanced);
    ASSERT_EQ(Theme::machineReduceMotion(), GetParam());
    column_ = controller_->window()->findChild<QScrollArea*>(QStringLiteral("pageColumn"));
    ASSERT_NE(column_, nullptr);
    // Settled and drawn.
    testing::pumpFor(300ms);
  }

  QWidget* viewport() const { return column_->viewport(); }
  int topIn(QWidget* w) const { return w->mapTo(viewport(), QPoint(0, 0)).y(); }

  QScrollArea* column_ = nullptr;
};

// Opening and closing the disclosure with the page scrolled so that it stands in the middle
// of the column: the lines of the detail are revealed and covered by the moving edge whole and
// in their places, nothing above the edge moves, and what follows the card moves with the edge.
TEST_P(TransitionFrames, TheDisclosureCutsItsLinesAtTheMovingEdgeAndThePageStaysPut) {
  openAdvanced();
  auto* disclosure = controller_->window()->findChild<QAbstractButton*>(QStringLiteral("advanced.disclosure"));
  QWidget* detail = controller_->window()->findChild<QWidget*>(QStringLiteral("advanced.lapPairingDetail"));
  ASSERT_TRUE(disclosure && detail);
  QScrollBar* bar = column_->verticalScrollBar();
  bar->setValue(bar->value() + topIn(disclosure) - viewport()->height() * 2 / 5);
  testing::pumpFor(100ms);
  const int scrolled = bar->value();
  const QImage closed = pageFrame(viewport());
  const int top = topIn(disclosure) + disclosure->height();
  const int from = topIn(disclosure) - 40;  // the text above the disclosure too
  auto edge = [&] { return detail->isVisible() ? detail->height() : 0; };

  for (const bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "stepped through" : "running by itself");
    disclosure->click();
    std::vector<Frame> opening = hold ? stepped(viewport(), detail, edge) : burst(viewport(), detail, edge);
    testing::pumpUntil([&] { return !running(detail); }, 10s);
    testing::pumpFor(100ms);
    const QImage open = pageFrame(viewport());
    const int full = detail->height();
    ASSERT_GT(full, 100);
    EXPECT_EQ(bar->value(), scrolled) << "opening scrolled the page";
    disclosure->click();
    std::vector<Frame> closing = hold ? stepped(viewport(), detail, edge) : burst(viewport(), detail, edge);
    testing::pumpUntil([&] { return !running(detail) && !detail->isVisible(); }, 10s);
    EXPECT_EQ(bar->value(), scrolled) << "closing scrolled the page";

    int between = 0;
    for (const auto* frames : {&opening, &closing}) {
      for (std::size_t i = 0; i < frames->size(); ++i) {
        const Frame& f = (*frames)[i];
        const Fit fit = fitFrame(f.image, open, closed, from, top, full, f.edge);
        EXPECT_LE(fit.misfits, kSeamRows) << (frames == &opening ? "opening" : "closing") << " frame " << i << " at "
                                          << f.edge << " of " << full << " pt: its rows are neither state's";
        if (fit.edge > 4 && fit.edge < full - 4) ++between;
        if (fit.misfits > kSeamRows) {
          testing::keep(f.image, std::string("disclosure-frame-") + (GetParam() ? "reduced-" : "") + std::to_string(i));
        }
      }
    }
    // How many frames a burst catches part way depends on the machine; held, all twenty do.
    if (hold) {
      EXPECT_GE(between, 10) << "no frame showed the detail part way";
    }
  }
}

// "Got it" on the migration card: the card fades in its room while the room closes up and the
// cards below rise with it; no frame shows an empty room, and the cards below never jump.
TEST_P(TransitionFrames, GotItFadesTheMigrationCardAndTheCardsBelowRiseWithoutAGapOrAJump) {
  const std::vector<SettingsMigration::Note> notes{
      {"Gate window", "110 ms", "180 ms", "Below 150 ms the gate let typing through as taps."}};
  openAdvanced();
  QWidget* card = controller_->window()->findChild<QWidget*>(QStringLiteral("advanced.migrationCard"));
  ASSERT_NE(card, nullptr);
  QWidget* room = card->parentWidget();
  const QColor background = Theme::palette(Theme::appearanceOf(viewport())).windowBackground;
  auto edge = [&] { return room->isVisible() ? room->height() : 0; };

  for (const bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "stepped through" : "running by itself");
    settings_->setMigrationNotes({});
    testing::pumpUntil([&] { return !card->isVisible(); }, 10s);
    testing::pumpFor(100ms);
    const QImage after = pageFrame(viewport());
    settings_->setMigrationNotes(notes);
    testing::pumpUntil([&] { return card->isVisible() && !running(card); }, 10s);
    testing::pumpFor(100ms);
    const int top = topIn(room);
    const int full = room->height();
    ASSERT_GT(full, 100);

    auto* gotIt = card->findChild<QAbstractButton*>(QStringLiteral("advanced.migrationCard.gotIt"));
    ASSERT_NE(gotIt, nullptr);
    gotIt->click();
    const std::vector<Frame> frames = hold ? stepped(viewport(), card, edge) : burst(viewport(), card, edge);
    ASSERT_FALSE(card->isVisible());

    int between = 0;
    int last = full;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const Frame& f = frames[i];
      // Above the room and below it: the page after, the cards below moved down by the room left.
      Fit best;
      std::vector<int> order;
      for (int h = 0; h <= full; ++h) order.push_back(h);
      std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return std::abs(a - f.edge) < std::abs(b - f.edge); });
      for (int h : order) {
        int misfits = 0;
        for (int r = 0; r < f.image.height() && misfits < best.misfits; ++r) {
          if (r >= top && r < top + h) continue;
          const int from = r < top ? r : r - h;
          misfits += testing::rowDifference(f.image, r, after, from) <= kRowSlack ? 0 : 1;
        }
        if (misfits < best.misfits) best = {h, misfits};
        if (best.misfits == 0) break;
      }
      EXPECT_LE(best.misfits, kSeamRows) << "frame " << i << " at " << f.edge << " of " << full
                                         << " pt: the cards below are not where the room puts them";
      // A room of more than a few points left shows the card fading in it, never nothing: its
      // surface stands off the window background (by 19 levels at full opacity) about as
      // much as the room is still open.
      if (best.edge > 16) {
        EXPECT_GE(testing::inkAgainst(f.image, top, top + best.edge - 12, background), 16 * best.edge / full - 2)
            << "frame " << i << ": a blank room of " << best.edge << " pt";
      }
      if (best.edge > 4 && best.edge < full - 4) ++between;
      // Held at twenty points of its time, the room closes in steps; a burst's steps depend on
      // how fast the machine draws.
      if (hold) {
        EXPECT_LE(last - best.edge, full * 3 / 10) << "frame " << i << ": the cards below jumped";
        // At its first point the card still stands whole: nothing in it went at once.
        if (i == 0) {
          EXPECT_GE(best.edge, full - 4) << "the card shrank at once to " << best.edge << " of " << full;
        }
      }
      last = best.edge;
      if (best.misfits > kSeamRows) testing::keep(f.image, std::string("gotit-frame-") + std::to_string(i));
    }
    EXPECT_EQ(last, 0);
    if (hold) {
      EXPECT_GE(between, 6) << "no frame showed the room part way";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Motion, TransitionFrames, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ReduceMotion" : "Springs");
                         });

}  // namespace
}  // namespace vesk
