#include "onboarding/OnboardingView.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#include "onboarding/AppMark.hpp"
#include "onboarding/LaunchAtLoginToggle.hpp"
#include "onboarding/OnboardingPrimaryButton.hpp"
#include "onboarding/PermissionsStep.hpp"
#include "onboarding/StepIndicator.hpp"
#include "onboarding/TryItStep.hpp"
#include "onboarding/WhatItDoesStep.hpp"
#include "platform/LoginItem.hpp"
#include "ui/ThemedLabel.hpp"
#include "ui/VeskButton.hpp"

namespace vesk {

using Step = OnboardingModel::Step;

OnboardingView::OnboardingView(OnboardingModel& model, QWidget* parent)
    : QWidget(parent), model_(model), shownStep_(model.step()) {
  setObjectName(QStringLiteral("onboardingView"));
  setFixedSize(viewWidth, viewHeight);
  // Holds the focus while no button should (Continue disabled), so Space presses nothing.
  setFocusPolicy(Qt::NoFocus);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Header.
  auto* header = new QVBoxLayout;
  header->setContentsMargins(0, 22, 0, 18);
  header->setSpacing(8);
  auto* mark = new AppMark(60, this);
  mark->setObjectName(QStringLiteral("appMark"));
  header->addWidget(mark, 0, Qt::AlignHCenter);
  header->addSpacing(4);
  auto* title = new ThemedLabel(QStringLiteral("Welcome to Vesk"), Theme::font(26, Theme::bold), Tone::primary, this);
  title->setObjectName(QStringLiteral("welcomeTitle"));
  header->addWidget(title, 0, Qt::AlignHCenter);
  auto* lead = new ThemedLabel(QStringLiteral("Double-tap the body of your MacBook to run a shortcut, the way Back Tap "
                                              "works on iPhone. Vesk reads only the accelerometer."),
                               Theme::font(13), Tone::secondary, this);
  lead->setObjectName(QStringLiteral("welcomeLead"));
  lead->setWordWrap(true);
  lead->setAlignment(Qt::AlignHCenter);
  // Wrapped at most 440 pt wide, at its full height.
  lead->setFixedWidth(std::min(440, QFontMetrics(lead->font()).horizontalAdvance(lead->text()) + 1));
  lead->setFixedHeight(lead->heightForWidth(lead->width()));
  header->addWidget(lead, 0, Qt::AlignHCenter);
  column->addLayout(header);

  // Step indicator.
  auto* indicatorRow = new QHBoxLayout;
  indicatorRow->setContentsMargins(60, 0, 60, 18);
  indicator_ = new StepIndicator(model.step(), this);
  indicatorRow->addWidget(indicator_);
  column->addLayout(indicatorRow);

  // The step's content takes the rest; its own margins leave room for the cards' shadows.
  contentSlot_ = new QVBoxLayout;
  contentSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(contentSlot_, 1);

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
  stepHeight_ = viewHeight;
  indicator_->setCurrent(shownStep_);
  if (content_) {
    contentSlot_->removeWidget(content_);
    content_->hide();
    content_->deleteLater();
  }
  switch (shownStep_) {
    case Step::whatItDoes: content_ = new WhatItDoesStep(this); break;
    case Step::permissions: content_ = new PermissionsStep(model_, this); break;
    case Step::tryIt: content_ = new TryItStep(model_, this); break;
  }
  content_->layout()->setContentsMargins(sideMargin, 0, sideMargin, shadowRoom);
  contentSlot_->addWidget(content_);
  content_->show();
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
  QLayout* column = layout();
  column->activate();
  const int needed = column->hasHeightForWidth() ? column->totalHeightForWidth(viewWidth)
                                                 : column->totalMinimumSize().height();
  return std::max(int(viewHeight), needed);
}

void OnboardingView::fit() {
  const int height = std::max(fittedHeight(), stepHeight_);
  stepHeight_ = height;
  if (height == this->height() && minimumHeight() == height) return;
  setFixedSize(viewWidth, height);
  Q_EMIT heightChanged(height);
}

void OnboardingView::paintEvent(QPaintEvent*) {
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
  QCoreApplication::processEvents();
  QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  image.fill(Qt::transparent);
  view.render(&image);
  view.hide();
  return image;
}

}  // namespace vesk
