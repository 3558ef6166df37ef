#pragma once
// The strip chart as it stays on screen, the cases of two test binaries: offscreen, where the
// window's pixels are its backing store, and on an X server, where they are what the server
// holds after the view has sent them itself. Each binary adds its Qt environment.
//
// Shown in a window, the chart draws each new frame over the last one through the rows that
// moved and presents only those. After every frame of a run that scrolls noise, moves the
// threshold, rescales, brings marks in and lets them leave, empties the envelope and lets a
// short history grow, the window's pixels must be exactly those of the same frame drawn whole
// by a view that has never shown another.
#include "engine/EngineTestSupport.hpp"

#include <QBackingStore>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdint>
#include <string>

#include "settings/monitor/GatePill.hpp"
#include "settings/monitor/MonitorStore.hpp"
#include "settings/monitor/TraceView.hpp"
#include "ui/Theme.hpp"

namespace vesk {
namespace {

constexpr int kWidth = 412;
constexpr std::int64_t kFrameNs = 16'666'667;

// Noise whose every bucket keeps its value as the window moves on, so frames scroll rather
// than change; `level` scales it.
MonitorSnapshot noiseAt(std::int64_t now, float level) {
  MonitorSnapshot s;
  s.nowNs = now;
  s.bucketNs = MonitorSnapshot::bucketWidthNs;
  const std::int64_t newest = now / s.bucketNs;
  s.startNs = (newest - (MonitorSnapshot::bucketCount - 1)) * s.bucketNs;
  s.envelope.resize(MonitorSnapshot::bucketCount);
  for (int i = 0; i < MonitorSnapshot::bucketCount; ++i) {
    auto h = static_cast<std::uint32_t>(newest - MonitorSnapshot::bucketCount + 1 + i) * 2654435761u;
    h ^= h >> 13;
    s.envelope[static_cast<std::size_t>(i)] = level * (0.5f + static_cast<float>(h % 1000) / 1000.0f);
  }
  s.threshold = 0.03;
  s.noiseFloor = level;
  return s;
}

// The pixels of `widget` in its window: its backing store offscreen, the server's on X11.
QImage onScreen(QWidget& widget) {
  const QPoint at = widget.mapTo(widget.window(), QPoint(0, 0));
  QImage shot = widget.window()->screen()->grabWindow(widget.window()->winId(), at.x(), at.y(), widget.width(),
                                                      widget.height()).toImage();
  return shot.convertToFormat(QImage::Format_RGB32);
}

// How many pixels of two images of one size differ.
int differingPixels(const QImage& a, const QImage& b) {
  int differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
  }
  return differing;
}

// The model's frame drawn whole, by a view of the same size that has shown nothing before.
QImage drawnWhole(TraceModel& model, Appearance a, QSize size, qreal dpr) {
  QWidget holder;
  Theme::apply(&holder, a);
  auto* fresh = new TraceView(model, &holder);
  fresh->setFixedWidth(size.width());
  holder.resize(size);
  QImage img(size * dpr, QImage::Format_RGB32);
  img.setDevicePixelRatio(dpr);
  img.fill(Qt::black);
  fresh->render(&img);
  return img.convertToFormat(QImage::Format_RGB32);
}

class TraceLiveFrames : public ::testing::TestWithParam<Appearance> {};

TEST_P(TraceLiveFrames, EveryFrameOnScreenIsTheFrameDrawnWhole) {
  const Appearance a = GetParam();
  MonitorStore store;
  TraceModel& model = store.trace();
  model.setScale(TraceModel::minimumScale);
  QWidget window;
  Theme::apply(&window, a);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(20, 20, 20, 20);
  auto* view = new TraceView(model);
  column->addWidget(view);
  window.resize(kWidth + 40, TraceView::height + 40);
  window.show();
  ASSERT_TRUE(testing::pumpUntil([&] { return window.isVisible() && window.windowHandle()->isExposed() && view->width() == kWidth; }));

  std::int64_t now = 20'000'000'000;
  const std::int64_t knock = now + 30 * kFrameNs;
  for (int frame = 0; frame < 300; ++frame) {
    // Frames land at every phase of a bucket, as the pulls do, not in step with the buckets:
    // the line from the newest bucket to the bottom right corner falls somewhere else each
    // time. The steps average one frame.
    now += kFrameNs + (frame % 5) * 1'300'000 - 2'600'000;
    float level = 0.003f;
    if (frame >= 60 && frame < 70) level = 0.0f;  // a silent sensor: a flat envelope
    MonitorSnapshot s = noiseAt(now, level);
    if (frame >= 20 && frame < 24) s.threshold = 0.03 + 0.004 * (frame - 19);  // the line moves
    if (frame >= 40 && frame < 60) model.setScale(0.05 * (1.0 - 0.03 * (frame - 40)));  // a decaying scale
    if (frame >= 60) model.setScale(TraceModel::minimumScale);
    if (frame >= 30) {
      // A knock in a typing pause: the typing gate's span scrolls out of the window 3.5 s
      // (210 frames) later, a point-wide sliver at its last, and alone by then: the knock's
      // onset and trigger are gone from the engine's logs at frame 150.
      s.gateSpans = {{knock - 200'000'000, knock + 50'000'000}};
      if (frame < 150) {
        s.onsets = {{knock, 0.05, false}};
        s.triggers = {knock + 100'000'000};
      }
    }
    // The engine gave no buckets: with marks on the chart, and after they have left.
    if ((frame >= 100 && frame < 104) || (frame >= 255 && frame < 259)) s.envelope.clear();
    if (frame >= 270 && frame < 290) {
      // A history shorter than the window, growing: the envelope starts further left each frame.
      const auto drop = static_cast<std::size_t>(200 - 6 * (frame - 270));
      s.envelope.erase(s.envelope.begin(), s.envelope.begin() + static_cast<std::ptrdiff_t>(drop));
      s.startNs += static_cast<std::int64_t>(drop) * s.bucketNs;
    }
    model.setFrame(std::move(s));
    QCoreApplication::processEvents();
    const QImage shown = onScreen(*view);
    const QImage whole = drawnWhole(model, a, view->size(), shown.devicePixelRatio());
    ASSERT_EQ(shown.size(), whole.size());
    ASSERT_EQ(differingPixels(shown, whole), 0) << "frame " << frame;
  }
}

// Where something else paints over or around the chart's rows (a widget stacked over them, an
// effect on the card, the edge of a scroll area), the frames must not go past it: after every
// frame the whole window on screen is what Qt paints there when it repaints all of it. The
// same when that comes about while the frames run (a widget shown over them or raised above
// them, an effect set, the chart moved), after the view has found its way up.
// The overlay case stacks the gate pill over the chart's top right corner, as the tap monitor
// does, and lets a knock's marks pass under it: the chart paints the pill over its own frames,
// which must come out as Qt's paint of the pill over the chart, with no repaint by Qt. In the
// restyled case the pill's look changes on the way (disarmed, then the dark appearance), which
// the chart's copy of it must follow.
enum class Around {
  widgetAbove,
  effect,
  scrolledPart,
  widgetAboveLater,
  raisedLater,
  effectLater,
  movedLater,
  overlay,
  overlayRestyled
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

class TraceLiveSurroundings : public ::testing::TestWithParam<Around> {};

TEST_P(TraceLiveSurroundings, FramesLeaveWhatLiesOverTheChartAsQtPaintsIt) {
  MonitorStore store;
  TraceModel& model = store.trace();
  model.setScale(TraceModel::minimumScale);
  QWidget window;
  Theme::apply(&window, Appearance::light);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(20, 20, 20, 20);
  auto* card = new QWidget;
  auto* inCard = new QVBoxLayout(card);
  inCard->setContentsMargins(0, 0, 0, 0);
  auto* view = new TraceView(model);
  inCard->addWidget(view);
  QScrollArea* scroll = nullptr;
  const Around around = GetParam();
  const bool overlaid = around == Around::overlay || around == Around::overlayRestyled;
  switch (around) {
    case Around::widgetAbove:
    case Around::effect:
    case Around::widgetAboveLater:
    case Around::raisedLater:
    case Around::effectLater:
    case Around::movedLater:
    case Around::overlay:
    case Around::overlayRestyled:
      column->addWidget(card);
      window.resize(kWidth + 40, TraceView::height + 40);
      break;
    case Around::scrolledPart:
      // The view's lower rows lie below the viewport's edge.
      inCard->addStretch(1);
      card->setFixedSize(kWidth, TraceView::height + 200);
      scroll = new QScrollArea;
      scroll->setWidget(card);
      scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      scroll->setFixedSize(kWidth + 20, TraceView::height - 30);
      column->addWidget(scroll);
      window.resize(kWidth + 60, TraceView::height + 10);
      break;
  }
  const auto setEffect = [&] {
    auto* effect = new QGraphicsOpacityEffect(card);
    effect->setOpacity(0.5);
    card->setGraphicsEffect(effect);
  };
  if (around == Around::effect) setEffect();
  window.show();
  ASSERT_TRUE(testing::pumpUntil([&] { return window.isVisible() && window.windowHandle()->isExposed() && view->width() == kWidth; }));
  // Over the envelope's rows, where each frame draws.
  const auto redOver = [&] {
    auto* over = new QWidget(&window);
    QPalette red = over->palette();
    red.setColor(QPalette::Window, Qt::red);
    over->setPalette(red);
    over->setAutoFillBackground(true);
    over->setGeometry(QRect(view->mapTo(&window, QPoint(100, TraceView::height - 30)), QSize(120, 24)));
    over->show();
    return over;
  };
  QWidget* under = nullptr;
  if (around == Around::widgetAbove) redOver()->raise();
  if (around == Around::raisedLater) {
    under = redOver();
    under->lower();
  }
  if (scroll != nullptr) scroll->verticalScrollBar()->setValue(0);
  GatePill* pill = nullptr;
  if (overlaid) {
    // A holder that paints nothing, 8 pt in from the chart's top right corner, with the pill.
    auto* holder = new QWidget(card);
    holder->setAttribute(Qt::WA_TransparentForMouseEvents);
    pill = new GatePill(store.numbers(), true, holder);
    const QSize size = pill->sizeHint();
    holder->setGeometry(QRect(QPoint(view->geometry().right() + 1 - 8 - size.width(), view->y() + 8), size));
    pill->setGeometry(QRect(QPoint(0, 0), size));
    holder->show();
    view->setOverlay(pill, [pill](QImage& image, QPoint at, std::span<const QRect> rects) { pill->paintOver(image, at, rects); });
  }
  QCoreApplication::processEvents();
  PaintCounter viewPaints;
  view->installEventFilter(&viewPaints);

  std::int64_t now = 20'000'000'000;
  const std::int64_t knock = now + 4 * kFrameNs;
  for (int frame = 0; frame < 30; ++frame) {
    if (frame == 10) {
      switch (around) {
        case Around::widgetAboveLater: redOver()->raise(); break;
        case Around::raisedLater: under->raise(); break;
        case Around::effectLater: setEffect(); break;
        case Around::movedLater: column->setContentsMargins(35, 12, 5, 28); break;
        case Around::overlayRestyled: pill->setArmed(false); break;
        default: break;
      }
      QCoreApplication::processEvents();
    }
    if (frame == 20 && around == Around::overlayRestyled) {
      Theme::apply(&window, Appearance::dark);
      QCoreApplication::processEvents();
    }
    now += kFrameNs;
    MonitorSnapshot s = noiseAt(now, 0.003f);
    if (overlaid) {
      // Under the pill from the right edge on: the onset's bar, then the trigger's band and dot.
      if (now >= knock) s.onsets = {{knock, 0.05, false}};
      if (now >= knock + 100'000'000) s.triggers = {knock + 100'000'000};
    }
    // What the last frame's comparison left to paint is painted first.
    QCoreApplication::processEvents();
    viewPaints.paints = 0;
    model.setFrame(std::move(s));
    QCoreApplication::processEvents();
    const int paintsBefore = viewPaints.paints;
    const auto grabbed = [&] {
      return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage shown = grabbed();
    // All of it, by Qt: the window, then each widget in it over what lies under it. With the
    // overlay, the window rendered by Qt whole, its pill painted by its paint event over the
    // chart's own paint, without a repaint that would reach the screen.
    if (!overlaid) {
      window.repaint();
      for (QWidget* w : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->repaint();
    }
    const auto renderedWhole = [&] {
      // Into an image of the backing store's own format, as the window's paint would be.
      const auto& store = *static_cast<const QImage*>(window.backingStore()->paintDevice());
      QImage all(store.size(), store.format());
      all.setDevicePixelRatio(store.devicePixelRatio());
      window.render(&all);
      return all.convertToFormat(QImage::Format_RGB32);
    };
    const QImage painted = overlaid ? renderedWhole() : grabbed();
    ASSERT_EQ(shown.size(), painted.size());
    ASSERT_EQ(differingPixels(shown, painted), 0) << "frame " << frame;
    // A new appearance has the chart painted whole once.
    const bool restyled = around == Around::overlayRestyled && (frame == 20 || frame == 21);
    if (overlaid && frame > 0 && !restyled) {
      // The frame went on screen without a paint event of the chart (the first may come with
      // the pill's own showing); only the rendering above for the comparison made one.
      ASSERT_EQ(paintsBefore, 0) << "frame " << frame;
    }
    viewPaints.paints = 0;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceLiveSurroundings,
                         ::testing::Values(Around::widgetAbove, Around::effect, Around::scrolledPart,
                                           Around::widgetAboveLater, Around::raisedLater, Around::effectLater,
                                           Around::movedLater, Around::overlay, Around::overlayRestyled),
                         [](const ::testing::TestParamInfo<Around>& info) {
                           switch (info.param) {
                             case Around::widgetAbove: return std::string("widgetAbove");
                             case Around::effect: return std::string("effect");
                             case Around::scrolledPart: return std::string("scrolledPart");
                             case Around::widgetAboveLater: return std::string("widgetAboveLater");
                             case Around::raisedLater: return std::string("raisedLater");
                             case Around::effectLater: return std::string("effectLater");
                             case Around::movedLater: return std::string("movedLater");
                             case Around::overlay: return std::string("overlay");
                             case Around::overlayRestyled: return std::string("overlayRestyled");
                           }
                           return std::string();
                         });

INSTANTIATE_TEST_SUITE_P(Appearances, TraceLiveFrames, ::testing::Values(Appearance::light, Appearance::dark),
                         [](const ::testing::TestParamInfo<Appearance>& info) {
                           return std::string(info.param == Appearance::dark ? "dark" : "light");
                         });

}  // namespace
}  // namespace vesk
