/*
 * Builds a fixed page of three stacked cards, each with a painted symbol tile on the left and a
 * title above a wrapping text on the right. The constructor walks a constant table and passes each
 * entry to row(), which makes the card, its tile and its two labels. The widgets get object names
 * by which they can be looked up, and Qt's parent ownership frees them with the page.
 */
#include "onboarding/WhatItDoesStep.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "onboarding/OnboardingCard.hpp"
#include "ui/Card.hpp"
#include "ui/Symbols.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"

namespace vesk {

namespace {

// The symbol in 18 pt medium amber, centred on a 34 pt tile of the accent at 0.14.
class SymbolTile final : public QWidget {
 public:
  // The symbol's name is also set as a dynamic property, so it can be read from outside although
  // the class is local to this file.
  SymbolTile(const QString& symbol, QWidget* parent) : QWidget(parent), symbol_(symbol) {
    setFixedSize(WhatItDoesStep::tileSide, WhatItDoesStep::tileSide);
    setObjectName(QStringLiteral("symbolTile"));
    setProperty("symbol", symbol);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(Theme::continuousRect(QRectF(rect()), WhatItDoesStep::tileRadius),
               Theme::withOpacity(Theme::veskAmber(), 0.14));
    // The symbol's box is 18 * 1.15 = 20.7 wide, so on the 34-wide tile it starts at (34 - 20.7) /
    // 2 = 6.65 from the left and the top.
    const double side = 18 * 1.15;
    Symbols::draw(p, symbol_, QRectF((width() - side) / 2, (height() - side) / 2, side, side), Theme::veskAmber(),
                  Theme::medium);
  }

 private:
  QString symbol_;
};

}  // namespace

Card* WhatItDoesStep::row(const QString& symbol, const QString& title, const QString& text, QWidget* parent) {
  Card* card = OnboardingCard::make(QMargins(14, 14, 14, 14), 0, parent);
  auto* row = new QHBoxLayout;
  row->setSpacing(14);
  card->contentLayout()->addLayout(row);
  // Top alignment keeps the tile level with the title when the text wraps and the card grows
  // taller.
  row->addWidget(new SymbolTile(symbol, card), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  auto* head = new ThemedLabel(title, Theme::font(14, Theme::semibold), Tone::primary, card);
  head->setObjectName(QStringLiteral("cardTitle"));
  auto* body = new ThemedLabel(text, Theme::font(12), Tone::secondary, card);
  body->setObjectName(QStringLiteral("cardText"));
  body->setWordWrap(true);
  texts->addWidget(head);
  texts->addWidget(body);
  // Only the texts get a stretch factor, so they take the width the fixed-size tile leaves.
  row->addLayout(texts, 1);
  return card;
}

WhatItDoesStep::WhatItDoesStep(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("whatItDoesStep"));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(spacing);
  struct Text {
    const char* symbol;
    const char* title;
    const char* text;
  };
  static constexpr Text cards[] = {
      {"laptopcomputer", "Knock twice on the case",
       "Palm rest, lid, or the deck beside the trackpad. A firm double knock, like Back Tap on iPhone."},
      {"waveform.path.ecg", "Vesk feels it through the accelerometer",
       "That is the only sensor it reads. Never the microphone, never the camera, and nothing leaves your Mac."},
      {"keyboard", "Your shortcut runs",
       "A keyboard combination or a macOS Shortcut. Built for hands-free dictation, one app or the whole system, and "
       "the action is yours to choose."},
  };
  // Counts from 1, which names the cards whatItDoesCard1 to whatItDoesCard3.
  int i = 1;
  for (const Text& t : cards) {
    Card* card = row(QString::fromUtf8(t.symbol), QString::fromUtf8(t.title), QString::fromUtf8(t.text), this);
    card->setObjectName(QStringLiteral("whatItDoesCard%1").arg(i++));
    stack->addWidget(card);
  }
  // The stretch takes up spare height below the last card, so the cards stay together at the top.
  stack->addStretch(1);
}

}  // namespace vesk
