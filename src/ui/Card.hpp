#pragma once
// The titled card that groups a page's controls: an optional title (12 pt semibold) and caption
// (11 pt secondary, wrapping) above the content, 10 pt between the parts, 14 pt padding, a
// control-background surface with 22 pt continuous corners and three soft black shadows.
// Main thread only. It reads the window's appearance and redraws when it changes.
//
// Usage:
//   auto* card = new Card(QStringLiteral("Tap monitor"), std::nullopt, parent);
//   card->contentLayout()->addWidget(monitor);    // the card's vertical stack, spacing 10
//   card->addContent(otherWidget);                // the same, shorter
//
// With neither title nor caption there is no header and no gap: the content starts at the
// padding. The shadows are painted by a widget of the card's backdrop (its nearest ancestor
// that fills its own background), under the branch that holds the card, so they take no room
// in the page's layout and are not cut at the edges of the card's parent.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QVBoxLayout;

namespace vesk {

class ThemedLabel;

class Card : public QWidget {
  Q_OBJECT

 public:
  static constexpr int padding = 14;
  static constexpr int spacing = 10;
  static constexpr double cornerRadius = 22;

  struct Shadow {
    double opacity;
    double radius;
    double offsetY;
  };
  // In the order they are applied.
  static constexpr Shadow shadows[3] = {{0.10, 1, 0.5}, {0.07, 6, 3}, {0.05, 18, 10}};

  Card(const std::optional<QString>& title, const std::optional<QString>& caption, QWidget* parent = nullptr);
  ~Card() override;

  // The stack the content goes into (after the header, when there is one).
  QVBoxLayout* contentLayout() const { return layout_; }
  void addContent(QWidget* widget);

  // Null when absent.
  ThemedLabel* titleLabel() const { return title_; }
  ThemedLabel* captionLabel() const { return caption_; }
  QWidget* header() const { return header_; }
  // The widget of the backdrop that paints the shadows (null while the card has no parent).
  QWidget* shadowWidget() const { return shadow_.data(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placeShadow();
  void watch(const std::vector<QWidget*>& widgets);

  QVBoxLayout* layout_ = nullptr;
  QWidget* header_ = nullptr;
  ThemedLabel* title_ = nullptr;
  ThemedLabel* caption_ = nullptr;
  QPointer<QWidget> shadow_;
  std::vector<QPointer<QWidget>> watched_;  // the ancestors up to the backdrop, which is included
};

}  // namespace vesk
