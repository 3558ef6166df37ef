#include "ui/Readout.hpp"

#include <QVBoxLayout>

#include "ui/ThemedLabel.hpp"

namespace vesk {

Readout::Readout(const QString& label, const QString& value, Tone accent, QWidget* parent) : QWidget(parent) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(1);
  value_ = new ThemedLabel(value, Theme::font(13, Theme::medium, true), accent, this);
  value_->setObjectName(QStringLiteral("readoutValue"));
  label_ = new ThemedLabel(label, Theme::font(10), Tone::tertiary, this);
  label_->setObjectName(QStringLiteral("readoutLabel"));
  stack->addWidget(value_);
  stack->addWidget(label_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Readout::setValue(const QString& value) {
  if (value_->text() != value) value_->setText(value);
}

QString Readout::value() const { return value_->text(); }
QString Readout::label() const { return label_->text(); }

}  // namespace vesk
