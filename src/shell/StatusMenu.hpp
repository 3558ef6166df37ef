#pragma once
// The status item's menu, and the lines in it that tell rather than do (the status line with
// its dot, the double-tap binding): such a line is drawn as the menu draws an item one can
// choose, in the colour given rather than greyed, and is never highlighted nor chosen. Its
// text, icon and font are those of its action, which stays disabled, so the keyboard passes
// over it and a click on it leaves the menu open; it redraws when the action changes.
//
// Main thread only.
//
// Usage:
//   auto* menu = new StatusMenu;
//   QAction* status = menu->addInfoLine(QStringLiteral("Off"), Tone::primary);
//   status->setText(QStringLiteral("Listening")); status->setIcon(dot);
#include <QMenu>
#include <QWidget>

#include "ui/Theme.hpp"

class QStyleOptionMenuItem;

namespace vesk {

class StatusMenu : public QMenu {
  Q_OBJECT

 public:
  using QMenu::QMenu;

  // Appends a line that tells: a disabled action shown by a MenuInfoLine in `tone`.
  QAction* addInfoLine(const QString& text, Tone tone);

  // How the menu would draw `action` as one of its items.
  void itemOption(QStyleOptionMenuItem* option, const QAction* action) const { initStyleOption(option, action); }
};

class MenuInfoLine : public QWidget {
  Q_OBJECT

 public:
  MenuInfoLine(StatusMenu* menu, QAction* action, Tone tone);

  Tone tone() const { return tone_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QStyleOptionMenuItem option() const;

  StatusMenu* menu_;
  QAction* action_;
  Tone tone_;
};

}  // namespace vesk
