#include "onboarding/OnboardingView.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "onboarding/AppMark.hpp"
#include "onboarding/LaunchAtLoginToggle.hpp"
#include "onboarding/OnboardingPrimaryButton.hpp"
#include "onboarding/PermissionsStep.hpp"
#include "onboarding/StepIndicator.hpp"
#include "onboarding/TryItStep.hpp"
#include "onboarding/WhatItDoesStep.hpp"
#include "platform/LoginItem.hpp"
#include "ui/OverlayScroller.hpp"
#include "ui/ThemedLabel.hpp"
#include "ui/Transitions.hpp"
#include "ui/VeskButton.hpp"

namespace vesk {

using Step = OnboardingModel::Step;

OnboardingView::OnboardingView(OnboardingModel& model, QWidget* parent)
    : QWidget(parent), model_(model), shownStep_(model.step()) {
  setObjectName(QStringLiteral("onboardingView"));
  setFixedWidth(viewWidth);
  // Holds the focus while no button should (Continue disabled), so Space presses nothing.
  setFocusPolicy(Qt::NoFocus);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Everything above the footer scrolls when the window is shorter than the view needs (a
  // small screen); the footer's buttons stay in reach. The body fills its background, so the
  // cards' shadows live in it and scroll and clip with it.
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("onboardingScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Its bar lies over the right margin (OverlayScroller below), so that no text re-wraps when
  // it comes.
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setAutoFillBackground(false);
  body_ = new QWidget;
  body_->setObjectName(QStringLiteral("onboardingBody"));
  body_->setBackgroundRole(QPalette::Window);
  body_->setAutoFillBackground(true);
  auto* bodyColumn = new QVBoxLayout(body_);
  bodyColumn->setContentsMargins(0, 0, 0, 0);
  bodyColumn->setSpacing(0);

  // Header.
  auto* header = new QVBoxLayout;
  header->setContentsMargins(0, 22, 0, 18);
  header->setSpacing(8);
  auto* mark = new AppMark(60, body_);
  mark->setObjectName(QStringLiteral("appMark"));
  header->addWidget(mark, 0, Qt::AlignHCenter);
  header->addSpacing(4);
  auto* title = new ThemedLabel(QStringLiteral("Welcome to Vesk"), Theme::font(26, Theme::bold), Tone::primary, body_);
  title->setObjectName(QStringLiteral("welcomeTitle"));
  header->addWidget(title, 0, Qt::AlignHCenter);
  auto* lead = new ThemedLabel(QStringLiteral("Double-tap the body of your MacBook to run a shortcut, the way Back Tap "
                                              "works on iPhone. Vesk reads only the accelerometer."),
                               Theme::font(13), Tone::secondary, body_);
  lead->setObjectName(QStringLiteral("welcomeLead"));
  lead->setWordWrap(true);
  lead->setAlignment(Qt::AlignHCenter);
  // Wrapped at most 440 pt wide, at its full height.
  lead->setFixedWidth(std::min(440, QFontMetrics(lead->font()).horizontalAdvance(lead->text()) + 1));
  lead->setFixedHeight(lead->heightForWidth(lead->width()));
  header->addWidget(lead, 0, Qt::AlignHCenter);
  bodyColumn->addLayout(header);

  // Step indicator.
  auto* indicatorRow = new QHBoxLayout;
  indicatorRow->setContentsMargins(60, 0, 60, 18);
  indicator_ = new StepIndicator(model.step(), body_);
  indicatorRow->addWidget(indicator_);
  bodyColumn->addLayout(indicatorRow);

  // The step's content takes the rest; its own margins leave room for the cards' shadows.
  contentSlot_ = new QVBoxLayout;
  contentSlot_->setContentsMargins(0, 0, 0, 0);
  bodyColumn->addLayout(contentSlot_, 1);
  scroll_->setWidget(body_);
  column->addWidget(scroll_, 1);
  // The scroll area keeps its content's layout requests to itself; the view hears them too.
  body_->installEventFilter(this);

  scroller_ = new OverlayScroller(scroll_);
  scroller_->setObjectName(QStringLiteral("onboardingScrollBar"));

  // Footer.
  footer_ = new QHBoxLayout;
  // The 12 pt above the footer belong to the step's area (see showStep), so that the last
  // card's shadow may fall into them.
  // The checkbox keeps room for its focus ring left of its box, so the row starts that much to
  // the left and the box stands in line with the cards.
  footer_->setContentsMargins(sideMargin - LaunchAtLoginCheckBox::ringRoom, 0, sideMargin, 20);
  footer_->setSpacing(12);
  toggle_ = new LaunchAtLoginToggle(model, this);
  footer_->addWidget(toggle_, 0, Qt::AlignVCenter);
  loginLabel_ = new ThemedLabel(QString(), Theme::font(11), Tone::tertiary, this);
  loginLabel_->setObjectName(QStringLiteral("loginText"));
  loginLabel_->setContentsMargins(LaunchAtLoginCheckBox::ringRoom, 0, 0, 0);
  footer_->addWidget(loginLabel_, 0, Qt::AlignVCenter);
  footer_->addStretch(1);
  back_ = new VeskButton(QStringLiteral("Back"), VeskButtonStyle{.prominent = false}, this);
  back_->setObjectName(QStringLiteral("back"));
  footer_->addWidget(back_, 0, Qt::AlignVCenter);
  continue_ = new OnboardingPrimaryButton(QStringLiteral("Continue"), this);
  continue_->setObjectName(QStringLiteral("continue"));
  footer_->addWidget(continue_, 0, Qt::AlignVCenter);
  done_ = new OnboardingPrimaryButton(QStringLiteral("Done"), this);
  done_->setObjectName(QStringLiteral("done"));
  footer_->addWidget(done_, 0, Qt::AlignVCenter);
  column->addLayout(footer_);
  connect(&shownHeight_, &AnimatedValue::valueChanged, this, [this] {
    const int h = static_cast<int>(std::lround(shownHeight_.value()));
    if (isWindow()) setFixedHeight(h);
    Q_EMIT heightChanged(h);
  });

  connect(back_, &QAbstractButton::clicked, &model_, [this] { model_.back(); });
  connect(continue_, &QAbstractButton::clicked, &model_, [this] { model_.advance(); });
  connect(done_, &QAbstractButton::clicked, &model_, [this] { model_.done(); });

  // Escape is the cancel action, Return (and Enter) the default one; a hidden or disabled
  // button takes neither.
  auto press = [](QAbstractButton* button) {
    if (button->isVisibleTo(button->parentWidget()) && button->isEnabled()) button->click();
  };
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, [this, press] { press(back_); });
  for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
    auto* enter = new QShortcut(QKeySequence(key), this);
    connect(enter, &QShortcut::activated, this,
            [this, press] { press(model_.step() == Step::tryIt ? done_ : continue_); });
  }

  connect(&model_, &OnboardingModel::changed, this, [this] {
    const bool stepChanged = model_.step() != shownStep_ || content_ == nullptr;
    const bool couldContinue = continue_->isEnabled();
    if (stepChanged) showStep();
    refreshFooter();
    // A new step hands the focus to its primary button; so does Continue becoming enabled while
    // nothing else holds the focus.
    if (stepChanged || (!couldContinue && continue_->isEnabled() && (focusWidget() == nullptr || hasFocus()))) {
      focusPrimary();
    }
  });
  showStep();
  refreshFooter();
  focusPrimary();
  fit();
}

QString OnboardingView::loginText(bool enabled) {
  return enabled ? QStringLiteral("Vesk starts at login.")
                 : QStringLiteral("Vesk will not start at login. Change that in the menu.");
}

void OnboardingView::showStep() {
  shownStep_ = model_.step();
  indicator_->setCurrent(shownStep_);
  if (content_) {
    contentSlot_->removeWidget(content_);
    content_->hide();
    content_->deleteLater();
  }
  switch (shownStep_) {
    case Step::whatItDoes: content_ = new WhatItDoesStep(body_); break;
    case Step::permissions: content_ = new PermissionsStep(model_, body_); break;
    case Step::tryIt: content_ = new TryItStep(model_, body_); break;
  }
  content_->layout()->setContentsMargins(sideMargin, 0, sideMargin, shadowRoom);
  contentSlot_->addWidget(content_);
  content_->show();
  // A new step starts at its top.
  scroll_->verticalScrollBar()->setValue(0);
}

void OnboardingView::refreshFooter() {
  const Step step = model_.step();
  toggle_->setVisible(step == Step::permissions);
  // Read from the login item each time, so a change made from the menu shows on the next redraw.
  loginLabel_->setVisible(step == Step::tryIt);
  if (step == Step::tryIt) {
    loginLabel_->setText(loginText(platform::loginItemStatus() == platform::LoginItemStatus::enabled));
  }
  back_->setVisible(step != Step::whatItDoes);
  continue_->setVisible(step != Step::tryIt);
  continue_->setEnabled(model_.canContinue());
  done_->setVisible(step == Step::tryIt);
}

void OnboardingView::focusPrimary() {
  OnboardingPrimaryButton* primary = model_.step() == Step::tryIt ? done_ : continue_;
  if (primary->isEnabled()) {
    primary->setFocus(Qt::OtherFocusReason);
  } else {
    setFocus(Qt::OtherFocusReason);
  }
}

int OnboardingView::fittedHeight() const {
  QLayout* bodyColumn = body_->layout();
  bodyColumn->activate();
  const int body = bodyColumn->hasHeightForWidth() ? bodyColumn->totalHeightForWidth(viewWidth)
                                                   : bodyColumn->totalMinimumSize().height();
  const int footer = footer_->hasHeightForWidth() ? footer_->totalHeightForWidth(viewWidth) : footer_->totalSizeHint().height();
  return std::max(int(viewHeight), body + footer);
}

int OnboardingView::shownHeight() const { return static_cast<int>(std::lround(shownHeight_.target())); }

bool OnboardingView::transitionRunning() const {
  for (const ClipBox* box : body_->findChildren<ClipBox*>()) {
    if (box->maximumHeight() != QWIDGETSIZE_MAX) return true;
  }
  return false;
}

void OnboardingView::fit() {
  const int height = fittedHeight();
  // On its own (the renderer's view), the view is its own window and takes the height itself.
  if (isWindow() && !shownHeight_.running() && this->height() != shownHeight()) setFixedHeight(shownHeight());
  if (height == shownHeight() && !shownHeight_.running()) return;
  const int now = static_cast<int>(std::lround(shownHeight_.value()));
  // A part that folds in or out moves the height itself, frame by frame; the last few points
  // of a change are taken at once. Anything else that changes the height on screen (a text
  // wrapping anew, a step of another height) eases there, so the window never jumps.
  // Until the view has been drawn there is nothing on screen to move.
  if (!painted_ || !window()->isVisible() || window() == this || transitionRunning() || std::abs(height - now) <= 4) {
    shownHeight_.set(height);
  } else {
    shownHeight_.animateTo(height, standardSpring(), Theme::machineReduceMotion());
  }
}

void OnboardingView::paintEvent(QPaintEvent*) {
  painted_ = true;
  QPainter p(this);
  p.fillRect(rect(), Theme::palette(Theme::appearanceOf(this)).windowBackground);
}

void OnboardingView::mousePressEvent(QMouseEvent* event) {
  // The window moves by its background.
  if (event->button() == Qt::LeftButton) {
    if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
  }
  QWidget::mousePressEvent(event);
}

bool OnboardingView::eventFilter(QObject* watched, QEvent* e) {
  if (watched == body_ && e->type() == QEvent::LayoutRequest) {
    QMetaObject::invokeMethod(this, &OnboardingView::fit, Qt::DirectConnection);
  }
  return QWidget::eventFilter(watched, e);
}

bool OnboardingView::event(QEvent* e) {
  if (e->type() == QEvent::PaletteChange) update();
  const bool handled = QWidget::event(e);
  // A text, a part shown or hidden, or a new step changed what the content needs.
  if (e->type() == QEvent::LayoutRequest) fit();
  return handled;
}

QImage OnboardingView::renderImage(OnboardingModel& model, Appearance appearance) {
  OnboardingView view(model);
  Theme::apply(&view, appearance);
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  QCoreApplication::processEvents();
  view.fit();
  view.setFixedHeight(view.shownHeight());
  QCoreApplication::processEvents();
  QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  image.fill(Qt::transparent);
  view.render(&image);
  view.hide();
  return image;
}

}  // namespace vesk
