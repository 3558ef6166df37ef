// Switching an action card's kind on a real X server: the card as the server shows it, read
// back at every turn of the event loop from the click on, always has a section's text between
// the kind picker and the footer, for each switch, with springs and under Reduce Motion. A
// fade-in after an instant removal leaves that band empty for a frame.
#include "settings/X11TestSupport.hpp"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QVariantAnimation>

#include <algorithm>
#include <string>
#include <vector>

#include "emit/VeskAction.hpp"
#include "settings/actions/ActionCard.hpp"
#include "settings/actions/SegmentedPicker.hpp"
#include "ui/Theme.hpp"

namespace vesk {
namespace {

const auto* const kX11 = ::testing::AddGlobalTestEnvironment(new testing::XvfbEnvironment);

class KindSwitchX11Test : public testing::X11SettingsTest {};

TEST_F(KindSwitchX11Test, TheCardNeverShowsAFrameWithoutASection) {
  shortcutsTool("printf 'Lights\\n'");
  for (const bool reduce : {false, true}) {
    SCOPED_TRACE(reduce ? "Reduce Motion" : "springs");
    machine_.reduceMotion = reduce;
    writeMachine();
    open(SettingsSection::actions);
    auto* c = controller_->window()->findChild<ActionCard*>(QStringLiteral("actionCard.2"));
    ASSERT_NE(c, nullptr);
    auto* footer = c->findChild<QWidget*>(QStringLiteral("actionFooter"));
    ASSERT_NE(footer, nullptr);
    const QColor surface = Theme::palette(Appearance::light).controlBackground;
    // How much text the server shows in the band between the kind picker and the footer: the
    // sum over its pixels of how far each is from the card's surface, which a fade scales.
    auto ink = [&] {
      const int top = c->kindPicker()->geometry().bottom() + 1;
      const int bottom = footer->geometry().top() - 1;
      if (bottom <= top) return 0L;
      const QPoint at = c->mapToGlobal(QPoint(0, top));
      const QImage image =
          QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), c->width(), bottom - top + 1).toImage();
      long n = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          const QColor p = image.pixelColor(x, y);
          const int d = std::max({std::abs(p.red() - surface.red()), std::abs(p.green() - surface.green()),
                                  std::abs(p.blue() - surface.blue())});
          n += d;
        }
      }
      return n;
    };
    // No picture of a section fading out, and no transition running (a fade keeps its
    // animation on the widget between runs).
    auto atRest = [&] {
      const auto animations = c->findChildren<QVariantAnimation*>();
      return c->findChild<QWidget*>(QStringLiteral("crossFadeGhost")) == nullptr &&
             std::none_of(animations.begin(), animations.end(),
                          [](const QVariantAnimation* a) { return a->state() != QAbstractAnimation::Stopped; });
    };
    ASSERT_TRUE(testing::pumpUntil(atRest));
    testing::pumpFor(std::chrono::milliseconds(200));  // painted and on the server
    const auto& kinds = VeskAction::allKinds();
    for (const VeskAction::Kind kind : {VeskAction::Kind::shortcut, VeskAction::Kind::none, VeskAction::Kind::hotkey}) {
      SCOPED_TRACE(static_cast<int>(kind));
      const long before = ink();
      ASSERT_GT(before, 10000);
      clickOn(c->kindPicker()->segment(static_cast<int>(std::find(kinds.begin(), kinds.end(), kind) - kinds.begin())));
      ASSERT_TRUE(testing::pumpUntil([&] { return settings_->bindings()[2].kind() == kind; }));
      std::vector<long> seen{ink()};
      ASSERT_TRUE(testing::pumpUntil([&] {
        seen.push_back(ink());
        return atRest();
      }));
      testing::pumpUntil([&] {
        seen.push_back(ink());
        return seen.size() >= 200;
      }, std::chrono::milliseconds(200));
      const long after = seen.back();
      ASSERT_GT(after, 10000);
      const long least = *std::min_element(seen.begin(), seen.end());
      EXPECT_GE(least, std::min(before, after) / 3)
          << "the band showed " << before << " of text before, " << after << " after, and " << least
          << " at the least on the way (first " << seen.front() << ", " << seen.size() << " looks)";
    }
    controller_.reset();
  }
}

}  // namespace
}  // namespace vesk
