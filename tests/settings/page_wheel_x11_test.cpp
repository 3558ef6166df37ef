// The page column under a real mouse wheel: wheel turns sent through a private X server with
// xdotool (buttons 4 and 5 are one notch up and down) scroll the page wherever the pointer is
// over it, and a slider the pointer happens to rest on takes none of them unless it has focus.
#include "X11TestSupport.hpp"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>

#include <map>

#include "engine/AppSettings.hpp"

namespace vesk {
namespace {

const auto* const kX11 = ::testing::AddGlobalTestEnvironment(new testing::XvfbEnvironment);

// Counts the wheel events each object is offered, hop by hop as Qt passes an unaccepted one
// on to the parent.
class WheelCounter final : public QObject {
 public:
  WheelCounter() { qApp->installEventFilter(this); }
  ~WheelCounter() override { qApp->removeEventFilter(this); }
  int reached(const QObject* o) const {
    const auto it = counts_.find(o);
    return it == counts_.end() ? 0 : it->second;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Wheel) ++counts_[watched];
    return false;
  }

 private:
  std::map<const QObject*, int> counts_;
};

class PageWheelX11Test : public testing::X11SettingsTest {
 protected:
  QScrollArea* column() const { return controller_->window()->findChild<QScrollArea*>(QStringLiteral("pageColumn")); }

  QSlider* slider(const QString& title) const {
    for (QSlider* s : controller_->window()->findChildren<QSlider*>()) {
      if (s->accessibleName() == title && s->isVisible()) return s;
    }
    return nullptr;
  }

  // `n` notches of `button` (4 up, 5 down) with the pointer where it is.
  void notches(int button, int n) { xdotool({"click", "--repeat", std::to_string(n), "--delay", "30", std::to_string(button)}); }
};

TEST_F(PageWheelX11Test, FiveNotchesOverTheAdvancedPageScrollIt) {
  open(SettingsSection::advanced);
  QScrollArea* page = column();
  ASSERT_NE(page, nullptr);
  QScrollBar* bar = page->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the Advanced page is taller than the window";
  ASSERT_EQ(bar->value(), 0);

  WheelCounter wheel;
  // Over the section header: text, not a control.
  QWidget* header = controller_->window()->findChild<QWidget*>(QStringLiteral("sectionHeader.title"));
  ASSERT_NE(header, nullptr);
  pointAt(header);
  notches(5, 5);
  ASSERT_TRUE(testing::pumpUntil([&] { return wheel.reached(page->viewport()) >= 5; }))
      << "wheel events reached the page: " << wheel.reached(page->viewport());
  ASSERT_TRUE(testing::pumpUntil([&] { return bar->value() >= std::min(bar->maximum(), 5 * bar->singleStep()); }));
  const int down = bar->value();
  EXPECT_GT(down, 0);

  // And back up the same way, from wherever the pointer now is over the page.
  notches(4, 5);
  ASSERT_TRUE(testing::pumpUntil([&] { return bar->value() == 0; })) << "still at " << bar->value();
}

TEST_F(PageWheelX11Test, AnUnfocusedSliderUnderThePointerLeavesItsSettingAlone) {
  open(SettingsSection::advanced);
  QScrollBar* bar = column()->verticalScrollBar();
  QSlider* minGap = slider(QStringLiteral("Min gap between taps"));
  ASSERT_NE(minGap, nullptr);
  ASSERT_FALSE(minGap->hasFocus());
  ASSERT_TRUE(column()->viewport()->rect().contains(minGap->mapTo(column()->viewport(), minGap->rect().center())))
      << "the slider is on screen at the top of the page";
  const std::int64_t stored = settings_->config().minInterTapNs;
  const int position = minGap->value();
  ASSERT_LT(position, minGap->maximum()) << "a turn up would have room to move it";

  // Up at the top of the page: the page cannot move, so every notch lands on the slider.
  WheelCounter wheel;
  pointAt(minGap);
  notches(4, 5);
  ASSERT_TRUE(testing::pumpUntil([&] { return wheel.reached(minGap) >= 5; })) << wheel.reached(minGap);
  ASSERT_TRUE(testing::pumpUntil([&] { return wheel.reached(column()->viewport()) >= 5; }))
      << "the slider handed the wheel on to the page";
  EXPECT_EQ(minGap->value(), position);
  EXPECT_EQ(settings_->config().minInterTapNs, stored);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_FALSE(minGap->hasFocus()) << "a wheel turn never focuses it";

  // Down: the page scrolls instead, and the setting still stays.
  notches(5, 5);
  ASSERT_TRUE(testing::pumpUntil([&] { return wheel.reached(column()->viewport()) >= 10; }));
  ASSERT_TRUE(testing::pumpUntil([&] { return bar->value() > 0; }));
  EXPECT_EQ(settings_->config().minInterTapNs, stored);

  // With focus the slider is the user's to turn.
  bar->setValue(0);
  minGap->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(testing::pumpUntil([&] { return minGap->hasFocus(); }));
  pointAt(minGap);
  notches(4, 1);
  ASSERT_TRUE(testing::pumpUntil([&] { return settings_->config().minInterTapNs != stored; }));
  EXPECT_GT(minGap->value(), position);
}

}  // namespace
}  // namespace vesk
