/*
 * Builds a kit card with neither title nor caption and applies the caller's padding and spacing to
 * its content layout.
 */
#include "onboarding/OnboardingCard.hpp"

#include <QVBoxLayout>

#include <optional>

#include "ui/Card.hpp"

namespace vesk::OnboardingCard {

Card* make(const QMargins& padding, int spacing, QWidget* parent) {
  auto* card = new Card(std::nullopt, std::nullopt, parent);
  card->contentLayout()->setContentsMargins(padding);
  card->contentLayout()->setSpacing(spacing);
  return card;
}

}  // namespace vesk::OnboardingCard
