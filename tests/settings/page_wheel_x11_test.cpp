// The page column under a real mouse wheel: wheel turns sent through a private X server with
// xdotool (buttons 4 and 5 are one notch up and down) scroll the page wherever the pointer is
// over it, and no slider or pop-up the pointer happens to rest on takes any of them, whether
// it has the focus (a click on it leaves it there) or not.
#include "X11TestSupport.hpp"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

#include <map>

#include "emit/VeskAction.hpp"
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
  EXPECT_EQ(minGap->value(), position);
}

// Where the knob of `s` is drawn and takes a press, in its own coordinates.
QPoint thumbOf(QSlider* s) {
  QStyleOptionSlider opt;
  opt.initFrom(s);
  opt.orientation = s->orientation();
  opt.minimum = s->minimum();
  opt.maximum = s->maximum();
  opt.sliderPosition = s->sliderPosition();
  opt.sliderValue = s->value();
  opt.singleStep = s->singleStep();
  opt.pageStep = s->pageStep();
  opt.upsideDown = s->invertedAppearance();
  opt.subControls = QStyle::SC_All;
  return s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s).center();
}

// A click leaves a control holding the focus; turns of the wheel over it then still scroll the
// page, down and back up, and change nothing stored. Each case clicks the control the way a
// user would (a slider's knob, a pop-up that opens and is closed with Escape), checks the
// click itself stored nothing, then turns the wheel over it.
TEST_F(PageWheelX11Test, ClickedSlidersAndPopUpsLeaveTheWheelToThePage) {
  struct Case {
    const char* what;
    SettingsSection section;
  };
  for (const Case& c : {Case{"Confirm window slider", SettingsSection::advanced},
                        Case{"Sensitivity slider", SettingsSection::calibration},
                        Case{"Ignore taps after typing slider", SettingsSection::calibration},
                        Case{"double tap's Shortcut pop-up", SettingsSection::actions}}) {
    SCOPED_TRACE(c.what);
    const std::string what = c.what;
    const bool popUp = c.section == SettingsSection::actions;
    if (popUp) shortcutsTool("printf '%s\\n' Lights Music Notes");
    open(c.section);
    if (popUp) {
      settings_->setActionKind(VeskAction::Kind::shortcut, 2);
      settings_->setShortcutDraft("Music", 2, true);
    }
    QScrollArea* page = column();
    ASSERT_NE(page, nullptr);
    QScrollBar* bar = page->verticalScrollBar();
    // A short window, so that every one of these pages scrolls.
    QWidget* window = controller_->window();
    window->resize(window->width(), 420);
    ASSERT_TRUE(testing::pumpUntil([&] { return window->height() == 420 && bar->maximum() > 0; }))
        << "the page is taller than the window";

    QWidget* control = nullptr;
    QPoint at;
    if (popUp) {
      auto* card = controller_->window()->findChild<QWidget*>(QStringLiteral("actionCard.2"));
      ASSERT_NE(card, nullptr);
      auto* picker = card->findChild<QComboBox*>(QStringLiteral("shortcutPicker"));
      ASSERT_NE(picker, nullptr);
      ASSERT_TRUE(testing::pumpUntil([&] { return picker->isVisible() && picker->findText("Music") >= 0; }))
          << "the list of Shortcuts was read";
      control = picker;
      at = picker->rect().center();
    } else {
      const QString title = QString::fromStdString(what.substr(0, what.size() - std::string(" slider").size()));
      QSlider* s = slider(title);
      ASSERT_NE(s, nullptr) << what;
      control = s;
      at = thumbOf(s);
    }
    page->ensureWidgetVisible(control, 0, 60);
    ASSERT_TRUE(testing::pumpUntil([&] { return page->viewport()->rect().contains(control->mapTo(page->viewport(), at)); }))
        << "scrolled into view";
    const int start = bar->value();
    // Towards the end the page can move to first, then back.
    const bool downFirst = start < bar->maximum();
    const DetectorConfig config = settings_->config();
    const ActionBindings bindings = settings_->bindings();

    pointAt(control, at);
    xdotool({"click", "1"});
    if (popUp) {
      auto* picker = static_cast<QComboBox*>(control);
      ASSERT_TRUE(testing::pumpUntil([&] { return picker->view()->isVisible(); })) << "the click opened the list";
      xdotool({"key", "Escape"});
      ASSERT_TRUE(testing::pumpUntil([&] { return !picker->view()->isVisible(); }));
    }
    ASSERT_TRUE(testing::pumpUntil([&] { return control->hasFocus(); })) << "the click left the focus on it";
    const int shown = popUp ? static_cast<QComboBox*>(control)->currentIndex() : static_cast<QSlider*>(control)->value();
    ASSERT_EQ(settings_->config(), config) << "the click itself stored nothing";
    ASSERT_EQ(settings_->bindings(), bindings);

    WheelCounter wheel;
    notches(downFirst ? 5 : 4, 3);
    // The first turn lands on the control; the page moves under the pointer, so the others
    // may land on whatever comes under it next.
    ASSERT_TRUE(testing::pumpUntil([&] { return wheel.reached(control) >= 1 && wheel.reached(page->viewport()) >= 3; }))
        << "turns seen by the control " << wheel.reached(control) << ", by the page " << wheel.reached(page->viewport());
    ASSERT_TRUE(testing::pumpUntil([&] { return downFirst ? bar->value() > start : bar->value() < start; }))
        << "the page moved from " << start;
    ASSERT_TRUE(testing::pumpUntil([&] { return wheel.reached(page->viewport()) >= 3; }));
    const int moved = bar->value();
    notches(downFirst ? 4 : 5, 3);
    ASSERT_TRUE(testing::pumpUntil([&] { return wheel.reached(page->viewport()) >= 6; }));
    ASSERT_TRUE(testing::pumpUntil([&] { return downFirst ? bar->value() < moved : bar->value() > moved; }))
        << "and back from " << moved;
    // Every turn has reached the page by now.
    EXPECT_EQ(settings_->config(), config);
    EXPECT_EQ(settings_->bindings(), bindings);
    EXPECT_EQ(popUp ? static_cast<QComboBox*>(control)->currentIndex() : static_cast<QSlider*>(control)->value(), shown);
    EXPECT_TRUE(control->hasFocus());
    controller_.reset();
  }
}

}  // namespace
}  // namespace vesk
