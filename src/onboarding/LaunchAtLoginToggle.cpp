#include "onboarding/LaunchAtLoginToggle.hpp"

#include <QCheckBox>
#include <QPalette>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "onboarding/OnboardingModel.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"

namespace vesk {

LaunchAtLoginToggle::LaunchAtLoginToggle(OnboardingModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("launchAtLoginToggle"));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(2);

  box_ = new QCheckBox(QStringLiteral("Launch at login"), this);
  box_->setObjectName(QStringLiteral("launchAtLogin"));
  box_->setFont(Theme::font(13));
  box_->setMinimumHeight(minimumToggleHeight);
  QPalette tint = box_->palette();
  tint.setColor(QPalette::Highlight, Theme::veskAmber());
  box_->setPalette(tint);
  stack->addWidget(box_, 0, Qt::AlignLeft | Qt::AlignVCenter);

  note_ = new ThemedLabel(QString(), Theme::font(10), Tone::tertiary, this);
  note_->setObjectName(QStringLiteral("launchAtLoginNote"));
  note_->setWordWrap(true);
  note_->setMaximumWidth(noteMaxWidth);
  stack->addWidget(note_, 0, Qt::AlignLeft);

  connect(box_, &QCheckBox::toggled, this, [this](bool on) {
    model_.setLaunchAtLogin(on);
    refresh();  // even when the model had nothing to change
  });
  connect(&model_, &OnboardingModel::changed, this, &LaunchAtLoginToggle::refresh);
  refresh();
}

void LaunchAtLoginToggle::refresh() {
  {
    const QSignalBlocker quiet(box_);
    box_->setChecked(model_.launchAtLogin());
  }
  const auto& note = model_.launchAtLoginNote();
  note_->setText(note ? QString::fromStdString(*note) : QString());
  note_->setVisible(note.has_value());
}

}  // namespace vesk
