#include "ui/Readout.hpp"

#include <QEvent>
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
  holdValueSize();
  value_->installEventFilter(this);
}

void Readout::setValue(const QString& value) {
  if (value_->text() == value) return;
  value_->setText(value);
  holdValueSize();
}

void Readout::holdValueSize() {
  // A live value changes several times a second, mostly to one of the same size (the digits
  // are monospaced). Qt lays the whole window out again for any change of a label's text
  // unless the label's size is fixed, so the value is held at its text's size, leading-aligned
  // where it stood, and only a change of that size asks for a new layout.
  const QSize hint = value_->sizeHint().expandedTo(value_->minimumSizeHint());
  if (value_->minimumSize() != hint || value_->maximumSize() != hint) value_->setFixedSize(hint);
}

bool Readout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == value_ && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)) {
    holdValueSize();
  }
  return QWidget::eventFilter(watched, event);
}

QString Readout::value() const { return value_->text(); }
QString Readout::label() const { return label_->text(); }

}  // namespace vesk
