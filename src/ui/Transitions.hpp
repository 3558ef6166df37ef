#pragma once
// Views that come and go with an opacity transition: showing one fades it in on the given
// spring (the 0.18 s ease under Reduce Motion); hiding one takes it away at once, so the
// layout closes up without waiting. Main thread only.
//
// Usage:
//   fadeVisible(caution, showCaution);                       // standard spring, machine's Reduce Motion
//   fadeVisible(footer, true, standardSpring(), false, 100); // delayed by 0.1 s, always the spring
//   fadeInOut(permissionCard, missing);                      // fades out too, then gives its room back
//   holdTransparent(verdict); ... fadeInOut(verdict, true, standardSpring(), reduce, 200);
//                                                            // laid out unseen, in 0.2 s later
//   expandVisible(detail, open);                             // a disclosure: the height opens and closes
//
//   auto* box = new ClipBox(card);                           // the card's room, cut at the box's edge
//   layout->addWidget(box);
//   fadeInOut(card, false);                                  // fades and closes its room on one curve
//
// fadeVisible, fadeInOut and holdTransparent drive one fade, which the widget keeps: fadeVisible
// is the fade in alone, and takes the widget away at once. The fade and expandVisible go from
// wherever a transition under way has come, and do nothing when asked for what is already so.
// A card's shadow fades with its card. Their animation is the child QVariantAnimation named
// `transitionAnimation`. Off screen (the window not shown) every change is immediate.
//
// A widget whose height a transition moves is cut by the moving edge, never squeezed: put it
// in a ClipBox (expandVisible on the box), and every frame shows its lines whole where the
// edge has revealed them. A widget that fades inside a ClipBox takes its room along: the box
// closes up as the widget fades out, and opens as it fades in, so what follows it moves
// smoothly instead of waiting for the fade and then jumping.
#include <QMargins>
#include <QWidget>

#include <functional>

#include "ui/Motion.hpp"

namespace vesk {

// Shows one widget at the full height it needs for the box's width, from the box's top, and
// cuts it at the box's own height. The box is as tall as its content unless a transition
// holds it lower (through its maximum height); it is shown while its content is. `margins`
// are room around the content that comes and goes with it (the gap to the next card, say),
// so that nothing is left to jump when the box finally hides.
class ClipBox final : public QWidget {
  Q_OBJECT

 public:
  explicit ClipBox(QWidget* content, QMargins margins = {}, QWidget* parent = nullptr);

  QWidget* content() const { return content_; }
  // What the content and its margins need at `width`, whatever the box is held to.
  int fullHeight(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  QWidget* content_;
  QMargins margins_;
};


void fadeVisible(QWidget* widget, bool visible);
void fadeVisible(QWidget* widget, bool visible, const Spring& spring, bool reduceMotion, int delayMs = 0);

// An opacity transition both ways: shown, the widget fades in; hidden, it fades out first and
// leaves the layout only once it is transparent.
void fadeInOut(QWidget* widget, bool visible);
void fadeInOut(QWidget* widget, bool visible, const Spring& spring, bool reduceMotion, int delayMs = 0);
// Called each time fadeInOut has hidden `widget`, after it has left the layout.
void whenFadedOut(QWidget* widget, std::function<void()> done);
// Makes `widget` transparent where it stands, without hiding it: the next fadeInOut to shown
// fades it in from there.
void holdTransparent(QWidget* widget);

// A disclosure's content: opening shows the widget and lets its height grow from nothing to
// what it needs at its width; closing shrinks it to nothing, then hides it.
void expandVisible(QWidget* widget, bool open);
void expandVisible(QWidget* widget, bool open, const Spring& spring, bool reduceMotion);

}  // namespace vesk
