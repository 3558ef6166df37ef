/*
 * Shortens text so that a long word cannot push a layout wider than it should be. bounded caps the
 * length by cutting out the middle, and fitWords, oneLine and lines each apply it before they
 * measure anything. LongTextLabel keeps the original in full_ and displays what fitWords makes of
 * it. Each refit starts again from full_, so a wider label regains letters that a narrow one had
 * dropped.
 */
#include "ui/LongText.hpp"

#include <QEvent>
#include <QStringList>
#include <QTextLayout>

#include <algorithm>

namespace vesk {

namespace LongText {
namespace {

const QString kEllipsis = QString(QChar(0x2026));

// How many characters to keep from the front so that no surrogate pair is split.
qsizetype safeHead(const QString& text, qsizetype n) {
  if (n > 0 && n < text.size() && text.at(n - 1).isHighSurrogate()) --n;
  return n;
}

// The mirror of safeHead: a tail that would begin with the second half of a surrogate pair gives
// up that half.
qsizetype safeTail(const QString& text, qsizetype n) {
  const qsizetype start = text.size() - n;
  if (n > 0 && start > 0 && text.at(start).isLowSurrogate()) --n;
  return n;
}

// A width for texts laid out before their label has one of its own.
constexpr int kUnlaidWidth = 400;

}  // namespace

QString bounded(const QString& text, qsizetype limit) {
  if (text.size() <= limit) return text;
  // One place is reserved for the ellipsis. With a limit of 10 and 20 characters, keep is 9: 5
  // from the front and 4 from the end.
  const qsizetype keep = std::max<qsizetype>(limit - 1, 0);
  const qsizetype head = safeHead(text, (keep + 1) / 2);
  const qsizetype tail = safeTail(text, keep - (keep + 1) / 2);
  return text.left(head) + kEllipsis + text.right(tail);
}

QString fitWords(const QString& text, const QFontMetrics& metrics, int width) {
  const QString t = bounded(text);
  if (width <= 0) width = kUnlaidWidth;
  QString out;
  out.reserve(t.size());
  // Walks through alternating runs of blanks and non-blanks. Blanks are copied as they are, so
  // spacing and line breaks survive; only a run wider than the width loses its middle.
  qsizetype i = 0;
  while (i < t.size()) {
    qsizetype j = i;
    const bool space = t.at(i).isSpace();
    while (j < t.size() && t.at(j).isSpace() == space) ++j;
    const QString run = t.mid(i, j - i);
    if (!space && metrics.horizontalAdvance(run) > width) {
      out += metrics.elidedText(run, Qt::ElideMiddle, width);
    } else {
      out += run;
    }
    i = j;
  }
  return out;
}

QString oneLine(const QString& text, const QFontMetrics& metrics, int width) {
  return metrics.elidedText(bounded(text), Qt::ElideRight, std::max(width, 1));
}

QString lines(const QString& text, const QFont& font, int width) {
  const QString t = bounded(text);
  QTextLayout layout(t, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList out;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width must be set before the line's length is read, since setting it is what decides how
    // much text the line takes.
    line.setLineWidth(std::max(width, 1));
    out << t.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return out.join(QLatin1Char('\n'));
}

}  // namespace LongText

LongTextLabel::LongTextLabel(const QString& text, const QFont& font, Tone tone, QWidget* parent)
    : ThemedLabel(QString(), font, tone, parent) {
  setWordWrap(true);
  setFullText(text);
}

void LongTextLabel::setFullText(const QString& text) {
  full_ = text;
  refit(true);
}

QSize LongTextLabel::minimumSizeHint() const {
  // The longest word fits whatever width the layout gives: it is shortened to it.
  QSize m = ThemedLabel::minimumSizeHint();
  m.setWidth(std::min(m.width(), fontMetrics().averageCharWidth() * 8));
  return m;
}

QSize LongTextLabel::sizeHint() const {
  QSize s = ThemedLabel::sizeHint();
  s.setWidth(std::min(s.width(), fontMetrics().averageCharWidth() * 80));
  return s;
}

void LongTextLabel::resizeEvent(QResizeEvent* event) {
  ThemedLabel::resizeEvent(event);
  // Unforced, so a change of height alone, such as new text may cause, stops at the width check.
  refit(false);
}

void LongTextLabel::changeEvent(QEvent* event) {
  ThemedLabel::changeEvent(event);
  // A new font changes how wide words measure while the width stays the same, so the refit has to
  // be forced.
  if (event->type() == QEvent::FontChange) refit(true);
}

void LongTextLabel::refit(bool force) {
  const int w = contentsRect().width();
  if (!force && w == fittedWidth_) return;
  fittedWidth_ = w;
  const QString shown = LongText::fitWords(full_, fontMetrics(), w);
  if (shown != text()) setText(shown);
}

}  // namespace vesk
