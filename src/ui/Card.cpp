#include "ui/Card.hpp"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "ui/Shadows.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"

namespace vesk {
namespace {

// Room around the card for the widest shadow: three blur deviations plus its offset.
constexpr int kShadowMargin = 40;

// A card's shadows depend on its size alone, so cards of one size, in either appearance,
// share one rendering. Main thread only: widgets paint there. A few sizes are kept, the most
// recently used first.
QImage sharedShadow(QSize size, const std::function<QImage()>& render) {
  constexpr std::size_t kKept = 8;
  static std::vector<std::pair<QSize, QImage>> kept;
  const auto hit = std::find_if(kept.begin(), kept.end(), [&](const auto& entry) { return entry.first == size; });
  if (hit != kept.end()) {
    std::rotate(kept.begin(), hit, hit + 1);
    return kept.front().second;
  }
  if (kept.size() == kKept) kept.pop_back();
  kept.emplace(kept.begin(), size, render());
  return kept.front().second;
}

// Paints the card's three shadows; sits right under the card in its parent.
class CardShadow final : public QWidget {
 public:
  explicit CardShadow(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QSize cardSize = size() - QSize(2 * kShadowMargin, 2 * kShadowMargin);
    if (cardSize.width() <= 0 || cardSize.height() <= 0) return;
    if (cache_.isNull() || cachedFor_ != cardSize) {
      cache_ = sharedShadow(cardSize, [&] { return render(cardSize); });
      cachedFor_ = cardSize;
    }
    QPainter p(this);
    p.drawImage(0, 0, cache_);
  }

 private:
  QImage render(QSize cardSize) const {
    std::vector<Shadows::Layer> layers;
    for (const Card::Shadow& s : Card::shadows) layers.push_back({QColor::fromRgbF(0, 0, 0, float(s.opacity)), s.radius, {0, s.offsetY}});
    const QRectF card(kShadowMargin, kShadowMargin, cardSize.width(), cardSize.height());
    return Shadows::render(size(), Theme::continuousRect(card, Card::cornerRadius), layers);
  }

  QImage cache_;
  QSize cachedFor_;
};

}  // namespace

Card::Card(const std::optional<QString>& title, const std::optional<QString>& caption, QWidget* parent)
    : QWidget(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(padding, padding, padding, padding);
  layout_->setSpacing(spacing);
  if (title || caption) {
    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("cardHeader"));
    auto* h = new QVBoxLayout(header_);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(2);
    if (title) {
      title_ = new ThemedLabel(*title, Theme::font(12, Theme::semibold), Tone::primary, header_);
      title_->setObjectName(QStringLiteral("cardTitle"));
      h->addWidget(title_);
    }
    if (caption) {
      caption_ = new ThemedLabel(*caption, Theme::font(11), Tone::secondary, header_);
      caption_->setObjectName(QStringLiteral("cardCaption"));
      caption_->setWordWrap(true);
      h->addWidget(caption_);
    }
    layout_->addWidget(header_);
  }
  placeShadow();
}

Card::~Card() { delete shadow_.data(); }

void Card::addContent(QWidget* widget) { layout_->addWidget(widget); }

void Card::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(Theme::continuousRect(QRectF(rect()), cornerRadius),
             Theme::palette(Theme::appearanceOf(this)).controlBackground);
}

bool Card::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
    case QEvent::ZOrderChange:
      placeShadow();
      break;
    default:
      break;
  }
  return handled;
}

void Card::placeShadow() {
  QWidget* parent = parentWidget();
  if (parent == nullptr || isWindow()) {
    delete shadow_.data();
    return;
  }
  if (shadow_ && shadow_->parentWidget() != parent) delete shadow_.data();
  if (!shadow_) shadow_ = new CardShadow(parent);
  shadow_->setGeometry(geometry().adjusted(-kShadowMargin, -kShadowMargin, kShadowMargin, kShadowMargin));
  shadow_->setVisible(isVisibleTo(parent) && !isHidden());
  // Only restack when something changed, as stackUnder itself sends a ZOrderChange.
  const auto siblings = parent->children();
  const int mine = static_cast<int>(siblings.indexOf(this));
  const int theirs = static_cast<int>(siblings.indexOf(shadow_.data()));
  if (theirs != mine - 1) shadow_->stackUnder(this);
}

}  // namespace vesk
