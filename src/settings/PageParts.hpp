#pragma once
// Small pieces the General and Advanced pages share: a wrapping or single-line text in one of
// the palette's tones, a coloured dot, a tinted pill, a one-point divider, and the page-wide
// formats of numbers. Main thread only (the formats are pure and may run anywhere).
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>

#include "ui/Motion.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"

class QBoxLayout;

namespace vesk {

namespace PageParts {

// Plain text; `wrap` lets it take as many lines as the width needs.
ThemedLabel* text(const QString& text, const QFont& font, Tone tone, bool wrap = false, QWidget* parent = nullptr);
QString q(const std::string& s);

// "%.0f" and "%.3f" in the "C" locale.
std::string whole(double v);
std::string thousandths(double v);
// The read-out of a missing value.
inline constexpr const char* notAvailable = "\u2014";

}  // namespace PageParts

// A filled circle in a tone; a change of tone eases from the old colour to the new one.
class StatusDot : public QWidget {
  Q_OBJECT

 public:
  StatusDot(int diameter, Tone tone, QWidget* parent = nullptr);
  Tone tone() const { return tone_; }
  // `spring` animates the change (a 0.18 s ease under Reduce Motion); nullopt jumps.
  void setTone(Tone tone, std::optional<Spring> spring = std::nullopt);
  QColor currentColor() const;
  QSize sizeHint() const override { return {diameter_, diameter_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int diameter_;
  Tone from_;
  Tone tone_;
  AnimatedValue mix_{1.0};
};

// A short text on a capsule of its own colour at 12 % opacity, padded 7 pt across and 3 pt down.
class TintedPill : public QWidget {
  Q_OBJECT

 public:
  TintedPill(const QString& text, const QFont& font, Tone tone, QWidget* parent = nullptr);
  void set(const QString& text, Tone tone);
  QString text() const;
  Tone tone() const { return tone_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QString text_;
  Tone tone_;
};

// A one-point horizontal line in the separator's colour at the given opacity.
class CardDivider : public QWidget {
  Q_OBJECT

 public:
  explicit CardDivider(double opacity, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {1, 1}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double opacity_;
};

}  // namespace vesk
