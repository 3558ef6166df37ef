#pragma once
// A text in the kit's font and one of the palette's tones, always plain text (a name such as
// "<b>x</b>" shows as typed). It takes its colour from the appearance of its window and follows
// a change of it. Main thread only.
//
// Usage:
//   auto* caption = new ThemedLabel(text, Theme::font(11), Tone::secondary, parent);
//   caption->setWordWrap(true);               // wrapping texts grow to their full height
//   caption->setTone(Tone::orange);           // e.g. a warning
#include <QLabel>

#include "ui/Theme.hpp"

namespace vesk {

class ThemedLabel : public QLabel {
  Q_OBJECT

 public:
  ThemedLabel(const QString& text, const QFont& font, Tone tone, QWidget* parent = nullptr);

  Tone tone() const { return tone_; }
  void setTone(Tone tone);
  // The colour the text is drawn in now.
  QColor textColor() const;

 protected:
  bool event(QEvent* event) override;

 private:
  void refreshColor();

  Tone tone_;
  bool refreshing_ = false;
};

}  // namespace vesk
