#include "ui/Card.hpp"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"

namespace vesk {
namespace {

// Room around the card for the widest shadow: three blur deviations plus its offset.
constexpr int kShadowMargin = 40;

// Three box blurs of the alpha channel in place approximate a Gaussian of `sigma`.
void blurAlpha(std::vector<float>& a, int w, int h, double sigma) {
  if (sigma <= 0) return;
  const int box = std::max(1, static_cast<int>(std::lround(std::sqrt(12.0 * sigma * sigma / 3 + 1))));
  const int half = box / 2;
  std::vector<float> tmp(a.size());
  auto pass = [&](bool horizontal) {
    const int n = horizontal ? w : h;
    const int lines = horizontal ? h : w;
    for (int line = 0; line < lines; ++line) {
      auto idx = [&](int i) { return horizontal ? line * w + i : i * w + line; };
      double sum = 0;
      for (int i = -half; i <= half; ++i) sum += (i >= 0 && i < n) ? a[idx(i)] : 0.0f;
      for (int i = 0; i < n; ++i) {
        tmp[idx(i)] = static_cast<float>(sum / (2 * half + 1));
        const int out = i - half;
        const int in = i + half + 1;
        if (out >= 0) sum -= a[idx(out)];
        if (in < n) sum += a[idx(in)];
      }
    }
    a.swap(tmp);
  };
  for (int k = 0; k < 3; ++k) {
    pass(true);
    pass(false);
  }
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
      cache_ = render(cardSize);
      cachedFor_ = cardSize;
    }
    QPainter p(this);
    p.drawImage(0, 0, cache_);
  }

 private:
  QImage render(QSize cardSize) const {
    const int w = width();
    const int h = height();
    std::vector<float> total(static_cast<std::size_t>(w) * h, 0.0f);
    for (const Card::Shadow& s : Card::shadows) {
      QImage mask(w, h, QImage::Format_Alpha8);
      mask.fill(0);
      {
        QPainter mp(&mask);
        mp.setRenderHint(QPainter::Antialiasing);
        const QRectF r(kShadowMargin, kShadowMargin + s.offsetY, cardSize.width(), cardSize.height());
        mp.fillPath(Theme::continuousRect(r, Card::cornerRadius), QColor(0, 0, 0, 255));
      }
      std::vector<float> a(total.size());
      for (int y = 0; y < h; ++y) {
        const uchar* line = mask.constScanLine(y);
        for (int x = 0; x < w; ++x) a[static_cast<std::size_t>(y) * w + x] = line[x] / 255.0f;
      }
      blurAlpha(a, w, h, s.radius / 2);
      // Shadows compose over one another: 1 - (1 - a)(1 - b).
      for (std::size_t i = 0; i < a.size(); ++i) {
        const float v = a[i] * static_cast<float>(s.opacity);
        total[i] = 1 - (1 - total[i]) * (1 - v);
      }
    }
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
      auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
      for (int x = 0; x < w; ++x) {
        const int alpha = std::clamp(static_cast<int>(std::lround(total[static_cast<std::size_t>(y) * w + x] * 255)), 0, 255);
        line[x] = qRgba(0, 0, 0, alpha);
      }
    }
    return out;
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
