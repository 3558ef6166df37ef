#pragma once
// The Shortcut pop-up of an action card: a QComboBox whose entries stand for Shortcut names
// (item data) and show them (item text). Shows the chosen entry, shortened with an ellipsis
// when it is wider than the button, with the whole name as the tool tip; its open list wears
// the window's appearance and the amber highlight, and stays on the screen however long the
// names are. Reads and writes nothing itself: the card fills it and handles `activated`.
// Redraws when its entries, its choice, its size or the window's appearance change.
//
// Main thread only.
#include <QComboBox>

namespace vesk {

class ShortcutPicker : public QComboBox {
  Q_OBJECT

 public:
  // No entry is wider than this, so no open list is wider than a small screen.
  static constexpr int maxEntryWidth = 420;

  explicit ShortcutPicker(QWidget* parent = nullptr);

  // How an entry shows `name`, followed by `suffix` (" (missing)"), which is never cut.
  QString entryText(const QString& name, const QString& suffix = QString()) const;

  // The chosen entry's text as the button shows it.
  QString displayedText() const;

  void showPopup() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The part of the button the chosen entry's text is drawn in.
  QRect textRect() const;
  void refreshToolTip();
  void followAppearance();
};

}  // namespace vesk
