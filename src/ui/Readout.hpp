#pragma once
// A live number with its label: the value in 13 pt medium with monospaced digits in the accent
// tone, under it the label in 10 pt tertiary; leading-aligned, 1 pt apart, as wide as it is
// given; the value is held at its text's size, so a new value of the same size lays nothing out
// again. Main thread only; redraws when its value is set or the appearance changes.
//
// Usage:
//   auto* r = new Readout(QStringLiteral("threshold, g"), QStringLiteral("0.000"), Tone::amber, parent);
//   r->setValue(QStringLiteral("0.032"));
#include <QString>
#include <QWidget>

#include "ui/Theme.hpp"

namespace vesk {

class ThemedLabel;

class Readout : public QWidget {
  Q_OBJECT

 public:
  Readout(const QString& label, const QString& value, Tone accent, QWidget* parent = nullptr);

  void setValue(const QString& value);
  QString value() const;
  QString label() const;
  ThemedLabel* valueLabel() const { return value_; }
  ThemedLabel* labelLabel() const { return label_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void holdValueSize();

  ThemedLabel* value_;
  ThemedLabel* label_;
};

}  // namespace vesk
