#pragma once
// The first step of the first-run window: three cards that say how to knock, what Vesk reads,
// and what a knock does, each an amber symbol tile beside a title and a wrapping text. Its
// texts are fixed: it reads nothing, writes nothing, and redraws only when the window's
// appearance changes. Main thread only.
#include <QString>
#include <QWidget>

namespace vesk {

class Card;

class WhatItDoesStep : public QWidget {
  Q_OBJECT

 public:
  static constexpr int spacing = 10;
  static constexpr int tileSide = 34;
  static constexpr double tileRadius = 9;

  explicit WhatItDoesStep(QWidget* parent = nullptr);

  // One card: the symbol tile, the title and the text.
  static Card* row(const QString& symbol, const QString& title, const QString& text, QWidget* parent);
};

}  // namespace vesk
