#include "ui/Card.hpp"

#include <QEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "ui/ShadowPlacement.hpp"
#include "ui/Shadows.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"

namespace vesk {
namespace {

// Room around the card for the widest shadow: three blur deviations plus its offset.
constexpr int kShadowMargin = 40;
// The card whose shadow larger cards draw out: far enough from each corner that its middle
// rows and columns are the same as any larger card's.
constexpr int kPatchCard = 200;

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

// Paints the card's three shadows; sits in the card's backdrop under the branch that holds the
// card. It paints translucent black, so it must never be drawn without the background under it
// drawn first: it keeps the system background attribute off, and every repaint of its area
// starts at the backdrop, whose own background is filled each time.
class CardShadow final : public QWidget {
 public:
  CardShadow(QWidget* card, QWidget* parent) : QWidget(parent), card_(card) {
    setObjectName(QStringLiteral("cardShadow"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    const QSize cardSize = size() - QSize(2 * kShadowMargin, 2 * kShadowMargin);
    if (cardSize.width() <= 0 || cardSize.height() <= 0) return;
    // Under the card, clear of its rounded corners, the card's opaque surface covers whatever
    // is drawn here, unless the card itself is being faded. A repaint that lies there alone (a
    // live view on the card redrawing itself) leaves the shadow alone.
    QRegion exposed = event->region();
    if (card_ != nullptr && card_->graphicsEffect() == nullptr) {
      const QRect card(kShadowMargin, kShadowMargin, cardSize.width(), cardSize.height());
      const int corner = static_cast<int>(std::ceil(1.52866483 * Card::cornerRadius));
      exposed -= card.adjusted(corner, 0, -corner, 0);
      exposed -= card.adjusted(0, corner, 0, -corner);
      if (exposed.isEmpty()) return;
    }
    QPainter p(this);
    p.setClipRegion(exposed);
    // A card larger than the patch casts the patch's shadow with its middle drawn out: the
    // corners are the patch's own, and each edge is the same all along. A card whose size
    // moves (a disclosure opening in it) then costs no new blur per frame.
    const int half = kPatchCard / 2;
    if (cardSize.width() > kPatchCard && cardSize.height() > kPatchCard) {
      if (patch_.isNull()) patch_ = sharedShadow(QSize(kPatchCard, kPatchCard), [&] { return render(QSize(kPatchCard, kPatchCard)); });
      const int side = kShadowMargin + half;  // the patch's corner pieces
      const int w = width(), h = height();
      const int xs[4] = {0, side, w - side, w};
      const int ys[4] = {0, side, h - side, h};
      const int sx[4] = {0, side, side + 1, patch_.width()};
      const int sy[4] = {0, side, side + 1, patch_.height()};
      for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
          const QRect target(xs[col], ys[row], xs[col + 1] - xs[col], ys[row + 1] - ys[row]);
          const QRect source(sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row]);
          if (target.intersects(event->rect())) p.drawImage(target, patch_, source);
        }
      }
      return;
    }
    if (cache_.isNull() || cachedFor_ != cardSize) {
      cache_ = sharedShadow(cardSize, [&] { return render(cardSize); });
      cachedFor_ = cardSize;
    }
    p.drawImage(0, 0, cache_);
  }

 private:
  QImage render(QSize cardSize) const {
    std::vector<Shadows::Layer> layers;
    for (const Card::Shadow& s : Card::shadows) layers.push_back({QColor::fromRgbF(0, 0, 0, float(s.opacity)), s.radius, {0, s.offsetY}});
    const QRectF card(kShadowMargin, kShadowMargin, cardSize.width(), cardSize.height());
    const QSize image = cardSize + QSize(2 * kShadowMargin, 2 * kShadowMargin);
    return Shadows::render(image, Theme::continuousRect(card, Card::cornerRadius), layers);
  }

  QPointer<QWidget> card_;
  QImage cache_;
  QSize cachedFor_;
  QImage patch_;
};

// Where a card's shadow lives: the nearest ancestor that fills its own background (a window,
// or a widget filling its background role), so the shadow reaches as far as it spreads and is
// not cut at the edges of the card's own parent. A faded ancestor ends the search, so the
// shadow fades with the card.
QWidget* backdropOf(const QWidget* card) {
  QWidget* w = card->parentWidget();
  while (w != nullptr && !w->isWindow() && !w->autoFillBackground() && w->graphicsEffect() == nullptr) {
    w = w->parentWidget();
  }
  return w;
}

}  // namespace

Card::Card(const std::optional<QString>& title, const std::optional<QString>& caption, QWidget* parent)
    : QWidget(parent) {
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

bool Card::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:  // an ancestor that cuts the card (a ClipBox) shows more or less of it
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
      placeShadow();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void Card::watch(const std::vector<QWidget*>& widgets) {
  std::vector<QPointer<QWidget>> next(widgets.begin(), widgets.end());
  if (next == watched_) return;
  for (const QPointer<QWidget>& w : watched_) {
    if (w) w->removeEventFilter(this);
  }
  for (QWidget* w : widgets) w->installEventFilter(this);
  watched_ = std::move(next);
}

void Card::placeShadow() {
  QWidget* backdrop = isWindow() ? nullptr : backdropOf(this);
  if (backdrop == nullptr) {
    vesk::placeShadow(shadow_, *this, nullptr, nullptr, kShadowMargin, {});
    watch({});
    return;
  }
  // The card's ancestors below the backdrop: when one of them moves, shows or hides, so does
  // the card within the backdrop. The last of them is the backdrop's child that holds the card.
  // The backdrop itself is watched too: a page built on its own is a window until it is put
  // into its column, and then its cards' shadows move to the column.
  std::vector<QWidget*> watched;
  QWidget* branch = this;
  for (QWidget* w = parentWidget(); w != backdrop; w = w->parentWidget()) {
    watched.push_back(w);
    branch = w;
  }
  watched.push_back(backdrop);
  watch(watched);
  // Every shadow sits under the branch, so no card's shadow falls on another card.
  vesk::placeShadow(shadow_, *this, backdrop, branch, kShadowMargin,
                    [this](QWidget* parent) { return new CardShadow(this, parent); });
}

}  // namespace vesk
