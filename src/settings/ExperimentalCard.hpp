#pragma once
// The Advanced page's card for the two experiments that ship switched off: the resonator front
// end and experimental lap pairing. It states what each costs in fixed figures of the program
// (not measured at run time), with the caveats behind a disclosure.
//
// Shows both switches, their texts, three fixed read-outs and the disclosure "What is
// measured, and what is not" with its detail. Reads `AppSettings::experimentalResonator`,
// `AppSettings::experimentalLapPairing` and the view's disclosure state. Writes the two
// switches (only on the user's click) and the disclosure state. Refreshes when the store
// signals a change or the disclosure opens or closes.
//
// Main thread only.
#include <QAbstractButton>
#include <QWidget>

#include "ui/Card.hpp"
#include "ui/Motion.hpp"

namespace vesk {

class SettingsView;
class ToggleSwitch;

// The disclosure's label: a chevron that turns down when open, then the text.
class DisclosureButton : public QAbstractButton {
  Q_OBJECT

 public:
  DisclosureButton(const QString& text, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

 private:
  AnimatedValue turn_{0.0};
};

class ExperimentalCard : public Card {
  Q_OBJECT

 public:
  explicit ExperimentalCard(SettingsView& view);

  void refresh();

  // One orange caveat: a small dot and the wrapping text.
  static QWidget* caveat(const QString& text);

 private:
  QWidget* makeDetail();

  SettingsView& view_;
  ToggleSwitch* resonator_ = nullptr;
  ToggleSwitch* lapPairing_ = nullptr;
  DisclosureButton* disclosure_ = nullptr;
  QWidget* detail_ = nullptr;
};

}  // namespace vesk
