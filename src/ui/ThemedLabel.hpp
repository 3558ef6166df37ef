#pragma once
// A text in the kit's font and one of the palette's tones, always plain text (a name such as
// "<b>x</b>" shows as typed). It takes its colour from the appearance of its window and follows
// a change of it. Main thread only.
//
// Usage:
//   auto* caption = new ThemedLabel(text, Theme::font(11), Tone::secondary, parent);
//   caption->setWordWrap(true);               // wrapping texts grow to their full height
//   caption->setTone(Tone::orange);           // e.g. a warning
#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QSize>
#include <QString>

#include <array>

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

  // A wrapping text's height at `width`, laid out once for each text, font and width: every
  // layout above the label asks again on each pass, and a text changed anywhere on a page
  // relays the whole page out.
  int heightForWidth(int width) const override;
  // How many times the label has laid its text out for heightForWidth, for tests.
  int heightsLaidOut() const { return heightsLaidOut_; }

 protected:
  bool event(QEvent* event) override;

 private:
  void refreshColor();

  // Everything QLabel's answer depends on, for a text label.
  struct HeightKey {
    int width = -1;
    QString text;
    QFont font;
    bool wordWrap = false;
    int alignment = 0;
    QMargins margins;
    int indent = 0;
    int margin = 0;
    int frameWidth = 0;
    QSize minimumSize;  // QLabel answers at least the minimum height
    bool operator==(const HeightKey&) const = default;
  };
  struct Height {
    HeightKey key;
    int height = 0;
  };
  HeightKey heightKey(int width) const;

  Tone tone_;
  bool refreshing_ = false;
  // The last few answers, the newest first: a label is asked at one width or a few.
  mutable std::array<Height, 3> heights_{};
  mutable int heightsLaidOut_ = 0;
};

}  // namespace vesk
