#pragma once
// Texts that may carry what the user typed or named elsewhere (a Shortcut's name can be a
// single word of any length): shortened before anything measures or draws them, so a long
// name costs what a short one does and never makes a card or a list wider than its room.
// Pure functions and one label; main thread only, like every widget.
//
// Usage:
//   note->setFullText(brokenText);                          // a LongTextLabel: wraps, long words elided
//   picker->addItem(LongText::oneLine(name, fm, 400), name); // one line at most 400 px
//   picker->setToolTip(LongText::lines(name, font, 360));      // the whole name, broken into lines
#include <QFont>
#include <QFontMetrics>
#include <QString>

#include "ui/ThemedLabel.hpp"

namespace vesk {

namespace LongText {

// More characters than any line of any window can show; a longer text is cut to this many.
inline constexpr qsizetype maxCharacters = 2000;

// `text` cut in its middle to at most `limit` characters, the cut marked by an ellipsis; a
// surrogate pair is never split.
QString bounded(const QString& text, qsizetype limit = maxCharacters);
// `text` bounded, and every word of it wider than `width` pixels shortened in its middle with
// an ellipsis to fit, so the text wraps at its spaces within `width`.
QString fitWords(const QString& text, const QFontMetrics& metrics, int width);
// `text` bounded and shortened at its end with an ellipsis to one line of `width` pixels.
QString oneLine(const QString& text, const QFontMetrics& metrics, int width);
// `text` bounded and broken into lines of at most `width` pixels, at spaces where it can and
// inside a word where it must, joined by line breaks (a tool tip shows them as they are).
QString lines(const QString& text, const QFont& font, int width);

}  // namespace LongText

// A wrapping ThemedLabel for such texts: text() is what it shows, fullText() what it was given.
// Words are shortened to the label's own width whenever that width changes, and the label asks
// for no minimum width of its own, so its layout alone decides how wide it is.
class LongTextLabel : public ThemedLabel {
  Q_OBJECT

 public:
  LongTextLabel(const QString& text, const QFont& font, Tone tone, QWidget* parent = nullptr);

  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refit(bool force);

  QString full_;
  int fittedWidth_ = -1;
};

}  // namespace vesk
