/*
 * Lays the row out once in the constructor; after that the grant arrives only through setGranted,
 * which hands it to the pill and rebuilds the accessible name from the same value. A click on the
 * button merely runs the caller's action and leaves the shown grant alone until setGranted is
 * called.
 */
#include "onboarding/PermissionRow.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "onboarding/StatusPill.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"
#include "ui/VeskButton.hpp"

namespace vesk {

PermissionRow::PermissionRow(const QString& name, const QString& why, bool granted, std::function<void()> open,
                             QWidget* parent)
    : Card(std::nullopt, std::nullopt, parent), nameText_(name), granted_(granted) {
  contentLayout()->setContentsMargins(16, 10, 8, 10);
  // A floor, not a fixed height: the reason wraps and may need more lines.
  setMinimumHeight(minimumRowHeight);

  auto* row = new QHBoxLayout;
  row->setSpacing(14);
  contentLayout()->addLayout(row);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  name_ = new ThemedLabel(name, Theme::font(14, Theme::semibold), Tone::primary, this);
  name_->setObjectName(QStringLiteral("permissionName"));
  why_ = new ThemedLabel(why, Theme::font(12), Tone::secondary, this);
  why_->setObjectName(QStringLiteral("permissionWhy"));
  why_->setWordWrap(true);
  texts->addWidget(name_);
  texts->addWidget(why_);
  row->addLayout(texts, 1);

  pill_ = new StatusPill(granted, this);
  pill_->setObjectName(QStringLiteral("statusPill"));
  row->addWidget(pill_, 0, Qt::AlignVCenter);
  open_ = new VeskButton(QStringLiteral("Open System Settings"), VeskButtonStyle{.prominent = false}, this);
  open_->setObjectName(QStringLiteral("openSystemSettings"));
  row->addWidget(open_, 0, Qt::AlignVCenter);
  // The connection keeps the action for as long as the button lives; an empty one makes the click
  // do nothing.
  connect(open_, &QAbstractButton::clicked, this, [open = std::move(open)] {
    if (open) open();
  });
  refreshAccessibility();
}

void PermissionRow::setGranted(bool granted) {
  // Stored before refreshAccessibility, which reads granted_ to choose the wording.
  granted_ = granted;
  pill_->setGranted(granted);
  refreshAccessibility();
}

void PermissionRow::refreshAccessibility() {
  setAccessibleName(nameText_ + (granted_ ? QStringLiteral(", granted") : QStringLiteral(", not granted")));
}

}  // namespace vesk
