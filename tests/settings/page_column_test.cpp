// The settings window's page column on a real engine over the simulated machine: its scroll
// bar lies over the page's margin, so the cards keep their width and their texts their lines
// whether it shows or not, and its thumb stands out from its track and from the window in
// both appearances.
#include "engine/EngineTestSupport.hpp"

#include "ColourContrast.hpp"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <map>
#include <memory>
#include <string>

#include "settings/PanelModel.hpp"
#include "settings/SettingsSection.hpp"
#include "settings/SettingsView.hpp"
#include "settings/SettingsWindowController.hpp"
#include "ui/Card.hpp"
#include "ui/OverlayScroller.hpp"
#include "ui/Theme.hpp"

namespace vesk {
namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new testing::QtEnvironment);

class PageColumnTest : public testing::EngineTest {
 protected:
  void TearDown() override {
    controller_.reset();
    testing::EngineTest::TearDown();
  }

  QWidget* open(SettingsSection section) {
    if (!engine_) makeEngine();
    controller_ = std::make_unique<SettingsWindowController>(*settings_, engine_);
    controller_->present(false);
    controller_->panel().setSection(section);
    QWidget* w = controller_->window();
    EXPECT_TRUE(testing::pumpUntil([&] { return w->windowHandle() && w->windowHandle()->isExposed(); }));
    return w;
  }

  // Makes the window `height` tall and waits until its page column has taken the new size.
  void resizeTo(int height) {
    QWidget* w = controller_->window();
    w->resize(w->width(), height);
    QScrollArea* area = column();
    ASSERT_TRUE(testing::pumpUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      return w->height() == height && area->viewport()->height() <= height;
    }));
    QCoreApplication::processEvents();
  }

  QScrollArea* column() const { return controller_->window()->findChild<QScrollArea*>(QStringLiteral("pageColumn")); }
  OverlayScroller* scroller() const {
    return controller_->window()->findChild<OverlayScroller*>(QStringLiteral("overlayScroller"));
  }

  // The width of every card and the height of every wrapping text on the page shown, by a
  // name made from its place among its kind.
  std::map<std::string, int> measures() const {
    std::map<std::string, int> m;
    QWidget* content = column()->widget();
    int i = 0;
    for (Card* c : content->findChildren<Card*>()) {
      if (c->isVisible()) m["card " + std::to_string(i++) + " " + c->objectName().toStdString() + " width"] = c->width();
    }
    i = 0;
    for (QLabel* l : content->findChildren<QLabel*>()) {
      if (l->isVisible() && l->wordWrap()) {
        m["text " + std::to_string(i++) + " \"" + l->text().left(24).toStdString() + "\" height"] = l->height();
      }
    }
    return m;
  }

  std::unique_ptr<SettingsWindowController> controller_;
};

// On every page: tall enough for the whole page no bar shows; made short, the bar shows, over
// the page's right margin beside the cards, and no card is narrower and no text has a line
// more or less than before.
TEST_F(PageColumnTest, TheScrollBarLiesOverTheMarginSoNoTextWrapsAnew) {
  for (const SettingsSection section : SettingsSections::all) {
    SCOPED_TRACE(SettingsSections::rawValue(section));
    open(section);
    resizeTo(1600);
    OverlayScroller* bar = scroller();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(column()->verticalScrollBar()->maximum(), 0) << "the whole page fits";
    EXPECT_FALSE(bar->isVisible());
    const auto tall = measures();
    ASSERT_FALSE(tall.empty());

    resizeTo(420);
    ASSERT_GT(column()->verticalScrollBar()->maximum(), 0) << "the page scrolls";
    ASSERT_TRUE(testing::pumpUntil([&] { return bar->isVisible(); }));
    EXPECT_FALSE(column()->verticalScrollBar()->isVisible()) << "the area's own bar never takes width";
    EXPECT_EQ(measures(), tall);

    // Inside the page, at its right edge, clear of every card.
    QScrollArea* area = column();
    const QRect page = area->viewport()->geometry();
    const QRect barInPage = bar->geometry();
    EXPECT_TRUE(page.contains(barInPage)) << "over the page, not beside it";
    EXPECT_EQ(barInPage.right(), page.right());
    for (Card* c : area->widget()->findChildren<Card*>()) {
      if (!c->isVisible()) continue;
      const int cardRight = c->mapTo(area, QPoint(c->width() - 1, 0)).x();
      EXPECT_LT(cardRight, barInPage.left() + int(bar->trackRect().left())) << c->objectName().toStdString();
    }
    controller_.reset();
  }
}

// The thumb, its track and the window beside the bar as the window draws them: the thumb at
// 3:1 or better against both, light and dark; and a drag of the thumb moves the page.
TEST_F(PageColumnTest, TheScrollThumbStandsOutFromItsTrackAndTheWindow) {
  open(SettingsSection::actions);
  resizeTo(420);
  OverlayScroller* bar = scroller();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(testing::pumpUntil([&] { return bar->isVisible(); }));
  QWidget* window = controller_->window();
  for (const Appearance a : {Appearance::light, Appearance::dark}) {
    const std::string look = a == Appearance::dark ? "dark" : "light";
    SCOPED_TRACE(look);
    controller_->view()->setAppearance(a);
    QCoreApplication::processEvents();
    QImage image(window->size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    window->render(&image);
    const QRectF thumb = bar->thumbRect();
    const QRectF track = bar->trackRect();
    ASSERT_LT(thumb.bottom() + 20, track.bottom()) << "some track shows below the thumb";
    auto pixel = [&](QPointF inBar) { return image.pixelColor(bar->mapTo(window, inBar.toPoint())); };
    const QColor thumbColour = pixel(thumb.center());
    const QColor trackColour = pixel(QPointF(track.center().x(), (thumb.bottom() + track.bottom()) / 2));
    // The window where no card's shadow reaches.
    const QColor besideColour = Theme::palette(a).windowBackground;
    const double againstTrack = testing::contrastRatio(thumbColour, trackColour);
    const double againstWindow = testing::contrastRatio(thumbColour, besideColour);
    RecordProperty("thumb_track_contrast_" + look, QString::number(againstTrack, 'f', 2).toStdString());
    RecordProperty("thumb_window_contrast_" + look, QString::number(againstWindow, 'f', 2).toStdString());
    EXPECT_GE(againstTrack, 3.0) << thumbColour.name().toStdString() << " on " << trackColour.name().toStdString();
    EXPECT_GE(againstWindow, 3.0) << thumbColour.name().toStdString() << " on " << besideColour.name().toStdString();
    EXPECT_NE(trackColour.rgb(), besideColour.rgb()) << "the track shows";
  }

  // A drag of the thumb by a quarter of its travel moves the page by a quarter of its range.
  QScrollBar* values = column()->verticalScrollBar();
  ASSERT_EQ(values->value(), 0);
  const QPoint from = bar->thumbRect().center().toPoint();
  const double travel = bar->trackRect().height() - bar->thumbRect().height();
  const QPoint to = from + QPoint(0, int(travel / 4));
  QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, from);
  QMouseEvent move(QEvent::MouseMove, QPointF(to), bar->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(bar, &move);
  QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, to);
  EXPECT_NEAR(values->value(), values->maximum() / 4.0, values->maximum() / 40.0 + 2);
  // A click below the thumb moves it a page further.
  const int before = values->value();
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() / 2, int(bar->trackRect().bottom()) - 2));
  EXPECT_EQ(values->value(), std::min(values->maximum(), before + values->pageStep()));
}

}  // namespace
}  // namespace vesk
